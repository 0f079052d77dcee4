# Cross-builds the Windows program on Debian with MinGW-w64 (x86_64, POSIX threads: GCC 12 has std::thread
# and std::mutex only with that thread model). WINDOWS_PREFIXES names the folders of the Windows libraries
# (Qt for MinGW, header-only libraries); nothing of the Linux host's libraries is ever looked at.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)
set(CMAKE_AR /usr/bin/${MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB /usr/bin/${MINGW_TRIPLE}-ranlib CACHE FILEPATH "")

set(WINDOWS_PREFIXES "" CACHE STRING "Folders that hold the Windows libraries")
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE} ${WINDOWS_PREFIXES})
set(CMAKE_PREFIX_PATH ${WINDOWS_PREFIXES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(ENV{PKG_CONFIG_LIBDIR} "/nonexistent")
set(ENV{PKG_CONFIG_PATH} "")

# Test discovery and try_run run the Windows programs under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
