#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "folders/path_text.h"
#include "download/download_job.h"
#include "download/download_room.h"
#include "download/engine_update.h"
#include "download/tools.h"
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
        room_.versions.forget(ytdlp_);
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
    DownloadRoom room_{program_folders(dir_.path(), dir_.path() / DOWNLOADS_FOLDER)};
    fs::path ytdlp_;
    const std::chrono::system_clock::time_point now_ = std::chrono::system_clock::now();
};

TEST_F(OwnEngine, ANewerReleaseReplacesItAndIsTheOneInUse)
{
    const fs::path newer = release("newer", {"when --version out 2026.10.26"});
    engine({"when -U args " + path_text(at("asked")), "when -U out Updating to 2026.10.26 from GitHub...",
            "when -U replace " + path_text(newer), "when -U out Updated yt-dlp to 2026.10.26",
            "when --version out 2023.03.04"});
    ASSERT_EQ(room_.versions.of(ytdlp_), "2023.03.04");
    const EngineUpdate update = update_engine(room_, ytdlp_, now_, at(UPDATE_STAMP));
    EXPECT_EQ(update.outcome, EngineUpdate::Outcome::updated) << update.detail;
    EXPECT_EQ(update.version, "2026.10.26");
    EXPECT_EQ(room_.versions.of(ytdlp_), "2026.10.26"); // what the next error box names
    EXPECT_EQ(program(), read_file(newer));
    EXPECT_EQ(read_file(at("asked")), "-U\n");
    EXPECT_FALSE(fs::exists(at(UPDATE_FOLDER)));

    // Once a day at most, whatever came of it.
    fs::remove(at("asked"));
    EXPECT_EQ(update_engine(room_, ytdlp_, now_ + 23h, at(UPDATE_STAMP)).outcome,
              EngineUpdate::Outcome::not_due);
    EXPECT_FALSE(fs::exists(at("asked")));
    EXPECT_EQ(update_engine(room_, ytdlp_, now_ + 25h, at(UPDATE_STAMP)).outcome,
              EngineUpdate::Outcome::current);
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
        // A release without its checksum file: yt-dlp's updater takes it, and only warns.
        {"unchecked",
         {"when -U err WARNING: No hash information found for the release, skipping verification",
          "when -U replace " + path_text(release("unchecked", {"when --version out 2026.10.26"})),
          "when -U out Updated yt-dlp to 2026.10.26"},
         "the new yt-dlp came without a checksum to check it against, so the one before stays in use"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> steps = c.update;
        steps.push_back("when --version out 2023.03.04");
        engine(steps);
        fs::remove(at(UPDATE_STAMP));
        const std::string before = program();
        const EngineUpdate update = update_engine(room_, ytdlp_, now_, at(UPDATE_STAMP));
        EXPECT_EQ(update.outcome, EngineUpdate::Outcome::failed) << c.name;
        EXPECT_NE(update.detail.find(c.detail), std::string::npos) << c.name << ": " << update.detail;
        EXPECT_EQ(program(), before) << c.name;
        EXPECT_EQ(room_.versions.of(ytdlp_), "2023.03.04") << c.name;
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
    ensure_folder(room_.folders.SAVE_DIR);
    std::future<EngineUpdate> update =
        std::async(std::launch::async, [&] { return update_engine(room_, ytdlp_, now_, at(UPDATE_STAMP)); });
    ASSERT_TRUE(wait_for([&] { return fs::exists(at("updating")); }, 60s));
    RecordingSink gui;
    std::future<void> download = std::async(std::launch::async, [&] {
        download_video(
            "https://v.example/1", "720", gui, room_,
            [&](const EngineSettings&) -> std::unique_ptr<Engine> { throw EngineError("a stand-in engine"); },
            [](const fs::path&) { return MediaFacts{}; });
    });
    const bool ran_meanwhile = download.wait_for(60s) == std::future_status::ready;
    std::ofstream(at("go on")).close();
    EXPECT_TRUE(ran_meanwhile);
    EXPECT_EQ(update.get().outcome, EngineUpdate::Outcome::updated);
    download.get();
    EXPECT_EQ(gui.errors(), std::vector<std::string>{"Download failed: a stand-in engine"});
    EXPECT_EQ(room_.versions.of(ytdlp_), "2026.10.26");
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

#ifndef _WIN32
// Installed on Linux, each user's yt-dlp is a copy of the package's in the user's data folder, updated there
// with its stamp in the user's state folder; a system yt-dlp is taken instead only when it is newer.
TEST(UsersYtDlp, SeededIntoTheDataFolderUpdatedThereAndANewerSystemOneTakenInstead)
{
    TempDir program, home, system_bin;
    fs::create_directories(program.path() / SEED_FOLDER);
    fs::create_directories(program.path() / "newer");
    const fs::path newer =
        write_stand_in(program.path() / "newer" / "yt-dlp", {"when --version out 2026.12.01"});
    const fs::path seed =
        write_stand_in(program.path() / SEED_FOLDER / "yt-dlp",
                       {"when -U replace " + path_text(newer), "when -U out Updated yt-dlp to 2026.12.01",
                        "when --version out 2026.10.26"});
    const std::string seeded = read_file(seed);
    ScopedEnv data("XDG_DATA_HOME", (home.path() / "data").string());
    ScopedEnv state("XDG_STATE_HOME", (home.path() / "state").string());
    ScopedEnv path("PATH", system_bin.path().string()); // no system yt-dlp yet
    DownloadRoom room(program_folders(program.path(), home.path() / DOWNLOADS_FOLDER));
    const fs::path copy = home.path() / "data" / "plumtide-downloader" / "yt-dlp";
    EXPECT_EQ(find_ytdlp(program.path(), room.versions), copy);
    EXPECT_EQ(read_file(copy), seeded);
    EXPECT_EQ(own_ytdlp(program.path(), room.versions), copy);

    const fs::path stamp = update_stamp_of(copy, program.path());
    EXPECT_EQ(stamp, home.path() / "state" / "plumtide-downloader" / UPDATE_STAMP);
    const EngineUpdate update = update_engine(room, copy, std::chrono::system_clock::now(), stamp);
    EXPECT_EQ(update.outcome, EngineUpdate::Outcome::updated) << update.detail;
    EXPECT_EQ(update.version, "2026.12.01");
    EXPECT_TRUE(fs::exists(stamp));
    EXPECT_EQ(read_file(seed), seeded); // the package's stays as it came
    EXPECT_EQ(find_ytdlp(program.path(), room.versions),
              copy); // and is never copied again over the updated one
    EXPECT_EQ(room.versions.of(copy), "2026.12.01");

    for (const auto& [version, taken] : {std::pair{"2025.04.30", false}, std::pair{"2027.01.01", true}}) {
        const fs::path system =
            write_stand_in(system_bin.path() / "yt-dlp", {std::string("when --version out ") + version});
        room.versions.forget(system);
        EXPECT_EQ(find_ytdlp(program.path(), room.versions), taken ? system : copy) << version;
    }
}
#endif

// The user's copy (on Windows the yt-dlp.exe beside the program) is made again from the package's when it
// is gone, does not start or is older than what the package brought; an updated copy, newer than the
// package's, stays. When neither starts, the system's yt-dlp runs, and the choice says which and why.
TEST(UsersYtDlp, ABrokenOrOlderCopyIsSeededAgainAndAFallbackIsSaid)
{
    const struct {
        const char* name;
        const char* copy;  // the copy's --version, or nothing: it does not start
        const char* seed;  // the package's
        bool seeded_again; // the copy is the seed's afterwards
        bool system_runs;  // the system's 2023.03.04 is chosen, and said
    } cases[] = {
        {"a copy that does not start", nullptr, "2026.10.26", true, false},
        {"no copy", "", "2026.10.26", true, false},
        {"an upgrade brought a newer seed", "2025.01.15", "2026.10.26", true, false},
        {"the copy was updated past the seed", "2026.12.01", "2026.10.26", false, false},
        {"the same", "2026.10.26", "2026.10.26", false, false},
        {"neither starts", nullptr, nullptr, false, true},
    };
    for (const auto& c : cases) {
        TempDir program, home, system_bin;
        fs::create_directories(program.path() / SEED_FOLDER);
        const auto version_steps = [](const char* version) {
            return version ? std::vector<std::string>{std::string("when --version out ") + version}
                           : std::vector<std::string>{"exit 1"};
        };
        const fs::path seed = write_stand_in(program.path() / SEED_FOLDER / "yt-dlp", version_steps(c.seed));
#ifdef _WIN32
        const fs::path copy = program.path() / "yt-dlp.exe";
        const fs::path copy_stem = program.path() / "yt-dlp";
#else
        const fs::path copy = home.path() / "data" / "plumtide-downloader" / "yt-dlp";
        const fs::path copy_stem = copy;
#endif
        fs::create_directories(copy.parent_path());
        if (!c.copy || *c.copy)
            write_stand_in(copy_stem, version_steps(c.copy));
        const std::string before = read_file(copy);
        const fs::path system =
            write_stand_in(system_bin.path() / "yt-dlp", {"when --version out 2023.03.04"});
        ScopedEnv data("XDG_DATA_HOME", (home.path() / "data").string());
        ScopedEnv path("PATH", system_bin.path().string());
        DownloadRoom room(program_folders(program.path(), home.path() / DOWNLOADS_FOLDER));

        const EngineChoice choice = choose_ytdlp(program.path(), room.versions);
        EXPECT_EQ(read_file(copy), c.seeded_again ? read_file(seed) : before) << c.name;
        EXPECT_EQ(choice.ytdlp, c.system_runs ? system : copy) << c.name;
        const std::string said = c.system_runs
                                     ? "yt-dlp 2023.03.04 of the system (" + path_text(system) +
                                           ") is in use: Plumtide+'s own yt-dlp (" + path_text(copy) +
                                           ") does not start, and the one it carries could not "
                                           "replace it"
                                     : "";
        EXPECT_EQ(choice.fallback, said) << c.name;
        if (c.seeded_again) {
            EXPECT_EQ(room.versions.of(copy), c.seed) << c.name; // read anew, not the broken copy's
        }
        // Chosen once, the next download's choice runs nothing again.
        EXPECT_EQ(choose_ytdlp(program.path(), room.versions).ytdlp, choice.ytdlp) << c.name;
    }
}

// A slow `--version` (yt-dlp.exe unpacking itself, a loaded machine) holds up no ask of another program, and
// two asks of the same program run it once.
TEST(EngineVersions, OneSlowAskHoldsUpNoOther)
{
    TempDir dir;
    const fs::path asked = dir.path() / "asked", go_on = dir.path() / "go on";
    fs::create_directories(dir.path() / "slow");
    fs::create_directories(dir.path() / "quick");
    const fs::path slow =
        write_stand_in(dir.path() / "slow" / "yt-dlp",
                       {"args " + path_text(asked), "await " + path_text(go_on), "out 2026.10.26"});
    const fs::path quick = write_stand_in(dir.path() / "quick" / "yt-dlp", {"out 2023.03.04"});
    ProcessRegistry processes;
    EngineVersions versions(processes);
    std::future<std::optional<std::string>> first =
        std::async(std::launch::async, [&] { return versions.of(slow); });
    ASSERT_TRUE(wait_for([&] { return fs::exists(asked); }, 60s));
    std::future<std::optional<std::string>> second =
        std::async(std::launch::async, [&] { return versions.of(slow); });
    std::future<std::optional<std::string>> other =
        std::async(std::launch::async, [&] { return versions.of(quick); });
    const bool meanwhile = other.wait_for(60s) == std::future_status::ready; // the slow one still asked
    std::ofstream(go_on).close();
    EXPECT_TRUE(meanwhile);
    EXPECT_EQ(other.get(), "2023.03.04");
    EXPECT_EQ(first.get(), "2026.10.26");
    EXPECT_EQ(second.get(), "2026.10.26");
    EXPECT_EQ(read_file(asked), "--version\n"); // once
}

TEST(OwnYtDlp, OnlyTheOneBesideTheProgram)
{
    TempDir program;
    EXPECT_FALSE(ytdlp_beside(program.path())); // one on PATH, as a system package's, is left alone
    const fs::path beside = write_stand_in(program.path() / "yt-dlp", {});
    EXPECT_EQ(ytdlp_beside(program.path()), beside);
}

} // namespace
