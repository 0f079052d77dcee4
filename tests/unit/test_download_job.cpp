#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/folders.h"
#include "platform/system_folders.h"
#include "download/download_job.h"
#include "support/test_support.h"

namespace {

// Logs every step of the job, in order: the engine's and the window's.
struct Log : RecordingSink {
    std::vector<std::string> steps;
    void update_progress(double percent, const std::string& text) override
    {
        RecordingSink::update_progress(percent, text);
        steps.push_back("progress " + text);
    }
    void show_error(const std::string& text) override
    {
        RecordingSink::show_error(text);
        steps.push_back("dialog " + text);
    }
};

struct Script {
    std::vector<ProgressEvent> events; // sent through the hooks during download
    const char* open_failure = nullptr;
    const char* download_failure = nullptr;
    const char* close_failure = nullptr;
};

class FakeEngine : public Engine {
public:
    FakeEngine(const EngineSettings& settings, const Script& script, Log& log)
        : settings_(settings)
        , script_(script)
        , log_(log)
    {
    }
    void download(const std::vector<std::string>& urls) override
    {
        log_.steps.push_back("download " + urls.at(0) + " (" + std::to_string(urls.size()) + ")");
        for (const ProgressEvent& e : script_.events)
            for (const auto& h : settings_.progress_hooks)
                h(e);
        if (script_.download_failure)
            throw EngineError(script_.download_failure);
    }
    void close() override
    {
        log_.steps.push_back("close");
        if (script_.close_failure)
            throw EngineError(script_.close_failure);
    }

private:
    EngineSettings settings_;
    Script script_;
    Log& log_;
};

EngineFactory fake(const Script& script, Log& log)
{
    return [&script, &log](const EngineSettings& settings) -> std::unique_ptr<Engine> {
        log.steps.push_back("open");
        if (script.open_failure)
            throw EngineError(script.open_failure);
        return std::make_unique<FakeEngine>(settings, script, log);
    };
}

const ProgressEvent at_37_5{"downloading", "37.5%"};

struct JobCase {
    const char* name;
    Script script;
    std::vector<std::string> steps;
};

void PrintTo(const JobCase& c, std::ostream* os)
{
    *os << c.name;
}

class JobTable : public ::testing::TestWithParam<JobCase> {};

TEST_P(JobTable, StepsInOrder)
{
    const JobCase& c = GetParam();
    Log log;
    download_video("https://video.example/watch?v=1", "720", log, fake(c.script, log));
    EXPECT_EQ(log.steps, c.steps);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, JobTable,
    ::testing::Values(
        JobCase{"success_shows_no_dialog",
                {{{"extracting", {}}, at_37_5, {"finished", {}}}},
                {"open", "download https://video.example/watch?v=1 (1)", "progress Extracting video info...",
                 "progress Downloading... 37.5%", "progress Download complete!", "close"}},
        JobCase{"open_fails_nothing_closed",
                {{}, "bad setting"},
                {"open", "dialog Download failed: bad setting"}},
        JobCase{"download_fails_closed_before_dialog",
                {{at_37_5}, nullptr, "Requested format is not available"},
                {"open", "download https://video.example/watch?v=1 (1)", "progress Downloading... 37.5%",
                 "close", "dialog Download failed: Requested format is not available"}},
        JobCase{"close_fails",
                {{}, nullptr, nullptr, "cannot close"},
                {"open", "download https://video.example/watch?v=1 (1)", "close",
                 "dialog Download failed: cannot close"}},
        JobCase{"close_failure_wins_over_download_failure",
                {{}, nullptr, "download broke", "close broke"},
                {"open", "download https://video.example/watch?v=1 (1)", "close",
                 "dialog Download failed: close broke"}},
        JobCase{
            "empty_failure_text",
            {{}, nullptr, ""},
            {"open", "download https://video.example/watch?v=1 (1)", "close", "dialog Download failed: "}},
        JobCase{"event_without_status_fails_the_download",
                {{at_37_5, {std::nullopt, "50%"}, {"finished", {}}}},
                {"open", "download https://video.example/watch?v=1 (1)", "progress Downloading... 37.5%",
                 "close", "dialog Download failed: the engine sent a progress report without a status"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Job, SettingsForOneDownload)
{
    SAVE_DIR = "/home/someone/Documents/Halvorne Downloads";
    FFMPEG_PATH = "/opt/plumtide";
    RecordingSink sink;
    EngineSettings s = make_engine_settings("480", sink);
    EXPECT_EQ(s.format, "bestvideo[height<=480][vcodec^=avc1]+bestaudio[acodec^=mp4a]/best[height<=480]");
    EXPECT_EQ(s.merge_output_format, "mp4");
    EXPECT_EQ(s.ffmpeg_location, FFMPEG_PATH);
    // Cut for the longer folder, the unfinished downloads' (a Windows path holds 259 characters).
    EXPECT_EQ(s.output_dir / s.output_template,
              SAVE_DIR / (PATH_LIMIT > NAME_LIMIT * 2 ? "%(title).215B.%(ext)s" : "%(title).155B.%(ext)s"));
    EXPECT_TRUE(s.quiet);
    EXPECT_TRUE(s.no_progress);
    EXPECT_EQ(s.recode_video, "mp4");
    EXPECT_TRUE(s.no_playlist);
    ASSERT_EQ(s.progress_hooks.size(), 1u);
    s.progress_hooks[0](ProgressEvent{"downloading", "12.5%"});
    EXPECT_EQ(sink.calls(), (std::vector<RecordingSink::Call>{{"progress", 12.5, "Downloading... 12.5%"}}));
}

TEST(Job, TitlesAreCutSoThatNamesAndPathsFit)
{
    // A name holds 255 bytes, less what the engine adds; a path its limit, less the folder's length.
    EXPECT_EQ(output_template("/home/someone/Documents/Halvorne Downloads"),
              PATH_LIMIT > NAME_LIMIT * 2 ? "%(title).215B.%(ext)s" : "%(title).176B.%(ext)s");
    const std::string deep(PATH_LIMIT - 100, 'd');
    EXPECT_EQ(output_template("/" + deep), "%(title)." + std::to_string(100 - 2 - 40) + "B.%(ext)s");
    EXPECT_EQ(output_template(std::string("/").append(PATH_LIMIT, 'd')), "%(title).16B.%(ext)s");
}

TEST(Job, QualityGoesInVerbatim)
{
    EXPECT_EQ(format_selection("abc"),
              "bestvideo[height<=abc][vcodec^=avc1]+bestaudio[acodec^=mp4a]/best[height<=abc]");
    EXPECT_EQ(format_selection("720"),
              "bestvideo[height<=720][vcodec^=avc1]+bestaudio[acodec^=mp4a]/best[height<=720]");
}

} // namespace
