#!/usr/bin/env bash
# The window as the Windows build draws it, under Wine on Xvfb:   scripts/windows/screenshot.sh ZIP OUTPUT.png
set -euo pipefail
zip=$(realpath "$1")
out=$(realpath -m "$2")
if [ "${PLUMTIDE_IN_NAMESPACE:-}" != 1 ]; then
    exec unshare -n env PLUMTIDE_IN_NAMESPACE=1 "$0" "$zip" "$out"
fi
ip link set lo up
work=$(mktemp -d)
display=:$((100 + RANDOM % 800))
Xvfb "$display" -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
. "$(dirname "$0")/common.sh"
export DISPLAY=$display HOME=$work/home WINEPREFIX=$work/prefix
trap 'wineserver -k 2>/dev/null || true; kill $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$HOME"
wineboot -i >/dev/null 2>&1
# Wine has no Arial; Windows has. Liberation Sans has the same metrics.
wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v Arial /d 'Liberation Sans' /f >/dev/null 2>&1
(cd "$work" && unzip -q "$zip")
(cd "$work/Plumtide+ Downloader" && wine ./plumtide-downloader.exe >/dev/null 2>&1 &)
# Taken once the window is drawn, and cut out of the black screen around it.
for _ in $(seq 1 60); do
    sleep 1
    import -window root "$work/root.png"
    [ "$(convert "$work/root.png" -format %k info:)" -gt 8 ] && break
done
sleep 1
import -window root "$work/root.png"
convert "$work/root.png" -trim +repage "$out"
echo "wrote $out"
