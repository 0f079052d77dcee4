#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

// Whether something accepts connections on 127.0.0.1:7860.
bool port_open();

// The processes whose parent is `pid`, alive or not yet reaped.
std::vector<long> child_processes(long pid);

// A program folder: a copy of the executable and its icon, and whatever a test adds beside them.
class ProgramFolder {
public:
    explicit ProgramFolder(const std::filesystem::path& built_exe);
    std::filesystem::path exe() const { return dir.path() / "plumtide-downloader"; }
    // FFmpeg beside the program, as a user would install it.
    void add_ffmpeg() const;
    // The stamp that says yt-dlp was updated today: there from the start.
    std::filesystem::path update_stamp() const { return dir.path() / "yt-dlp.checked"; }

    TempDir dir;
};

// Lines of a stand-in yt-dlp script that leave a small playable MP4 in `dir` under a name of its own and say
// so, as yt-dlp does once it has saved a video.
std::string save_a_video(const std::filesystem::path& dir);

// One run of the program with HOME and the given variables set, its outputs in files.
class Program {
public:
    Program(const ProgramFolder& folder, const std::filesystem::path& home,
            const std::filesystem::path& cwd = {},
            const std::map<std::string, std::string>& variables = {{"QT_QPA_PLATFORM", "xcb"}},
            long max_open_files = 0, // 0: the limits this process has
            long user = -1);         // a user id to run as, with its group of the same number; -1: this one's
    ~Program();                      // kills it if it still runs
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // The exit status once it has ended within `timeout`; -signal when killed.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);
    bool running() { return !wait_exit(std::chrono::milliseconds(0)); }
    long pid() const { return pid_; }
    std::string out() const { return read_file(out_); }
    std::string err() const { return read_file(err_); }

private:
    std::filesystem::path out_, err_;
    long pid_ = -1;
    std::optional<int> status_;
};
