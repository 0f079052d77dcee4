#!/usr/bin/env bash
# Request -> saved MP4 through the program, against what users pick instead: plain yt-dlp, `yt-dlp -N 8`,
# `-N 16` and yt-dlp with aria2c, all with the newest yt-dlp (build/newest-engine when it is there) on the
# system's own Python (LINK_PYTHON=path: the first python3 on PATH), over a delaying link: two network
# namespaces of this script's own joined by vde2's wirefilter (this kernel has no netem), served as real sites
# serve (keep-alive, byte ranges; bench/link_server.py). One minute of 720p with sound, in the layouts sites
# use: HLS in MPEG-TS segments with the sound muxed in, HLS with a separate audio rendition, fMP4 HLS, DASH
# with separate video and audio, and a progressive MP4.
# Prints which Python and request handlers each tool has, then the median of LINK_RUNS runs (3) for each
# link in LINK_LINKS ("20 50 50:50", a round trip in ms and, after a colon, a bandwidth limit in Mbit/s) and
# each layout in LINK_KINDS, then the program against the fastest of -N 8, -N 16 and aria2c, and against the
# floor: the bytes at the link's measured capacity plus the round trips that no tool can avoid (connect,
# each manifest level, the segments). Also the connections the program opened and the requests it made over
# them, whether each tool's file holds the same packets (framemd5 of each stream), and the program's first
# download after its start against its next ones of that layout (put program first in LINK_TOOLS to ask at once).
# The program runs its own yt-dlp as the .deb and make run carry it (build/ytdlp-seed: the seed and the
# modules of its Requests handler) on the system's Python, when that seed is there (LINK_ENGINE=seed);
# LINK_ENGINE=seed-bare the same without those modules, path the yt-dlp on PATH. LINK_TLS=1 serves HTTPS,
# as real sites do (the test authority of tests/fixtures/tls, trusted in the client's namespace alone).
# LINK_TOOLS picks the tools (plain n8 n16 aria2c program).
# Needs root, vde2 and aria2.
#   bench/link.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:-build/bench}")
program_exe=$build/src/plumtide-downloader
[ "$(id -u)" -eq 0 ] || { echo "bench/link.sh needs root (network namespaces)"; exit 0; }
for tool in wirefilter vde_switch aria2c; do
    command -v $tool >/dev/null || { echo "bench/link.sh needs vde2 and aria2 ($tool)"; exit 0; }
done
runs=${LINK_RUNS:-3}
newest=$here/../build/newest-engine/bin
[ -x "$newest/yt-dlp" ] && export PATH="$newest:$PATH"
# Every tool on the system's own Python, as a user of this system has it (LINK_PYTHON=path: the first
# python3 on PATH instead).
[ "${LINK_PYTHON:-system}" = system ] && export PATH="$newest:/usr/bin:/bin"
handlers() { "$@" -v --ignore-config 2>&1 | sed -n 's/^\[debug\] Request Handlers: //p'; }
echo "yt-dlp $(yt-dlp --version) on $(python3 --version) ($(command -v python3)), its request handlers:" \
    "$(handlers yt-dlp); aria2 $(aria2c --version | head -n 1 | awk '{print $3}')"

