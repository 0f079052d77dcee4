#!/usr/bin/env bash
# Request -> saved MP4 through the program, against plain yt-dlp with its defaults, over a delaying link: two
# network namespaces of this script's own, joined by vde2's wirefilter (this kernel has no netem), at 20 and
# 50 ms round trips, for HLS and DASH (60 one-second segments of 720p) and a progressive MP4. Prints the median
# of three runs of each (LINK_RUNS), for the round trips in LINK_RTTS and the streams in LINK_KINDS, and the
# ratios. Needs root and vde2.
#   bench/link.sh BUILD_DIR
set -euo pipefail
build=$(realpath "${1:-build/bench}")
program_exe=$build/src/plumtide-downloader
[ "$(id -u)" -eq 0 ] || { echo "bench/link.sh needs root (network namespaces)"; exit 0; }
command -v wirefilter >/dev/null || { echo "bench/link.sh needs vde2 (vde_switch, wirefilter)"; exit 0; }
runs=${LINK_RUNS:-3}

work=$(mktemp -d)
pids=()
names=()
cleanup() {
    kill "${pids[@]}" 2>/dev/null || true
    pkill -f "wirefilter -v $work/" 2>/dev/null || true
    pkill -f "plumtide-link-feed-$$" 2>/dev/null || true
    for pidfile in "$work"/switch-*.pid; do [ -f "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null; done
    for name in "${names[@]}"; do ip netns del "$name" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# The media: one minute of 720p with sound, as HLS and DASH in one-second segments, and as one MP4.
media=$work/site
mkdir -p "$media/hls" "$media/dash"
source_args=(-loglevel error -nostdin -y -f lavfi -i testsrc2=size=1280x720:rate=30 -f lavfi -i sine=frequency=440
             -t 60 -c:v libx264 -preset veryfast -g 30 -pix_fmt yuv420p -b:v 2M -c:a aac -b:a 128k)
ffmpeg "${source_args[@]}" -movflags +faststart "$media/clip.mp4"
ffmpeg -loglevel error -nostdin -y -i "$media/clip.mp4" -c copy -f hls -hls_time 1 -hls_playlist_type vod \
    -hls_segment_filename "$media/hls/seg%d.ts" -master_pl_name master.m3u8 "$media/hls/media.m3u8"
ffmpeg -loglevel error -nostdin -y -i "$media/clip.mp4" -map 0:v -map 0:a -c copy -f dash -seg_duration 1 \
    -use_template 1 -use_timeline 0 "$media/dash/clip.mpd"

# The program's folder: FFmpeg beside it, the system's yt-dlp from PATH.
folder=$work/program
mkdir -p "$folder"
cp "$program_exe" "$folder/"
cp "$(dirname "$0")/../assets/halvorne_logo.ico" "$folder/"
ln -s "$(command -v ffmpeg)" "$folder/ffmpeg"
ln -s "$(command -v ffprobe)" "$folder/ffprobe"

# A link of its own for each round trip: a site namespace with a hub and the media served, a client namespace
# at the far end of wirefilter with the program running.
site= client=
make_link() { # ROUND_TRIP_MS
    site=plumtide-site-$$-$1 client=plumtide-client-$$-$1
    names+=("$site" "$client")
    ip netns add "$site"
    ip netns add "$client"
    in_site vde_switch --daemon --hub --tap tapsite --sock "$work/switch-$1" --pidfile "$work/switch-$1.pid"
    in_site sh -c 'ip link set lo up; ip addr add 10.77.0.1/24 dev tapsite; ip link set tapsite up'
    # wirefilter ends when its standard input does: fed from sleep, never through dpipe, which damages
    # packets. Its delay is each way's.
    # The feeder carries this run's name, so that it is ended with the rest.
    (bash -c "exec -a plumtide-link-feed-$$ sleep infinity" |
        in_client wirefilter -v "$work/switch-$1:tap://tapclient" -d $(($1 / 2)) >/dev/null 2>&1 &)
    for _ in $(seq 1 50); do in_client ip link show tapclient >/dev/null 2>&1 && break; sleep 0.1; done
    in_client sh -c 'ip link set lo up; ip addr add 10.77.0.2/24 dev tapclient; ip link set tapclient up'
    in_site python3 -m http.server 8080 --bind 10.77.0.1 --directory "$media" >/dev/null 2>&1 &
    pids+=($!)
    for _ in $(seq 1 50); do
        in_client curl -s -o /dev/null -r 0-0 http://10.77.0.1:8080/clip.mp4 && break
        sleep 0.2
    done
    mkdir -p "$work/home-$1"
    in_client env HOME="$work/home-$1" QT_QPA_PLATFORM=offscreen "$folder/plumtide-downloader" >/dev/null 2>&1 &
    pids+=($!)
    echo "round trip $1 ms: a connection takes $(in_client curl -s -o /dev/null -w '%{time_connect}' -r 0-0 \
        http://10.77.0.1:8080/clip.mp4) s" >&2
    for _ in $(seq 1 100); do in_client curl -s -o /dev/null http://127.0.0.1:7860/ && return; sleep 0.1; done
    echo "the program does not listen" >&2
    exit 1
}
# Ends everything that runs in the two namespaces, and the namespaces.
drop_link() { # ROUND_TRIP_MS
    local pid
    for pid in $(ip netns pids "$client") $(ip netns pids "$site"); do kill "$pid" 2>/dev/null || true; done
    pkill -f "wirefilter -v $work/switch-$1:" 2>/dev/null || true
    pkill -f "plumtide-link-feed-$$" 2>/dev/null || true
    [ -f "$work/switch-$1.pid" ] && kill "$(cat "$work/switch-$1.pid")" 2>/dev/null || true
    sleep 0.5
    ip netns del "$client"
    ip netns del "$site"
}
in_site() { ip netns exec "$site" "$@"; }
in_client() { ip netns exec "$client" "$@"; }

# Seconds from the request to the saved MP4 that the program reports, and that plain yt-dlp takes with its
# defaults; each timed inside the client namespace by link_client.py.
client_tool=$(realpath "$(dirname "$0")/link_client.py")
through_program() { # URL
    in_client python3 "$client_tool" program "$1?run=$(date +%s%N)" || exit 1
    # Each run finds the folder as the first did: saved videos of the same title would each be read first.
    rm -f "$work"/home-*/Documents/Halvorne\ Downloads/*.mp4
}
plain_ytdlp() { # URL
    local out
    out=$work/plain-$(date +%s%N)
    mkdir -p "$out"
    in_client python3 "$client_tool" plain "$1?run=$(date +%s%N)" "$out" || exit 1
}
median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

printf '%-12s %6s %12s %12s %8s\n' "stream" "rtt" "yt-dlp (s)" "program (s)" "ratio"
for rtt in ${LINK_RTTS:-20 50}; do
    make_link "$rtt"
    for kind in ${LINK_KINDS:-hls dash progressive}; do
        case $kind in
        hls) url=http://10.77.0.1:8080/hls/master.m3u8 ;;
        dash) url=http://10.77.0.1:8080/dash/clip.mpd ;;
        progressive) url=http://10.77.0.1:8080/clip.mp4 ;;
        esac
        plain=$(for _ in $(seq 1 "$runs"); do plain_ytdlp "$url"; done | median)
        ours=$(for _ in $(seq 1 "$runs"); do through_program "$url"; done | median)
        printf '%-12s %4s ms %12.2f %12.2f %7.2fx\n' "$kind" "$rtt" "$plain" "$ours" "$(echo "$plain / $ours" | bc -l)"
    done
    drop_link "$rtt"
done
