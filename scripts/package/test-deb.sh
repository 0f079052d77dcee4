#!/usr/bin/env bash
# The .deb as a user gets it: installed with apt into a fresh root of this release (Debian 12 here;
# debootstrap --variant=minbase, its dependencies from the configured mirror), the installed program started there with a temporary HOME
# and answering on 127.0.0.1:7860 inside a network namespace of its own, its menu entry and icons where the
# desktop looks for them, and lintian on the package.
#   scripts/package/test-deb.sh DEB
# The debootstrap base and the downloaded packages are kept in ~/.cache/plumtide-downloader-tests.
set -euo pipefail
deb=$(realpath "$1")
[ "$(id -u)" -eq 0 ] || exec sudo --preserve-env=CI "$0" "$deb"
here=$(realpath "$(dirname "$0")")
app_id=com.halvorne.PlumtideDownloader

fail() {
    echo "The installed package: $*" >&2
    echo "package: 0 passed, 1 failed"
    exit 1
}

if [ "${PLUMTIDE_IN_NAMESPACE:-}" = 1 ]; then
    # In a network and mount namespace of their own: the installed program, as a user would start it.
    root=$2
    ip link set lo up
    mount -t proc proc "$root/proc"
    mount --bind /dev "$root/dev"
    mkdir -p "$root/tmp/home"
    chroot "$root" env -i HOME=/tmp/home PATH=/usr/bin:/bin QT_QPA_PLATFORM=offscreen \
        /usr/bin/plumtide-downloader >"$root/tmp/program.out" 2>&1 &
    program=$!
    trap 'kill $program 2>/dev/null || true' EXIT
    for _ in $(seq 1 100); do
        curl -s -o /dev/null http://127.0.0.1:7860/ && break
        kill -0 $program 2>/dev/null || fail "the program ended at once: $(cat "$root/tmp/program.out")"
        sleep 0.1
    done
    status=$(curl -s -o /dev/null -w '%{http_code}' -X POST -H 'Content-Type: application/json' -d '{}' \
        http://127.0.0.1:7860/receive)
    [ "$status" = 400 ] || fail "{} got $status, not 400"
    status=$(curl -s -o /dev/null -w '%{http_code}' -X POST -H 'Content-Type: application/json' \
        -d '{"url": "https://video.example/watch?v=1", "quality": "720"}' http://127.0.0.1:7860/receive)
    [ "$status" = 200 ] || fail "a download request got $status, not 200"
    [ -d "$root/tmp/home/Documents/Halvorne Downloads" ] || fail "no Documents/Halvorne Downloads in HOME"
    ! grep -q "Icon load failed" "$root/tmp/program.out" || fail "$(cat "$root/tmp/program.out")"
    # The user's own yt-dlp, made from the package's at the start, runs on the system's Python and finds the
    # Deno that ships beside the program.
    own=/tmp/home/.local/share/plumtide-downloader/yt-dlp
    for _ in $(seq 1 600); do
        [ -x "$root$own" ] && break
        sleep 0.1
    done
    [ -x "$root$own" ] || fail "no yt-dlp of the user's own at $own: $(cat "$root/tmp/program.out")"
    # As the program runs it: Deno's folder first on PATH, the modules beside the seed first on PYTHONPATH.
    said=$(chroot "$root" env -i HOME=/tmp/home PATH=/usr/lib/plumtide-downloader:/usr/bin:/bin \
        PYTHONPATH=/usr/lib/plumtide-downloader/seed/python-modules.zip "$own" -v --ignore-config 2>&1 || true)
    grep -q "(zip)" <<<"$said" || fail "the user's yt-dlp is not yt-dlp's own zip: $said"
    grep -q "JS runtimes: deno-" <<<"$said" || fail "the user's yt-dlp finds no Deno: $said"
    grep -q "Request Handlers: .*requests" <<<"$said" || fail "the user's yt-dlp has no Requests handler: $said"

    # The browser host, as a browser starts it: it answers only the extension, understands only a start,
    # and starts the installed program when it is not running.
    kill $program
    wait $program 2>/dev/null || true
    host() { # ARGUMENT MESSAGE: the host's reply
        local message=$2
        { printf "$(printf '\\x%02x' ${#message})\0\0\0"; printf '%s' "$message"; } |
            chroot "$root" env -i HOME=/tmp/home PATH=/usr/bin:/bin QT_QPA_PLATFORM=offscreen \
                /usr/lib/plumtide-downloader/plumtide-downloader-host "$1" | tail -c +5 || true
    }
    chromium_origin=chrome-extension://jjjfabbbomknkhdgjfkingnkkaolmomb/
    said=$(host chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/ '{"action":"start"}')
    grep -q '"status":"error"' <<<"$said" || fail "the host answered another extension: $said"
    said=$(host $chromium_origin '{"url":"https://video.example/"}')
    grep -q 'understands only' <<<"$said" || fail "the host took another message: $said"
    ! curl -s -o /dev/null http://127.0.0.1:7860/ || fail "a refused message started the program"
    said=$(host $chromium_origin '{"action":"start"}')
    grep -q '"status":"ok"' <<<"$said" || fail "the host did not start the program: $said"
    curl -s -o /dev/null http://127.0.0.1:7860/ || fail "the host said ok, but nothing listens"
    started=$(ss -Hltnp 'sport = :7860' | grep -o 'pid=[0-9]*' | head -1 | cut -d= -f2)
    [ -n "$started" ] || fail "no program listens after the host's start"
    [ "$(ps -o sid= -p "$started" | tr -d ' ')" = "$started" ] || fail "the started program shares a session"
    said=$(host $chromium_origin '{"action":"start"}')
    grep -q '"status":"ok"' <<<"$said" || fail "the host did not see the running program: $said"
    kill "$started"
    exit 0
fi

# A fresh root of this machine's own release (Debian 12 here; an Ubuntu machine's package depends on Ubuntu's
# library names, and its yt-dlp is in universe).
. /etc/os-release
suite=${VERSION_CODENAME:-bookworm}
components=main
[ "${ID:-}" = ubuntu ] && components=main,universe
cache=${XDG_CACHE_HOME:-${HOME:-/root}/.cache}/plumtide-downloader-tests
base=$cache/$suite-minbase.tar
mkdir -p "$cache/archives/partial"
work=$(mktemp -d)
cleanup() {
    umount -R "$work/root/var/cache/apt/archives" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
root=$work/root
# Made once, by one run at a time.
(
    flock 9
    if [ ! -f "$base" ]; then
        mirror=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '/^URIs:/{print $2; exit}' || true)
        [ -n "$mirror" ] || mirror=$(awk '/^deb /{print $2; exit}' /etc/apt/sources.list 2>/dev/null || true)
        debootstrap --variant=minbase --components="$components" "$suite" "$root" "$mirror" \
            >"$work/debootstrap.log" 2>&1 ||
            { tail -20 "$work/debootstrap.log"; fail "debootstrap failed"; }
        tar -C "$root" -cf "$base.partial" . && mv "$base.partial" "$base"
        rm -rf "$root"
    fi
) 9>"$cache/base.lock"
mkdir -p "$root" && tar -C "$root" -xf "$base"

# apt in the root, with the machine's name service and a shared cache of the packages it fetches.
cp /etc/resolv.conf "$root/etc/resolv.conf"
cp "$deb" "$root/tmp/"
mount --bind "$cache/archives" "$root/var/cache/apt/archives"
started=$(date +%s)
# One apt at a time in the shared cache (it locks it, and a second would fail at once): two checkouts' tests
# may run side by side.
if ! flock "$cache/archives.lock" unshare -m sh -c "mount -t proc proc '$root/proc' && chroot '$root' sh -c \
    'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq /tmp/$(basename "$deb")'" \
    >"$work/apt.log" 2>&1; then
    tail -20 "$work/apt.log"
    fail "apt could not install it"
fi
umount "$root/var/cache/apt/archives"
echo "installed with its dependencies in $(($(date +%s) - started)) s"

# The licences of what the program holds: its own, and Boost's and nlohmann/json's, compiled into it.
copyright=$root/usr/share/doc/plumtide-downloader/copyright
for licence in proprietary BSL-1.0 Expat; do
    grep -q "^License: $licence\$" "$copyright" || fail "the copyright file names no $licence licence"
done

# The font the window is laid out with came along.
[ -f "$root/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf" ] ||
    fail "Liberation Sans, which the window is laid out with, was not installed with it"

# The menu entry and its icons, where the desktop looks for them.
desktop=$root/usr/share/applications/$app_id.desktop
[ -f "$desktop" ] || fail "no $app_id.desktop in /usr/share/applications"
desktop-file-validate "$desktop" || fail "desktop-file-validate found faults"
icon=$(sed -n 's/^Icon=//p' "$desktop")
for size in 16 32 48 64 128 256; do
    [ -f "$root/usr/share/icons/hicolor/${size}x${size}/apps/$icon.png" ] || fail "no ${size}x$size icon $icon.png"
done
exec_line=$(sed -n 's/^Exec=//p' "$desktop")
[ -x "$root/usr/bin/$exec_line" ] || fail "Exec=$exec_line is not on the installed PATH"
appstreamcli validate --no-net "$root/usr/share/metainfo/$app_id.metainfo.xml" >/dev/null ||
    fail "appstreamcli found faults in the metainfo"

# The browser host's manifests, where each browser looks, naming the installed host and the extension only.
host_name=com.halvorne.plumtide_downloader
manifests=(/etc/chromium /etc/opt/chrome /etc/opt/edge /etc/opt/brave /etc/opt/vivaldi /usr/lib/mozilla)
for folder in "${manifests[@]}"; do
    manifest=$root$folder/native-messaging-hosts/$host_name.json
    [ -f "$manifest" ] || fail "no browser host manifest in $folder/native-messaging-hosts"
    [ "$(jq -r .path "$manifest")" = /usr/lib/plumtide-downloader/plumtide-downloader-host ] ||
        fail "$manifest names another host"
    [ -x "$root$(jq -r .path "$manifest")" ] || fail "the host that $manifest names is not installed"
    allowed=$(jq -c '.allowed_origins // .allowed_extensions' "$manifest")
    case $folder in
    */mozilla) [ "$allowed" = '["plumtide-downloader@halvorne.com"]' ] ;;
    *) [ "$allowed" = '["chrome-extension://jjjfabbbomknkhdgjfkingnkkaolmomb/"]' ] ;;
    esac || fail "$manifest allows $allowed"
done

PLUMTIDE_IN_NAMESPACE=1 unshare -n -m "$0" "$deb" "$root" || exit 1

# Removed, the package takes its manifests with it.
chroot "$root" dpkg --purge plumtide-downloader >/dev/null 2>&1 || fail "dpkg --purge failed"
for folder in "${manifests[@]}"; do
    [ ! -e "$root$folder/native-messaging-hosts/$host_name.json" ] || fail "the purge left $folder's manifest"
done

# lintian: no errors (the one warning left is for packages uploaded to Debian).
lintian --fail-on error "$deb" 2>&1 | grep -v "running with root privileges" || true
lintian --fail-on error "$deb" >/dev/null 2>&1 || fail "lintian reports errors"

echo "The installed package in a fresh $PRETTY_NAME: 400 for {}, 200 for a download, the user's own yt-dlp made and finding Deno and its Requests handler, menu entry and icons in place, the browser host starting the program for the extension alone, its manifests where browsers look and gone with the package"
echo "package: 1 passed, 0 failed"