work=$(mktemp -d)
started=() # the processes this script started, by their id
names=()
cleanup() {
    kill "${started[@]}" 2>/dev/null || true
    for name in "${names[@]}"; do
        for pid in $(ip netns pids "$name" 2>/dev/null); do kill "$pid" 2>/dev/null || true; done
        ip netns del "$name" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

# --- the media ---------------------------------------------------------------------------------------------
media=$work/site
mkdir -p "$media"/{hls,hlsaudio,fmp4,dash}
ffmpeg -loglevel error -nostdin -y -f lavfi -i testsrc2=size=1280x720:rate=30 -f lavfi -i sine=frequency=440 \
    -t 60 -c:v libx264 -preset veryfast -g 30 -pix_fmt yuv420p -b:v 2M -c:a aac -b:a 128k -movflags +faststart \
    "$media/clip.mp4"
hls() { # FOLDER ARGS...: one-second segments of clip.mp4
    local folder=$1
    shift
    ffmpeg -loglevel error -nostdin -y -i "$media/clip.mp4" -map 0:v -map 0:a -c copy -f hls -hls_time 1 \
        -hls_playlist_type vod -master_pl_name master.m3u8 "$@" "$media/$folder/%v/media.m3u8"
}
hls hls -hls_segment_filename "$media/hls/%v/seg%d.ts" -var_stream_map "v:0,a:0"
hls hlsaudio -hls_segment_filename "$media/hlsaudio/%v/seg%d.ts" \
    -var_stream_map "v:0,agroup:sound a:0,agroup:sound,default:yes"
hls fmp4 -hls_segment_type fmp4 -hls_fmp4_init_filename init.mp4 -hls_segment_filename "$media/fmp4/%v/seg%d.m4s" \
    -var_stream_map "v:0,agroup:sound a:0,agroup:sound,default:yes"
# As sites' masters do (and Apple asks), each variant names its codecs, the sound's included: without them
# yt-dlp takes the video variant for one with sound and leaves the rendition out.
sed -i '/^#EXT-X-STREAM-INF/{/CODECS=/!s/$/,CODECS="avc1.64001f,mp4a.40.2"/}' "$media"/{hls,hlsaudio,fmp4}/master.m3u8
ffmpeg -loglevel error -nostdin -y -i "$media/clip.mp4" -map 0:v -map 0:a -c copy -f dash -seg_duration 1 \
    -use_template 1 -use_timeline 0 "$media/dash/clip.mpd"
declare -A address=([hls]=hls/master.m3u8 [hlsaudio]=hlsaudio/master.m3u8 [fmp4]=fmp4/master.m3u8
                    [dash]=dash/clip.mpd [progressive]=clip.mp4)
# The round trips no tool avoids: connecting, each manifest level (HLS: master, then media playlists; DASH:
# the MPD), and the segments, all asked for at once; a progressive file: connecting and the one request.
declare -A round_trips=([hls]=4 [hlsaudio]=4 [fmp4]=4 [dash]=3 [progressive]=2)
bytes_of() { # KIND: what a tool must fetch
    case $1 in
    progressive) stat -c %s "$media/clip.mp4" ;;
    dash) du -cb "$media/dash" | tail -n 1 | cut -f1 ;;
    *) du -cb "$media/$1" | tail -n 1 | cut -f1 ;;
    esac
}

# --- the program's folder: FFmpeg beside it, yt-dlp from PATH or its own seed --------------------------------
folder=$work/program
mkdir -p "$folder"
cp "$program_exe" "$folder/"
cp "$here/../assets/halvorne_logo.ico" "$folder/"
ln -s "$(command -v ffmpeg)" "$folder/ffmpeg"
ln -s "$(command -v ffprobe)" "$folder/ffprobe"
program_path=$PATH
engine=${LINK_ENGINE:-}
[ -n "$engine" ] || { [ -f "$here/../build/ytdlp-seed/python-modules.zip" ] && engine=seed || engine=path; }
case $engine in
path) ;;
seed | seed-bare)
    seed=$here/../build/ytdlp-seed
    mkdir -p "$folder/seed"
    cp "$seed/yt-dlp" "$folder/seed/"
    [ "$engine" = seed-bare ] || cp "$seed/python-modules.zip" "$folder/seed/"
    program_path=/usr/bin:/bin # the system's Python runs the seed
    echo "the program's engine: the seed yt-dlp $(cat "$seed/version") on $(/usr/bin/python3 --version)," \
        "its request handlers: $(PATH=$program_path PYTHONPATH="$folder/seed/python-modules.zip" handlers \
        "$seed/yt-dlp")"
    ;;
*) echo "LINK_ENGINE is path, seed or seed-bare" >&2; exit 2 ;;
esac
# HTTPS: the site's certificate, and its authority as the client namespace's system bundle.
scheme=http port=8080 certificate=() trusted=()
if [ "${LINK_TLS:-0}" = 1 ]; then
    scheme=https port=8443 certificate=("$here/../tests/fixtures/tls/site.pem")
    trusted=(sh -c 'mount --bind "$0" /etc/ssl/certs/ca-certificates.crt && exec "$@"'
             "$here/../tests/fixtures/tls/ca.pem")
fi
site_url=$scheme://10.77.0.1:$port

