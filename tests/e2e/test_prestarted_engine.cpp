// yt-dlp's own zip run as a child of the pre-started engine, against the same zip run as a program: what it
// writes and how it ends, what it inherits, and what ends it.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <map>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "download/child_process.h"
#include "download/download_room.h"
#include "download/download_settings.h"
#include "download/download_naming.h"
#include "download/prestarted_engine.h"
#include "download/tools.h"
#include "download/ytdlp_engine.h"
#include "folders/path_text.h"
#include "support/media.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct Ended {
    std::string out, err;
    bool crashed = false;
    int code = -1;
};

Ended run_to_end(EngineProcess& process)
{
    Ended ended;
    while (process.read(
        100, [&](std::string_view d) { ended.out.append(d); },
        [&](std::string_view d) { ended.err.append(d); })) {
    }
    ended.crashed = process.crashed();
    ended.code = process.exit_code();
    return ended;
}

// The processes whose parent is `parent`.
std::vector<long> children_of(long long parent)
{
    std::vector<long> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::istringstream stat(read_file(entry.path() / "stat"));
        std::string pid, command, state;
        long long ppid = 0;
        // The command is in parentheses and may hold blanks: the fields after its last ")".
        const std::string text = stat.str();
        const size_t close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream(text.substr(close + 2)) >> state >> ppid;
        if (ppid == parent && state != "Z")
            found.push_back(std::stol(name));
    }
    return found;
}

bool alive(long long pid)
{
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && stat.substr(close + 2, 1) != "Z";
}

class Prestarted : public ::testing::Test {
protected:
    void SetUp() override
    {
        const fs::path seed = fs::path(SEED_FOLDER_BUILT) / "yt-dlp";
        if (!fs::exists(seed))
            GTEST_SKIP() << "no seed in " << SEED_FOLDER_BUILT << ": scripts/ytdlp-seed.sh puts it there";
        fs::create_directories(program_.path() / "bin");
        ytdlp_ = program_.path() / "bin" / "yt-dlp";
        fs::copy_file(seed, ytdlp_);
        room_.emplace(use_folders(program_.path(), home_.path()));
    }

    std::unique_ptr<EngineProcess> forked(const std::vector<std::string>& arguments,
                                          const ChildPaths& paths = {})
    {
        return room_->prestarted.start(ytdlp_, arguments, paths);
    }

    TempDir program_, home_;
    fs::path ytdlp_;
    std::optional<DownloadRoom> room_;
};

TEST_F(Prestarted, AChildWritesAndEndsAsTheProgramDoes)
{
    const std::vector<std::vector<std::string>> asks = {
        {"--version"},
        {"--no-such-option"}, // refused by yt-dlp's parser, status 2
        {"--simulate", "--print", "%(title)s %(ext)s", fixtures().url("direct/clip.mp4")}, // one video found
        {"--simulate", fixtures().url("missing/clip.mp4")}, // the site's 404, status 1
        // The download's environment reaches what yt-dlp runs (FFmpeg, Deno).
        {"--simulate", "--exec", "pre_process:printenv TMPDIR", fixtures().url("direct/clip.mp4")},
    };
    TempDir temp;
    const ChildPaths paths{{}, {}, temp.path()};
    for (const auto& arguments : asks) {
        SCOPED_TRACE(arguments[arguments.size() > 2 ? 2 : 0]);
        ChildProcess program(room_->processes, ytdlp_, arguments, paths);
        const Ended as_program = run_to_end(program);
        std::unique_ptr<EngineProcess> child = forked(arguments, paths);
        ASSERT_TRUE(child) << "no pre-started engine";
        const Ended as_child = run_to_end(*child);
        EXPECT_EQ(as_child.out, as_program.out);
        EXPECT_EQ(as_child.err, as_program.err);
        EXPECT_EQ(as_child.crashed, as_program.crashed);
        EXPECT_EQ(as_child.code, as_program.code);
        if (arguments.size() > 1 && arguments[1] == "--exec") {
            EXPECT_NE(as_child.out.find(path_text(temp.path()) + "\n"), std::string::npos) << as_child.out;
        }
    }
    EXPECT_NE(room_->prestarted.server_pid(), 0);
}

// The descriptors a process holds: their targets, by number.
std::map<int, std::string> descriptors_of(long pid)
{
    std::map<int, std::string> held;
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
        held[std::stoi(fd.path().filename().string())] = fs::read_symlink(fd.path(), ec).string();
    return held;
}

bool holds_a_socket(long pid)
{
    for (const auto& [fd, target] : descriptors_of(pid))
        if (fd > 2 && target.rfind("socket:", 0) == 0)
            return true;
    return false;
}

