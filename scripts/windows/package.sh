#!/usr/bin/env bash
# Lays out the Windows program folder and zips it:
#   scripts/windows/package.sh BUILD_DIR OUTPUT_DIR
#   -> OUTPUT_DIR/Plumtide+ Downloader/ and OUTPUT_DIR/plumtide-downloader-windows-x64.zip
# Cross-built: there is no windeployqt, so the list of what the program loads is written out here (and proved
# complete by starting the folder under Wine with nothing else on its PATH).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "$1")
out=$(realpath -m "$2")
deps=$PWD/build/windows-deps
qt=$deps/qt6-mingw
gcc_dlls=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
folder="$out/Plumtide+ Downloader"

rm -rf "$folder" && mkdir -p "$folder/platforms" "$folder/imageformats"
cp "$build/src/plumtide-downloader.exe" assets/halvorne_logo.ico "$folder/"
cp "$qt/bin/Qt6Core.dll" "$qt/bin/Qt6Gui.dll" "$qt/bin/Qt6Widgets.dll" "$folder/"
cp "$qt/plugins/platforms/qwindows.dll" "$folder/platforms/"
cp "$qt/plugins/imageformats/qico.dll" "$folder/imageformats/" # the window's icon
cp "$gcc_dlls/libstdc++-6.dll" "$gcc_dlls/libgcc_s_seh-1.dll" /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll \
    "$folder/"
cp "$deps/tools/yt-dlp.exe" "$deps/tools/ffmpeg.exe" "$deps/tools/ffprobe.exe" "$folder/"

rm -f "$out/plumtide-downloader-windows-x64.zip"
(cd "$out" && zip -q -r -X plumtide-downloader-windows-x64.zip "Plumtide+ Downloader")
echo "$out/plumtide-downloader-windows-x64.zip"
