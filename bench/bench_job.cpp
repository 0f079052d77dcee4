// The download job's own cost: the wall time of a job against the same yt-dlp command run directly, and
// against plain yt-dlp with its defaults, in turn, medians and their ratios; and the check of the saved file
// alone.
#include <cstdio>
#include <vector>

#include <QCoreApplication>

#include "folders/folders.h"
#include "folders/path_text.h"
#include "download/child_process.h"
#include "download/download_job.h"
#include "download/download_room.h"
#include "download/download_settings.h"
#include "download/media_check.h"
#include "download/tools.h"
#include "download/ytdlp_command.h"
#include "stats.h"
#include "support/media.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

class NullSink : public ProgressSink {
public:
    void update_progress(double, const std::string&) override {}
    void show_error(const std::string& text) override
    {
        std::fprintf(stderr, "unexpected failure: %s\n", text.c_str());
    }
};

void empty(const fs::path& dir)
{
    fs::remove_all(dir);
    fs::create_directories(dir);
}

// One video, each way in turn, `rounds` times.
void measure(DownloadRoom& room, const std::string& name, const std::string& url, const fs::path& ytdlp)
{
    NullSink sink;
    DownloadProgress progress(sink);
    const fs::path& save = room.folders.SAVE_DIR;
    EngineSettings settings = make_engine_settings(room, "720", save, progress);
    const std::vector<std::string> same = ytdlp_arguments(settings, room.folders.FFMPEG_PATH, url);
    const std::vector<std::string> defaults = {
        "--ignore-config", "-q", "--no-warnings", "-P", path_text(save), "--", url};
    const fs::path ffprobe = find_ffprobe(room.folders.FFMPEG_PATH);

    constexpr int rounds = 7;
    std::vector<double> job, direct, plain, check;
    auto run_direct = [&](const std::vector<std::string>& args, std::vector<double>& times) {
        empty(save);
        const auto start = std::chrono::steady_clock::now();
        Ran ran = run_program(ytdlp, args);
        times.push_back(seconds_since(start));
        if (ran.exit_code != 0)
            std::fprintf(stderr, "yt-dlp failed: %s\n", ran.err.c_str());
    };
    for (int round = 0; round < rounds; ++round) {
        empty(save);
        auto start = std::chrono::steady_clock::now();
        download_video(url, "720", sink, room);
        job.push_back(seconds_since(start));
        for (const auto& entry : fs::directory_iterator(save)) {
            start = std::chrono::steady_clock::now();
            probe_media(room.processes, ffprobe, entry.path());
            check.push_back(seconds_since(start));
        }
        run_direct(same, direct);
        run_direct(defaults, plain);
    }
    const double a = percentile(job, 50), b = percentile(direct, 50), c = percentile(plain, 50),
                 d = percentile(check, 50);
    std::printf("%s (%d rounds, medians)\n", name.c_str(), rounds);
    std::printf("  download job                        %.3f s\n", a);
    std::printf("  yt-dlp alone, same arguments        %.3f s   job / yt-dlp %.3f (%+.1f %%)\n", b, a / b,
                (a / b - 1) * 100);
    std::printf("  plain yt-dlp, its defaults          %.3f s   job / plain yt-dlp %.3f (%+.1f %%)\n", c,
                a / c, (a / c - 1) * 100);
    std::printf("  the check alone (ffprobe)           %.3f s   %.1f %% of the job\n", d, d / a * 100);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TempDir media, program;
    make_fixtures(media.path());
    // A longer video too: a minute of 720p in one plain MP4, which nothing but the transfer need touch.
    fs::create_directories(media.path() / "long");
    run_program("ffmpeg", {"-loglevel",
                           "error",
                           "-nostdin",
                           "-y",
                           "-f",
                           "lavfi",
                           "-i",
                           "testsrc=size=1280x720:rate=25",
                           "-f",
                           "lavfi",
                           "-i",
                           "sine=frequency=440",
                           "-t",
                           "60",
                           "-c:v",
                           "libx264",
                           "-preset",
                           "ultrafast",
                           "-pix_fmt",
                           "yuv420p",
                           "-c:a",
                           "aac",
                           (media.path() / "long" / "clip.mp4").string()});
    FixtureServer server(media.path());

    DownloadRoom room(use_folders(program.path(), program.path() / "home"));
    const fs::path ytdlp = find_ytdlp(room.folders.BASE_DIR, room.versions);
    measure(room, "DASH pair, 3 s of 720p, merged", server.url("dash/clip.mpd"), ytdlp);
    measure(room, "plain MP4, 60 s of 720p", server.url("long/clip.mp4"), ytdlp);
}
