#!/usr/bin/env bash
# Cross-builds ffmpeg.exe and ffprobe.exe, from one FFmpeg source and linked statically, from Debian's own
# source packages (bookworm's FFmpeg 5.1, kept current by Debian's security team; apt checks each file
# against the archive's signed index), with MinGW-w64:
#   scripts/windows/ffmpeg.sh TOOLS_FOLDER
# Into TOOLS_FOLDER: ffmpeg.exe, ffprobe.exe and ffmpeg-build.txt (the source packages and the configure
# line, which licenses.sh puts beside them). Needs deb-src lines for bookworm and bookworm-security.
# Besides what the program needs (H.264 and AAC encoding, the demuxers and decoders of what sites send, AV1
# through dav1d, HTTPS through Windows's own TLS), it takes what the tests make their media with: the lavfi
# input and the VP8 and Vorbis encoders.
set -euo pipefail
tools=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
work=$(realpath -m "$here/../../build/windows-deps/ffmpeg-source")
prefix=$work/prefix
jobs=$(nproc)
host=x86_64-w64-mingw32

rm -rf "$work" && mkdir -p "$work" "$prefix"
cd "$work"
log=$work/build.log
# The compilers' chatter goes to the log, shown when a step fails; the log stays then.
quietly() { "$@" >>"$log" 2>&1 || { tail -n 40 "$log"; echo "ffmpeg.sh: failed: $*; the log: $log" >&2; exit 1; }; }
apt-get source -qq --only-source ffmpeg x264 libvpx libogg libvorbis dav1d 2>&1 |
    grep -v '^W: Download is performed unsandboxed' || true
source_dir() { find "$work" -maxdepth 1 -mindepth 1 -type d -name "$1-*" | head -n 1; }
versions=$(cd "$work" && ls ./*.dsc | sed 's|^\./||; s|\.dsc$||')

# Every bit depth and chroma format: FFmpeg hands x264 a conversion's frames as they came.
cd "$(source_dir x264)"
quietly ./configure --host=$host --cross-prefix=$host- --prefix="$prefix" --enable-static --disable-cli \
    --disable-opencl
quietly make -j"$jobs"
quietly make install

# Only the VP8 encoder: FFmpeg decodes VP8 and VP9 itself.
cd "$(source_dir libvpx)"
CROSS=$host- quietly ./configure --target=x86_64-win64-gcc --prefix="$prefix" --as=nasm --enable-static \
    --disable-shared --disable-examples --disable-tools --disable-docs --disable-unit-tests --disable-vp9 \
    --disable-vp8-decoder
quietly make -j"$jobs"
quietly make install

# AV1, which FFmpeg 5.1 decodes only through dav1d.
cd "$(source_dir dav1d)"
printf '%s\n' "[binaries]" "c = '$host-gcc'" "ar = '$host-ar'" "strip = '$host-strip'" \
    "windres = '$host-windres'" "[host_machine]" "system = 'windows'" "cpu_family = 'x86_64'" \
    "cpu = 'x86_64'" "endian = 'little'" >cross.txt
quietly meson setup build --cross-file cross.txt --prefix="$prefix" --libdir=lib --buildtype=release \
    --default-library=static -Denable_tools=false -Denable_tests=false -Denable_examples=false
quietly ninja -C build install

for lib in libogg libvorbis; do
    cd "$(source_dir $lib)"
    quietly ./configure --host=$host --prefix="$prefix" --disable-shared --enable-static --with-ogg="$prefix"
    quietly make -j"$jobs"
    quietly make install
done

# x264 is GPL, the rest BSD-style: the whole is under the GPL.
configure=(--prefix="$prefix" --target-os=mingw32 --arch=x86_64 --cross-prefix=$host- --enable-cross-compile
           --pkg-config=pkg-config --pkg-config-flags=--static --enable-gpl --enable-static --disable-shared
           --disable-debug --disable-doc --disable-ffplay --disable-autodetect --enable-w32threads
           --enable-schannel --enable-zlib --enable-libx264 --enable-libvpx --enable-libvorbis --enable-libdav1d
           --disable-devices --enable-indev=lavfi --disable-hwaccels --disable-postproc
           --disable-encoders --enable-encoder=libx264,aac,mjpeg,png,pcm_s16le,libvpx_vp8,libvorbis,rawvideo,wrapped_avframe
           # Every demuxer, decoder and parser reads what sites send; of the filters, those that FFmpeg puts
           # in by itself (formats, sizes, turns) and the tests' sources; the containers yt-dlp and the
           # tests write.
           --disable-filters
           --enable-filter=scale,format,aformat,aresample,null,anull,copy,acopy,setpts,asetpts,trim,atrim
           --enable-filter=transpose,hflip,vflip,rotate,setsar,setdar,pad,crop,fps,split,asplit,concat
           --enable-filter=testsrc,testsrc2,sine,anullsrc,color,nullsrc
           --disable-muxers
           --enable-muxer=mp4,mov,ipod,matroska,webm,mpegts,adts,hls,framemd5,md5,null,ogg,wav,mp3,image2,flv
           --extra-cflags=-I"$prefix/include" --extra-ldflags="-L$prefix/lib -static")
cd "$(source_dir ffmpeg)"
PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig quietly ./configure "${configure[@]}"
quietly make -j"$jobs"

mkdir -p "$tools"
for exe in ffmpeg ffprobe; do
    $host-strip -o "$tools/$exe.exe" "$exe.exe"
done
{
    echo "Built unchanged from these Debian source packages (apt-get source NAME=VERSION fetches each):"
    echo "$versions" | sed 's/^/  /'
    echo "FFmpeg's configure line:"
    echo "  ${configure[*]}" | sed "s|$prefix|PREFIX|g"
} >"$tools/ffmpeg-build.txt"
cd "$tools"
rm -rf "$work"
