// The program's own yt-dlp, on the system's own Python, against an HTTPS site: with the modules the program
// carries beside its seed, yt-dlp keeps its connections alive; without them (Debian 12's Python has no
// usable requests), every request is a new connection and a new TLS handshake. Run inside a network and
// mount namespace of its own (tools/own_network.cpp --trust), where the test authority's certificate is the
// system's bundle: the site's certificate is checked as a real site's is.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "download/child_process.h"
#include "download/download_job.h"
#include "download/download_room.h"
#include "download/tools.h"
#include "folders/path_text.h"
#include "support/media.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct Counts {
    long connections = -1, requests = -1;
};

Counts read_counts(const fs::path& file)
{
    Counts counts;
    std::istringstream(read_file(file)) >> counts.connections >> counts.requests;
    return counts;
}

TEST(HttpsSite, TheOwnYtDlpKeepsItsConnectionsAliveOnTheSystemsPython)
{
    const fs::path seed = SEED_FOLDER_BUILT, system_python = "/usr/bin/python3";
    if (!fs::exists(seed / "yt-dlp") || !fs::exists(seed / PYTHON_MODULES))
        GTEST_SKIP() << "no seed in " << seed << ": scripts/ytdlp-seed.sh puts it there";
    if (!fs::exists(system_python))
        GTEST_SKIP() << "no system Python at " << system_python;
    const std::string video = "hls-parts/long.m3u8"; // 30 segments
    for (const bool with_modules : {true, false}) {
        SCOPED_TRACE(with_modules ? "with the modules beside the seed" : "without them");
        TempDir program, home, work;
        fs::create_directories(program.path() / SEED_FOLDER);
        fs::copy_file(seed / "yt-dlp", program.path() / SEED_FOLDER / "yt-dlp");
        if (with_modules)
            fs::copy_file(seed / PYTHON_MODULES, program.path() / SEED_FOLDER / PYTHON_MODULES);
        DownloadRoom room(use_folders(program.path(), home.path()));
        ScopedEnv data("XDG_DATA_HOME", (home.path() / "data").string());
        ScopedEnv state("XDG_STATE_HOME", (home.path() / "state").string());
        // The system's Python runs the zip, as on a user's Debian: not a newer one earlier on PATH.
        ScopedEnv path("PATH", "/usr/bin:/bin");

        const fs::path counts = work.path() / "counts";
        const int port = free_loopback_port();
        ChildProcess site(room.processes, system_python,
                          {LINK_SERVER, path_text(fixture_path(video).parent_path().parent_path()),
                           "127.0.0.1", std::to_string(port), path_text(counts), TLS_SITE_CERTIFICATE});
        ASSERT_TRUE(wait_for([&] { return fs::exists(counts); }, 60s)) << "the site did not start";

        const EngineChoice engine = choose_ytdlp(program.path(), room.versions);
        std::cout << "engine: " << path_text(engine.ytdlp) << " "
                  << room.versions.of(engine.ytdlp).value_or("?") << " on " << system_python << "\n";
        RecordingSink gui;
        download_video("https://127.0.0.1:" + std::to_string(port) + "/" + video, "720", gui, room);
        ASSERT_TRUE(gui.errors().empty()) << gui.errors()[0];
        EXPECT_TRUE(fs::exists(room.folders.SAVE_DIR / "long.mp4"));

        const Counts seen = read_counts(counts);
        std::cout << seen.connections << " connections for " << seen.requests << " requests\n";
        ASSERT_GT(seen.requests, 30);
        if (with_modules)
            EXPECT_LE(seen.connections * 3, seen.requests * 2); // at most 16 at once, each used again
        else
            EXPECT_EQ(seen.connections, seen.requests); // what the modules are for
    }
}

} // namespace
