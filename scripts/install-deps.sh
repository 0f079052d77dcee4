#!/usr/bin/env bash
# Installs what the program needs on Debian or Ubuntu, in two groups:
#   scripts/install-deps.sh run   building and running the program, nothing more
#   scripts/install-deps.sh       that, and what the tests, benchmarks, packages and the extension's tests need
# Idempotent: does nothing when every package is already there.
set -euo pipefail
group=${1:-all}
case $group in run | all) ;; *) echo "usage: $0 [run|all]" >&2; exit 2 ;; esac

packages=(
    # build
    build-essential cmake ninja-build pkg-config
    qt6-base-dev libboost1.81-dev nlohmann-json3-dev
    # run time: the media engine, FFmpeg and a font metric-compatible with Arial
    yt-dlp ffmpeg fonts-liberation
)
if [ "$group" = all ]; then
    packages+=(
        # tests and benchmarks
        googletest libgtest-dev libgmock-dev libbenchmark-dev vde2 bc
        xvfb xauth libx11-dev imagemagick curl
        clang libclang-rt-14-dev
        # the browser extension: its tests drive these browsers; zip packs it
        chromium firefox-esr zip
        # the .deb: made with CPack (dpkg-shlibdeps, file), checked by lintian and the desktop's validators, and
        # tried in a fresh Debian root; rofi shows its menu entry for the screenshot
        dpkg-dev file lintian desktop-file-utils appstream debootstrap iproute2 rofi
    )
fi

if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then
    cat >&2 <<'MSG'
This script installs packages on Debian or Ubuntu only. Elsewhere, install:
  CMake 3.25+, a C++20 compiler, Qt 6 (Core, Gui, Widgets, Test), Boost 1.81+ (Beast, Asio), nlohmann/json,
  GoogleTest, Google Benchmark, yt-dlp, FFmpeg, and for the tests Xvfb, Xlib headers, Node.js, Chromium and
  Firefox.
On Windows, vcpkg installs the libraries from vcpkg.json; put yt-dlp.exe, ffmpeg.exe and ffprobe.exe
beside the program.
MSG
    exit 1
fi

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
    [ "$status" = installed ] || missing+=("$p")
done
# Node.js may come from elsewhere than Debian, with npm inside it.
[ "$group" = run ] || command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

[ "$group" = run ] && exit 0

# The extension's test tools, exactly as the lockfile has them; no browser is downloaded.
extension=$(dirname "$0")/../extension
if [ ! -f "$extension/node_modules/.package-lock.json" ] ||
    [ "$extension/package-lock.json" -nt "$extension/node_modules/.package-lock.json" ]; then
    npm ci --prefix "$extension" --no-audit --no-fund --loglevel=error
fi
