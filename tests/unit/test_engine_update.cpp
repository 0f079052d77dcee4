#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "folders/path_text.h"
#include "download/download_job.h"
#include "download/engine_age.h"
#include "download/engine_update.h"
#include "download/ytdlp_engine.h"
#include "folders/folders.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A yt-dlp of the program's own, in its folder, answering --version and -U as its steps say.
class OwnEngine : public ::testing::Test {
protected:
    fs::path engine(const std::vector<std::string>& steps)
    {
        ytdlp_ = write_stand_in(dir_.path() / "yt-dlp", steps);
        forget_ytdlp_version(ytdlp_);
        return ytdlp_;
    }
    fs::path at(const char* name) const { return dir_.path() / name; }
    std::string steps() const { return read_file(dir_.path() / "yt-dlp.steps"); }

    TempDir dir_;
    fs::path ytdlp_;
    const std::chrono::system_clock::time_point now_ = std::chrono::system_clock::now();
};

TEST_F(OwnEngine, ANewerReleaseReplacesItAndIsTheOneInUse)
{
    std::ofstream(at("newer.steps")) << "when --version out 2026.10.26\n";
    engine({"when -U args " + path_text(at("asked")), "when -U out Updating to 2026.10.26 from GitHub...",
            "when -U out Updated yt-dlp to 2026.10.26",
            "when -U copy " + path_text(at("newer.steps")) + "\t" + path_text(dir_.path() / "yt-dlp.steps"),
            "when --version out 2023.03.04"});
    ASSERT_EQ(ytdlp_version(ytdlp_), "2023.03.04");
    const EngineUpdate update = update_engine(ytdlp_, now_);
    EXPECT_EQ(update.outcome, EngineUpdate::Outcome::updated);
    EXPECT_EQ(update.version, "2026.10.26");
    EXPECT_EQ(ytdlp_version(ytdlp_), "2026.10.26"); // what the next error box names
    EXPECT_EQ(read_file(at("asked")), "-U\n");

    // Once a day at most, whatever came of it.
    fs::remove(at("asked"));
    EXPECT_EQ(update_engine(ytdlp_, now_ + 23h).outcome, EngineUpdate::Outcome::not_due);
    EXPECT_FALSE(fs::exists(at("asked")));
    EXPECT_EQ(update_engine(ytdlp_, now_ + 25h).outcome, EngineUpdate::Outcome::current);
}

TEST_F(OwnEngine, AFailedUpdateChangesNothing)
{
    const std::vector<std::string> offline = {
        "when -U err ERROR: Unable to obtain version info (<urlopen error [Errno -3] Temporary failure in "
        "name "
        "resolution>); Please try again later or visit  https://github.com/yt-dlp/yt-dlp/releases/latest",
        "when -U exit 100", "when --version out 2023.03.04"};
    engine(offline);
    const std::string before = steps();
    const EngineUpdate update = update_engine(ytdlp_, now_);
    EXPECT_EQ(update.outcome, EngineUpdate::Outcome::failed);
    EXPECT_NE(update.detail.find("Unable to obtain version info"), std::string::npos) << update.detail;
    EXPECT_EQ(steps(), before);
    EXPECT_EQ(ytdlp_version(ytdlp_), "2023.03.04");
}

TEST_F(OwnEngine, ADownloadThatArrivesMeanwhileWaitsAndThenRuns)
{
    engine({"when -U touch " + path_text(at("updating")), "when -U sleep 1500",
            "when -U out yt-dlp is up to date", "when -U touch " + path_text(at("updated")),
            "when --version out 2023.03.04"});
    TempDir home;
    SAVE_DIR = home.path() / DOCUMENTS_FOLDER / DOWNLOADS_FOLDER;
    ensure_folder(SAVE_DIR);
    std::jthread update([&] { update_engine(ytdlp_, now_); });
    ASSERT_TRUE(wait_for([&] { return fs::exists(at("updating")); }, 10s));
    // The download's engine is opened only once the update is over.
    RecordingSink gui;
    bool opened_after = false;
    download_video(
        "https://v.example/1", "720", gui,
        [&](const EngineSettings&) -> std::unique_ptr<Engine> {
            opened_after = fs::exists(at("updated"));
            throw EngineError("a stand-in engine");
        },
        [](const fs::path&) { return MediaFacts{}; });
    update.join();
    EXPECT_TRUE(opened_after);
    EXPECT_EQ(gui.errors(), std::vector<std::string>{"Download failed: a stand-in engine"});
}

TEST(OwnYtDlp, OnlyTheOneBesideTheProgram)
{
    TempDir program;
    EXPECT_FALSE(ytdlp_beside(program.path())); // one on PATH, as a system package's, is left alone
    const fs::path beside = write_stand_in(program.path() / "yt-dlp", {});
    EXPECT_EQ(ytdlp_beside(program.path()), beside);
}

} // namespace
