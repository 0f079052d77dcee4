/*
 * Runs the built executable as a real child process and lets a test observe it from outside. A
 * ProgramFolder is filled first. Program then forks, prepares the child's surroundings and
 * replaces it with the copied executable, whose output goes to files that can be read while it
 * runs or afterwards. wait_exit and the destructor share status_: it is empty until the child has
 * been reaped, and decides whether its pid may still be signalled.
 */
#include "support/program.h"
#include "support/media.h"

#include <gtest/gtest.h>

#include "download/engine_update.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

// Tries a real connection and closes it at once, so a listener sees a client that sends nothing.
bool port_open()
{
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(7860);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

std::vector<long> child_processes(long pid)
{
    std::vector<long> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // The parent's id is the second field after the command's name, which may hold anything but ")".
        const std::string stat = read_file(entry.path() / "stat");
        // Searching from the end copes with a name that itself holds ")": in "42 (a) b) S 7" the
        // scan starts after the last one, skips the state S and reads parent 7.
        const size_t close = stat.rfind(')');
        long parent = -1;
        if (close != std::string::npos && std::sscanf(stat.c_str() + close + 1, " %*c %ld", &parent) == 1 &&
            parent == pid)
            children.push_back(std::stol(name));
    }
    return children;
}

ProgramFolder::ProgramFolder(const fs::path& built_exe)
{
    fs::copy_file(built_exe, exe());
    fs::copy_file(built_exe.parent_path() / "halvorne_logo.ico", dir.path() / "halvorne_logo.ico");
    // As on a machine whose yt-dlp was brought up to date today: a stand-in beside the program is not asked
    // to update itself, unless a test removes this.
    std::ofstream(dir.path() / UPDATE_STAMP) << "checked\n";
}

// The $$ stands outside the single quotes, so the shell puts its own process id there and scripts
// running side by side write different files. The escaped quotes in the echo reach the output as
// part of the line.
std::string save_a_video(const fs::path& dir)
{
    fs::create_directories(dir);
    const std::string file = "'" + dir.string() + "'/$$.mp4";
    return "cp '" + fixture_path("direct/clip.mp4").string() + "' " + file + "\necho plumtide-file \\\"" +
           dir.string() + "/$$.mp4\\\"\n";
}

void ProgramFolder::add_ffmpeg() const
{
    link_ffmpeg(dir.path());
}

Program::Program(const ProgramFolder& folder, const fs::path& home, const fs::path& cwd,
                 const std::map<std::string, std::string>& variables, long max_open_files, long user)
{
    // Numbers the output files, so that several runs with the same home keep their outputs apart.
    static int runs = 0;
    ++runs;
    out_ = home.parent_path() / ("out-" + std::to_string(runs) + ".txt");
    err_ = home.parent_path() / ("err-" + std::to_string(runs) + ".txt");

    // Later assignments replace inherited ones, so an entry in `variables` wins even over HOME.
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        env[kv.substr(0, kv.find('='))] = kv.substr(kv.find('=') + 1);
    }
    env["HOME"] = home.string();
    for (const auto& [k, v] : variables)
        env[k] = v;
    std::vector<std::string> strings;
    for (const auto& [k, v] : env)
        strings.push_back(k + "=" + v);
    // Pointers are taken only once `strings` is complete, since its growth could move the
    // characters they point to.
    std::vector<char*> envp;
    for (auto& s : strings)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    // Built before the fork, like envp: the child of a process with threads should not allocate,
    // as another thread may have held the heap's lock.
    const std::string exe = folder.exe().string();
    pid_ = ::fork();
    if (pid_ == 0) {
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0)
            ::_exit(126);
        if (max_open_files > 0) {
            const rlimit limit{static_cast<rlim_t>(max_open_files), static_cast<rlim_t>(max_open_files)};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        // Opened before the change of user, so the files are created with this process's rights.
        int o = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(o, 1);
        ::dup2(e, 2);
        // The user id goes last: once it is given up, the process may no longer change its groups.
        // Statuses 125, 126 and 127 tell a failure here from one in chdir or execve.
        if (user >= 0 && (::setgroups(0, nullptr) != 0 || ::setgid(static_cast<gid_t>(user)) != 0 ||
                          ::setuid(static_cast<uid_t>(user)) != 0))
            ::_exit(125);
        // Started as from a desktop: with nothing open but the three standard streams.
        ::close_range(3, ~0U, 0);
        char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
        ::execve(exe.c_str(), argv, envp.data());
        ::_exit(127);
    }
}

Program::~Program()
{
    // A reaped pid may already belong to another process, so only an unreaped child is killed.
    // Waiting for it leaves no zombie and lets its output end before it is read below.
    if (!status_) {
        ::kill(static_cast<pid_t>(pid_), SIGKILL);
        ::waitpid(static_cast<pid_t>(pid_), nullptr, 0);
    }
    // A failed test shows what each copy it started said, the end of it: a sanitizer's report, a refusal.
    if (::testing::Test::HasFailure()) {
        const auto tail = [](const std::string& text) {
            return text.size() > 8192 ? "..." + text.substr(text.size() - 8192) : text;
        };
        // A sanitizer's report says what went wrong at its top, which a long stack pushes out of the tail.
        const auto report = [](const std::string& text) -> std::string {
            // npos is the largest size_t, so std::min keeps the earliest marker found.
            size_t at = std::string::npos;
            for (const char* start : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                                      "WARNING: ThreadSanitizer", "runtime error:"})
                at = std::min(at, text.find(start));
            // With 20000 bytes of text, a report at 5000 is printed separately, while one at 15000
            // already lies within the tail.
            if (at == std::string::npos || text.size() - at <= 8192)
                return "";
            // Goes back to the start of the marker's line; on the first line npos + 1 wraps to 0.
            at = text.rfind('\n', at) + 1;
            return text.substr(at, 4096) + "\n[...]\n";
        };
        const std::string err_text = err();
        std::printf("The program (pid %ld) printed:\n%s%s%s\n", pid_, tail(out()).c_str(),
                    report(err_text).c_str(), tail(err_text).c_str());
    }
}

// Polls without blocking, and checks at least once even with a zero timeout. The status is kept
// because a child can be reaped only once: exit code 3 gives 3, SIGKILL gives -9, and a child
// still running gives an empty result.
std::optional<int> Program::wait_exit(std::chrono::milliseconds timeout)
{
    wait_for(
        [&] {
            int status = 0;
            if (!status_ && ::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG) == pid_)
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            return status_.has_value();
        },
        timeout);
    return status_;
}
