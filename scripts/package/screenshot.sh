#!/usr/bin/env bash
# The menu entry as a desktop's application launcher shows it (rofi's, under Xvfb), from a staged install.
#   scripts/package/screenshot.sh BUILD_DIR OUTPUT_PNG
set -euo pipefail
build=$1
out=$(realpath -m "$2")
work=$(mktemp -d)
display=:${SCREENSHOT_DISPLAY:-78}
pids=()
cleanup() {
    kill "${pids[@]}" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
DESTDIR=$work/stage cmake --install "$build" --prefix /usr >/dev/null

Xvfb "$display" -screen 0 640x360x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
sleep 1
# Only the installed entries of this package and the system's, as a fresh desktop would list them.
mkdir -p "$work/home"
DISPLAY=$display HOME=$work/home XDG_DATA_DIRS=$work/stage/usr/share:/usr/share \
    rofi -show drun -show-icons -filter plumtide -theme-str 'window {width: 560px;} listview {lines: 1;} element-icon {size: 2.2em;}' \
    -font 'Liberation Sans 13' >/dev/null 2>&1 &
pids+=($!)
sleep 2
DISPLAY=$display import -window root "$work/root.png"
convert "$work/root.png" -trim +repage "$out"
echo "wrote $out"
