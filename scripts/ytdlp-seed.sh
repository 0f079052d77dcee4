#!/usr/bin/env bash
# The first yt-dlp of each Linux user's own copy, as the .deb carries it:
#   scripts/ytdlp-seed.sh FOLDER
# Puts FOLDER/yt-dlp: yt-dlp's own zipimport form (a Python zip archive, as its releases ship it, which its
# updater replaces in place), made from the code of the newest yt-dlp that Debian has (scripts/newest-ytdlp.sh).
# Debian marks its build as a package that apt updates; the zip carries upstream's marks instead, so that
# `yt-dlp -U` updates it. Does nothing when FOLDER holds that version already.
set -euo pipefail
out=$(realpath -m "$1")
here=$(cd "$(dirname "$0")/.." && pwd)
engine=$here/build/newest-engine
"$here/scripts/newest-ytdlp.sh" "$engine" >/dev/null
version=$(cat "$engine/version")
if [ "$(cat "$out/version" 2>/dev/null)" = "$version" ] && [ -x "$out/yt-dlp" ]; then
    exit 0
fi
mkdir -p "$out"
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
