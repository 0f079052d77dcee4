#!/usr/bin/env bash
# Lays out the Windows program folder and zips it:
#   scripts/windows/package.sh BUILD_DIR OUTPUT_DIR
#   -> OUTPUT_DIR/Plumtide+ Downloader/ and OUTPUT_DIR/plumtide-downloader-windows-x64.zip
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/windows/common.sh
build=$(realpath "$1")
out=$(realpath -m "$2")
folder="$out/Plumtide+ Downloader"

rm -rf "$folder" && mkdir -p "$folder"
cp "$build/src/plumtide-downloader.exe" assets/halvorne_logo.ico "$folder/"
copy_runtime "$folder"
cp "$windows_deps/qt6-mingw/plugins/platforms/qwindows.dll" "$folder/platforms/"
cp "$windows_deps"/tools/{yt-dlp,ffmpeg,ffprobe}.exe "$folder/"

rm -f "$out/plumtide-downloader-windows-x64.zip"
(cd "$out" && zip -q -r -X plumtide-downloader-windows-x64.zip "Plumtide+ Downloader")
echo "$out/plumtide-downloader-windows-x64.zip"
