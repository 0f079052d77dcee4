// Faults with the real yt-dlp and FFmpeg: what the user is shown, and what is left on disk.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <thread>

#include <QCoreApplication>
#include <QStandardPaths>

#include "folders/folders.h"
#include "folders/path_text.h"
#include "download/download_job.h"
#include "download/download_naming.h"
#include "download/download_room.h"
#include "download/download_settings.h"
#include "download/ytdlp_engine.h"
#include "download/tools.h"
#include "platform/executables.h"
#include "support/media.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Fixture that gives each test its own temporary program and home folders, a DownloadRoom built on
// them in SetUp, and a sink that records what the user would be shown. A test runs a download
// against a fixture URL, then compares the recorded calls, the engine processes still running and
// the names left in the save folder.
class Faults : public ::testing::Test {
protected:
    // FFmpeg beside the program, yt-dlp from the PATH.
    void SetUp() override { room_.emplace(use_folders(program_.path(), home_.path())); }

    // Looked up through room_ at each call, so once mount_small has replaced the room this names
    // the folder on the small disk.
    const fs::path& save_dir() const { return room_->folders.SAVE_DIR; }

    // Lists the top level only, folders included, so UNFINISHED_FOLDER shows up as a name of its
    // own. A missing save folder gives an empty list.
    std::vector<std::string> saved_files() const
    {
        std::vector<std::string> names;
        if (fs::exists(save_dir()))
            for (const auto& e : fs::directory_iterator(save_dir()))
                names.push_back(path_text(e.path().filename()));
        // directory_iterator promises no order; sorted, the names can be compared with a fixed
        // list.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Declared before room_, so they are destroyed after it: the room never outlives its folders.
    TempDir program_, home_;
    // Optional because it is built only in SetUp, and because mount_small puts another in its
    // place.
    std::optional<DownloadRoom> room_;
    RecordingSink gui_;
};

TEST_F(Faults, EngineKilledMidDownload)
{
    const std::string url = fixtures().url("slow/dash/clip.mpd");
    // download_video returns only when the download is over, so it needs a thread of its own for
    // the test to act in the middle of it.
    std::thread job([&] { download_video(url, "720", gui_, *room_); });
    ASSERT_TRUE(wait_for(
        [&] {
            auto calls = gui_.calls();
            // rfind with position 0 can match only at the start, so this is a prefix test. The
            // last call must be progress, which shows that the download is under way before
            // anything is killed.
            return !calls.empty() && calls.back().text.rfind("Downloading ", 0) == 0;
        },
        30s));
    for (long pid : engine_processes(url))
        kill_process(pid);
    // Once the job has ended, the calls and files checked below can no longer change.
    job.join();

    const auto calls = gui_.calls();
    // Fatal, because size() - 2 below would wrap around with fewer than two calls.
    ASSERT_GE(calls.size(), 2u);
#ifdef _WIN32
    const char* shown = "Download failed: yt-dlp ended with exit status 1"; // as the task manager ends it
#else
    const char* shown = "Download failed: yt-dlp was stopped by signal 9";
#endif
    EXPECT_EQ(calls.back(), (RecordingSink::Call{"error", 0, shown}));
    // The window keeps the last progress: nothing came between it and the dialog.
    EXPECT_EQ(calls[calls.size() - 2].text.rfind("Downloading ", 0), 0u);
    EXPECT_TRUE(wait_for([&] { return engine_processes(url).empty(); }, 5s));
    // The partial file stays in the download's own folder, apart from finished files.
    ASSERT_EQ(saved_files(), std::vector<std::string>{UNFINISHED_FOLDER});
    std::vector<std::string> parts;
    for (const auto& e : fs::directory_iterator(work_folder(save_dir(), url, "720")))
        parts.push_back(path_text(e.path().filename()));
    // Fatal, because parts[0] is read next.
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_NE(parts[0].find(".part"), std::string::npos) << parts[0];
}

// Each case gets a sink of its own, so that exactly one error can be demanded per URL, while all
// share one room: a failed download must not spoil the next. Only the prefix and a part of the
// text are compared.
TEST_F(Faults, ServerMisbehaves)
{
    struct {
        const char* path;
        const char* shown; // part of the dialog's text
    } cases[] = {
        // Cut off in the middle: said plainly, with no "ERROR: " bare of its cause.
        {"drop/dash/clip.mpd", "the site stopped sending before the end of the video"},
        {"garbage/dash/clip.mpd", "the site sent 4.1 kB that are not a video. What came is kept in "},
        {"dash/none.mpd", "the site answered \"404 Not Found\""},
        // yt-dlp.exe writes the ANSI code page unless told otherwise.
        {"reason/dash/clip.mpd", "the site answered \"404 Zoë ist nicht da\""},
    };
    for (const auto& c : cases) {
        RecordingSink gui;
        download_video(fixtures().url(c.path), "720", gui, *room_);
        ASSERT_EQ(gui.errors().size(), 1u) << c.path;
        EXPECT_EQ(gui.errors()[0].rfind("Download failed: ", 0), 0u);
        EXPECT_NE(gui.errors()[0].find(c.shown), std::string::npos) << gui.errors()[0];
        EXPECT_TRUE(engine_processes(fixtures().url(c.path)).empty());
    }
}

TEST_F(Faults, DownloadFolderRemovedWhileRunningIsMadeAgain)
{
    fs::remove_all(save_dir());
    download_video(fixtures().url("dash/clip.mpd"), "720", gui_, *room_);
    EXPECT_TRUE(gui_.errors().empty()) << gui_.errors()[0];
    // The exact list also proves that no UNFINISHED_FOLDER is left after a success.
    EXPECT_EQ(saved_files(), std::vector<std::string>{"clip.mp4"});
}

// Drives YtDlpEngine directly instead of download_video, since the stall limits have to be changed
// between making the settings and starting the engine.
TEST_F(Faults, ASiteThatTricklesOrStallsEndsAndTheNextDownloadRuns)
{
    // The job's own settings, with the stall's window shortened from minutes to seconds.
    for (const char* path : {"trickle/direct/clip.mp4", "stall/direct/clip.mp4"}) {
        RecordingSink gui;
        DownloadProgress progress(gui);
        EngineSettings settings =
            make_engine_settings(*room_, "720", work_folder(save_dir(), path, "720"), progress);
        settings.stall_window = 4s;
        // Together with the window this gives the expected text: 100 * 1000 bytes reads as "100.0
        // kB", and 4s as "4 seconds".
        settings.stall_bytes = 100 * 1000;
        YtDlpEngine engine(settings, find_ytdlp(room_->folders.BASE_DIR, room_->versions), *room_);
        const auto start = std::chrono::steady_clock::now();
        try {
            engine.download(fixtures().url(path));
            // Reached only if the engine returns without throwing, which would mean the stall went
            // unnoticed.
            ADD_FAILURE() << path << " was downloaded";
        } catch (const EngineError& e) {
            EXPECT_EQ(std::string(e.what()), "the site stopped sending: less than 100.0 kB came in 4 seconds")
                << path;
        }
        // The text above says the watch ended it; this only catches a download left to yt-dlp's own timeouts,
        // with room for a loaded machine (a CI run once took 31 s).
        EXPECT_LT(std::chrono::steady_clock::now() - start, 100s) << path;
        EXPECT_TRUE(wait_for([&] { return engine_processes(fixtures().url(path)).empty(); }, 5s));
    }
    // The same room after both stalls; gui_ has recorded nothing yet, so its calls all come from
    // this download.
    download_video(fixtures().url("direct/clip.mp4"), "720", gui_, *room_);
    EXPECT_TRUE(gui_.errors().empty()) << gui_.errors()[0];
    EXPECT_EQ(gui_.calls().back().text, "Download complete!");
}

// A small file system as the download folder's disk: `kib` of room.
class FullDisk : public Faults {
protected:
    // Mounts a tmpfs of `kib` KiB under home_ and moves the save folder onto it. Returns false
    // where mounting is impossible, with the room unchanged, and the caller then skips its test.
    bool mount_small(int kib)
    {
        mount_point_ = home_.path() / "small";
        fs::create_directories(mount_point_);
        try {
            Ran mounted = run_program("mount", {"-t", "tmpfs", "-o", "size=" + std::to_string(kib) + "k",
                                                "tmpfs", path_text(mount_point_)});
            if (mounted.crashed || mounted.exit_code != 0)
                return false;
        } catch (const EngineError&) {
            return false; // no mount on this system
        }
        // Set as soon as the mount stands, so that TearDown unmounts even if a later step throws.
        mounted_ = true;
        room_.emplace(program_folders(program_.path(), mount_point_ / "Halvorne Downloads"));
        ensure_folder(save_dir());
        return true;
    }
    // Runs before the members are destroyed, so the disk is unmounted before home_, which holds
    // the mount point, goes.
    void TearDown() override
    {
        if (mounted_)
            run_program("umount", {path_text(mount_point_)});
    }

