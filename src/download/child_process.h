#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

class ProcessTree;
class QProcess;

// Splits a byte stream into lines. Keeps the unfinished tail between reads; CR, LF and CRLF all end a line;
// empty lines are dropped.
class LineSplitter {
public:
    void feed(std::string_view data, const std::function<void(std::string_view)>& on_line);
    // Hands on the last line when the stream ended without a line end.
    void finish(const std::function<void(std::string_view)>& on_line);

private:
    std::string partial_;
};

// The process trees still running, so that the program can end them when it ends. Processes start side by
// side; the end waits for the starts under way, and refuses any after it.
class ProcessRegistry {
public:
    ProcessRegistry() = default;
    ProcessRegistry(const ProcessRegistry&) = delete;
    ProcessRegistry& operator=(const ProcessRegistry&) = delete;

    // Kills every process tree still running: for the program's last moment, so that no engine or FFmpeg
    // process outlives it. Later starts fail.
    void kill_all();

private:
    friend class ChildProcess;
    friend class ForkedProcess;
    friend class PrestartedEngine;

    std::shared_mutex starting_; // shared across each start, so that none is between its fork and its entry
    bool ended_ = false;         // written under starting_ held alone
    std::mutex mutex_;
    std::set<ProcessTree*> trees_;
};

// Folders a child finds ahead of those its environment names.
struct ChildPaths {
    // Ahead of PATH: programs it runs.
    std::optional<std::filesystem::path> path_first;
    // Ahead of PYTHONPATH: modules a Python program imports.
    std::optional<std::filesystem::path> python_first;
    // Its temporary folder (TMP, TEMP, TMPDIR).
    std::optional<std::filesystem::path> temp_dir;
};

// A running engine, however it was started: a program of its own, or a fork of the pre-started one.
class EngineProcess {
public:
    using Output = std::function<void(std::string_view)>;

    virtual ~EngineProcess() = default;

    // Waits up to `wait_ms` for output and hands on what both pipes hold. Returns false once the process has
    // ended and all of its output was handed on.
    virtual bool read(int wait_ms, const Output& on_stdout, const Output& on_stderr) = 0;

    // Ends the whole process tree (politely first).
    virtual void stop() = 0;

    virtual bool crashed() const = 0;  // ended by a signal
    virtual int exit_code() const = 0; // the exit status, or the signal's number when crashed
};

// The environment a child gets: this program's, with `paths` ahead of its own ("NAME=value" each).
std::vector<std::string> child_environment(const ChildPaths& paths);

// A child program started with its arguments apart, never through a shell. It leads a process group of its
// own (a Job object on Windows), so that stopping it also stops whatever it started.
class ChildProcess : public EngineProcess {
public:
    // Throws EngineError when the program cannot be started. `paths` go ahead of the child's own;
    // `memory_limit` bounds each of its processes' memory (0: no bound). The process is in `registry` while
    // it runs.
    ChildProcess(ProcessRegistry& registry, const std::filesystem::path& program,
                 const std::vector<std::string>& arguments, const ChildPaths& paths = {},
                 std::uint64_t memory_limit = 0);
    ~ChildProcess() override; // stops the process tree if it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool read(int wait_ms, const Output& on_stdout, const Output& on_stderr) override;
    void stop() override; // and reaps the child
    bool crashed() const override;
    int exit_code() const override;

private:
    void forget();

    ProcessRegistry& registry_;
    std::unique_ptr<QProcess> process_;
    std::unique_ptr<ProcessTree> tree_;
    bool ended_ = false;
};
