#!/usr/bin/env bash
# Screenshots under Xvfb: the real window waiting and in the middle of a download, then the menu entry of an
# installed copy as a desktop's application launcher (rofi's) shows it.
#   scripts/screenshot.sh PROGRAM OUTPUT_FOLDER   (PROGRAM in BUILD_DIR/src, which is what gets installed)
set -euo pipefail
program=$(realpath "$1")
out=$(realpath "$2")
work=$(mktemp -d)
display=:${SCREENSHOT_DISPLAY:-77}
pids=()
cleanup() {
    kill "${pids[@]}" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# A program folder whose stand-in engine reports a transfer and then waits.
mkdir -p "$work/program" "$work/home"
cp "$program" "$(dirname "$program")/halvorne_logo.ico" "$work/program/"
ln -s "$(command -v ffmpeg)" "$work/program/ffmpeg"
cat > "$work/program/yt-dlp" <<'SCRIPT'
#!/bin/sh
echo 'plumtide-progress {"status": "downloading", "_percent_str": " 42.3%"}'
exec sleep 100
SCRIPT
chmod +x "$work/program/yt-dlp"

Xvfb "$display" -screen 0 640x480x24 -nolisten tcp -noreset >/dev/null 2>&1 &
pids+=($!)
sleep 1
DISPLAY=$display HOME=$work/home "$work/program/$(basename "$program")" >/dev/null 2>&1 &
window=$!
pids+=($window)
sleep 2

# Without a window manager the window sits at the screen's top left.
shot() {
    DISPLAY=$display import -window root "$work/root.png"
    convert "$work/root.png" -crop 500x350+0+0 +repage "$1"
    echo "wrote $1"
}
shot "$out/window.png"
curl -s -X POST -H 'Content-Type: application/json' -d '{"url": "https://video.example/watch?v=1"}' \
    http://127.0.0.1:7860/receive >/dev/null
sleep 1.5
shot "$out/window-downloading.png"
kill $window

DESTDIR=$work/stage cmake --install "$(dirname "$program")/.." --prefix /usr >/dev/null
# The installed entries and the system's, as a fresh desktop would list them.
DISPLAY=$display HOME=$work/home XDG_DATA_DIRS=$work/stage/usr/share:/usr/share \
    rofi -show drun -show-icons -filter plumtide -font 'Liberation Sans 13' \
    -theme-str 'window {width: 560px;} listview {lines: 1;} element-icon {size: 2.2em;}' >/dev/null 2>&1 &
pids+=($!)
sleep 2
DISPLAY=$display import -window root "$work/root.png"
convert "$work/root.png" -trim +repage "$out/menu-entry.png"
echo "wrote $out/menu-entry.png"
