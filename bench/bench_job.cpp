// The download job's own cost: the wall time of a job on the DASH test video against the same yt-dlp command
// run directly, alternating A B A B, medians and their ratio.
#include <cstdio>
#include <vector>

#include <QCoreApplication>
#include <QStandardPaths>

#include "core/folders.h"
#include "download/child_process.h"
#include "download/download_job.h"
#include "download/ytdlp_engine.h"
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

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TempDir media, program;
    make_fixtures(media.path());
    FixtureServer server(media.path());
    const std::string url = server.url("dash/clip.mpd");

    BASE_DIR = program.path();
    FFMPEG_PATH = fs::path(QStandardPaths::findExecutable("ffmpeg").toStdString()).parent_path();
    SAVE_DIR = program.path() / "out";
    NullSink sink;
    DownloadProgress progress(sink);
    const EngineSettings settings = make_engine_settings("720", SAVE_DIR, progress);
    const std::vector<std::string> direct_args = ytdlp_arguments(settings, FFMPEG_PATH, url);
    const fs::path ytdlp = find_ytdlp(BASE_DIR);

    constexpr int rounds = 7;
    std::vector<double> job, direct;
    for (int round = 0; round < rounds; ++round) {
        empty(SAVE_DIR);
        auto start = std::chrono::steady_clock::now();
        download_video(url, "720", sink);
        job.push_back(seconds_since(start));

        empty(SAVE_DIR);
        start = std::chrono::steady_clock::now();
        Ran ran = run_program(ytdlp, direct_args);
        direct.push_back(seconds_since(start));
        if (ran.exit_code != 0)
            std::fprintf(stderr, "yt-dlp failed: %s\n", ran.err.c_str());
    }
    const double a = percentile(job, 50), b = percentile(direct, 50);
    std::printf("download job   median %.3f s  (%d rounds)\n", a, rounds);
    std::printf("yt-dlp alone   median %.3f s\n", b);
    std::printf("job / yt-dlp   %.3f  (%+.1f %%)\n", a / b, (a / b - 1) * 100);
}