program_pid=''
start_program() {
    in_client env HOME="$work/home-$tag" PATH="$program_path" QT_QPA_PLATFORM=offscreen "$folder/plumtide-downloader" \
        >/dev/null 2>&1 &
    program_pid=$!
    started+=($!)
    for _ in $(seq 1 100); do in_client curl -s -o /dev/null http://127.0.0.1:7860/ && break; sleep 0.1; done
    in_client curl -s -o /dev/null http://127.0.0.1:7860/ || { echo "the program does not listen" >&2; exit 1; }
}

# --- a link: a site namespace with a hub and the server, a client namespace beyond wirefilter ---------------
site='' client='' rtt='' tag='' capacity='' feed=''
in_site() { ip netns exec "$site" "$@"; }
in_client() { ip netns exec "$client" "${trusted[@]}" "$@"; }
make_link() { # MS[:MBIT]
    rtt=${1%%:*} tag=${1/:/-}
    local limit=()
    # wirefilter counts bandwidth in bytes per second.
    [[ $1 != *:* ]] || limit=(-b "$((${1#*:} * 1000000 / 8))")
    site=plumtide-site-$$-$tag client=plumtide-client-$$-$tag
    names+=("$site" "$client")
    ip netns add "$site"
    ip netns add "$client"
    in_site vde_switch --daemon --hub --tap tapsite --sock "$work/switch-$tag" --pidfile "$work/switch-$tag.pid"
    in_site sh -c 'ip link set lo up; ip addr add 10.77.0.1/24 dev tapsite; ip link set tapsite up'
    # wirefilter ends when its standard input does: fed from a pipe that this script holds open, never
    # through dpipe, which damages packets. Its delay is each way's.
    mkfifo "$work/feed-$tag"
    in_client wirefilter -v "$work/switch-$tag:tap://tapclient" -d $((rtt / 2)) "${limit[@]}" \
        <"$work/feed-$tag" >/dev/null 2>&1 &
    started+=($!)
    exec {feed}>"$work/feed-$tag"
    for _ in $(seq 1 50); do in_client ip link show tapclient >/dev/null 2>&1 && break; sleep 0.1; done
    in_client sh -c 'ip link set lo up; ip addr add 10.77.0.2/24 dev tapclient; ip link set tapclient up'
    in_site python3 "$here/link_server.py" "$media" 10.77.0.1 $port "$work/connections-$tag" "${certificate[@]}" &
    started+=($!)
    for _ in $(seq 1 100); do
        in_client curl -s -o /dev/null -r 0-0 "$site_url/clip.mp4" && break
        sleep 0.2
    done
    # The capacity: the whole MP4 over one connection, less the connect and request round trips.
    local took
    took=$(in_client curl -s -o /dev/null -w '%{time_total}' "$site_url/clip.mp4")
    capacity=$(echo "$(stat -c %s "$media/clip.mp4") / ($took - 2 * $rtt / 1000)" | bc -l)
    mkdir -p "$work/home-$tag"
    # As a user who has run it before: a first start makes the user's copy of yt-dlp and compiles it, and
    # tries its update (offline here); the start that is timed finds all of that done.
    start_program
    if [ "$engine" != path ]; then
        local copy=$work/home-$tag/.local/share/plumtide-downloader/yt-dlp
        for _ in $(seq 1 600); do
            [ -f "$copy" ] && unzip -l "$copy" 2>/dev/null | grep -q 'yt_dlp/__init__.pyc' &&
                [ -f "$work/home-$tag/.local/state/plumtide-downloader/yt-dlp.checked" ] && break
            sleep 0.1
        done
    fi
    kill "$program_pid"
    wait "$program_pid" 2>/dev/null || true
    start_program
    printf 'link %s: round trip %s ms, %.1f MB/s over one connection\n' "$1" "$rtt" "$(echo "$capacity / 1000000" | bc -l)"
}
drop_link() {
    local pid
    for pid in $(ip netns pids "$client") $(ip netns pids "$site"); do kill "$pid" 2>/dev/null || true; done
    exec {feed}>&-
    [ -f "$work/switch-$tag.pid" ] && kill "$(cat "$work/switch-$tag.pid")" 2>/dev/null || true
    sleep 0.5
    ip netns del "$client"
    ip netns del "$site"
}

