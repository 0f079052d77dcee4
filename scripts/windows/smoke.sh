#!/usr/bin/env bash
# The Windows program from its zip, as a user would start it, under Wine in a fresh profile and a folder whose
# name is not ASCII, with Documents moved as OneDrive moves it: it listens, answers {} with 400 and a foreign Host with 403, and saves an H.264 + AAC MP4
# of a DASH clip served over loopback with the yt-dlp.exe and ffmpeg.exe beside it; a second start ends at
# once with success and leaves one copy running; killed outright during a conversion, it leaves no yt-dlp.exe
# or ffmpeg.exe running; a yt-dlp.exe cut short is made again from the one it ships.
#   scripts/windows/smoke.sh ZIP
# Runs in a network namespace of its own (so it never meets another copy's port 7860) under its own Xvfb.
set -euo pipefail
zip=$(realpath "$1")
if [ "${PLUMTIDE_IN_NAMESPACE:-}" != 1 ]; then
    exec unshare -n env PLUMTIDE_IN_NAMESPACE=1 "$0" "$zip"
fi
ip link set lo up
. "$(dirname "$0")/common.sh"
tools=$(realpath "$(dirname "$0")/../../tests/tools")
scripts_dir=$(realpath "$(dirname "$0")")
wine_session

make_dash_clip "$work/site"
# Long enough that its conversion into MP4 is still under way when the program is killed.
ffmpeg -loglevel error -nostdin -y -f lavfi -i testsrc=size=1280x720:rate=25 -f lavfi -i sine=frequency=440 \
    -t 60 -c:v libvpx -deadline realtime -cpu-used 8 -b:v 2M -c:a libvorbis "$work/site/long.webm"
python3 -m http.server 8080 --bind 127.0.0.1 --directory "$work/site" >/dev/null 2>&1 &
pids+=($!)

# The path reaches yt-dlp and FFmpeg whole, whatever the system's code page.
mkdir -p "$work/Zoë"
(cd "$work/Zoë" && unzip -q "$zip")
cd "$work/Zoë/Plumtide+ Downloader"
fail() {
    echo "The Windows program under Wine: $*" >&2
    echo "windows: 0 passed, 1 failed"
    exit 1
}
# What a user reads, the licences of everything in the folder, and no debug sections.
for file in README.txt licenses/README.txt licenses/GPL-3.txt licenses/LGPL-3.txt licenses/qt.txt \
    licenses/ffmpeg.txt licenses/yt-dlp.txt licenses/mingw-w64-runtime.txt licenses/deno.txt \
    licenses/plumtide-downloader.txt licenses/nsis.txt; do
    [ -s "$file" ] || fail "the zip has no $file"
done
# The program's notice is this folder's own, not the Linux package's; the index says where the GPL and LGPL
# parts of yt-dlp.exe have their source; deno.txt gives the OpenSSL terms that AWS-LC carries, with their text.
! grep -q 'usr/lib' licenses/plumtide-downloader.txt || fail "licenses/plumtide-downloader.txt names Linux paths"
for part in Mutagen autocommand "PyInstaller's bootloader" https://pypi.org/project/pyinstaller/; do
    grep -qF -- "$part" licenses/README.txt || fail "licenses/README.txt does not say where $part is"
done
grep -qF 'aws-lc-sys 0.40.0    ISC AND (Apache-2.0 OR ISC) AND OpenSSL' licenses/deno.txt &&
    grep -qF '========== OpenSSL ==========' licenses/deno.txt ||
    fail "licenses/deno.txt lacks AWS-LC's OpenSSL terms"
# yt-dlp.exe's notice names what the bundle really carries: each component with the version it states.
bundle=$(python3 "$scripts_dir/bundle.py" yt-dlp.exe) || fail "bundle.py cannot read yt-dlp.exe"
[ "$(wc -l <<<"$bundle")" -ge 30 ] || fail "bundle.py found only: $bundle"
while IFS=$'\t' read -r kind name version; do
    exact=$(sed 's/[].+*?()[^$|]/\\&/g' <<<"$version")
    [ "$version" = - ] || grep -qE "^    version (.*, )?$exact(,|;)" licenses/yt-dlp.txt ||
        fail "licenses/yt-dlp.txt does not name $kind $name $version"
done <<<"$bundle"
for part in 'Python, the interpreter' 'version 3.8.10' Mutagen 'OpenSSL (libcrypto' 'libcurl, as' \
    "Microsoft's Visual C++ run time" 'PyInstaller' '---------- GPL-2.0-or-later' '---------- curl'; do
    grep -qF -- "$part" licenses/yt-dlp.txt || fail "licenses/yt-dlp.txt lacks $part"
