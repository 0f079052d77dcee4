#!/usr/bin/env bash
# Signs Windows executables and DLLs in place with Authenticode (osslsigncode), when SIGN_CERT and SIGN_KEY
# name the release certificate (PEM or DER, with its chain) and its private key (PEM or DER); does nothing
# otherwise, so that builds without a certificate still make the same folder:
#   scripts/windows/sign.sh PATH...     (each PATH a file, or a folder whose .exe and .dll files are signed)
# SIGN_PASS_FILE names a file that holds the key's password; SIGN_TIMESTAMP an RFC 3161 timestamp server,
# whose countersignature keeps the signatures valid after the certificate expires.
# A file that carries its maker's own signature (deno.exe) keeps it.
set -euo pipefail
if [ -z "${SIGN_CERT:-}" ] || [ -z "${SIGN_KEY:-}" ]; then
    echo "sign.sh: SIGN_CERT and SIGN_KEY are not set: nothing is signed"
    exit 0
fi
for file in "$SIGN_CERT" "$SIGN_KEY" ${SIGN_PASS_FILE:+"$SIGN_PASS_FILE"}; do
    [ -r "$file" ] || { echo "sign.sh: cannot read $file" >&2; exit 1; }
done
options=(-h sha256 -n "Plumtide+ Downloader" -i "https://halvorne.com/softwares/" -certs "$SIGN_CERT" -key "$SIGN_KEY")
[ -z "${SIGN_PASS_FILE:-}" ] || options+=(-readpass "$SIGN_PASS_FILE")
[ -z "${SIGN_TIMESTAMP:-}" ] || options+=(-ts "$SIGN_TIMESTAMP")

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
signed() { # FILE: whether it carries a signature already
    rm -f "$scratch/signature"
    osslsigncode extract-signature -in "$1" -out "$scratch/signature" >/dev/null 2>&1
}

sign() { # FILE
    if signed "$1"; then
        echo "sign.sh: $(basename "$1") keeps its own signature"
        return
    fi
    local out="$1.signing"
    # The date stays: the installer compares it with that of a copy that has updated itself.
    osslsigncode sign "${options[@]}" -in "$1" -out "$out" >/dev/null ||
        { rm -f "$out"; echo "sign.sh: cannot sign $1" >&2; exit 1; }
    touch -r "$1" "$out"
    mv -f "$out" "$1"
}

for path in "$@"; do
    if [ -d "$path" ]; then
        while IFS= read -r -d '' file; do
            sign "$file"
        done < <(find "$path" -type f \( -iname '*.exe' -o -iname '*.dll' \) -print0 | sort -z)
    else
        sign "$path"
    fi
done
