#!/usr/bin/env bash
# The window as the Windows build draws it, under Wine on Xvfb:   scripts/windows/screenshot.sh ZIP OUTPUT.png
set -euo pipefail
zip=$(realpath "$1")
out=$(realpath -m "$2")
if [ "${PLUMTIDE_IN_NAMESPACE:-}" != 1 ]; then
    exec unshare -n env PLUMTIDE_IN_NAMESPACE=1 "$0" "$zip" "$out"
fi
ip link set lo up
. "$(dirname "$0")/common.sh"
wine_session
use_arial_metrics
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
