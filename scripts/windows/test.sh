#!/usr/bin/env bash
# The test suites that exist on Windows, cross-built, each under Wine in a network namespace of its own and
# a fresh Wine profile, headless (Qt's offscreen platform):
#   scripts/windows/test.sh BUILD_DIR
# The core, window, engine and fault suites (the last two with the yt-dlp.exe and FFmpeg that ship); what cannot
# exist on Windows is left out by name below; the program as a process is tried by smoke.sh.
set -euo pipefail
if [ "${PLUMTIDE_IN_NAMESPACE:-}" = 1 ]; then
    # One suite, in the test folder: the program and its arguments.
    ip link set lo up
    . "$(dirname "$0")/common.sh"
    status=0
    run_in_profile "$@" 2>&1 || status=$?
    exit $status
fi

script=$(realpath "$0")
cd "$(dirname "$0")/../.."
. scripts/windows/common.sh
build=$(realpath "$1")

# Left out on Windows: HOME does not move a Windows profile (the profile's own Documents folder is tried by
# smoke.sh), so the folder tests that move it cannot exist there.
core_skips=Folders.*
# ...nor is there a small file system to mount for a full disk.
fault_skips=FullDisk.*
# Under Wine yt-dlp.exe's last lines on standard error, written as it ends, were lost once in two runs (a
# part that never came then read "yt-dlp ended with exit status 1"); the Linux suites hold these cases.
engine_skips='Fixtures/RealEngine.DownloadsAnMp4OrShowsWhy/hls_part_never_comes*'


folder=$PWD/build/windows/tests
rm -rf "$folder" && mkdir -p "$folder/lib/fonts" "$folder/logs"
cp "$build"/tests/{core_tests,window_tests,engine_tests,fault_tests,stand_in}.exe "$folder/"
# The Windows yt-dlp and FFmpeg that ship with the program, for the engine tests' PATH.
mkdir -p "$folder/tools"
cp "$windows_deps"/tools/{yt-dlp,ffmpeg,ffprobe}.exe "$folder/tools/"
copy_runtime "$folder"
cp "$windows_deps/qt6-mingw/bin/Qt6Test.dll" "$folder/"
cp "$windows_deps/qt6-mingw/plugins/platforms/qoffscreen.dll" "$folder/platforms/"
# Qt's offscreen platform on Windows reads fonts only from <prefix>/lib/fonts, and Wine drops every QT_*
# variable: Liberation Sans (metric-compatible with Arial), and a qt.conf that makes this folder the prefix.
cp /usr/share/fonts/truetype/liberation/LiberationSans-*.ttf "$folder/lib/fonts/"
printf '[Paths]\nPrefix=.\n' >"$folder/qt.conf"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0 failed=0
run_suite() { # NAME PROGRAM ARGUMENTS...
    local name=$1 started status=0
    shift
    started=$(date +%s)
    mkdir -p "$work/$name/home"
    (cd "$folder" && HOME=$work/$name/home WINEPREFIX=$work/$name/prefix PLUMTIDE_IN_NAMESPACE=1 \
        WINEPATH=${WINEPATH:-} \
        unshare -n "$script" "$@" >"$folder/logs/$name.txt" 2>&1) ||
        status=$?
    # Each profile takes some 700 MB; the next suite needs the room more than this one's leftovers.
    rm -rf "${work:?}/$name"
    if [ $status = 0 ]; then
        passed=$((passed + 1))
        echo "$name under Wine: passed in $(($(date +%s) - started)) s"
    elif [ $status = $PROFILE_NEVER_CAME_UP ]; then
        failed=$((failed + 1))
        echo "A Wine profile never came up (twice), so $name could not run:"
        tail -n 10 "$folder/logs/$name.txt"
    else
        failed=$((failed + 1))
        if [ -s "$folder/logs/$name.txt" ]; then
            echo "$name under Wine: FAILED (exit $status) after $(($(date +%s) - started)) s" \
                "($(disk_left "$work")); its output:"
            tail -n 60 "$folder/logs/$name.txt"
            # The summary above names the failed cases; why the first ones failed comes last, where it is seen.
            if grep -q ': Failure$' "$folder/logs/$name.txt"; then
                echo "$name under Wine: why its first failures failed:"
                grep -A 4 ': Failure$' "$folder/logs/$name.txt" | head -n 40
            fi
        else
            echo "$name under Wine: FAILED (exit $status) after $(($(date +%s) - started)) s, having written nothing"
        fi
    fi
}
run_suite core_tests ./core_tests.exe "--gtest_filter=-$core_skips"
tools='Z:'$(echo "$folder/tools" | tr / '\\')
WINEPATH=$tools run_suite engine_tests ./engine_tests.exe "--gtest_filter=-$engine_skips"
WINEPATH=$tools run_suite fault_tests ./fault_tests.exe "--gtest_filter=-$fault_skips"
# Qt Test's report goes to a file: the window tests move standard output about while they run.
run_suite window_tests ./window_tests.exe -platform offscreen -o logs/window_tests.report.txt,txt
[ -f "$folder/logs/window_tests.report.txt" ] && grep '^Totals:' "$folder/logs/window_tests.report.txt"
echo "windows suites: $passed passed, $failed failed ($(disk_left "$work"))"
[ $failed = 0 ]