    fs::path mount_point_;
    bool mounted_ = false;
};

TEST_F(FullDisk, WhileFetching)
{
    // 64 KiB is less than the two streams' 150 kB or so, so the disk fills during the fetch.
    if (!mount_small(64))
        GTEST_SKIP() << "cannot mount a small file system here";
    download_video(fixtures().url("dash/clip.mpd"), "720", gui_, *room_);
    const auto errors = gui_.errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("Download failed: the disk is full: there is no room left in " +
                                  path_text(save_dir()) + ".",
                              0),
              0u)
        << errors[0];
    EXPECT_NE(errors[0].find("No space left on device"), std::string::npos) << errors[0];
}

TEST_F(FullDisk, WhileMerging)
{
    // Room for both streams (about 150 kB), not for the merged file beside them.
    if (!mount_small(256))
        GTEST_SKIP() << "cannot mount a small file system here";
    const std::string url = fixtures().url("dash/clip.mpd");
    download_video(url, "720", gui_, *room_);
    const auto errors = gui_.errors();
    ASSERT_EQ(errors.size(), 1u);
    // Built from the same folder, URL and quality as the download, so it names the folder the
    // message must point to.
    const fs::path work = work_folder(save_dir(), url, "720");
    EXPECT_EQ(errors[0].rfind("Download failed: the disk is full: there is no room left in " +
                                  path_text(save_dir()) + ". The unfinished parts of this download hold ",
                              0),
              0u)
        << errors[0];
    EXPECT_NE(errors[0].find(" in " + path_text(work) +
                             ": free some room and ask for the video again to finish it, "
                             "or delete them."),
              std::string::npos)
        << errors[0];
    EXPECT_EQ(saved_files(), std::vector<std::string>{UNFINISHED_FOLDER});
}

