#!/usr/bin/env bash
# The release's source archive holds what it promises: the source package of each version that
# ffmpeg-build.txt names, of Qt and of the MinGW-w64 run time, each whole (dpkg-source unpacks FFmpeg's and
# x264's, checking every file against its .dsc), and the scripts that built the release; the licence folder
# names the archive.
#   scripts/windows/test-sources.sh ARCHIVE FOLDER    (FOLDER: the laid-out program folder)
set -euo pipefail
archive=$(realpath "$1")
folder=$(realpath "$2")
cd "$(dirname "$0")/../.."
fail() {
    echo "The source archive: $*" >&2
    echo "sources: 0 passed, 1 failed"
    exit 1
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tar -xf "$archive" -C "$work" || fail "cannot unpack $archive"
top=$work/plumtide-downloader-windows-sources
[ -d "$top/debian-sources" ] || fail "no debian-sources/ in it"
cmp -s "$top/ffmpeg-build.txt" build/windows-deps/tools/ffmpeg-build.txt ||
    fail "its ffmpeg-build.txt is not the one of the ffmpeg.exe that ships"
names=$(sed -n 's/^  \([a-z0-9.+-]*_[^ ]*\)$/\1/p' build/windows-deps/tools/ffmpeg-build.txt)
[ "$(wc -l <<<"$names")" -ge 6 ] || fail "ffmpeg-build.txt names only: $names"
for name in $names qt6-base_6.4.2+dfsg-10 "mingw-w64_*" "gcc-1[0-9]_*"; do
    # shellcheck disable=SC2086
    dsc=$(ls "$top"/debian-sources/$name.dsc 2>/dev/null | head -n 1)
    [ -n "$dsc" ] || fail "no $name.dsc in it"
    for file in $(awk '/^Files:/{f=1; next} /^[^ ]/{f=0} f{print $3}' "$dsc"); do
        [ -s "$top/debian-sources/$file" ] || fail "$(basename "$dsc") lists $file, which it lacks"
    done
done
for name in ffmpeg x264; do
    dsc=$(ls "$top"/debian-sources/${name}_*.dsc)
    # dpkg-source checks each file's checksum against the .dsc (a signature it cannot check is only a warning).
    (cd "$work" && dpkg-source -x "$dsc" "unpacked-$name" >/dev/null 2>&1) ||
        fail "dpkg-source cannot unpack $(basename "$dsc")"
done
[ -f "$work/unpacked-ffmpeg/libavcodec/h264dec.c" ] || fail "the unpacked FFmpeg has no H.264 decoder's source"
for script in ffmpeg.sh deps.sh package.sh cmake/toolchains/mingw-w64.cmake; do
    [ -s "$top/build-scripts/$script" ] || fail "no build-scripts/$script in it"
done
grep -q 'plumtide-downloader-windows-x64-sources[.]tar' "$folder/licenses/README.txt" ||
    fail "licenses/README.txt does not say where the source archive is"
echo "The source archive ($(du -m "$archive" | cut -f1) MB): $(ls "$top"/debian-sources/*.dsc | wc -l) source packages, each whole; FFmpeg and x264 unpack; the build scripts; named in the licences"
echo "sources: 1 passed, 0 failed"
