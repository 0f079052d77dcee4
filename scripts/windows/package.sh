#!/usr/bin/env bash
# Lays out the Windows program folder and zips it:
#   scripts/windows/package.sh BUILD_DIR OUTPUT_DIR
#   -> OUTPUT_DIR/Plumtide+ Downloader/, OUTPUT_DIR/plumtide-downloader-windows-x64.zip and the installer,
#      OUTPUT_DIR/plumtide-downloader-setup-x64.exe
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
cp "$windows_deps"/tools/{yt-dlp,ffmpeg,ffprobe,deno}.exe "$folder/"
touch -d "$ytdlp_released" "$folder/yt-dlp.exe"
# Debug sections are most of the size of the program and its DLLs; yt-dlp.exe, Deno and FFmpeg come as they are.
x86_64-w64-mingw32-strip --strip-debug "$folder"/plumtide-downloader.exe "$folder"/*.dll "$folder"/platforms/*.dll \
    "$folder"/imageformats/*.dll
cp packaging/windows/README.txt "$folder/"
scripts/windows/licenses.sh "$folder"

rm -f "$out/plumtide-downloader-windows-x64.zip"
(cd "$out" && zip -q -r -X plumtide-downloader-windows-x64.zip "Plumtide+ Downloader")
echo "$out/plumtide-downloader-windows-x64.zip"
scripts/windows/installer.sh "$folder" "$out/plumtide-downloader-setup-x64.exe"
