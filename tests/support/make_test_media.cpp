// Makes the test videos once for a whole ctest run: make_test_media FOLDER. The folder is made anew, and
// marked whole only at the end, so that a run stopped halfway is never taken for one that finished.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>

#include <QCoreApplication>

#include "folders/path_text.h"
#include "support/media.h"

namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    // FFmpeg runs as the program's own child processes, which need Qt's core application object.
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_test_media FOLDER\n");
        return 2;
    }
    const fs::path dir = fs::absolute(argv[1]);
    try {
        fs::remove_all(dir);
        fs::create_directories(dir);
        make_fixtures(dir);
        std::ofstream(dir / MEDIA_MADE) << "whole\n";
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_test_media: %s\n", e.what());
        return 1;
    }
    std::printf("test media made in %s\n", path_text(dir).c_str());
    return 0;
}
