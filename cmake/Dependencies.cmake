# Finds every library the same way on Debian and on Windows (vcpkg).

set(CMAKE_AUTOMOC ON)
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Test)
find_package(nlohmann_json 3.10 REQUIRED)

# vcpkg ships a CMake package for cpp-httplib; Debian ships only a pkg-config file
# (and a compiled library whose flags must match, so they come from there).
find_package(httplib CONFIG QUIET)
if(NOT TARGET httplib::httplib)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(CPP_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib>=0.11)
    add_library(httplib::httplib ALIAS PkgConfig::CPP_HTTPLIB)
endif()

find_package(Threads REQUIRED)

if(HALVORNE_TESTS)
    find_package(GTest REQUIRED)
endif()
if(HALVORNE_BENCH)
    find_package(benchmark REQUIRED)
endif()
