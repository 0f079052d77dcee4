#!/usr/bin/env bash
# The installer as a user runs it, under Wine in a fresh profile: a silent install (the files, the Start-menu
# shortcut and its target, the uninstall entry), the installed program saving a DASH clip into the profile's
# Documents, a reinstall while the program runs over a yt-dlp.exe that updated itself (the program is closed
# first, and the newer yt-dlp.exe stays), and an uninstall while it runs (closed first; nothing is left but
# the downloads).
#   scripts/windows/test-installer.sh SETUP_EXE
# Runs in a network namespace of its own under its own Xvfb.
set -euo pipefail
setup=$(realpath "$1")
if [ "${PLUMTIDE_IN_NAMESPACE:-}" != 1 ]; then
    exec unshare -n env PLUMTIDE_IN_NAMESPACE=1 "$0" "$setup"
fi
ip link set lo up
. "$(dirname "$0")/common.sh"
wine_session
fail() {
    echo "The installer under Wine: $*" >&2
    echo "installer: 0 passed, 1 failed"
    exit 1
}

make_dash_clip "$work/site"
python3 -m http.server 8080 --bind 127.0.0.1 --directory "$work/site" >/dev/null 2>&1 &
pids+=($!)

profile=$WINEPREFIX/drive_c/users/$(whoami)
dir="$profile/AppData/Local/Programs/Plumtide+ Downloader"
shortcut="$profile/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Plumtide+ Downloader.lnk"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.halvorne.PlumtideDownloader'
# The profile's Documents, the known folder the program asks for: Wine makes it a link to HOME, unless it was
# made before Wine got to that.
documents=$(winepath -u "C:\\users\\$(whoami)\\Documents" 2>/dev/null)
downloads=${documents%/}/Halvorne\ Downloads
where_saved() { find -L "$WINEPREFIX/drive_c/users" "$HOME" -maxdepth 5 -name 'Halvorne Downloads' 2>/dev/null | tr '\n' ' '; }

program=
start_program() {
    (cd "$dir" && PATH=/usr/bin:/bin wine ./plumtide-downloader.exe >/dev/null 2>&1) &
    program=$!
    pids+=($program)
    wait_until 120 running || fail "the installed program did not listen within 120 s"
    # The installer finds a running copy by its window: the test goes on once there is one to find.
    wait_until 60 window_shown || fail "the installed program showed no window within 60 s"
}
running() { curl -s -o /dev/null http://127.0.0.1:7860/; }
window_shown() { xdotool search --name '^Plumtide\+$' >/dev/null 2>&1; }

# --- a silent install into a fresh profile ------------------------------------------------------------
started=$(date +%s)
wine "$setup" /S >/dev/null 2>&1 || fail "the silent install ended with $?"
echo "installed silently in $(($(date +%s) - started)) s"
for file in plumtide-downloader.exe plumtide-downloader-host.exe yt-dlp.exe seed/yt-dlp.exe ffmpeg.exe ffprobe.exe Qt6Core.dll Qt6Network.dll \
    platforms/qwindows.dll imageformats/qico.dll licenses/README.txt licenses/GPL-3.txt README.txt uninstall.exe \
    uninstall/remove.exe; do
    [ -s "$dir/$file" ] || fail "no $file in the installed folder"
done
[ -f "$shortcut" ] || fail "no Start-menu shortcut"
# The target is kept as the path's parts, the folder it starts in as a whole path.
link=$(strings -el "$shortcut")
grep -qx 'plumtide-downloader.exe' <<<"$link" && grep -q '^Programs$' <<<"$link" &&
    grep -q 'C:\\users\\.*\\AppData\\Local\\Programs\\Plumtide+ Downloader$' <<<"$link" ||
    fail "the shortcut does not start the installed program in its folder: $(tr '\n' ' ' <<<"$link")"
entry=$(wine reg query "$key" 2>/dev/null | tr -d '\r')
for value in 'DisplayName.*Plumtide+ Downloader' 'DisplayVersion' 'Publisher.*Halvorne' \
    'QuietUninstallString.*uninstall\.exe" /S' 'DisplayIcon.*halvorne_logo\.ico' 'EstimatedSize.*0x' 'NoModify.*0x1'; do
    grep -q "$value" <<<"$entry" || fail "the uninstall entry lacks $value: $entry"
done
# The browser host, registered for this user where each browser looks: each manifest names the host beside it
# and the extension alone.
host_name=com.halvorne.plumtide_downloader
host_keys=("Google\\Chrome" Chromium "Microsoft\\Edge" "BraveSoftware\\Brave-Browser" Vivaldi Mozilla)
for browser in "${host_keys[@]}"; do
    registered=$(wine reg query "HKCU\\Software\\$browser\\NativeMessagingHosts\\$host_name" /ve 2>/dev/null |
        tr -d '\r' | sed -n 's/.*REG_SZ *//p')
    [ -n "$registered" ] || fail "no browser host registered for $browser"
    manifest=$(winepath -u "$registered" 2>/dev/null)
    [ -f "$manifest" ] || fail "$browser's host manifest $registered is not there"
    [ -s "$(dirname "$manifest")/$(jq -r .path "$manifest")" ] || fail "$registered names a host that is not beside it"
    allowed=$(jq -c '.allowed_origins // .allowed_extensions' "$manifest")
    case $browser in
    Mozilla) [ "$allowed" = '["plumtide-downloader@halvorne.com"]' ] ;;
    *) [ "$allowed" = '["chrome-extension://jjjfabbbomknkhdgjfkingnkkaolmomb/"]' ] ;;
    esac || fail "$registered allows $allowed"
