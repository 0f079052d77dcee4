// The program as a process, steered as a user's machine would steer it: HOME, the program folder beside the
// executable, PATH, and a real window under Xvfb that is closed as a user closes it.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QStandardPaths>

#include <nlohmann/json.hpp>

#include "folders/folders.h"
#include "download/download_queue.h"
#include "host/host_messages.h"
#include "routes/receive.h"
#include "support/http_client.h"
#include "support/media.h"
#include "support/program_test.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int PORT = 7860;
// The X client answers at once; one that does not is a hang to show, not to wait out.
constexpr std::chrono::seconds X_TOOL_LIMIT{30};

// Local addresses listening on the port, as the kernel lists them ("0100007F" is 127.0.0.1).
std::vector<std::string> listeners()
{
    std::vector<std::string> out;
    char port_hex[8];
    std::snprintf(port_hex, sizeof port_hex, "%04X", PORT);
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream f(line);
            std::string slot, local, remote, state;
            f >> slot >> local >> remote >> state;
            if (state == "0A" && local.substr(local.find(':') + 1) == port_hex)
                out.push_back(local.substr(0, local.find(':')));
        }
    }
    return out;
}

std::vector<std::string> window_titles()
{
    Ran ran = run_program(X_WINDOW_TOOL, {"list"}, X_TOOL_LIMIT);
    std::vector<std::string> titles;
    std::istringstream lines(ran.out);
    for (std::string line; std::getline(lines, line);)
        titles.push_back(line);
    return titles;
}

size_t windows_titled(const std::string& title)
{
    auto titles = window_titles();
    return static_cast<size_t>(std::count(titles.begin(), titles.end(), title));
}

// The value of a key in the program's desktop entry (its menu entry).
std::string desktop_entry(const std::string& key)
{
    std::istringstream lines(read_file(DESKTOP_ENTRY));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(key + "=", 0) == 0)
            return line.substr(key.size() + 1);
    return {};
}

// Closes every window with this title once at least one is shown.
void close_windows(const std::string& title)
{
    wait_for([&] { return windows_titled(title) > 0; }, STARTS_WITHIN);
    run_program(X_WINDOW_TOOL, {"close", title}, X_TOOL_LIMIT);
}

ProgramFolder program_folder()
{
    return ProgramFolder(PROGRAM_EXE);
}

std::optional<HttpReply> post(const std::string& body)
{
    return post_json(PORT, body);
}

