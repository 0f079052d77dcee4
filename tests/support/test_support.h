#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "download/progress_sink.h"

// Records what a download job asks of the window.
class RecordingSink : public ProgressSink {
public:
    struct Call {
        std::string kind; // "progress" or "error"
        double percent = 0;
        std::string text;
        bool operator==(const Call&) const = default;
    };

    void update_progress(double percent, const std::string& text) override;
    void show_error(const std::string& text) override;
    std::vector<Call> calls() const;
    std::vector<std::string> errors() const;

    bool fail_updates = false; // update_progress throws, as a broken window would

private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Waits until `condition` holds, up to `timeout`; says whether it did.
template <class F> bool wait_for(F condition, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Puts the stand-in program (tools/stand_in.cpp, built beside the tests) at `path`, with the system's
// ending for programs added, and its steps appended to it, one a line. Returns the program's path.
std::filesystem::path write_stand_in(const std::filesystem::path& path,
                                     const std::vector<std::string>& steps);

// Writes an executable /bin/sh script (POSIX only: for the tests of the program as a process).
void write_script(const std::filesystem::path& path, const std::string& body);

std::string read_file(const std::filesystem::path& path);

// Sets or, with nullptr, removes an environment variable of this process.
void set_env(const char* name, const char* value);

// An environment variable set for one scope, and put back as it was (or removed) afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value);
    ScopedEnv(const char* name, std::nullptr_t);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_, saved_;
    bool had_ = false;
};

// Whether a process with this id still exists (and is not a zombie).
bool process_alive(long pid);

// Ends a process at once, as the system's task manager would (SIGKILL; TerminateProcess with status 1).
void kill_process(long pid);

// The yt-dlp and FFmpeg processes of a download of `url`: those whose command line holds it (POSIX), or
// every yt-dlp.exe and ffmpeg.exe of this Wine or Windows session (each suite runs alone in its own).
std::vector<long> engine_processes(const std::string& url);

// Sends each body as POST /receive on a connection of its own, all connected and sent before any answer is
// read, as a burst of clients would. Returns each answer's status and body ("" when none came).
struct Answer {
    int status = 0;
    std::string body;
};
std::vector<Answer> post_all_at_once(int port, const std::vector<std::string>& bodies);

// A number from /proc/PID/status (Linux only), such as "VmRSS" (KiB) or "Threads"; -1 when there is none.
long status_field(long pid, const char* field);
inline long resident_kib(long pid)
{
    return status_field(pid, "VmRSS");
}

// A TCP port on 127.0.0.1 that nothing listens on at the moment.
int free_loopback_port();
