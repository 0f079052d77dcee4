#!/usr/bin/env bash
# The first yt-dlp of each Linux user's own copy, as the .deb carries it:
#   scripts/ytdlp-seed.sh FOLDER
# Puts FOLDER/yt-dlp: yt-dlp's own zipimport form (a Python zip archive, as its releases ship it, which its
# updater replaces in place), made from the code of the newest yt-dlp that Debian has (scripts/newest-ytdlp.sh).
# Debian marks its build as a package that apt updates; the zip carries upstream's marks instead, so that
# `yt-dlp -U` updates it. Does nothing when FOLDER holds that version already.
# Beside it, FOLDER/python-modules.zip: the pure-Python modules of yt-dlp's Requests handler (requests,
# urllib3, idna, certifi, charset-normalizer) from Debian unstable's packages, which the program puts on its
# own yt-dlp's PYTHONPATH: a system Python without them, or with older ones (Debian 12's), otherwise leaves
# yt-dlp a handler that opens a new connection for every request. Their versions: FOLDER/python-modules.txt.
set -euo pipefail
out=$(realpath -m "$1")
here=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$out"

if [ ! -f "$out/python-modules.zip" ]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    packages=(python3-requests python3-urllib3 python3-idna python3-certifi python3-charset-normalizer)
    "$here/scripts/unstable-download.sh" "$work/debs" "${packages[@]}"
    for deb in "$work"/debs/*.deb; do
        dpkg-deb -x "$deb" "$work/root"
        echo "$(dpkg-deb -f "$deb" Package) $(dpkg-deb -f "$deb" Version)"
    done | sort >"$work/python-modules.txt"
    python3 - "$work/root/usr/lib/python3/dist-packages" "$work/python-modules.zip" <<'PY'
import pathlib, sys, zipfile
packages, target = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as z:
    for name in ("requests", "urllib3", "idna", "certifi", "charset_normalizer"):
        for path in sorted((packages / name).rglob("*.py")):
            if "__pycache__" in path.parts:
                continue
            # Compiled modules (charset-normalizer's, for other Pythons) stay out: the sources run anywhere.
            info = zipfile.ZipInfo(path.relative_to(packages).as_posix(), (2000, 1, 1, 1, 1, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, path.read_bytes())
PY
    mv "$work/python-modules.txt" "$out/python-modules.txt"
    mv "$work/python-modules.zip" "$out/python-modules.zip"
    echo "yt-dlp's Requests handler for the .deb: $out/python-modules.zip ($(tr '\n' ' ' <"$out/python-modules.txt"))"
fi

engine=$here/build/newest-engine
"$here/scripts/newest-ytdlp.sh" "$engine" >/dev/null
version=$(cat "$engine/version")
if [ "$(cat "$out/version" 2>/dev/null)" = "$version" ] && [ -x "$out/yt-dlp" ]; then
    exit 0
fi
python3 - "$engine/root/usr/lib/python3/dist-packages" "$out/yt-dlp.new" <<'PY'
import io, pathlib, re, sys, zipfile
packages, target = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
source = packages / "yt_dlp"
archive = io.BytesIO()
with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
    for path in sorted(source.rglob("*")):
        if path.is_dir() or "__pycache__" in path.parts:
            continue
        data = path.read_bytes()
        if path == source / "version.py":
            text = data.decode()
            text = re.sub(r"^VARIANT = .*$", "VARIANT = None", text, flags=re.M)
            text = re.sub(r"^UPDATE_HINT = .*$", "UPDATE_HINT = None", text, flags=re.M)
            data = text.encode()
        info = zipfile.ZipInfo("yt_dlp/" + path.relative_to(source).as_posix(), (2000, 1, 1, 1, 1, 0))
        info.compress_type = zipfile.ZIP_DEFLATED
        z.writestr(info, data)
    main = zipfile.ZipInfo("__main__.py", (2000, 1, 1, 1, 1, 0))
    main.compress_type = zipfile.ZIP_DEFLATED
    z.writestr(main, (source / "__main__.py").read_bytes())
target.write_bytes(b"#!/usr/bin/env python3\n" + archive.getvalue())
target.chmod(0o755)
PY
mv "$out/yt-dlp.new" "$out/yt-dlp"
echo "$version" >"$out/version"
echo "yt-dlp $version as a zip for the .deb: $out/yt-dlp ($("$out/yt-dlp" --version))"
