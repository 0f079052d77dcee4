#!/usr/bin/env bash
# The source archive of the Windows release: the exact source, as Debian's source packages, of every part
# under the GPL or LGPL that ships, and of what is linked into them (FFmpeg with x264, libvpx, dav1d, libogg,
# libvorbis and zlib; Qt; the MinGW-w64 run time: GCC's libgcc and libstdc++, and winpthreads), together
# with the scripts that built them from it:
#   scripts/windows/sources.sh ARCHIVE
# Debian's archive drops a version once a newer one replaces it, so the files are kept here once fetched
# (build/windows-deps/sources), and each release keeps its own archive beside its installer.
set -euo pipefail
cd "$(dirname "$0")/../.."
out=$(realpath -m "$1")
deps=$PWD/build/windows-deps
cache=$deps/sources
mkdir -p "$cache"

source_of() { # BINARY-PACKAGE: "SOURCE=VERSION" of the installed package
    dpkg-query -W -f='${source:Package}=${source:Version}' "$1"
}
# NAME_VERSION as a .dsc names it (no epoch) -> NAME=VERSION as apt knows it (with its epoch)
with_epoch() {
    local name=${1%%_*} version=${1#*_} known
    for known in $(apt-cache showsrc "$name" 2>/dev/null | awk '/^Version:/{print $2}'); do
        [ "${known#*:}" = "$version" ] && { echo "$name=$known"; return; }
    done
    echo "$name=$version"
}

build_txt=$deps/tools/ffmpeg-build.txt
[ -f "$build_txt" ] || { echo "sources.sh: no $build_txt: run scripts/windows/deps.sh first" >&2; exit 1; }
wanted=()
while read -r line; do
    wanted+=("$(with_epoch "$line")")
done < <(sed -n 's/^  \([a-z0-9.+-]*_[^ ]*\)$/\1/p' "$build_txt")
gcc=$(dpkg-query -W -f='${Built-Using}' gcc-mingw-w64-x86-64-posix-runtime | sed -n 's/.*\(gcc-[0-9]*\) (= \([^)]*\)).*/\1=\2/p')
wanted+=(qt6-base=6.4.2+dfsg-10 "$(source_of mingw-w64-x86-64-dev)" "$gcc")
# The packaging that builds GCC's run time for MinGW-w64 from GCC's source: that run time is under the GCC
# Runtime Library Exception, which asks no source, so where the mirror lacks it the README says where it is.
gcc_packaging=$(source_of gcc-mingw-w64-x86-64-posix-runtime)
# MinGW's zlib, linked into FFmpeg, is Debian's zlib source built for Windows; where the mirror no longer has
# libz-mingw-w64's own package, zlib's of the same upstream release.
zlib=$(source_of libz-mingw-w64-dev)

fetch() { # NAME=VERSION...: into the cache, each once
    local missing=() want name version
    for want in "$@"; do
        name=${want%%=*} version=${want#*=}
        [ -f "$cache/${name}_${version#*:}.dsc" ] || missing+=("$want")
    done
    [ ${#missing[@]} -eq 0 ] || (cd "$cache" && apt-get source --download-only -qq "${missing[@]}" 2>&1 |
        grep -v '^W: Download is performed unsandboxed')
    for want in "$@"; do
        complete "$want" || return 1
    done
}
complete() { # NAME=VERSION: its .dsc and every file that it lists are in the cache
    local name=${1%%=*} version=${1#*=} dsc file
    dsc=$cache/${name}_${version#*:}.dsc
    [ -f "$dsc" ] || return 1
    for file in $(awk '/^Files:/{f=1; next} /^[^ ]/{f=0} f{print $3}' "$dsc"); do
        [ -f "$cache/$file" ] || return 1
    done
}
fetch "${wanted[@]}" || { echo "sources.sh: the mirror lacks one of: ${wanted[*]}" >&2; exit 1; }
zlib_note="libz-mingw-w64 ${zlib#*=}, as it is"
if ! fetch "$zlib" 2>/dev/null; then
    upstream=${zlib#*=}
    upstream=${upstream%%+*}
    zlib=$(apt-cache showsrc zlib | awk '/^Version:/{print "zlib="$2}' | grep -F "=1:$upstream." | head -n 1)
    fetch "$zlib" || { echo "sources.sh: no source of zlib $upstream" >&2; exit 1; }
    zlib_note="zlib ${zlib#*=}: the mirror no longer has libz-mingw-w64's own source, which packs this same zlib $upstream for MinGW-w64"
fi
wanted+=("$zlib")
gcc_packaging_note="gcc-mingw-w64 ${gcc_packaging#*=} (its packaging and patches over gcc-12) is in debian-sources/"
if fetch "$gcc_packaging" 2>/dev/null; then
    wanted+=("$gcc_packaging")
else
    gcc_packaging_note="gcc-mingw-w64 ${gcc_packaging#*=}, which builds GCC's run time for MinGW-w64 from gcc-12's source, was missing from the mirror when this archive was made: it is at https://snapshot.debian.org/package/gcc-mingw-w64/${gcc_packaging#*=}/"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
top=$work/plumtide-downloader-windows-sources
mkdir -p "$top/debian-sources" "$top/build-scripts/cmake/toolchains"
for want in "${wanted[@]}"; do
    name=${want%%=*} version=${want#*=}
    dsc=$cache/${name}_${version#*:}.dsc
    cp "$dsc" "$top/debian-sources/"
    # The files the .dsc lists, which `dpkg-source -x` unpacks into the patched source.
    for file in $(awk '/^Files:/{f=1; next} /^[^ ]/{f=0} f{print $3}' "$dsc"); do
        cp "$cache/$file" "$top/debian-sources/"
    done
done
cp scripts/windows/{deps.sh,ffmpeg.sh,common.sh,package.sh,licenses.sh} "$top/build-scripts/"
cp cmake/toolchains/mingw-w64.cmake "$top/build-scripts/cmake/toolchains/"
cp "$build_txt" "$top/"
{
    cat <<'TEXT'
The source of the GPL and LGPL parts of Plumtide+ Downloader for Windows
========================================================================

debian-sources/ holds Debian's source packages from which the Windows program's libraries and tools were
built, unchanged: each .dsc with the files it lists. `dpkg-source -x NAME_VERSION.dsc` unpacks one into its
patched source tree. build-scripts/ holds the scripts that built them (ffmpeg.sh for ffmpeg.exe and
ffprobe.exe and the libraries linked into them; deps.sh for Qt; package.sh for the folder), and
ffmpeg-build.txt the FFmpeg configure line. The MinGW-w64 run time (libstdc++-6.dll, libgcc_s_seh-1.dll,
libwinpthread-1.dll) is Debian's, built from gcc-12's and mingw-w64's sources.

The packages:
TEXT
    for want in "${wanted[@]}"; do echo "  ${want%%=*} ${want#*=}"; done
    echo
    echo "zlib: $zlib_note."
    echo "$gcc_packaging_note."
} >"$top/README.txt"
mkdir -p "$(dirname "$out")"
# The sources are compressed already.
tar -C "$work" --owner=0 --group=0 --sort=name -cf "$out.partial" plumtide-downloader-windows-sources
mv -f "$out.partial" "$out"
echo "$out"
