#!/usr/bin/env bash
# Builds the two store packages of the browser extension: scripts/package-extension.sh OUTPUT_DIR
set -euo pipefail
# The output folder is taken from where the script was called, before it moves into the extension's folder.
out=$(realpath -m "${1:-$(dirname "$0")/../build/extension}")
cd "$(dirname "$0")/../extension"
mkdir -p "$out"
files=(manifest.json background.js client.js tracker.js popup.html popup.css popup.js icons/icon-16.png icons/icon-32.png
       icons/icon-48.png icons/icon-128.png)
rm -f "$out/plumtide-downloader-chromium.zip" "$out/plumtide-downloader-firefox.xpi"
# The same files for both: Chromium reads the service worker, Firefox the background script.
zip -q -X "$out/plumtide-downloader-chromium.zip" "${files[@]}"
zip -q -X "$out/plumtide-downloader-firefox.xpi" "${files[@]}"
echo "$out/plumtide-downloader-chromium.zip"
echo "$out/plumtide-downloader-firefox.xpi"
