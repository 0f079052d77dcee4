// The engine cap: 16 real downloads of the DASH test video asked for at once, run through the download queue
// with 1, 2, 4, 8 and 16 engines at a time: the wall time until all are saved and the most memory the yt-dlp
// processes held together.
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include <QCoreApplication>

#include "folders/folders.h"
#include "download/download_job.h"
#include "download/download_room.h"
#include "download/download_queue.h"
#include "stats.h"
#include "support/media.h"
#include "support/program.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class CountingSink : public ProgressSink {
public:
    void update_progress(double, const std::string& text) override
    {
        if (text == "Download complete!")
            ++complete;
    }
    void show_error(const std::string& text) override
    {
        std::fprintf(stderr, "unexpected failure: %s\n", text.c_str());
        ++failed;
    }
    std::atomic<int> complete{0}, failed{0};
};

// Resident memory of every yt-dlp process (and its children) on the machine, in KiB.
long engines_resident_kib()
{
    long total = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream cmdline(entry.path() / "cmdline");
        std::string command;
        std::getline(cmdline, command);
        if (command.find("yt-dlp") != std::string::npos || command.find("ffmpeg") != std::string::npos)
            total += std::max(0L, resident_kib(std::stol(pid)));
    }
    return total;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TempDir media, program;
    make_fixtures(media.path());
    for (int i = 0; i < 16; ++i)
        fs::copy_file(media.path() / "dash" / "clip.mpd",
                      media.path() / "dash" / ("clip" + std::to_string(i) + ".mpd"));
    FixtureServer server(media.path());
    const Folders folders = use_folders(program.path(), program.path());

    std::printf("max_engines() here: %zu (%u cores)\n", max_engines(), std::thread::hardware_concurrency());
    for (size_t cap : {1, 2, 4, 8, 16}) {
        // Like the queue, left to the downloads' threads.
        auto* room = new DownloadRoom(
            program_folders(folders.BASE_DIR, program.path() / ("out" + std::to_string(cap))));
        fs::create_directories(room->folders.SAVE_DIR);
        CountingSink sink;
        auto* queue = new DownloadQueue(cap, sink, [room](const DownloadRequest& request, ProgressSink& s) {
            download_video(request, s, *room);
        });
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 16; ++i)
            queue->add({server.url("dash/clip" + std::to_string(i) + ".mpd"), "720"});
        long peak = 0;
        while (sink.complete + sink.failed < 16 || queue->running() > 0) {
            peak = std::max(peak, engines_resident_kib());
            std::this_thread::sleep_for(20ms);
        }
        std::printf(
            "%2zu at once   16 downloads in %5.2f s   engines' memory at most %5.0f MiB   (%d failed)\n", cap,
            seconds_since(start), peak / 1024.0, sink.failed.load());
        // The queue lives as long as its threads might; here, as long as the benchmark.
    }
}