done
# A browser's message to the installed host: its reply, after the four bytes of its length.
ask_host() { # CALLER
    printf '\x12\0\0\0{"action":"start"}' | (cd "$dir" && wine ./plumtide-downloader-host.exe "$1" 2>/dev/null) |
        tail -c +5 || true
}

# --- the installed program downloads ----------------------------------------------------------------------
said=$(ask_host chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/)
grep -q '"status":"error"' <<<"$said" || fail "the installed host answered another extension: $said"
! running || fail "a refused message started the program"
# The extension's ask starts the program: the host answers once it listens and ends, and the program it
# started holds none of the host's pipes (the reply's end comes) and outlives it.
said=$(timeout 120 bash -c "$(declare -f ask_host); dir='$dir'; ask_host chrome-extension://jjjfabbbomknkhdgjfkingnkkaolmomb/") ||
    fail "the host's reply did not end: the program it started holds its pipe ($said)"
grep -q '"status":"ok"' <<<"$said" || fail "the installed host did not start the program: $said"
wait_until 60 window_shown || fail "the program that the host started showed no window within 60 s"
running || fail "the program that the host started ended with it"
said=$(ask_host chrome-extension://jjjfabbbomknkhdgjfkingnkkaolmomb/)
grep -q '"status":"ok"' <<<"$said" || fail "the installed host did not see the running program: $said"
curl -s -X POST -H 'Content-Type: application/json' -d '{"url": "http://127.0.0.1:8080/clip.mpd"}' \
    http://127.0.0.1:7860/receive | grep -q '"ok"' || fail "the download was not accepted"
placed() { [ -f "$downloads/clip.mp4" ] && [ ! -e "$downloads/Unfinished downloads" ]; }
wait_until 300 placed || true
[ -f "$downloads/clip.mp4" ] ||
    fail "the installed program saved no clip.mp4 in $downloads: $(ls -A "$downloads" 2>&1); download folders: $(where_saved)"

# --- a reinstall while it runs, over a yt-dlp.exe that updated itself ---------------------------------------
printf 'updated since' >>"$dir/yt-dlp.exe"
program_process() { pgrep -f 'Downloader.plumtide-downloader\.exe' | head -n 1; }
process_before=$(program_process)
[ -n "$process_before" ] || fail "no running program to reinstall over"
wine "$setup" /S >/dev/null 2>&1 || fail "the reinstall ended with $?"
# The installer closed the program to replace its files, and the silent upgrade started it again: another
# process now, with its window, and the port listens.
stopped() { ! running; }
another_process() {
    local now
    now=$(program_process)
    [ -n "$now" ] && [ "$now" != "$process_before" ]
}
wait_until 60 another_process || fail "the silent upgrade did not start again the program it closed"
wait_until 60 window_shown || fail "the program that the upgrade started again shows no window"
wait_until 60 running || fail "the program that the upgrade started again does not listen"
[ "$(tail -c 13 "$dir/yt-dlp.exe")" = "updated since" ] || fail "the reinstall replaced the newer yt-dlp.exe"
[ -s "$dir/plumtide-downloader.exe" ] || fail "the reinstall left no program"

# --- a downgrade is refused, and changes nothing -------------------------------------------------------------
version=$("$(dirname "$0")/../version.sh")
installed_version=$(wine reg query "$key" /v DisplayVersion 2>/dev/null | tr -d '\r' | awk '/DisplayVersion/ {print $3}')
[ "$installed_version" = "$version" ] || fail "the Add/Remove entry says version '$installed_version', not $version"
wine reg add "$key" /v DisplayVersion /d 999.0.0 /f >/dev/null 2>&1
refused=0
wine "$setup" /S >/dev/null 2>&1 || refused=$?
[ "$refused" = 3 ] || fail "an older installer over 999.0.0 ended with $refused, not 3 (refused)"
[ "$(tail -c 13 "$dir/yt-dlp.exe")" = "updated since" ] || fail "the refused downgrade changed the installed files"
wine reg add "$key" /v DisplayVersion /d "$installed_version" /f >/dev/null 2>&1

# --- an uninstall while it runs ---------------------------------------------------------------------------
start_program
# What a program ended mid-way leaves beside an unfinished download (planted once this one has made its own
# start's clean-up): the folder yt-dlp.exe unpacked itself into, and a conversion's unfinished file. The
# download's own parts stay.
scratch=$downloads/Unfinished\ downloads/0123456789abcdef
mkdir -p "$scratch/engine temp/_MEI12345"
echo dll >"$scratch/engine temp/_MEI12345/python38.dll"
echo part >"$scratch/clip.temp.mp4"
echo part >"$scratch/clip.f1.mp4.part"
# The Add/Remove entry's own command; it ends only once the removal has ended, so what follows looks at once.
status=0
wine "$dir/uninstall.exe" /S >/dev/null 2>&1 || status=$?
[ $status = 0 ] || fail "the uninstaller ended with $status"
wait_until 60 stopped || fail "the running program was not closed for the uninstall"
left=$(find "$WINEPREFIX/drive_c/users" -path '*Temp/plumtide-uninstall-*' 2>/dev/null | head -5)
[ -z "$left" ] || fail "the uninstall left the remover's copy: $left"
[ ! -e "$dir" ] || fail "the uninstall left: $(cd "$dir" && find . -mindepth 1 | head -20 | tr '\n' ' ')"
[ ! -e "$shortcut" ] || fail "the uninstall left the shortcut"
! wine reg query "$key" >/dev/null 2>&1 || fail "the uninstall left its entry"
for browser in "${host_keys[@]}"; do
    ! wine reg query "HKCU\\Software\\$browser\\NativeMessagingHosts\\$host_name" >/dev/null 2>&1 ||
        fail "the uninstall left the browser host registered for $browser"
    # None of these browsers is installed here: the keys the install made for it are empty, and go.
    ! wine reg query "HKCU\\Software\\$browser\\NativeMessagingHosts" >/dev/null 2>&1 ||
        fail "the uninstall left an empty NativeMessagingHosts key for $browser"
done
left=$(find "$WINEPREFIX/drive_c/users" -path '*AppData/Local/Halvorne*' 2>/dev/null | head -5)
[ -z "$left" ] || fail "the uninstall left the program's lock: $left"
[ -f "$downloads/clip.mp4" ] || fail "the uninstall took the downloads"
[ ! -e "$scratch/engine temp" ] && [ ! -e "$scratch/clip.temp.mp4" ] ||
    fail "the uninstall left the engine's scratch: $(ls -A "$scratch")"
[ -f "$scratch/clip.f1.mp4.part" ] || fail "the uninstall took an unfinished download's part"

echo "The installer under Wine: installed silently (files, shortcut, uninstall entry, the browser host registered for six browsers and answering the extension alone), the program downloads, a silent reinstall while it runs keeps a newer yt-dlp.exe and starts the program again, the Add/Remove entry names the version and a downgrade is refused, an uninstall while it runs ends only once it is done and leaves only the downloads (no lock, no empty browser key, no engine scratch)"
echo "installer: 1 passed, 0 failed"
