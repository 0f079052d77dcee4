#!/usr/bin/env bash
# Writes the licences and notices of everything the Windows program folder holds into FOLDER/licenses, from
# the copyright files of the Debian packages whose sources or builds it ships:
#   scripts/windows/licenses.sh FOLDER
set -euo pipefail
cd "$(dirname "$0")/../.."
out=$1/licenses
rm -rf "$out" && mkdir -p "$out"
doc=/usr/share/doc
common=/usr/share/common-licenses

cp "$common/GPL-3" "$out/GPL-3.txt"
cp "$common/LGPL-3" "$out/LGPL-3.txt"
cp "$common/GPL-2" "$out/GPL-2.txt"
cp "$common/LGPL-2.1" "$out/LGPL-2.1.txt"
# The program's own notice, as its Windows folder has it (the Linux package's copyright file names that
# package's paths).
cat >"$out/plumtide-downloader.txt" <<'NOTICE'
Plumtide+ Downloader (plumtide-downloader.exe, plumtide-downloader-host.exe)
Copyright 2026 Halvorne <https://halvorne.com/softwares/>. All rights reserved.

Compiled into both executables: Boost (Asio and Beast), Copyright Beman Dawes, David Abrahams (1998-2005),
Christopher M. Kohlhoff (2003-2023), Vinnie Falco (2016-2023), Rene Rivera (2004-2007), under the Boost
Software License 1.0 (boost.txt); and nlohmann/json, Copyright 2013-2022 Niels Lohmann, under the MIT licence
(nlohmann-json.txt).

The installer and uninstall.exe are made with NSIS, under the zlib/libpng licence, with parts under the
bzip2 licence and, for its LZMA decoder, the Common Public License 1.0 with an exception for installers
(nsis.txt).
NOTICE
cp "$doc/nsis/copyright" "$out/nsis.txt"
cp "$doc/libqt6core6/copyright" "$out/qt.txt"
cp "$doc/libboost1.81-dev/copyright" "$out/boost.txt"
cp "$doc/nlohmann-json3-dev/copyright" "$out/nlohmann-json.txt"
{
    cat "$doc/gcc-mingw-w64-x86-64-posix-runtime/copyright"
    printf '\n\n========== winpthreads and the MinGW-w64 run time ==========\n\n'
    cat "$doc/mingw-w64-x86-64-dev/copyright"
} >"$out/mingw-w64-runtime.txt"
# What yt-dlp.exe carries, read from the bundle itself; a component that the table does not name stops the build.
python3 scripts/windows/ytdlp-notice.py "$1/yt-dlp.exe" packaging/windows/ytdlp-bundle.tsv \
    build/windows-deps/spdx-licenses >"$out/yt-dlp.txt"
{
    cat "$doc/ffmpeg/copyright"
    printf '\n\n========== How ffmpeg.exe and ffprobe.exe were built ==========\n\n'
    cat build/windows-deps/tools/ffmpeg-build.txt
    for lib in libx264-164 libvpx7 libdav1d6 libogg0 libvorbis0a libz-mingw-w64-dev; do
        printf '\n\n========== %s, linked into ffmpeg.exe and ffprobe.exe ==========\n\n' "$lib"
        cat "$doc/$lib/copyright"
    done
} >"$out/ffmpeg.txt"

cat >"$out/README.txt" <<'NOTICE'
What this folder holds, and under which licence
===============================================

plumtide-downloader.exe
    Copyright Halvorne; all rights reserved (plumtide-downloader.txt).
    Compiled into it: Boost (Asio and Beast), under the Boost Software
    License 1.0 (boost.txt), and nlohmann/json, under the MIT licence
    (nlohmann-json.txt).

Qt6Core.dll, Qt6Gui.dll, Qt6Network.dll, Qt6Widgets.dll, platforms\, imageformats\
    Qt 6.4.2, The Qt Company Ltd. and others, under the GNU Lesser General
    Public License version 3 (LGPL-3.txt, GPL-3.txt; notices in qt.txt).
    Built unchanged from Debian's qt6-base 6.4.2+dfsg-10, whose source is in
    the source archive (see the end of this file). You may replace these
    DLLs with your own build of Qt 6.4.

libstdc++-6.dll, libgcc_s_seh-1.dll, libwinpthread-1.dll
    The GCC 12 run time, under the GNU General Public License version 3 with
    the GCC Runtime Library Exception, and MinGW-w64's winpthreads, under
    its permissive licence (mingw-w64-runtime.txt).

ffmpeg.exe, ffprobe.exe
    FFmpeg 5.1, built with --enable-gpl, with x264, libvpx, dav1d, libogg,
    libvorbis and zlib linked in: under the GNU General Public License
    version 2 or later (GPL-2.txt; the notices of each in ffmpeg.txt).
    Built unchanged from Debian's source packages of bookworm, which
    ffmpeg.txt names with their exact versions, together with FFmpeg's
    configure line; each is in the source archive (see below).

