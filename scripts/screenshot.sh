#!/usr/bin/env bash
# Takes a screenshot of the real window under Xvfb: screenshot.sh PROGRAM OUT.png
set -euo pipefail
program=$1
out=$2
home=$(mktemp -d)
trap 'kill $pid $xvfb 2>/dev/null || true; rm -rf "$home"' EXIT
Xvfb :77 -screen 0 640x480x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
sleep 1
DISPLAY=:77 HOME=$home "$program" >/dev/null 2>&1 &
pid=$!
sleep 2
DISPLAY=:77 import -window root /tmp/plumtide-root.png
# The window sits at the screen's top left without a window manager.
convert /tmp/plumtide-root.png -crop 500x350+0+0 +repage "$out"
echo "wrote $out"
