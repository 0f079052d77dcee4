// What reading a saved MP4's index costs a download: where its media ends with each track's longest pause
// (one read), and what its tracks hold, for a file of an hour at 60 frames a second (its index is what a long
// video's is).
#include <chrono>
#include <cstdio>
#include <vector>

#include "download/mp4_index.h"
#include "stats.h"
#include "support/media.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

int main()
{
    TempDir dir;
    const fs::path file = dir.path() / "hour.mp4";
    // Tiny pictures, so that making it takes seconds: the index holds a sample a frame whatever their size.
    const Ran made = run_program(
        "ffmpeg", {"-loglevel",  "error",   "-nostdin",  "-f",   "lavfi", "-i",   "color=size=16x16:rate=60",
                   "-f",         "lavfi",   "-i",        "sine", "-t",    "3600", "-c:v",
                   "libx264",    "-preset", "ultrafast", "-c:a", "aac",   "-b:a", "16k",
                   file.string()});
    if (made.exit_code != 0) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", made.err.c_str());
        return 1;
    }
    constexpr int rounds = 9;
    std::vector<double> timing, entries;
    for (int i = 0; i < rounds; ++i) {
        auto start = std::chrono::steady_clock::now();
        (void)mp4_timing(file);
        timing.push_back(seconds_since(start));
        start = std::chrono::steady_clock::now();
        (void)mp4_entries(file);
        entries.push_back(seconds_since(start));
    }
    std::printf(
        "an hour at 60 frames/s (%.1f MB): media end and pauses %.1f ms, entries %.1f ms (median of %d)\n",
        static_cast<double>(fs::file_size(file)) / 1e6, percentile(timing, 50) * 1e3,
        percentile(entries, 50) * 1e3, rounds);
}
