#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include <QCoreApplication>
#include <QStandardPaths>

#include "core/folders.h"
#include "core/path_text.h"
#include "download/download_job.h"
#include "platform/system_folders.h"
#include "support/media.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

struct EngineCase {
    const char* name;
    const char* path;
    const char* quality;
    const char* file;    // what lands in the download folder; nullptr: the download fails
    int height;          // of the saved video
    const char* failure; // part of the dialog's text when it fails
};

void PrintTo(const EngineCase& c, std::ostream* os)
{
    *os << c.name;
}

class RealEngine : public ::testing::TestWithParam<EngineCase> {
protected:
    // FFmpeg beside the program, yt-dlp from the PATH.
    void SetUp() override { use_folders(program_.path(), save_.path()); }

    TempDir program_, save_;
};

TEST_P(RealEngine, DownloadsAnMp4OrShowsWhy)
{
    const EngineCase& c = GetParam();
    RecordingSink gui;
    download_video(fixtures().url(c.path), c.quality, gui);

    const auto calls = gui.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().text, "Extracting video info...");
    if (!c.file) {
        ASSERT_EQ(gui.errors().size(), 1u);
        EXPECT_EQ(gui.errors()[0].rfind("Download failed: ", 0), 0u);
        EXPECT_NE(gui.errors()[0].find(c.failure), std::string::npos) << gui.errors()[0];
        return;
    }
    EXPECT_TRUE(gui.errors().empty()) << gui.errors()[0];
    EXPECT_EQ(calls.back().text, "Download complete!");
    EXPECT_EQ(calls.back().percent, 100);

    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(SAVE_DIR))
        files.push_back(path_text(entry.path().filename()));
    EXPECT_EQ(files, std::vector<std::string>{c.file});
    Probe p = probe(SAVE_DIR / c.file);
    EXPECT_EQ(p.codecs, (std::vector<std::string>{"h264", "aac"}));
    EXPECT_EQ(p.height, c.height);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, RealEngine,
    ::testing::Values(EngineCase{"dash_720_video_and_audio_merged", "dash/clip.mpd", "720", "clip.mp4", 720,
                                 nullptr},
                      EngineCase{"dash_480_takes_360", "dash/clip.mpd", "480", "clip.mp4", 360, nullptr},
                      EngineCase{"dash_240_nothing_fits", "dash/clip.mpd", "240", nullptr, 0,
                                 "Requested format is not available"},
                      EngineCase{"hls_single_stream", "hls/master.m3u8", "720", "master.mp4", 360, nullptr},
                      EngineCase{"webm_converted", "webm/muxed.mpd", "720", "muxed.mp4", 360, nullptr},
                      EngineCase{"quality_not_a_number", "dash/clip.mpd", "abc", nullptr, 0, "height<=abc"},
                      EngineCase{"nothing_served_there", "missing/clip.mpd", "720", nullptr, 0, "404"}),
    [](const auto& info) { return std::string(info.param.name); });

std::string percent_encoded(const std::string& s)
{
    std::string out;
    char hex[4];
    for (unsigned char c : s) {
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        out += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : std::string(hex);
    }
    return out;
}

// yt-dlp names a manifest's video after its file name; these are longer than a file name may be.
TEST(LongTitles, SaveUnderANameThatFitsCutAtACharacter)
{
    TempDir program, save;
    use_folders(program.path(), save.path());
    std::string cjk;
    for (int i = 0; i < 40; ++i)
        cjk += "日本語"; // 120 characters, 360 bytes
    for (const std::string& title : {cjk, std::string(250, 'a')}) {
        // Too long for a name with yt-dlp's own suffixes (".f1.mp4.part"), the ASCII one too.
        ASSERT_GT(title.size() + std::strlen(".f1.mp4.part"), 255u);
        RecordingSink gui;
        download_video(fixtures().url("titled/dash/" + percent_encoded(title) + ".mpd"), "720", gui);
        ASSERT_TRUE(gui.errors().empty()) << gui.errors()[0];
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(SAVE_DIR))
            files.push_back(entry.path());
        ASSERT_EQ(files.size(), 1u);
        const std::string stem = path_text(files[0].stem());
        EXPECT_EQ(files[0].extension(), ".mp4");
        EXPECT_LE(path_text(files[0].filename()).size(), NAME_LIMIT);
        EXPECT_LE(files[0].native().size(), PATH_LIMIT);
        // As long as the name may be, unless the folder leaves less room (a Windows path holds 259
        // characters).
        EXPECT_GE(stem.size(), PATH_LIMIT > 1000 ? 200u : 60u);
        EXPECT_EQ(title.rfind(stem, 0), 0u) << stem; // the title's beginning, whole characters only
        if (title == cjk) {
            EXPECT_EQ(stem.size() % 3, 0u);
        }
        Probe p = probe(files[0]);
        EXPECT_EQ(p.codecs, (std::vector<std::string>{"h264", "aac"}));
        fs::remove(files[0]);
    }
}

} // namespace
