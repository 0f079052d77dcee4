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

# A 64-bit Wine that downloads nothing (no Mono, no Gecko), makes no menu entries and keeps quiet.
export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