yt-dlp.exe
    yt-dlp, released into the public domain, bundled by PyInstaller with
    what runs it: Python, OpenSSL, libcurl, Mutagen (GPL-2.0 or later),
    Microsoft's C run time and some thirty Python packages. yt-dlp.txt
    names each, with its version, licence and copyright, and holds the
    texts of those licences. Its source is at https://github.com/yt-dlp/yt-dlp
    Three of its parts are under the GPL or LGPL: Mutagen (GPL-2.0 or
    later), autocommand, carried inside setuptools (LGPL-3.0), and
    PyInstaller's bootloader, which starts the bundle (GPL-2.0 or later,
    with its exception for the programs it starts); yt-dlp.txt gives each
    version the bundle states. Their source is not in the source archive:
    yt-dlp.exe is the yt-dlp project's own release, shipped unchanged,
    which that project builds from these packages as the Python Package
    Index publishes them, and the exact source of each version is
    published there, at
    https://pypi.org/project/mutagen/, https://pypi.org/project/setuptools/
    (autocommand inside it; also https://pypi.org/project/autocommand/) and
    https://pypi.org/project/pyinstaller/ (the bootloader's source is in
    its source distribution). How the yt-dlp project builds yt-dlp.exe:
    https://github.com/yt-dlp/yt-dlp/blob/master/.github/workflows/build.yml

deno.exe
    Deno 2.9.6, the JavaScript runtime that yt-dlp runs for YouTube's
    pages, by the Deno authors, under the MIT licence (deno.txt), as the
    npm registry's @deno/win32-x64 2.9.6 carries it. Its source is at
    https://github.com/denoland/deno/tree/v2.9.6
The source archive
    plumtide-downloader-windows-x64-sources.tar, published with this
    release beside its installer and zip, holds the exact source of every
    part above under the GPL or LGPL (FFmpeg and the libraries linked into
    it, x264, Qt, the MinGW-w64 run time), but for the three parts of
    yt-dlp.exe named with it above, as Debian's source packages,
    with the scripts that built this folder from them; its README.txt
    says how to unpack each.
NOTICE
cat >"$out/deno.txt" <<'LICENCE'
MIT License

Copyright 2018-2025 the Deno authors

Permission is hereby granted, free of charge, to any person obtaining a copy of
this software and associated documentation files (the "Software"), to deal in
the Software without restriction, including without limitation the rights to
use, copy, modify, merge, publish, distribute, sublicense, and/or sell copies of
the Software, and to permit persons to whom the Software is furnished to do so,
subject to the following conditions:

The above copyright notice and this permission notice shall be included in all
copies or substantial portions of the Software.

THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR
IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS
FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE AUTHORS OR
COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER
IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM, OUT OF OR IN
CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE SOFTWARE.
LICENCE
# The crates deno.exe is built from, as the executable itself names them (the paths of their sources).
{
    cat <<'TEXT'


========== What deno.exe is built from ==========

deno.exe carries V8, Google's JavaScript engine (BSD-3-Clause; Copyright 2006-2025 the V8 project authors),
through the v8 crate (MIT; the Deno authors), ICU's data (Unicode-3.0; Copyright Unicode, Inc.), and the
Rust crates below, as the executable names them. Each is under the licence that its crate states, nearly
all "MIT OR Apache-2.0", a few BSD-3-Clause, ISC, Zlib, MPL-2.0 or Unicode-3.0 (the texts: MIT above;
BSD-3-Clause, Unicode-3.0, ISC and OpenSSL below; Apache-2.0, Zlib and MPL-2.0 in yt-dlp.txt); the source and the
licence of each are at https://crates.io/crates/NAME/VERSION.

Not under "MIT OR Apache-2.0", as crates.io gives each version's licence:
    aws-lc-sys 0.40.0    ISC AND (Apache-2.0 OR ISC) AND OpenSSL: AWS-LC, Amazon's cryptography
                         library, built on BoringSSL and OpenSSL, whose parts from OpenSSL and SSLeay
                         are under their licence (below: "This product includes software developed by
                         the OpenSSL Project for use in the OpenSSL Toolkit (http://www.openssl.org/)"
                         and "This product includes cryptographic software written by Eric Young
                         (eay@cryptsoft.com)")
    aws-lc-rs 1.16.3     ISC AND (Apache-2.0 OR ISC)
    rustls-webpki 0.103.13  ISC

TEXT
    strings -n 10 "$1/deno.exe" | grep -oE 'index\.crates\.io-[0-9a-f]+[\\/][A-Za-z0-9_.+-]+' |
        sed -E 's|.*[\\/]||' | sort -u | sed 's/^/    /'
    for licence in BSD-3-Clause Unicode-3.0 ISC OpenSSL; do
        printf '\n\n========== %s ==========\n\n' "$licence"
        python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["licenseText"].strip())' \
            "build/windows-deps/spdx-licenses/$licence.json"
    done
} >>"$out/deno.txt"