done
for binary in plumtide-downloader.exe ./*.dll platforms/*.dll; do
    ! x86_64-w64-mingw32-objdump -h "$binary" | grep -q '[.]debug_' || fail "$binary is not stripped"
done
# Deno, which yt-dlp runs for YouTube's pages, ships beside it. Wine 8 lacks the ProcessPrng that it imports:
# a stand-in for that system DLL lets it say its version here (it runs no script under Wine 8).
[ -f deno.exe ] || fail "the zip has no deno.exe"
x86_64-w64-mingw32-gcc -O2 -shared -o "$work/bcryptprimitives.dll" "$tools/process_prng.c" "$tools/process_prng.def" -lbcrypt
[ -f "$WINEPREFIX/drive_c/windows/system32/bcryptprimitives.dll" ] ||
    cp "$work/bcryptprimitives.dll" "$WINEPREFIX/drive_c/windows/system32/"
deno_said=$(wine ./deno.exe --version 2>/dev/null | tr -d '\r' | head -n 1)
[[ $deno_said == "deno 2.9.6 "* ]] || fail "deno.exe --version said '$deno_said', not deno 2.9.6"
echo "deno.exe under Wine: $deno_said"
# Documents moved elsewhere, as OneDrive moves it: the downloads follow it there.
shell_folders='HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders'
wine reg add "$shell_folders" /v Personal /t REG_EXPAND_SZ /d '%USERPROFILE%\OneDrive\Documents' /f >/dev/null 2>&1
profile=$(wine cmd /c echo %USERPROFILE% 2>/dev/null | tr -d '\r')
documents=$(winepath -u "$profile\\OneDrive\\Documents" 2>/dev/null)
[ -n "$profile" ] && [ -n "$documents" ] || fail "Wine told no profile folder"
# Windows reads the manifest of each: paths past 260 characters where the system allows them.
for exe in plumtide-downloader.exe plumtide-downloader-host.exe; do
    grep -q '<longPathAware[^>]*>true</longPathAware>' "$exe" || fail "$exe carries no manifest that is long-path aware"
done
# A yt-dlp.exe cut short (a full disk, a virus scanner): the program makes it again from the one in seed.
head -c 65536 seed/yt-dlp.exe >yt-dlp.exe
# Nothing but the folder and the system: the zip must hold everything the program loads.
PATH=/usr/bin:/bin wine ./plumtide-downloader.exe >/dev/null 2>&1 &
disown
program=$!
pids+=($program)
listening() { curl -s -o /dev/null http://127.0.0.1:7860/; }
wait_until 120 listening || fail "the program did not listen within 120 s"

# The window's system menu holds the About entry, which opens the About box.
x86_64-w64-mingw32-gcc -O2 -o "$work/system_menu_probe.exe" "$tools/system_menu_probe.c" ||
    fail "the system menu's probe did not build"
about=$(timeout 180 wine "$work/system_menu_probe.exe" 2>/dev/null | tr -d '\r') ||
    fail "the About entry: $about"

status=$(curl -s -o /dev/null -w '%{http_code}' -X POST -H 'Content-Type: application/json' -d '{}' \
    http://127.0.0.1:7860/receive)
[ "$status" = 400 ] || fail "{} got $status, not 400"
status=$(curl -s -o /dev/null -w '%{http_code}' -H 'Host: evil.example' http://127.0.0.1:7860/receive)
[ "$status" = 403 ] || fail "a foreign Host got $status, not 403"
curl -s -X POST -H 'Content-Type: application/json' -d '{"url": "http://127.0.0.1:8080/clip.mpd"}' \
    http://127.0.0.1:7860/receive | grep -q '"ok"' || fail "the download was not accepted"

downloads=$documents/Halvorne\ Downloads
saved=$downloads/clip.mp4
placed() { [ -f "$1" ] && [ ! -e "$(dirname "$1")/Unfinished downloads" ]; }
wait_until 300 placed "$saved" || true
[ -f "$saved" ] || fail "no clip.mp4 in the moved Documents folder: $(ls -A "$downloads" 2>&1); the profile's: $(ls -A "$HOME" 2>&1)"
streams=$(ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "$saved" | tr '\n' ' ')
[ "$streams" = "h264 aac " ] || fail "clip.mp4 holds $streams"

# A repeat of the saved video: yt-dlp.exe is stopped once it names the video, and the folder that the
# one-file yt-dlp.exe unpacked itself into goes with it (it would stay in %TEMP%, 22 MB each time).
id=$(curl -s -X POST -H 'Content-Type: application/json' -d '{"url": "http://127.0.0.1:8080/clip.mpd"}' \
    http://127.0.0.1:7860/receive | sed -n 's/.*"id": *"\([0-9a-f]*\)".*/\1/p')
