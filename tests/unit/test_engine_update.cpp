#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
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
    // A release that -U fetches: another stand-in.
    fs::path release(const char* name, const std::vector<std::string>& steps)
    {
        fs::create_directories(dir_.path() / name);
        return write_stand_in(dir_.path() / name / "yt-dlp", steps);
    }
    fs::path at(const char* name) const { return dir_.path() / name; }
    std::string program() const { return read_file(ytdlp_); }

    TempDir dir_;
    fs::path ytdlp_;
    const std::chrono::system_clock::time_point now_ = std::chrono::system_clock::now();
};

TEST_F(OwnEngine, ANewerReleaseReplacesItAndIsTheOneInUse)
{
    const fs::path newer = release("newer", {"when --version out 2026.10.26"});
    engine({"when -U args " + path_text(at("asked")), "when -U out Updating to 2026.10.26 from GitHub...",
            "when -U replace " + path_text(newer), "when -U out Updated yt-dlp to 2026.10.26",
            "when --version out 2023.03.04"});
    ASSERT_EQ(ytdlp_version(ytdlp_), "2023.03.04");
    const EngineUpdate update = update_engine(ytdlp_, now_);
    EXPECT_EQ(update.outcome, EngineUpdate::Outcome::updated) << update.detail;
    EXPECT_EQ(update.version, "2026.10.26");
    EXPECT_EQ(ytdlp_version(ytdlp_), "2026.10.26"); // what the next error box names
    EXPECT_EQ(program(), read_file(newer));
    EXPECT_EQ(read_file(at("asked")), "-U\n");
    EXPECT_FALSE(fs::exists(at(UPDATE_FOLDER)));

    // Once a day at most, whatever came of it.
    fs::remove(at("asked"));
    EXPECT_EQ(update_engine(ytdlp_, now_ + 23h).outcome, EngineUpdate::Outcome::not_due);
    EXPECT_FALSE(fs::exists(at("asked")));
    EXPECT_EQ(update_engine(ytdlp_, now_ + 25h).outcome, EngineUpdate::Outcome::current);
}

// An update that fails, or leaves a yt-dlp that cannot say its version, changes nothing.
TEST_F(OwnEngine, AFailedOrBrokenUpdateChangesNothing)
{
    const fs::path broken = release("broken", {"exit 3"});
    const struct {
        const char* name;
        std::vector<std::string> update;
        const char* detail;
    } cases[] = {
        {"offline",
         {"when -U err ERROR: Unable to obtain version info (<urlopen error [Errno -3] Temporary failure in "
          "name resolution>); Please try again later or visit  "
          "https://github.com/yt-dlp/yt-dlp/releases/latest",
          "when -U exit 100"},
         "Unable to obtain version info"},
        {"broken",
         {"when -U replace " + path_text(broken), "when -U out Updated yt-dlp to 2026.10.26"},
         "the updated yt-dlp does not answer --version, so the one before stays in use"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> steps = c.update;
        steps.push_back("when --version out 2023.03.04");
        engine(steps);
        fs::remove(at(UPDATE_STAMP));
        const std::string before = program();
        const EngineUpdate update = update_engine(ytdlp_, now_);
        EXPECT_EQ(update.outcome, EngineUpdate::Outcome::failed) << c.name;
        EXPECT_NE(update.detail.find(c.detail), std::string::npos) << c.name << ": " << update.detail;
        EXPECT_EQ(program(), before) << c.name;
        EXPECT_EQ(ytdlp_version(ytdlp_), "2023.03.04") << c.name;
        EXPECT_FALSE(fs::exists(at(UPDATE_FOLDER))) << c.name;
    }
}

// A slow update holds no download: the copy in place runs meanwhile, and the new one comes in after.
TEST_F(OwnEngine, ADownloadThatArrivesMeanwhileRunsAtOnce)
{
    const fs::path newer = release("newer", {"when --version out 2026.10.26"});
    engine({"when -U touch " + path_text(at("updating")), "when -U await " + path_text(at("go on")),
            "when -U replace " + path_text(newer), "when -U out Updated yt-dlp to 2026.10.26",
            "when --version out 2023.03.04"});
    TempDir home;
    SAVE_DIR = home.path() / DOCUMENTS_FOLDER / DOWNLOADS_FOLDER;
    ensure_folder(SAVE_DIR);
    std::future<EngineUpdate> update =
        std::async(std::launch::async, [&] { return update_engine(ytdlp_, now_); });
    ASSERT_TRUE(wait_for([&] { return fs::exists(at("updating")); }, 60s));
    RecordingSink gui;
    std::future<void> download = std::async(std::launch::async, [&] {
        download_video(
            "https://v.example/1", "720", gui,
            [&](const EngineSettings&) -> std::unique_ptr<Engine> { throw EngineError("a stand-in engine"); },
            [](const fs::path&) { return MediaFacts{}; });
    });
    const bool ran_meanwhile = download.wait_for(60s) == std::future_status::ready;
    std::ofstream(at("go on")).close();
    EXPECT_TRUE(ran_meanwhile);
    EXPECT_EQ(update.get().outcome, EngineUpdate::Outcome::updated);
    download.get();
    EXPECT_EQ(gui.errors(), std::vector<std::string>{"Download failed: a stand-in engine"});
    EXPECT_EQ(ytdlp_version(ytdlp_), "2026.10.26");
}

// While an update waits to put its copy in place, later starts of yt-dlp wait for it.
TEST(EngineGate, AWaitingUpdateGoesFirst)
{
    EngineGate gate;
    gate.lock_shared(); // a start under way
    std::thread update([&] {
        gate.lock();
        gate.unlock();
    });
    const auto later_start_waits = [&] {
        if (!gate.try_lock_shared())
            return true;
        gate.unlock_shared();
        return false;
    };
    EXPECT_TRUE(wait_for(later_start_waits, 60s));
    gate.unlock_shared();
    update.join();
    EXPECT_TRUE(gate.try_lock_shared());
    gate.unlock_shared();
}

TEST(OwnYtDlp, OnlyTheOneBesideTheProgram)
{
    TempDir program;
    EXPECT_FALSE(ytdlp_beside(program.path())); // one on PATH, as a system package's, is left alone
    const fs::path beside = write_stand_in(program.path() / "yt-dlp", {});
    EXPECT_EQ(ytdlp_beside(program.path()), beside);
}

} // namespace
