#!/usr/bin/env bash
# The program as `make run` builds it runs the same engine as the .deb: started from BUILD_DIR/src with a
# temporary HOME (inside a network namespace of its own, so that the machine's port 7860 stays free), it makes
# the user's own yt-dlp from the seed beside it, and that yt-dlp finds the Deno beside the program.
#   scripts/package/check-build.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
src=$(realpath "$1")/src
work=$(mktemp -d)
program=
trap '[ -z "$program" ] || kill "$program" 2>/dev/null || true; rm -rf "$work"' EXIT

fail() {
    echo "The program from make run: $*" >&2
    echo "build: 0 passed, 1 failed"
    exit 1
}

[ -x "$src/seed/yt-dlp" ] || fail "no seed yt-dlp beside it ($src/seed/yt-dlp)"
[ -x "$src/deno" ] || fail "no Deno beside it ($src/deno)"
if [ "$(id -u)" -eq 0 ]; then namespace=(unshare --net); else namespace=(unshare --net --map-current-user); fi
mkdir -p "$work/home"
"${namespace[@]}" env -i HOME="$work/home" PATH=/usr/bin:/bin QT_QPA_PLATFORM=offscreen \
    "$src/plumtide-downloader" >"$work/program.out" 2>&1 &
program=$!
own=$work/home/.local/share/plumtide-downloader/yt-dlp
for _ in $(seq 1 600); do
    [ -x "$own" ] && break
    kill -0 "$program" 2>/dev/null || fail "it ended at once: $(cat "$work/program.out")"
    sleep 0.1
done
[ -x "$own" ] || fail "no yt-dlp of the user's own at $own: $(cat "$work/program.out")"
cmp -s "$own" "$src/seed/yt-dlp" || fail "the user's yt-dlp is not the seed beside the program"
said=$(env -i HOME="$work/home" PATH="$src:/usr/bin:/bin" "$own" -v --ignore-config 2>&1 || true)
grep -q "(zip)" <<<"$said" || fail "the user's yt-dlp is not yt-dlp's own zip: $said"
grep -q "JS runtimes: deno-" <<<"$said" || fail "the user's yt-dlp finds no Deno: $said"
version=$(cat "$here/build/ytdlp-seed/version" 2>/dev/null || echo "?")
echo "The program from make run makes the user's own yt-dlp ($version) from its seed, which finds Deno"
echo "build: 1 passed, 0 failed"
