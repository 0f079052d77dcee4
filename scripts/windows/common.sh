# What the Windows scripts share; sourced.
windows_deps=$(realpath "$(dirname "${BASH_SOURCE[0]}")/../..")/build/windows-deps

# The libraries every Windows build of the program loads, the program's and the tests': Qt's (with the icon
# reader) and the MinGW-w64 run time. Cross-built, there is no windeployqt: the list is written out here, and
# proved complete by starting the folder under Wine with nothing else on its PATH. Each caller adds its
# platform plugin.
copy_runtime() { # FOLDER
    local qt=$windows_deps/qt6-mingw gcc_dlls
    gcc_dlls=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
    mkdir -p "$1/platforms" "$1/imageformats"
    cp "$qt"/bin/Qt6{Core,Gui,Network,Widgets}.dll "$1/"
    cp "$qt/plugins/imageformats/qico.dll" "$1/imageformats/"
    cp "$gcc_dlls/libstdc++-6.dll" "$gcc_dlls/libgcc_s_seh-1.dll" /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll \
        "$1/"
}

# When the yt-dlp.exe that ships was released (deps.sh pins it): its file carries this date, so that the
# installer keeps one that has updated itself since, and replaces an older one.
ytdlp_released=2024-07-25

# Waits until COMMAND succeeds, asking every 0.2 s, for at most SECONDS; says whether it did. The bounds are
# for a loaded 2-core machine, where Wine starts slowly: a fact that comes sooner ends the wait sooner.
wait_until() { # SECONDS COMMAND...
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.2
    done
}

# A 64-bit Wine that downloads nothing (no Mono, no Gecko), makes no menu entries and keeps quiet.
export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

# A fresh Wine profile in a scratch folder of its own, $work, under an Xvfb of its own, with HOME and
# WINEPREFIX there. What the caller adds to `pids` ends with Wine, the Xvfb and the folder when the script ends.
wine_session() {
    work=$(mktemp -d)
    pids=()
    trap 'WINEPREFIX=$work/prefix wineserver -k 2>/dev/null || true; kill "${pids[@]}" 2>/dev/null || true; rm -rf "$work"' EXIT
    local display=:$((100 + RANDOM % 800))
    Xvfb "$display" -screen 0 800x600x24 -nolisten tcp -noreset >/dev/null 2>&1 &
    pids+=($!)
    export DISPLAY=$display HOME=$work/home WINEPREFIX=$work/prefix
    mkdir -p "$HOME"
    if ! start_wine_profile; then
        echo "$(basename "$0"): the Wine profile never came up; nothing was tried" >&2
        exit 1
    fi
}

# Brings up the fresh Wine profile at $WINEPREFIX. On a loaded machine a first start can fail; it is made anew
# and tried once more. Each failure is said on standard error, apart from whatever runs in the profile after.
start_wine_profile() {
    local status try boot_log
    boot_log=$(dirname "$WINEPREFIX")/wineboot.txt
    for try in 1 2; do
        status=0
        wineboot -i >"$boot_log" 2>&1 || status=$?
        [ $status != 0 ] || return 0
        # A profile takes some 700 MB: a short disk is the likeliest reason, so the room left is said too.
        echo "Wine profile: wineboot -i ended with $status (start $try of 2); $(disk_left "$(dirname "$WINEPREFIX")")" >&2
        tail -n 5 "$boot_log" >&2
        wineserver -k >/dev/null 2>&1 || true
        rm -rf "$WINEPREFIX"
    done
    return "$status"
}

# How much room the disk of FOLDER has left, as a phrase.
disk_left() { # FOLDER
    echo "$(df -h --output=avail "$1" | tail -n 1 | tr -d ' ') left on the disk of $1"
}

# Status of run_in_profile when the profile never came up and the program did not run.
PROFILE_NEVER_CAME_UP=90

# Runs a Windows program in a fresh profile (start_wine_profile) for at most 30 minutes. Its status is the
# program's own; PROFILE_NEVER_CAME_UP when the profile could not be had, so the program never ran.
run_in_profile() { # PROGRAM ARGUMENTS...
    local status=0
    if ! start_wine_profile; then
        echo "Wine profile: it never came up, so $1 did not run"
        return $PROFILE_NEVER_CAME_UP
    fi
    timeout 1800 wine "$@" || status=$?
    case $status in
    0) ;;
    124) echo "Wine: $1 was still running after 30 minutes and was ended" ;;
    *) echo "Wine: $1 ended with $status" ;;
    esac
    wineserver -k >/dev/null 2>&1 || true
    return $status
}

# Wine has no Arial; Windows has. Liberation Sans has the same metrics.
use_arial_metrics() {
    wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v Arial /d 'Liberation Sans' /f >/dev/null 2>&1
}

# The clip the Wine runs download, FOLDER/clip.mpd: two seconds of H.264 video-only and AAC audio-only streams
# in a DASH manifest.
make_dash_clip() { # FOLDER
    local fixtures
    fixtures=$(realpath "$(dirname "${BASH_SOURCE[0]}")/../../tests/fixtures")
    mkdir -p "$1"
    ffmpeg -loglevel error -nostdin -y -f lavfi -i testsrc=size=640x360:rate=25 -t 2 -c:v libx264 -preset ultrafast \
        -pix_fmt yuv420p -an "$1/v.mp4"
    ffmpeg -loglevel error -nostdin -y -f lavfi -i sine=frequency=440 -t 2 -vn -c:a aac "$1/a.m4a"
    cp "$fixtures/clip-360.mpd" "$1/clip.mpd"
}