TEST_F(Faults, ADownloadFolderReplacedByAFileIsNamed)
{
    fs::remove_all(save_dir());
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // download starts.
    std::ofstream(save_dir()) << "a file";
    download_video(fixtures().url("dash/clip.mpd"), "720", gui_, *room_);
    ASSERT_EQ(gui_.errors().size(), 1u);
    EXPECT_EQ(gui_.errors()[0],
              "Download failed: the download folder " + path_text(save_dir()) +
                  " is not a folder: a file of that name stands in its place. Move it away, and "
                  "Plumtide+ makes the folder again");
    // The file in the way must be left as it was, neither deleted nor overwritten.
    EXPECT_EQ(read_file(save_dir()), "a file");
}

TEST_F(Faults, MissingTools)
{
    const std::string url = fixtures().url("dash/clip.mpd"); // made while FFmpeg is still on the PATH
    // Looked up before PATH is narrowed to an empty folder, where it could no longer be found.
    const fs::path ytdlp = QStandardPaths::findExecutable("yt-dlp").toStdWString();
    const fs::path empty = home_.path() / "empty-bin";
    fs::create_directories(empty);
    {
        // Holds until the end of the block, which then restores PATH.
        ScopedEnv path("PATH", path_text(empty));
        download_video(url, "720", gui_, *room_); // no yt-dlp anywhere
        // Removed only after the first download, so that its one missing tool was yt-dlp.
        for (const char* tool : {"ffmpeg", "ffprobe"})
            fs::remove(program_.path() / (std::string(tool) + EXE_SUFFIX));
        fs::copy_file(ytdlp, program_.path() / (std::string("yt-dlp") + EXE_SUFFIX));
        download_video(url, "720", gui_, *room_); // yt-dlp beside the program, no FFmpeg
    }

    const auto errors = gui_.errors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].rfind("Download failed: yt-dlp was not found", 0), 0u) << errors[0];
    EXPECT_EQ(errors[1].rfind("Download failed: FFmpeg was not found", 0), 0u) << errors[1];
    // Not even UNFINISHED_FOLDER may appear when a tool is missing.
    EXPECT_TRUE(saved_files().empty());
}

} // namespace