// A child leads a session of its own, and holds no descriptor of the program's or of the server's: as many
// as yt-dlp run as a program holds at the same step.
TEST_F(Prestarted, AChildInheritsNothingButItsStreams)
{
    int leak[2];
    ASSERT_EQ(::pipe(leak), 0); // not close-on-exec: what another thread might open at the wrong moment
    struct stat leaked {};
    ASSERT_EQ(::fstat(leak[0], &leaked), 0);
    // Both wait for the site, which stops sending.
    const std::vector<std::string> arguments{"-o", "-", fixtures().url("stall/direct/clip.mp4")};
    ChildProcess program(room_->processes, ytdlp_, arguments);
    std::unique_ptr<EngineProcess> child = forked(arguments);
    ASSERT_TRUE(child);
    std::vector<long> pids;
    ASSERT_TRUE(
        wait_for([&] { return (pids = children_of(room_->prestarted.server_pid())).size() == 1; }, 60s));
    const long pid = pids[0];
    std::vector<long> program_pids;
    ASSERT_TRUE(wait_for([&] { return (program_pids = children_of(::getpid())).size() >= 2; }, 60s));
    long program_pid = 0;
    for (long p : program_pids)
        if (p != room_->prestarted.server_pid() &&
            read_file("/proc/" + std::to_string(p) + "/cmdline").find("stall/direct") != std::string::npos)
            program_pid = p;
    ASSERT_NE(program_pid, 0);
    ASSERT_TRUE(wait_for([&] { return holds_a_socket(pid) && holds_a_socket(program_pid); }, 60s));

    EXPECT_EQ(::getpgid(static_cast<pid_t>(pid)), pid);
    EXPECT_EQ(::getsid(static_cast<pid_t>(pid)), pid);
    const std::map<int, std::string> held = descriptors_of(pid);
    EXPECT_EQ(held.size(), descriptors_of(program_pid).size());
    const std::string pipe_name = "pipe:[" + std::to_string(leaked.st_ino) + "]";
    for (const auto& [fd, target] : held)
        EXPECT_NE(target, pipe_name) << fd;
    child->stop();
    program.stop();
    ::close(leak[0]);
    ::close(leak[1]);
}

// Whatever ends a download ends its child and all it started: the stop (a stall, a bound, a repeat), the
// program's end, the program killed.
TEST_F(Prestarted, AChildIsEndedByItsStopAndByTheProgramsEnd)
{
    for (const bool by_the_end : {false, true}) {
        SCOPED_TRACE(by_the_end ? "the program's end" : "its stop");
        std::unique_ptr<EngineProcess> child = forked({fixtures().url("stall/direct/clip.mp4")});
        ASSERT_TRUE(child);
        std::vector<long> pids;
        ASSERT_TRUE(
            wait_for([&] { return (pids = children_of(room_->prestarted.server_pid())).size() == 1; }, 60s));
        if (by_the_end) {
            room_->processes.kill_all();
            const Ended ended = run_to_end(*child);
            EXPECT_TRUE(ended.crashed);
            EXPECT_EQ(ended.code, SIGKILL);
            EXPECT_THROW(forked({"--version"}), EngineError); // none starts after it
        } else {
            child->stop();
        }
        EXPECT_TRUE(wait_for([&] { return !alive(pids[0]); }, 30s));
    }
}

TEST_F(Prestarted, TheStallWatchEndsAChild)
{
    RecordingSink gui;
    DownloadProgress progress(gui);
    const std::string path = "stall/direct/clip.mp4";
    EngineSettings settings =
        make_engine_settings(*room_, "720", work_folder(room_->folders.SAVE_DIR, path, "720"), progress);
    settings.stall_window = 4s;
    settings.stall_bytes = 100 * 1000;
    YtDlpEngine engine(settings, ytdlp_, *room_);
    try {
        engine.download(fixtures().url(path));
        ADD_FAILURE() << path << " was downloaded";
    } catch (const EngineError& e) {
        EXPECT_EQ(std::string(e.what()), "the site stopped sending: less than 100.0 kB came in 4 seconds");
    }
    const long long server = room_->prestarted.server_pid();
    EXPECT_NE(server, 0); // it ran there
    EXPECT_TRUE(wait_for([&] { return children_of(server).empty(); }, 30s));
}

// The engine pre-started is always the file asked for: a new yt-dlp in its place, or a server killed from
// outside, and the next ask starts it again.
TEST_F(Prestarted, ANewYtDlpOrAKilledServerIsStartedAgain)
{
    const auto version = [&] {
        std::unique_ptr<EngineProcess> child = forked({"--version"});
        return child ? run_to_end(*child).out : "no pre-started engine";
    };
    const std::string said = version();
    const long long first = room_->prestarted.server_pid();
    ASSERT_NE(first, 0);
    EXPECT_EQ(version(), said);
    EXPECT_EQ(room_->prestarted.server_pid(), first); // asked again, the same server

    // As an update puts the new one in: written aside, renamed in.
    const fs::path made = ytdlp_.string() + ".new";
    fs::copy_file(ytdlp_, made);
    fs::last_write_time(made, fs::last_write_time(ytdlp_) + 1h);
    fs::rename(made, ytdlp_);
    EXPECT_EQ(version(), said);
    const long long second = room_->prestarted.server_pid();
    EXPECT_NE(second, first);
    EXPECT_TRUE(wait_for([&] { return !alive(first); }, 30s));

    ::kill(static_cast<pid_t>(second), SIGKILL);
    EXPECT_TRUE(wait_for([&] { return !alive(second); }, 30s));
    EXPECT_EQ(version(), said);
    EXPECT_NE(room_->prestarted.server_pid(), second);
}

// A yt-dlp that is not its own zip (a system package's script, a one-file build) is not pre-started.
TEST_F(Prestarted, OnlyYtDlpsOwnZip)
{
    const fs::path script = write_stand_in(program_.path() / "yt-dlp", {"out 2026.10.26"});
    EXPECT_FALSE(room_->prestarted.start(script, {"--version"}, {}));
    EXPECT_EQ(room_->prestarted.server_pid(), 0);
}

} // namespace
