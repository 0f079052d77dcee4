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
[ -f "$src/seed/python-modules.zip" ] || fail "no Python modules beside the seed ($src/seed/python-modules.zip)"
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
# (The program may meanwhile give the copy its compiled modules: it says the same version.)
[ "$(env -i PATH=/usr/bin:/bin "$own" --version)" = "$(env -i PATH=/usr/bin:/bin "$src/seed/yt-dlp" --version)" ] ||
    fail "the user's yt-dlp is not the seed beside the program"
# As the program runs it, on the system's Python: Deno's folder first on PATH, the modules beside the seed
# first on PYTHONPATH.
said=$(env -i HOME="$work/home" PATH="$src:/usr/bin:/bin" PYTHONPATH="$src/seed/python-modules.zip" "$own" -v \
    --ignore-config 2>&1 || true)
grep -q "(zip)" <<<"$said" || fail "the user's yt-dlp is not yt-dlp's own zip: $said"
grep -q "JS runtimes: deno-" <<<"$said" || fail "the user's yt-dlp finds no Deno: $said"
grep -q "Request Handlers: .*requests" <<<"$said" || fail "the user's yt-dlp has no Requests handler: $said"
version=$(cat "$here/build/ytdlp-seed/version" 2>/dev/null || echo "?")
echo "The program from make run makes the user's own yt-dlp ($version) from its seed, which finds Deno and its Requests handler"
echo "build: 1 passed, 0 failed"