// Asks the program on port 7860 for `count` downloads of different addresses; each is accepted.
void ask_for_downloads(int count)
{
    for (int i = 0; i < count; ++i) {
        auto r = post(R"({"url": "https://video.example/)" + std::to_string(i) + "\"}");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
    }
}

// The state of the download `id` once it has ended, read as a client would, now and then.
nlohmann::json state_once_ended(const std::string& id)
{
    HttpClient client(PORT);
    nlohmann::json state;
    wait_for(
        [&] {
            auto r = client.request("GET", "/state?id=" + id);
            if (!r || r->status != 200)
                return false;
            state = nlohmann::json::parse(r->body);
            return state.at("state") != "waiting" && state.at("state") != "downloading";
        },
        60s);
    return state;
}

class ProgramRun : public ProgramTest {};

TEST_F(ProgramRun, ListensOnLoopbackOnlyAndClosingTheWindowEndsIt)
{
    Program program(folder_, home_);
    ASSERT_TRUE(listens(program));
    EXPECT_TRUE(fs::is_directory(downloads()));
    EXPECT_EQ(listeners(), std::vector<std::string>{"0100007F"});
    ASSERT_TRUE(wait_for([] { return windows_titled("Plumtide+") == 1; }, STARTS_WITHIN));
    // The desktop takes the window for its menu entry's by this class.
    EXPECT_EQ(run_program(X_WINDOW_TOOL, {"class", "Plumtide+"}, X_TOOL_LIMIT).out,
              desktop_entry("StartupWMClass") + "\n");

    close_windows("Plumtide+");
    EXPECT_EQ(program.wait_exit(10s), 0);
    EXPECT_FALSE(port_open());
    EXPECT_EQ(program.out(), ""); // the icon beside it loaded
}

TEST_F(ProgramRun, UncreatableDownloadFolderEndsStartUp)
{
    std::ofstream(home_ / "Documents") << "a file where the folder should be";
    Program program(folder_, home_);
    std::optional<int> status = program.wait_exit(STARTS_WITHIN);
    ASSERT_TRUE(status);
    EXPECT_NE(*status, 0);
    EXPECT_NE(program.err().find((home_ / "Documents" / "Halvorne Downloads").string()), std::string::npos)
        << program.err();
    EXPECT_NE(program.err().find("Not a directory"), std::string::npos) << program.err();
    EXPECT_EQ(windows_titled("Plumtide+"), 0u);
    EXPECT_FALSE(port_open());
}

TEST_F(ProgramRun, ASecondStartBringsTheRunningCopyForwardAndEnds)
{
    Program first(folder_, home_);
    ASSERT_TRUE(listens(first));
    ProgramFolder other = program_folder();
    {
        Program second(other, home_);
        EXPECT_EQ(second.wait_exit(10s), 0) << second.out() << second.err();
        EXPECT_NE(second.out().find("Plumtide+ is running already"), std::string::npos) << second.out();
        EXPECT_EQ(second.err().find("7860"), std::string::npos) << second.err(); // it never tried the port
    }
    EXPECT_EQ(windows_titled("Plumtide+"), 1u);
    EXPECT_EQ(windows_titled("Error"), 0u);
    EXPECT_TRUE(first.running());

    // A copy that was killed holds nothing: the next start is the one that runs.
    ::kill(static_cast<pid_t>(first.pid()), SIGKILL);
    first.wait_exit(10s);
    ASSERT_TRUE(wait_for([] { return !port_open(); }, 10s));
    Program third(other, home_);
    ASSERT_TRUE(listens(third));
    EXPECT_TRUE(wait_for([] { return windows_titled("Plumtide+") == 1; }, STARTS_WITHIN));
    close_windows("Plumtide+");
    EXPECT_EQ(third.wait_exit(10s), 0);
}

// Another user's copy, started first with this user's HOME, and the name this user's lock folder would have
// in the temporary folder taken first by that user: this user's copy still starts, and says that the port is
// held, never that it runs already.
TEST_F(ProgramRun, AnotherUsersCopyNeitherStopsThisOneNorAnswersForIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can run a copy as another user";
    constexpr long OTHER = 64123;
    const fs::path temp = tmp_.path() / "tmp"; // as /tmp: anyone may make names in it
    fs::create_directories(temp);
    fs::permissions(temp, fs::perms::all | fs::perms::sticky_bit);
    const fs::path squatted = temp / ("plumtide-downloader-" + std::to_string(::geteuid()));
    fs::create_directory(squatted);
    ASSERT_EQ(::chown(squatted.c_str(), OTHER, OTHER), 0);
    fs::permissions(squatted, fs::perms::owner_all);
    // The other user may enter the folders and write in this HOME.
    fs::create_directories(downloads());
    for (const fs::path& dir : {tmp_.path(), folder_.dir.path(), home_, home_ / "Documents", downloads()})
        fs::permissions(dir, fs::perms::all);
    const std::map<std::string, std::string> place = {
        {"TMPDIR", temp.string()}, {"XDG_RUNTIME_DIR", ""}, {"XDG_CACHE_HOME", (home_ / ".cache").string()}};
    auto with = [&](const char* platform) {
        auto variables = place;
        variables["QT_QPA_PLATFORM"] = platform;
        return variables;
    };
    Program other(folder_, home_, {}, with("offscreen"), 0, OTHER);
    ASSERT_TRUE(listens(other));

    // The browser's helper, for this user, sends nothing there and says whose program it is.
    const Ran helper =
        run_program("/bin/sh", {"-c", "printf '\\022\\000\\000\\000{\"action\":\"start\"}' | \"$0\" \"$1\"",
                                HOST_EXE, CHROMIUM_ORIGIN});
    EXPECT_EQ(helper.exit_code, 1);
    EXPECT_NE(helper.out.find(ANOTHER_USERS), std::string::npos) << helper.out << helper.err;

    Program mine(folder_, home_, {}, with("xcb"));
    ASSERT_TRUE(
        wait_for([&] { return mine.err().find("127.0.0.1:7860") != std::string::npos; }, STARTS_WITHIN))
        << mine.out() << mine.err();
    EXPECT_NE(mine.err().find("by another user of this computer (" + std::to_string(OTHER) + ")"),
              std::string::npos)
        << mine.err();
    EXPECT_EQ(mine.out().find("running already"), std::string::npos) << mine.out();
    EXPECT_TRUE(mine.running());
    EXPECT_TRUE(fs::is_empty(squatted));
    bool locked_at_home = false;
    for (const auto& entry : fs::recursive_directory_iterator(home_ / ".cache"))
        locked_at_home |= entry.path().extension() == ".lock";
    EXPECT_TRUE(locked_at_home);
    EXPECT_TRUE(wait_for([] { return windows_titled("Error") == 1; }, STARTS_WITHIN));
    close_windows("Error");
    close_windows("Plumtide+");
    EXPECT_EQ(mine.wait_exit(10s), 0);
    EXPECT_TRUE(other.running());
}

TEST_F(ProgramRun, APortHeldByAnotherProgramIsNamedInTheWindow)
{
    // Another program, not a copy of this one, listens on 7860.
    const int other = ::socket(AF_INET, SOCK_STREAM, 0);
    const int reuse = 1; // the connections of the tests before may linger on the port
    ::setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(PORT);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(other, 4), 0);
    Program program(folder_, home_);
    ASSERT_TRUE(
        wait_for([&] { return program.err().find("127.0.0.1:7860") != std::string::npos; }, STARTS_WITHIN));
    EXPECT_NE(program.err().find("Address already in use"), std::string::npos) << program.err();
    EXPECT_TRUE(wait_for([] { return windows_titled("Error") == 1 && windows_titled("Plumtide+") == 1; },
                         STARTS_WITHIN));
    close_windows("Error");
    close_windows("Plumtide+");
    EXPECT_EQ(program.wait_exit(10s), 0);
    ::close(other);
}

TEST_F(ProgramRun, ItsOwnYtDlpIsUpdatedInTheBackgroundOnceADay)
{
    folder_.add_ffmpeg();
    fs::remove(folder_.update_stamp());
    const fs::path asked = tmp_.path() / "asked";
    write_script(folder_.dir.path() / "yt-dlp", "case \"$1\" in\n"
                                                "-U) echo \"$1\" >> '" +
                                                    asked.string() +
                                                    "'; sleep 1; "
                                                    "echo 'Updated yt-dlp to 2026.10.26' ;;\n"
                                                    "--version) echo 2026.10.26 ;;\n"
                                                    "*) " +
                                                    save_a_video(tmp_.path() / "made") + " ;;\nesac\n");
    {
        Program program(folder_, home_);
        ASSERT_TRUE(listens(program));
        // A download asked for meanwhile is saved, whether it came before the update or after it.
        auto r = post(R"({"url": "https://video.example/1"})");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        const auto saved_videos = [&] {
            std::error_code ec;
            long n = 0;
            for (const auto& e : fs::directory_iterator(downloads(), ec))
                n += e.is_regular_file() && e.path().extension() == ".mp4";
            return n;
        };
        EXPECT_TRUE(wait_for([&] { return saved_videos() == 1; }, 30s));
        EXPECT_TRUE(wait_for([&] { return read_file(asked) == "-U\n"; }, 30s)) << read_file(asked);
        EXPECT_TRUE(fs::exists(folder_.update_stamp()));
        close_windows("Plumtide+");
        EXPECT_EQ(program.wait_exit(10s), 0);
    }
    // Started again the same day: not again. Whether it is due is settled before the program listens.
    Program again(folder_, home_);
    ASSERT_TRUE(listens(again));
    EXPECT_EQ(read_file(asked), "-U\n");
    close_windows("Plumtide+");
    EXPECT_EQ(again.wait_exit(10s), 0);
}