# --- one run of a tool, timed inside the client namespace by link_client.py ------------------------------
connections() { awk '{print $1}' "$work/connections-$tag" 2>/dev/null || echo 0; }
answered() { awk '{print $2}' "$work/connections-$tag" 2>/dev/null || echo 0; }
run_tool() { # TOOL KIND -> seconds; the saved file is left in $work/last
    local out=$work/out-$(date +%s%N) url="$site_url/${address[$2]}?run=$(date +%s%N)"
    mkdir -p "$out"
    rm -rf "$work/last"
    in_client env HOME="$work/home-$tag" python3 "$here/link_client.py" "$1" "$url" "$out" || exit 1
    if [ "$1" = program ]; then
        mv "$work/home-$tag/Documents/Halvorne Downloads" "$work/last"
    else
        mv "$out" "$work/last"
    fi
    rm -rf "$out"
}
packets() { # FILE: the size and hash of each packet of each stream, without their times
    local stream
    for stream in v a; do
        ffmpeg -loglevel error -nostdin -i "$1" -map "0:$stream?" -c copy -f framemd5 - | grep -v '^#' |
            awk -F', *' '{print $5, $6}' | md5sum | cut -c1-12
    done | tr '\n' ' '
}
median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

read -r -a tools <<<"${LINK_TOOLS:-plain n8 n16 aria2c program}"
printf '%-8s %-11s %8s %8s %8s %8s %8s %9s %9s %6s %s\n' link stream yt-dlp '-N 8' '-N 16' aria2c program 'vs best' \
    'vs floor' conns/reqs packets
for link in ${LINK_LINKS:-20 50 50:50}; do
    make_link "$link"
    first_run=""
    for kind in ${LINK_KINDS:-hls hlsaudio fmp4 dash progressive}; do
        declare -A took=() hashes=()
        for tool in "${tools[@]}"; do
            times=()
            for i in $(seq 1 "$runs"); do
                before=$(connections) asked=$(answered)
                times+=("$(run_tool "$tool" "$kind")")
                [ "$tool" = program ] && opened="$(($(connections) - before))/$(($(answered) - asked))"
                if [ "$i" = 1 ]; then
                    hashes[$tool]=$(packets "$(find "$work/last" -type f -name '*.mp4' -o -type f -name '*.mkv' | head -n 1)")
                fi
            done
            took[$tool]=$(printf '%s\n' "${times[@]}" | median)
            # The program's first download after its start, against its next ones of the same layout.
            if [ "$tool" = program ] && [ -z "$first_run" ] && [ "$runs" -gt 1 ]; then
                first_run=${times[0]}
                next_runs=$(printf '%s\n' "${times[@]:1}" | median)
                first_kind=$kind
            fi
        done
        same=same first=${tools[0]}
        for tool in "${tools[@]}"; do [ "${hashes[$tool]}" = "${hashes[$first]}" ] || same="differ (${tool})"; done
        # A tool left out of LINK_TOOLS shows 0, and a ratio against none shows 0.
        for tool in plain n8 n16 aria2c program; do took[$tool]=${took[$tool]:-0}; done
        ratio() { if [ "$(echo "$2 > 0" | bc)" = 1 ]; then echo "$1 / $2" | bc -l; else echo 0; fi; }
        best=$(printf '%s\n' "${took[n8]}" "${took[n16]}" "${took[aria2c]}" | { grep -v '^0$' || true; } |
            sort -n | head -n 1)
        floor=$(echo "$(bytes_of "$kind") / $capacity + ${round_trips[$kind]} * $rtt / 1000" | bc -l)
        printf '%-8s %-11s %8.2f %8.2f %8.2f %8.2f %8.2f %8.2fx %8.2fx %6s %s\n' "$link" "$kind" "${took[plain]}" \
            "${took[n8]}" "${took[n16]}" "${took[aria2c]}" "${took[program]}" "$(ratio "${took[program]}" "${best:-0}")" \
            "$(ratio "${took[program]}" "$floor")" "$opened" "$same"
        [ "$kind" = progressive ] &&
            printf '%-8s %-11s the program takes %.2fx plain yt-dlp\n' "$link" "$kind" "$(ratio "${took[program]}" "${took[plain]}")"
        unset took hashes
    done
    [ -z "$first_run" ] || printf '%-8s %-11s the first download after the start %.2f s, the next ones %.2f s (%.2fx)\n' \
        "$link" "$first_kind" "$first_run" "$next_runs" "$(echo "$first_run / $next_runs" | bc -l)"
    drop_link
done
