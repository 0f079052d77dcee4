#!/usr/bin/env bash
# The newest yt-dlp that Debian has, for the engine tests beside the system's own:
#   scripts/newest-ytdlp.sh FOLDER
# Unpacks Debian unstable's yt-dlp package into FOLDER (run by the system's Python), with FOLDER/bin/yt-dlp
# to put first on PATH. The package is ../shared/engine's when it lies beside the clone (checksum pinned),
# else the newest that `apt-get download` finds in unstable. Prints the version; does nothing when FOLDER
# holds that package already.
set -euo pipefail
out=$(realpath -m "$1")
here=$(cd "$(dirname "$0")/.." && pwd)
shared=$here/../shared/engine/yt-dlp_2026.10.26-1_all.deb
shared_sha256=43dc7dd74a341c6ceaf6aa810c42dfa6313c843ebf4187998251b9a4f616a645
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ -f "$shared" ]; then
    echo "$shared_sha256  $shared" | sha256sum --check --quiet
    deb=$shared
else
    "$here/scripts/unstable-download.sh" "$work" yt-dlp
    deb=$(ls "$work"/yt-dlp_*.deb)
fi
version=$(dpkg-deb -f "$deb" Version)
if [ "$(cat "$out/version" 2>/dev/null)" != "$version" ]; then
    rm -rf "$out"
    mkdir -p "$out/bin"
    dpkg-deb -x "$deb" "$out/root"
    # Debian's yt-dlp is a Python package; the system's Python runs it, with the system's python3 modules.
    cat >"$out/bin/yt-dlp" <<SCRIPT
#!/bin/sh
PYTHONPATH='$out/root/usr/lib/python3/dist-packages' exec python3 -m yt_dlp "\$@"
SCRIPT
    chmod +x "$out/bin/yt-dlp"
    echo "$version" >"$out/version"
fi
echo "newest yt-dlp: $("$out/bin/yt-dlp" --version) ($version) in $out"
