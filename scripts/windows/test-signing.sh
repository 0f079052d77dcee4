#!/usr/bin/env bash
# A release signed as `make windows` signs it when given a certificate, with a throwaway one made here: each
# executable and DLL of the program folder, the installer, and the uninstaller and remover it carries, have a signature
# that `osslsigncode verify` reads back; deno.exe keeps Deno's own; the signed yt-dlp.exe (a bundle that reads
# itself) and ffmpeg.exe still run, and the signed installer still installs, under Wine.
#   scripts/windows/test-signing.sh FOLDER     (the laid-out program folder, build/windows/Plumtide+ Downloader)
# Runs in a network namespace of its own under its own Xvfb.
set -euo pipefail
source_folder=$(realpath "$1")
if [ "${PLUMTIDE_IN_NAMESPACE:-}" != 1 ]; then
    exec unshare -n env PLUMTIDE_IN_NAMESPACE=1 "$0" "$source_folder"
fi
ip link set lo up
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
wine_session
fail() {
    echo "Signing: $*" >&2
    echo "signing: 0 passed, 1 failed"
    exit 1
}

cat >"$work/cert.cnf" <<'EOF'
[req]
distinguished_name = dn
prompt = no
x509_extensions = ext
[dn]
CN = Halvorne throwaway test signing
O = Halvorne
[ext]
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
basicConstraints = critical, CA:FALSE
subjectKeyIdentifier = hash
EOF
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -config "$work/cert.cnf" -keyout "$work/key.pem" \
    -out "$work/cert.pem" >/dev/null 2>&1 || fail "openssl made no certificate"
export SIGN_CERT=$work/cert.pem SIGN_KEY=$work/key.pem

folder="$work/Plumtide+ Downloader"
cp -a "$source_folder" "$folder"
"$here/sign.sh" "$folder" >/dev/null || fail "sign.sh failed"
ours() { # FILE: its signature verifies against the throwaway certificate, and is the only one
    local said
    said=$(osslsigncode verify -CAfile "$SIGN_CERT" -in "$1" 2>&1) &&
        grep -q 'Signature verification: ok' <<<"$said" && grep -q 'CN=Halvorne throwaway test signing' <<<"$said"
}
count=0
while IFS= read -r -d '' file; do
    [ "$(basename "$file")" = deno.exe ] && continue
    ours "$file" || fail "$(basename "$file") carries no good signature: $(osslsigncode verify -CAfile "$SIGN_CERT" -in "$file" 2>&1 | tail -n 3)"
    count=$((count + 1))
done < <(find "$folder" -type f \( -name '*.exe' -o -name '*.dll' \) -print0)
[ "$count" -ge 12 ] || fail "only $count files were signed"
deno_signature=$(osslsigncode verify -in "$folder/deno.exe" 2>&1 || true)
grep -q 'O=Deno Land Inc' <<<"$deno_signature" || fail "deno.exe lost Deno's signature"
[ "$(stat -c %Y "$folder/yt-dlp.exe")" = "$(stat -c %Y "$source_folder/yt-dlp.exe")" ] ||
    fail "signing changed yt-dlp.exe's date, which the installer compares"

# Signed, the tools still run: yt-dlp.exe finds the bundle it carries past the signature.
version=$(cd "$folder" && wine ./yt-dlp.exe --version 2>/dev/null | tr -d '\r' | tail -n 1)
[[ $version =~ ^20[0-9]{2}\.[0-9]{2}\.[0-9]{2} ]] || fail "the signed yt-dlp.exe said '$version', not its version"
ffmpeg_said=$(cd "$folder" && wine ./ffmpeg.exe -version 2>/dev/null | tr -d '\r' || true)
grep -q '^ffmpeg version' <<<"$ffmpeg_said" || fail "the signed ffmpeg.exe did not say its version"

setup=$work/plumtide-downloader-setup-x64.exe
"$here/installer.sh" "$folder" "$setup" fast >/dev/null || fail "the installer was not made"
ours "$setup" || fail "the installer carries no good signature"
wine "$setup" /S >/dev/null 2>&1 || fail "the signed installer ended with $?"
installed="$WINEPREFIX/drive_c/users/$(whoami)/AppData/Local/Programs/Plumtide+ Downloader"
ours "$installed/uninstall.exe" || fail "the installed uninstall.exe carries no good signature"
ours "$installed/uninstall/remove.exe" || fail "the installed remover carries no good signature"
ours "$installed/plumtide-downloader.exe" || fail "the installed program carries no good signature"

echo "Signed with a throwaway certificate: $count files, the installer, its uninstaller and remover verified; deno.exe keeps Deno's signature; signed yt-dlp.exe ($version) and ffmpeg.exe run"
echo "signing: 1 passed, 0 failed"
