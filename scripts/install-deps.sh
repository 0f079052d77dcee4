#!/usr/bin/env bash
# Installs what the program needs on Debian or Ubuntu, by what is to be done:
#   scripts/install-deps.sh run         building and running the program, nothing more
#   scripts/install-deps.sh package     that, and what makes the .deb
#   scripts/install-deps.sh extension   what packs the browser extension
#   scripts/install-deps.sh screenshot  the program, and what takes pictures of it and of the extension
#   scripts/install-deps.sh             all of these, and what the tests and benchmarks need
# Idempotent: does nothing when every package is already there.
set -euo pipefail
group=${1:-all}
case $group in run | package | extension | screenshot | all) ;;
*) echo "usage: $0 [run|package|extension|screenshot|all]" >&2; exit 2 ;;
esac

# The names that differ from one release to the next: Debian 12 has Boost 1.74 as libboost-dev (Beast wants
# newer) and clang 14; later releases have a newer Boost and clang as the plain names.
codename=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")
if [ "$codename" = bookworm ]; then
    boost=libboost1.81-dev clang_rt=libclang-rt-14-dev
else
    boost=libboost-dev clang_rt=libclang-rt-dev
fi

run=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev "$boost" nlohmann-json3-dev
    # run time: the media engine, FFmpeg, a font metric-compatible with Arial (the labels), and the desktop's
    # own sans-serif (the button and the boxes), which a minimal system lacks: without it they are drawn in
    # Liberation Mono
    yt-dlp ffmpeg fonts-liberation fonts-dejavu-core
)
# The .deb, made with CPack (dpkg-shlibdeps, file).
package=(dpkg-dev file)
extension=(zip)
# The window under Xvfb, its menu entry as rofi lists it, and the extension's popup in Chromium.
screenshot=(xvfb xauth imagemagick curl rofi chromium)
tests=(
    # tests and benchmarks; clang builds every target once, with ThreadSanitizer
    googletest libgtest-dev libgmock-dev libbenchmark-dev vde2 bc aria2
    xvfb xauth libx11-dev imagemagick curl
    clang "$clang_rt"
    # the browser extension: its tests drive these browsers
    chromium firefox-esr
    # the .deb: checked by lintian and the desktop's validators, and tried in a fresh Debian root
    lintian desktop-file-utils appstream debootstrap iproute2 jq procps
    # the developer's tools: make format, and the drawing in CONTRIBUTING.md
    clang-format graphviz
)
case $group in
run) packages=("${run[@]}") ;;
package) packages=("${run[@]}" "${package[@]}") ;;
extension) packages=("${extension[@]}") ;;
screenshot) packages=("${run[@]}" "${screenshot[@]}") ;;
all) packages=("${run[@]}" "${package[@]}" "${extension[@]}" "${screenshot[@]}" "${tests[@]}") ;;
esac
# Node.js, with npm, for the extension's tools and for fetching Deno; it may come from elsewhere than Debian.
needs_node=false needs_npm=true
case $group in package | screenshot | all) needs_node=true ;; extension) needs_npm=false ;; esac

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

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
missing=()
# Debian 12's browsers get their new releases through its security suite, which a minimal system (a
# debootstrap root) lacks: there Firefox ESR stays at 140, whose test driver cannot open a second extension
# page. The tests add the suite, as Debian's installer does, and take the browsers from it.
if [ "$group" = all ] && [ "$codename" = bookworm ] &&
    ! grep -rqs "bookworm-security" /etc/apt/sources.list /etc/apt/sources.list.d/; then
    echo "Adding Debian 12's security suite, for today's browsers"
    echo "deb http://deb.debian.org/debian-security bookworm-security main" |
        "${sudo[@]}" tee /etc/apt/sources.list.d/debian-security.list >/dev/null
    missing+=(firefox-esr chromium)
fi
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
    [ "$status" = installed ] || missing+=("$p")
done
if $needs_npm && ! command -v npm >/dev/null 2>&1; then
    missing+=(nodejs npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if ! $needs_node; then
    exit 0
fi

# The extension's test tools, exactly as the lockfile has them; no browser is downloaded.
extension=$(dirname "$0")/../extension
if [ ! -f "$extension/node_modules/.package-lock.json" ] ||
    [ "$extension/package-lock.json" -nt "$extension/node_modules/.package-lock.json" ]; then
    npm ci --prefix "$extension" --no-audit --no-fund --loglevel=error
fi
