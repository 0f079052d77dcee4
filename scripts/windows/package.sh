#!/usr/bin/env bash
# Lays out the Windows program folder and zips it:
#   scripts/windows/package.sh BUILD_DIR OUTPUT_DIR
#   -> OUTPUT_DIR/Plumtide+ Downloader/, OUTPUT_DIR/plumtide-downloader-windows-x64.zip and the installer,
#      OUTPUT_DIR/plumtide-downloader-setup-x64.exe and the source archive,
#      OUTPUT_DIR/plumtide-downloader-windows-x64-sources.tar; signed when SIGN_CERT and SIGN_KEY are set (sign.sh)
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/windows/common.sh
build=$(realpath "$1")
out=$(realpath -m "$2")
folder="$out/Plumtide+ Downloader"

rm -rf "$folder" && mkdir -p "$folder"
cp "$build/src/plumtide-downloader.exe" "$build/src/plumtide-downloader-host.exe" assets/halvorne_logo.ico "$folder/"
# The browser host's manifests: on Windows a host's path may be relative to its manifest, so one folder serves
# wherever it is installed; the installer registers them for the user's browsers.
for browser in chromium firefox; do
    sed 's|@HOST_PATH@|plumtide-downloader-host.exe|' "packaging/native-messaging/$browser.json.in" \
        >"$folder/com.halvorne.plumtide_downloader.$browser.json"
done
copy_runtime "$folder"
cp "$windows_deps/qt6-mingw/plugins/platforms/qwindows.dll" "$folder/platforms/"
cp "$windows_deps"/tools/{yt-dlp,ffmpeg,ffprobe,deno}.exe "$folder/"
# Debug sections are most of the size of the program and its DLLs; yt-dlp.exe, Deno and FFmpeg come as they are.
x86_64-w64-mingw32-strip --strip-debug "$folder"/plumtide-downloader{,-host}.exe "$folder"/*.dll "$folder"/platforms/*.dll \
    "$folder"/imageformats/*.dll
touch -d "$ytdlp_released" "$folder/yt-dlp.exe"
# The yt-dlp.exe beside the program updates itself; the one in seed stays as it shipped, for the program to
# make that one again from when it no longer starts.
mkdir -p "$folder/seed"
cp -p "$folder/yt-dlp.exe" "$folder/seed/"
# With a release certificate in SIGN_CERT and SIGN_KEY, every executable and DLL is signed (sign.sh).
scripts/windows/sign.sh "$folder"
cp packaging/windows/README.txt "$folder/"
scripts/windows/licenses.sh "$folder"

rm -f "$out/plumtide-downloader-windows-x64.zip"
(cd "$out" && zip -q -r -X plumtide-downloader-windows-x64.zip "Plumtide+ Downloader")
echo "$out/plumtide-downloader-windows-x64.zip"
scripts/windows/installer.sh "$folder" "$out/plumtide-downloader-setup-x64.exe"
# Published beside them: the source of every GPL and LGPL part (licenses/README.txt says so).
scripts/windows/sources.sh "$out/plumtide-downloader-windows-x64-sources.tar"