[ -n "$id" ] || fail "the repeat was not accepted"
already() { curl -s "http://127.0.0.1:7860/state?id=$id" | grep -q '"already_saved"'; }
wait_until 120 already || fail "the repeat was not told as already saved: $(curl -s "http://127.0.0.1:7860/state?id=$id")"
left=$(find "$WINEPREFIX/drive_c/users" "$downloads" -maxdepth 8 -type d \( -name '_MEI*' -o -name 'engine temp' \) \
    2>/dev/null || true)
[ -z "$left" ] || fail "the stopped yt-dlp.exe left what it unpacked: $left"

cmp -s yt-dlp.exe seed/yt-dlp.exe || fail "the yt-dlp.exe cut short was not made again from seed"

# Offline, the program's own yt-dlp.exe failed to update itself (it tried, and the download above waited for
# that); nothing else came of it.
[ -f yt-dlp.checked ] || fail "the program never tried to update its yt-dlp.exe"

# A second start brings the running copy forward and ends at once, with success: one copy runs.
copies() { # of the program, in this run's Wine prefix
    local n=0 pid
    for pid in $(pgrep -f 'plumtide-downloader[.]exe' || true); do
        tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX" && n=$((n + 1))
    done
    echo $n
}
[ "$(copies)" = 1 ] || fail "$(copies) copies run before the second start"
second=0
timeout 60 env PATH=/usr/bin:/bin wine ./plumtide-downloader.exe >"$work/second.txt" 2>&1 || second=$?
[ "$second" = 0 ] || fail "the second start ended with $second: $(cat "$work/second.txt")"
[ "$(copies)" = 1 ] || fail "$(copies) copies run after the second start"

# Killed outright in the middle of a conversion, as the task manager ends a program: the Job object takes
# yt-dlp.exe and FFmpeg with it. Only this run's processes count: their Windows paths hold its folder's name.
here=$(basename "$work")
# yt-dlp starts FFmpeg as "ffmpeg", the program's own conversion as "ffmpeg.exe".
engines() { pgrep -af "$here" | grep -E 'Downloader\\(yt-dlp[.]exe|ffmpeg([.]exe)?)( |$)' || true; }
long_id=$(curl -s -X POST -H 'Content-Type: application/json' -d '{"url": "http://127.0.0.1:8080/long.webm"}' \
    http://127.0.0.1:7860/receive | sed -n 's/.*"id": *"\([0-9a-f]*\)".*/\1/p')
[ -n "$long_id" ] || fail "the long download was not accepted"
# Killed once the conversion reports its progress: its FFmpeg is then in the program's Job object, not in the
# moment between its creation and its assignment.
converting() {
    engines | grep -q 'Downloader\\ffmpeg' &&
        curl -s "http://127.0.0.1:7860/state?id=$long_id" | grep -q 'Converting to MP4\.\.\. [0-9]'
}
wait_until 300 converting || fail "the conversion had not started after 300 s: $(engines | cut -c1-200)"
kill -KILL "$program"
no_engines() { [ -z "$(engines)" ]; }
wait_until 30 no_engines || true
[ -z "$(engines)" ] || fail "an engine outlived the killed program: $(engines | cut -c1-200)"
# ...and it was ended, not finished: what the conversion had written into its work folder by then is no
# whole video (FFmpeg writes an MP4's index last).
while IFS= read -r -d '' part; do
    duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$part" 2>/dev/null || true)
    [ -z "$duration" ] || [ "${duration%.*}" -lt 59 ] || fail "the conversion finished before the program was killed"
done < <(find "$downloads" -name long.mp4 -print0)

echo "The Windows program under Wine, in a folder whose name is not ASCII: listens, the About box ($about), 400, 403, a yt-dlp.exe cut short made again, an H.264 + AAC MP4 saved in the moved Documents, its repeat told and nothing of the stopped yt-dlp.exe left, a second start ends and one copy runs, no engine outlives it killed"
echo "windows: 1 passed, 0 failed"