// A first start with an engine old enough to have fallen behind sites: the first download waits for its
// update ("Updating yt-dlp...") and runs with the new one; when the update cannot be had, it runs with the
// old one, and its state says which and why.
TEST_F(ProgramRun, AnOldEngineIsUpdatedBeforeTheFirstDownload)
{
    folder_.add_ffmpeg();
    const fs::path ran = tmp_.path() / "ran", updating = tmp_.path() / "updating", go = tmp_.path() / "go";
    const fs::path newer = tmp_.path() / "newer";
    write_script(newer, "case \"$1\" in\n"
                        "--version) echo 2026.12.01 ;;\n"
                        "*) echo new >> '" +
                            ran.string() + "'\n" + save_a_video(tmp_.path() / "made") + " ;;\nesac\n");
    for (const bool online : {true, false}) {
        SCOPED_TRACE(online ? "the update comes" : "offline");
        fs::remove(folder_.update_stamp());
        fs::remove(ran);
        fs::remove(updating);
        fs::remove(go);
        const std::string update =
            online ? "touch '" + updating.string() + "'; while [ ! -f '" + go.string() +
                         "' ]; do sleep 0.05; done; cp '" + newer.string() +
                         "' \"$0\"; echo 'Updated yt-dlp to 2026.12.01'"
                   : "echo 'ERROR: Unable to obtain version info ([Errno -3] Temporary failure in name "
                     "resolution)' >&2; exit 100";
        write_script(folder_.dir.path() / "yt-dlp", "case \"$1\" in\n"
                                                    "--version) echo 2024.07.25 ;;\n"
                                                    "-U) " +
                                                        update +
                                                        " ;;\n"
                                                        "*) echo old >> '" +
                                                        ran.string() + "'\n" +
                                                        save_a_video(tmp_.path() / "made") + " ;;\nesac\n");
        Program program(folder_, home_);
        ASSERT_TRUE(listens(program));
        auto r = post(R"({"url": "https://video.example/1"})");
        ASSERT_TRUE(r && r->status == 200);
        const std::string id = nlohmann::json::parse(r->body).at("id");
        if (online) {
            HttpClient client(PORT);
            ASSERT_TRUE(wait_for(
                [&] {
                    auto state = client.request("GET", "/state?id=" + id);
                    return state && state->body.find("Updating yt-dlp...") != std::string::npos;
                },
                STARTS_WITHIN));
            ASSERT_TRUE(wait_for([&] { return fs::exists(updating); }, STARTS_WITHIN));
            EXPECT_FALSE(fs::exists(ran)); // it waits, and no engine ran for it
            std::ofstream(go).close();
        }
        const nlohmann::json state = state_once_ended(id);
        EXPECT_EQ(state.value("state", ""), "complete") << state.dump();
        EXPECT_EQ(read_file(ran), online ? "new\n" : "old\n");
        const std::string note = state.value("engine_note", "");
        if (online)
            EXPECT_EQ(note, "");
        else
            EXPECT_NE(note.find("yt-dlp 2024.07.25 is in use: it is "), std::string::npos) << note;
        close_windows("Plumtide+");
        EXPECT_EQ(program.wait_exit(10s), 0);
        fs::remove(folder_.dir.path() / "yt-dlp");
    }
}

// Left open past a day, the program tries its update again at the next download's start, which does not
// wait for it; a try that failed is not tried again at every download after it.
TEST_F(ProgramRun, LeftOpenItTriesTheUpdateAgainADayLater)
{
    folder_.add_ffmpeg();
    const fs::path asked = tmp_.path() / "asked";
    write_script(folder_.dir.path() / "yt-dlp",
                 "case \"$1\" in\n"
                 "-U) echo \"$1\" >> '" +
                     asked.string() +
                     "'; echo 'ERROR: Unable to obtain version info (<urlopen error [Errno -3] Temporary "
                     "failure in name resolution>)' >&2; exit 100 ;;\n"
                     "--version) echo 2026.10.26 ;;\n"
                     "*) " +
                     save_a_video(tmp_.path() / "made") + " ;;\nesac\n");
    Program program(folder_, home_);
    ASSERT_TRUE(listens(program));
    const auto download = [&](int n) {
        auto r = post(R"({"url": "https://video.example/)" + std::to_string(n) + "\"}");
        ASSERT_TRUE(r && r->status == 200);
        const nlohmann::json state = state_once_ended(nlohmann::json::parse(r->body).at("id"));
        ASSERT_EQ(state.value("state", ""), "complete") << state.dump();
    };
    download(1); // the stamp is today's: no update
    EXPECT_FALSE(fs::exists(asked));

    // A day and more later, as far as the stamp tells.
    fs::last_write_time(folder_.update_stamp(), fs::file_time_type::clock::now() - 25h);
    download(2);
    ASSERT_TRUE(wait_for([&] { return read_file(asked) == "-U\n"; }, 30s)) << read_file(asked);
    ASSERT_TRUE(
        wait_for([&] { return program.err().find("could not update yt-dlp") != std::string::npos; }, 30s))
        << program.err();
    download(3); // decided before this download ran: the failed try waits for tomorrow
    EXPECT_EQ(read_file(asked), "-U\n");
    close_windows("Plumtide+");
    EXPECT_EQ(program.wait_exit(10s), 0);
}

// The user's session for one download: refused for a yt-dlp old enough to send it on to other sites; for a
// newer one, written where yt-dlp alone reads it, and gone when its engine ends, or at the next start after
// a kill. Never in the program's output or a state.
TEST_F(ProgramRun, TheSessionGoesToANewEngineForItsDownloadAlone)
{
    folder_.add_ffmpeg();
    const fs::path seen = tmp_.path() / "seen", mode = tmp_.path() / "mode", where = tmp_.path() / "where";
    const auto engine = [&](const std::string& version, const std::string& then) {
        write_script(folder_.dir.path() / "yt-dlp",
                     "case \"$1\" in\n"
                     "--version) echo " +
                         version +
                         " ;;\n"
                         "*) prev=; for a in \"$@\"; do if [ \"$prev\" = --cookies ]; then cp \"$a\" '" +
                         seen.string() + "'; stat -c %a \"$a\" > '" + mode.string() + "'; echo \"$a\" > '" +
                         where.string() + "'; fi; prev=$a; done\n" + then + " ;;\nesac\n");
    };
    const std::string body =
        R"({"url": "https://www.video.example/members/1", "cookies": [{"name": "session", "value": "s3cret-5e55ion",)"
        R"( "domain": ".video.example", "path": "/", "secure": true, "httpOnly": true, "hostOnly": false}]})";

    // The files under HOME (the saved videos and the work folders among them) that hold the session.
    const auto holding_the_session = [&] {
        std::string found;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(home_, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            if (it->is_regular_file(ec) && read_file(it->path()).find("s3cret") != std::string::npos)
                found += it->path().string() + " ";
        return found;
    };
    // The program closed: nothing it said or answered, and nothing under HOME, holds the session.
    const auto ends_holding_no_session = [&](Program& program, const nlohmann::json& state) {
        close_windows("Plumtide+");
        EXPECT_EQ(program.wait_exit(10s), 0);
        for (const std::string& said : {state.dump(), program.out(), program.err()})
            EXPECT_EQ(said.find("s3cret"), std::string::npos) << said;
        EXPECT_EQ(holding_the_session(), "");
    };

    engine("2023.03.04", save_a_video(tmp_.path() / "made"));
    {
        Program program(folder_, home_);
        ASSERT_TRUE(listens(program));
        auto r = post(body);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400);
        EXPECT_NE(r->body.find("older than 2023.07.06 and could send your sign-in on to other sites"),
                  std::string::npos)
            << r->body;
        close_windows("Plumtide+");
        EXPECT_EQ(program.wait_exit(10s), 0);
        EXPECT_FALSE(fs::exists(seen)); // nothing ran
    }

    engine("2026.10.26", save_a_video(tmp_.path() / "made"));
    {
        Program program(folder_, home_);
        ASSERT_TRUE(listens(program));
        auto r = post(body);
        ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "");
        EXPECT_EQ(nlohmann::json::parse(r->body).at("cookies_used"), 1);
        const nlohmann::json state = state_once_ended(nlohmann::json::parse(r->body).at("id"));
        EXPECT_EQ(state.value("state", ""), "complete") << state.dump();
        EXPECT_NE(
            read_file(seen).find("#HttpOnly_.video.example\tTRUE\t/\tTRUE\t0\tsession\ts3cret-5e55ion\n"),
            std::string::npos)
            << read_file(seen);
        EXPECT_EQ(read_file(mode), "600\n");
        const fs::path file = read_file(where).substr(0, read_file(where).find('\n'));
        EXPECT_FALSE(fs::exists(file)); // gone with its engine
        ends_holding_no_session(program, state);
    }

    // A download that fails: the same.
    fs::remove(where);
    engine("2026.10.26", "echo 'ERROR: [generic] 1: HTTP Error 403: Forbidden' >&2; exit 1");
    {
        Program program(folder_, home_);
        ASSERT_TRUE(listens(program));
        auto r = post(body);
        ASSERT_TRUE(r && r->status == 200);
        const nlohmann::json state = state_once_ended(nlohmann::json::parse(r->body).at("id"));
        EXPECT_EQ(state.value("state", ""), "failed") << state.dump();
        EXPECT_FALSE(fs::exists(read_file(where).substr(0, read_file(where).find('\n'))));
        close_windows("Error");
        ends_holding_no_session(program, state);
    }

    // Killed while its engine runs: the next start removes the session before it takes a request.
    fs::remove(where);
    engine("2026.10.26", "sleep 1000");
    {
        Program program(folder_, home_);
        ASSERT_TRUE(listens(program));
        auto r = post(body);
        ASSERT_TRUE(r && r->status == 200);
        ASSERT_TRUE(
            wait_for([&] { return fs::exists(where) && read_file(where).ends_with("\n"); }, STARTS_WITHIN));
    }
    const fs::path left = read_file(where).substr(0, read_file(where).find('\n'));
    EXPECT_TRUE(fs::exists(left)); // a kill leaves it, for now
    engine("2026.10.26", save_a_video(tmp_.path() / "made"));
    Program again(folder_, home_);
    ASSERT_TRUE(listens(again));
    EXPECT_FALSE(fs::exists(left));
    close_windows("Plumtide+");
    EXPECT_EQ(again.wait_exit(10s), 0);
    EXPECT_EQ(holding_the_session(), ""); // read once the program has ended: nothing changes under HOME
}

// Installed with a yt-dlp of its own that no longer starts, nor does the one the package carries: the
// system's older one runs, and the program says which and why, in its log and in each download's state.
TEST_F(ProgramRun, AnOlderEngineInUseIsSaid)
{
    folder_.add_ffmpeg();
    fs::remove(folder_.update_stamp());
    fs::create_directories(folder_.dir.path() / "seed");
    write_script(folder_.dir.path() / "seed" / "yt-dlp", "exit 1\n"); // the package's, damaged
    const fs::path copy = home_ / ".local" / "share" / "plumtide-downloader" / "yt-dlp";
    fs::create_directories(copy.parent_path());
    write_script(copy, "exit 1\n");
    const fs::path system_bin = tmp_.path() / "bin";
    fs::create_directories(system_bin);
    write_script(system_bin / "yt-dlp", "case \"$1\" in\n"
                                        "--version) echo 2023.03.04 ;;\n"
                                        "*) " +
                                            save_a_video(tmp_.path() / "made") + " ;;\nesac\n");
    Program program(folder_, home_, {},
                    {{"QT_QPA_PLATFORM", "xcb"}, {"PATH", system_bin.string() + ":" + std::getenv("PATH")}});
    ASSERT_TRUE(listens(program));
    const std::string said = "yt-dlp 2023.03.04 of the system (" + (system_bin / "yt-dlp").string() +
                             ") is in use: Plumtide+'s own yt-dlp (" + copy.string() +
                             ") does not start, and the one it carries could not replace it";
    ASSERT_TRUE(wait_for([&] { return program.err().find(said) != std::string::npos; }, STARTS_WITHIN))
        << program.err();
    auto r = post(R"({"url": "https://video.example/1"})");
    ASSERT_TRUE(r && r->status == 200);
    const nlohmann::json state = state_once_ended(nlohmann::json::parse(r->body).at("id"));
    EXPECT_EQ(state.value("state", ""), "complete") << state.dump();
    EXPECT_EQ(state.value("engine_note", ""), said);
    close_windows("Plumtide+");
    EXPECT_EQ(program.wait_exit(10s), 0);
}

TEST_F(ProgramRun, StartedFromElsewhereLooksBesideTheExecutable)
{
    std::ofstream(folder_.dir.path() / "halvorne_logo.ico", std::ios::trunc) << "not an icon";
    const fs::path elsewhere = tmp_.path() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::copy_file(PROGRAM_ICON, elsewhere / "halvorne_logo.ico");
    Program program(folder_, home_, elsewhere);
    ASSERT_TRUE(listens(program));
    close_windows("Plumtide+");
    EXPECT_EQ(program.wait_exit(10s), 0);
    const std::string out = program.out();
    EXPECT_EQ(out.rfind("Icon load failed: ", 0), 0u) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
}

// Closing the window, or a request to terminate (a logout, Ctrl+C), while three downloads run.
class ClosingWhileDownloadsRun : public ProgramRun, public ::testing::WithParamInterface<int> {};

TEST_P(ClosingWhileDownloadsRun, EndsAtOnceAndLeavesNoEngine)
{
    folder_.add_ffmpeg();
    const fs::path pids = tmp_.path() / "pids";
    fs::create_directories(pids);
    // A stand-in engine that starts a child of its own, writes a partial file and never ends. Its pid file
    // comes last, whole (renamed into place): once it is there, so is everything the test looks at.
    write_script(folder_.dir.path() / "yt-dlp",
                 "sleep 1000 &\n"
                 "echo partial > '" +
                     (downloads() / "video.part").string() +
                     "'\n"
                     "echo 'plumtide-progress {\"status\": \"downloading\", \"_percent_str\": \"37.5%\"}'\n"
                     // Each engine's own name for the file it writes aside: $$ outside the quotes.
                     "echo $$ $! > '" +
                     pids.string() + "'.$$\nmv '" + pids.string() + "'.$$ '" + pids.string() +
                     "'/$$\n"
                     "sleep 1000\n");
    Program program(folder_, home_);
    ASSERT_TRUE(listens(program));
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) {
        auto r = post(R"({"url": "https://video.example/)" + std::to_string(i) + "\"}");
        ASSERT_TRUE(r && r->status == 200);
        ids.push_back(nlohmann::json::parse(r->body).at("id"));
    }
    // What each download says it is doing, and which engines wrote their files: for a failure's message.
    const auto where_they_are = [&] {
        std::string said = "engines' files:";
        for (const auto& entry : fs::directory_iterator(pids))
            said += " " + entry.path().filename().string();
        HttpClient client(PORT);
        for (const std::string& id : ids)
            if (auto r = client.request("GET", "/state?id=" + id))
                said += "\n" + r->body;
        return said + "\n" + program.err();
    };
    // As many as may run at once; on two cores the third waits its turn, with no process of its own.
    const long engines = std::min<long>(3, static_cast<long>(max_engines()));
    // Each start of an engine forks the program: under ASan, beside a loaded machine's other tests, slow.
    ASSERT_TRUE(
        wait_for([&] { return std::distance(fs::directory_iterator(pids), {}) == engines; }, STARTS_WITHIN))
        << where_they_are();
    std::vector<long> children;
    for (const auto& entry : fs::directory_iterator(pids)) {
        std::istringstream in(read_file(entry.path()));
        long a = 0, b = 0;
        in >> a >> b;
        children.insert(children.end(), {a, b});
    }

    // What ends each tree should the program be killed is a process of the program's own beside each engine,
    // there once the engine has started: yt-dlp takes a good part of a second before it starts FFmpeg.
    if (GetParam() == SIGKILL) {
        ASSERT_TRUE(wait_for(
            [&] { return child_processes(program.pid()).size() >= 2 * static_cast<size_t>(engines); }, 10s))
            << child_processes(program.pid()).size() << " children";
    }
    const auto closed = std::chrono::steady_clock::now();
    if (GetParam() == 0)
        close_windows("Plumtide+");
    else
        ::kill(static_cast<pid_t>(program.pid()), GetParam());
    EXPECT_EQ(program.wait_exit(10s), GetParam() == SIGKILL ? -SIGKILL : 0);
    EXPECT_LT(std::chrono::steady_clock::now() - closed, 3s);
    // What the engine started, as yt-dlp starts FFmpeg, goes too.
    for (long pid : children)
        EXPECT_TRUE(wait_for([&] { return !process_alive(pid); }, 5s)) << pid;
    EXPECT_EQ(read_file(downloads() / "video.part"), "partial\n");
    EXPECT_EQ(windows_titled("Error"), 0u);
}

// SIGKILL, as the out-of-memory killer ends a program, gives it no last moment at all.
INSTANTIATE_TEST_SUITE_P(Ways, ClosingWhileDownloadsRun,
                         ::testing::Values(0, SIGTERM, SIGINT, SIGHUP, SIGKILL), [](const auto& info) {
                             return std::string(info.param == 0         ? "window_closed"
                                                : info.param == SIGTERM ? "sigterm"
                                                : info.param == SIGINT  ? "sigint"
                                                : info.param == SIGHUP  ? "sighup"
                                                                        : "sigkill");
                         });

TEST_F(ProgramRun, ClosingWithErrorBoxesOpenEndsAtOnce)
{
    folder_.add_ffmpeg();
    write_script(folder_.dir.path() / "yt-dlp", "echo 'ERROR: this video is gone' >&2\nexit 1\n");
    Program program(folder_, home_);
    ASSERT_TRUE(listens(program));
    ask_for_downloads(3);
    ASSERT_TRUE(wait_for([] { return windows_titled("Error") == 3; }, 20s));

    const auto closed = std::chrono::steady_clock::now();
    run_program(X_WINDOW_TOOL, {"close", "Plumtide+"}, X_TOOL_LIMIT);
    EXPECT_EQ(program.wait_exit(5s), 0) << program.err();
    EXPECT_LT(std::chrono::steady_clock::now() - closed, 1s);
    EXPECT_TRUE(wait_for([] { return windows_titled("Error") == 0; }, 5s));
}

TEST_F(ProgramRun, AtMostTheCapOfEnginesRunAndEveryDownloadEnds)
{
    folder_.add_ffmpeg();
    const fs::path running = tmp_.path() / "running", counts = tmp_.path() / "counts",
                   done = tmp_.path() / "done";
    fs::create_directories(running);
    // A slow download that notes how many engines run beside it.
    write_script(folder_.dir.path() / "yt-dlp",
                 "touch '" + running.string() + "'/$$\nsleep 0.3\nls '" + running.string() +
                     "' | wc -l >> '" + counts.string() + "'\nrm '" + running.string() + "'/$$\necho x >> '" +
                     done.string() + "'\n" + save_a_video(tmp_.path() / "made"));
    Program program(folder_, home_);
    ASSERT_TRUE(listens(program));
    std::vector<std::string> bodies;
    for (int i = 0; i < 20; ++i)
        bodies.push_back(R"({"url": "https://video.example/)" + std::to_string(i) + "\"}");
    for (const Answer& a : post_all_at_once(PORT, bodies))
        EXPECT_EQ(a.status, 200) << a.body;
    ASSERT_TRUE(wait_for([&] { return fs::exists(done) && read_file(done).size() == 2 * 20; }, 120s));
    std::istringstream lines(read_file(counts));
    int most = 0;
    for (int n; lines >> n;)
        most = std::max(most, n);
    EXPECT_GE(most, 2);
    EXPECT_LE(most, static_cast<int>(max_engines()));
    EXPECT_EQ(windows_titled("Error"), 0u);
    close_windows("Plumtide+");
    EXPECT_EQ(program.wait_exit(10s), 0);
}

// Closing the window in the middle of a conversion (WebM into MP4) or of a merge (H.264 and AAC into MP4).
class Interrupted : public ProgramRun,
                    public ::testing::WithParamInterface<std::pair<const char*, const char*>> {};

TEST_P(Interrupted, ClosingLeavesNoBrokenFileAndTheSameRequestFinishesIt)
{
    // Named, not bound: a lambda below takes them, which clang 14 refuses for a structured binding.
    const char* manifest = GetParam().first;
    const char* saved = GetParam().second;
    const std::string ffmpeg = QStandardPaths::findExecutable("ffmpeg").toStdString();
    fs::create_symlink(QStandardPaths::findExecutable("ffprobe").toStdString(),
                       folder_.dir.path() / "ffprobe");
    const fs::path writing = tmp_.path() / "writing";
    // An FFmpeg that writes the start of an MP4 and then takes its time, until the program is closed.
    write_script(folder_.dir.path() / "ffmpeg", "for out; do :; done\nout=${out#file:}\n"
                                                "case \"$out\" in *.mp4) ;; *) exec '" +
                                                    ffmpeg +
                                                    "' \"$@\";; esac\n"
                                                    "echo 'the start of a video' > \"$out\"\ntouch '" +
                                                    writing.string() + "'\nsleep 1000\n");
    const std::string request = nlohmann::json{{"url", fixtures().url(manifest)}}.dump();
    {
        Program program(folder_, home_);
        ASSERT_TRUE(listens(program));
        ASSERT_TRUE(post(request));
        ASSERT_TRUE(wait_for([&] { return fs::exists(writing); }, 60s)) << program.err();
        close_windows("Plumtide+");
        EXPECT_EQ(program.wait_exit(10s), 0);
    }
    // Nothing that looks finished but is not: the parts wait in their own folder.
    for (const auto& e : fs::directory_iterator(downloads()))
        EXPECT_NE(e.path().extension(), ".mp4") << e.path();
    EXPECT_TRUE(fs::is_directory(downloads() / UNFINISHED_FOLDER));

    // With a working FFmpeg, the same request makes the whole file.
    fs::remove(folder_.dir.path() / "ffmpeg");
    fs::create_symlink(ffmpeg, folder_.dir.path() / "ffmpeg");
    Program program(folder_, home_);
    ASSERT_TRUE(listens(program));
    ASSERT_TRUE(post(request));
    ASSERT_TRUE(wait_for(
        [&] { return fs::exists(downloads() / saved) && !fs::exists(downloads() / UNFINISHED_FOLDER); }, 60s))
        << program.err();
    Probe p = probe(downloads() / saved);
    EXPECT_EQ(p.codecs, (std::vector<std::string>{"h264", "aac"}));
    EXPECT_EQ(windows_titled("Error"), 0u);
    close_windows("Plumtide+");
    EXPECT_EQ(program.wait_exit(10s), 0);
}

INSTANTIATE_TEST_SUITE_P(Downloads, Interrupted,
                         ::testing::Values(std::pair{"webm/muxed.mpd", "muxed.mp4"},
                                           std::pair{"dash/clip.mpd", "clip.mp4"}),
                         [](const auto& info) {
                             return std::string(info.param.second == std::string("muxed.mp4") ? "conversion"
                                                                                              : "merge");
                         });

TEST_F(ProgramRun, AFloodOfFailuresHoldsNoThreadsAndFewBoxes)
{
    folder_.add_ffmpeg();
    const fs::path normal = tmp_.path() / "normal";
    // Every download fails at once, but the one at the address "normal", which saves a video.
    write_script(folder_.dir.path() / "yt-dlp",
                 "for a; do url=$a; done\n"
                 "case $url in *normal*) ;; *) echo 'ERROR: gone' >&2; exit 1;; esac\n" +
                     save_a_video(tmp_.path() / "made"));
    Program program(folder_, home_);
    ASSERT_TRUE(listens(program));
    const auto saved_videos = [&] {
        size_t n = 0;
        for (const auto& entry : fs::directory_iterator(downloads()))
            n += entry.path().extension() == ".mp4";
        return n;
    };
    // Idle once a normal download has been through it (every thread it starts only when first needed is
    // there then) and its engine has ended.
    auto r = post(R"({"url": "https://video.example/normal"})");
    ASSERT_TRUE(r && r->status == 200);
    ASSERT_TRUE(wait_for([&] { return saved_videos() == 1 && child_processes(program.pid()).empty(); }, 30s));
    const long idle = resident_kib(program.pid()), idle_threads = status_field(program.pid(), "Threads");
    // In bursts, as a misbehaving client would send them; what finds the queue full is told so.
    size_t accepted = 0;
    for (int burst = 0; burst < 8; ++burst) {
        std::vector<std::string> bodies;
        for (int i = 0; i < 250; ++i)
            bodies.push_back(R"({"url": "https://video.example/)" + std::to_string(burst * 250 + i) + "\"}");
        for (const Answer& a : post_all_at_once(PORT, bodies)) {
            ASSERT_TRUE(a.status == 200 || a.status == 503) << a.status << " " << a.body;
            accepted += a.status == 200;
        }
    }
    EXPECT_GE(accepted, 1000u);
    // Every failure reaches the window, and no thread waits on a box.
    ASSERT_TRUE(wait_for([&] { return status_field(program.pid(), "Threads") <= idle_threads + 2; }, 120s))
        << status_field(program.pid(), "Threads") << " threads, " << idle_threads << " when idle";
    EXPECT_TRUE(wait_for([] { return windows_titled("Error") == 4; }, 20s)) << windows_titled("Error");
    // No more boxes are to come, so nothing can be waited for: a second is given for none to.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(windows_titled("Error"), 4u);
    const long resident = resident_kib(program.pid());
    std::printf("resident memory: idle %ld KiB, after %zu failures %ld KiB\n", idle, accepted, resident);
#ifndef __SANITIZE_ADDRESS__
    EXPECT_LT(resident, idle + 24 * 1024);
#endif
    // A normal request is answered and downloads.
    r = post(R"({"url": "https://video.example/normal-again"})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(wait_for([&] { return saved_videos() == 2; }, 30s));
    close_windows("Plumtide+");
    EXPECT_EQ(program.wait_exit(10s), 0);
}

TEST_F(ProgramRun, PastTheWaitingBoundTheAnswerIs503AndEveryAcceptedDownloadRuns)
{
    folder_.add_ffmpeg();
    const fs::path go = tmp_.path() / "go", done = tmp_.path() / "done";
    // Downloads that wait for the test, then fail at once: the cheapest end of a job, so that a thousand of
    // them take little time.
    write_script(folder_.dir.path() / "yt-dlp", "while [ ! -e '" + go.string() +
                                                    "' ]; do sleep 0.05; done\n"
                                                    "echo x >> '" +
                                                    done.string() +
                                                    "'\n"
                                                    "echo 'ERROR: this video is gone' >&2\nexit 1\n");
    Program program(folder_, home_);
    ASSERT_TRUE(listens(program));
    const size_t room = max_engines() + MAX_WAITING;
    std::vector<std::string> bodies;
    for (size_t i = 0; i < room + 100; ++i)
        bodies.push_back(R"({"url": "https://video.example/)" + std::to_string(i) + "\"}");
    size_t accepted = 0, busy = 0;
    for (const Answer& a : post_all_at_once(PORT, bodies)) {
        if (a.status == 200)
            ++accepted;
        else if (a.status == 503 && nlohmann::json::parse(a.body).at("message") == BUSY_MESSAGE)
            ++busy;
    }
    EXPECT_EQ(accepted, room);
    EXPECT_EQ(busy, 100u);
    std::ofstream(go) << "go";
    // 70 s on a quiet machine; over 180 s beside CI's other suites under ASan.
    ASSERT_TRUE(wait_for(
        [&] {
            const std::string lines = fs::exists(done) ? read_file(done) : "";
            return static_cast<size_t>(std::count(lines.begin(), lines.end(), '\n')) == accepted;
        },
        240s));
    EXPECT_TRUE(wait_for([] { return windows_titled("Error") == 4; }, 20s)); // three apart, one gathering
    close_windows("Plumtide+");
    EXPECT_EQ(program.wait_exit(10s), 0);
}

TEST_F(ProgramRun, TwoThousandRequestsAtOnce)
{
    folder_.add_ffmpeg();
    const fs::path done = tmp_.path() / "done";
    // An engine that fails at once: the cheapest road through a job, so that the requests are what is
    // measured.
    write_script(folder_.dir.path() / "yt-dlp",
                 "echo x >> '" + done.string() + "'\necho 'ERROR: this video is gone' >&2\nexit 1\n");
    Program program(folder_, home_);
    ASSERT_TRUE(listens(program));
    ASSERT_TRUE(
        wait_for([] { return windows_titled("Plumtide+") == 1; }, STARTS_WITHIN)); // idle, its window up
    const long idle = resident_kib(program.pid()), idle_threads = status_field(program.pid(), "Threads");

    std::vector<std::string> bodies;
    for (int i = 0; i < 2000; ++i)
        bodies.push_back(i % 4 == 0   ? "{}"
                         : i % 4 == 1 ? R"({"url": "https://video.example/)" + std::to_string(i) +
                                            R"(", "quality": "480p"})"
                         : i % 4 == 2 ? R"({"url": "https://video.example/", "quality": 480})"
                                      : "not json");
    size_t accepted = 0;
    std::vector<long> resident;
    for (int round = 0; round < 2; ++round) {
        const std::vector<Answer> answers = post_all_at_once(PORT, bodies);
        for (size_t i = 0; i < answers.size(); ++i) {
            const int expected = i % 4 == 1 ? 200 : 400;
            ASSERT_EQ(answers[i].status, expected) << i << ": " << answers[i].body;
            auto body = nlohmann::json::parse(answers[i].body);
            if (expected == 200) {
                EXPECT_EQ(body.at("message"),
                          "Downloading https://video.example/" + std::to_string(i) + " in 480p");
                ++accepted;
            } else if (i % 4 == 0) {
                EXPECT_EQ(body.at("message"), "No URL received");
            }
        }
        // Every accepted request ran its job once.
        ASSERT_TRUE(wait_for(
            [&] {
                const std::string lines = fs::exists(done) ? read_file(done) : "";
                return static_cast<size_t>(std::count(lines.begin(), lines.end(), '\n')) == accepted;
            },
            120s));
        // Every job has ended once its thread has.
        EXPECT_TRUE(wait_for([&] { return status_field(program.pid(), "Threads") <= idle_threads + 2; }, 60s))
            << status_field(program.pid(), "Threads") << " threads, " << idle_threads << " when idle";
        ASSERT_TRUE(program.running());
        resident.push_back(resident_kib(program.pid()));
    }
    std::printf("resident memory: idle %ld KiB, after 2000 requests %ld KiB, after 4000 %ld KiB\n", idle,
                resident[0], resident[1]);
#ifndef __SANITIZE_ADDRESS__ // the sanitizer holds freed memory back on purpose
    EXPECT_LT(resident[0], idle + 16 * 1024);
    EXPECT_LT(resident[1], resident[0] + 4 * 1024); // no growth from one burst to the next
#endif
    EXPECT_EQ(windows_titled("Error"), 4u); // three apart, and one that gathers the rest
    close_windows("Plumtide+");
    EXPECT_EQ(program.wait_exit(10s), 0);
}

TEST_F(ProgramRun, WholeRoadFromRequestToSavedFile)
{
    folder_.add_ffmpeg(); // FFmpeg beside the program, yt-dlp from the PATH

    Program program(folder_, home_);
    ASSERT_TRUE(listens(program));
    const std::string url = fixtures().url("dash/clip.mpd");
    auto r = post(nlohmann::json{{"url", url}}.dump());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    const nlohmann::json accepted = nlohmann::json::parse(r->body);
    EXPECT_EQ(accepted.at("message"), "Downloading " + url + " in 720p");
    const std::string id = accepted.at("id");

    // The client that asked learns the outcome: the file's name once it is saved.
    EXPECT_EQ(state_once_ended(id), (nlohmann::json{{"status", "ok"},
                                                    {"id", id},
                                                    {"state", "complete"},
                                                    {"percent", 100.0},
                                                    {"message", "Download complete!"},
                                                    {"file", "clip.mp4"}}));
    // Saved when the merged file stands alone in the folder.
    ASSERT_TRUE(fs::exists(downloads() / "clip.mp4"));
    EXPECT_EQ(std::distance(fs::directory_iterator(downloads()), {}), 1);
    Probe p = probe(downloads() / "clip.mp4");
    EXPECT_EQ(p.codecs, (std::vector<std::string>{"h264", "aac"}));
    EXPECT_EQ(p.height, 720);
    EXPECT_EQ(windows_titled("Error"), 0u);

    // A failing address: the client hears 200, the user sees the dialog.
    auto failing = post(nlohmann::json{{"url", fixtures().url("missing.mpd")}, {"quality", "480p"}}.dump());
    ASSERT_TRUE(failing);
    EXPECT_EQ(failing->status, 200);
    const nlohmann::json failed = state_once_ended(nlohmann::json::parse(failing->body).at("id"));
    EXPECT_EQ(failed.at("state"), "failed");
    EXPECT_TRUE(failed.at("message").get<std::string>().starts_with("Download failed: ")) << failed;
    EXPECT_FALSE(failed.contains("file"));
    EXPECT_TRUE(wait_for([] { return windows_titled("Error") == 1; }, 60s));
    close_windows("Error");
    EXPECT_TRUE(wait_for([] { return windows_titled("Error") == 0; }, 10s));
    close_windows("Plumtide+");
    EXPECT_EQ(program.wait_exit(10s), 0);
}

TEST_F(ProgramRun, TenRealDownloadsAtOnce)
{
    TempDir media;
    make_fixtures(media.path());
    std::vector<std::string> bodies;
    for (int i = 0; i < 10; ++i) {
        // The title, and so the file name, comes from the manifest's name.
        fs::copy_file(media.path() / "dash" / "clip.mpd",
                      media.path() / "dash" / ("clip" + std::to_string(i) + ".mpd"));
    }
    FixtureServer served(media.path());
    for (int i = 0; i < 10; ++i)
        bodies.push_back(
            nlohmann::json{{"url", served.url("dash/clip" + std::to_string(i) + ".mpd")}}.dump());
    folder_.add_ffmpeg();
    Program program(folder_, home_);
    ASSERT_TRUE(listens(program));

    for (const Answer& a : post_all_at_once(PORT, bodies))
        EXPECT_EQ(a.status, 200) << a.body;
    ASSERT_TRUE(wait_for(
        [&] {
            size_t mp4 = 0, other = 0;
            for (const auto& e : fs::directory_iterator(downloads()))
                ++(e.path().extension() == ".mp4" && e.path().stem().string().find('.') == std::string::npos
                       ? mp4
                       : other);
            return mp4 == 10 && other == 0;
        },
        120s));
    for (int i = 0; i < 10; ++i) {
        Probe p = probe(downloads() / ("clip" + std::to_string(i) + ".mp4"));
        EXPECT_EQ(p.codecs, (std::vector<std::string>{"h264", "aac"})) << i;
        EXPECT_EQ(p.height, 720) << i;
    }
    EXPECT_EQ(windows_titled("Error"), 0u);
    close_windows("Plumtide+");
    EXPECT_EQ(program.wait_exit(10s), 0);
}

// One X server for the whole run, so that the program opens a real window. Xvfb picks a free display itself
// and names it (-displayfd): two runs side by side never take the same one. It never resets when its last
// client leaves: a copy started in that moment would wait on it for good.
class XServer : public ::testing::Environment {
public:
    void SetUp() override
    {
        int named[2];
        ASSERT_EQ(::pipe(named), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(named[0]);
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            const std::string fd = std::to_string(named[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten",
                     "tcp", "-noreset", nullptr);
            ::_exit(127);
        }
        ::close(named[1]);
        // Xvfb writes the number once it accepts clients.
        std::string display;
        char c = 0;
        while (::read(named[0], &c, 1) == 1 && c != '\n')
            display += c;
        ::close(named[0]);
        ASSERT_FALSE(display.empty()) << "Xvfb named no display";
        ::setenv("DISPLAY", (":" + display).c_str(), 1);
    }
    void TearDown() override
    {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = -1;
};

const auto* const x_server = ::testing::AddGlobalTestEnvironment(new XServer);

} // namespace
