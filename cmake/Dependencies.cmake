# Finds every library the same way on Debian and on Windows (vcpkg).

set(CMAKE_AUTOMOC ON)
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network)
find_package(nlohmann_json 3.10 REQUIRED)

# Beast and Asio are header-only.
find_package(Boost 1.81 REQUIRED)

find_package(Threads REQUIRED)

# Only what the tests and the benchmarks build needs their libraries.
if(BUILD_TESTING)
    find_package(Qt6 6.4 REQUIRED COMPONENTS Test)
    find_package(GTest REQUIRED)
endif()
if(HALVORNE_BENCH AND BUILD_TESTING)
    find_package(benchmark REQUIRED)
endif()
