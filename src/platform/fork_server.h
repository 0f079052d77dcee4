#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A process started once that forks a child for each ask, and the children it forked (POSIX). Where the
// system has no fork, there is none: `ForkServer::start` gives nothing.
//
// The server is started with its end of a control socket as descriptor 3, is sent its first message, and
// says "ready" on it. Each ask is
// one message: the child's memory bound, its arguments and its environment, each ended by a NUL byte, with
// four descriptors (the child's standard input, output and error, and its own status socket). On the status
// socket the server answers "pid N" once the child is forked, and "exit N" or "signal N" when it has ended.

class ForkedChild {
public:
    using Output = std::function<void(std::string_view)>;

    ~ForkedChild();
    ForkedChild(const ForkedChild&) = delete;
    ForkedChild& operator=(const ForkedChild&) = delete;

    long long pid() const { return pid_; } // it leads a session, and a process group, of its own

    // As ChildProcess::read: up to `wait_ms` for output, handed on; false once it has ended and all of its
    // output was handed on.
    bool read(int wait_ms, const Output& on_stdout, const Output& on_stderr);

    // Asks it to end (its whole group: politely, or at once when `forcibly`) and waits up to `within` until
    // it has, its output dropped. Whether it has ended.
    bool end(bool forcibly, std::chrono::milliseconds within);

    bool crashed() const { return signalled_; }
    int exit_code() const { return code_; }

private:
    friend class ForkServer;
    ForkedChild() = default;
    void take_status(std::string_view message);

    long long pid_ = 0;
    int out_ = -1, err_ = -1, status_ = -1;
    bool status_known_ = false, signalled_ = false;
    int code_ = 0;
};

class ForkServer {
public:
    // Starts `program` with `arguments` and `environment` ("NAME=value" each), sends it `first` as the
    // control socket's first message, and waits up to `within` for it to say it is ready. Nothing when it
    // cannot be started, or is not ready in time.
    static std::unique_ptr<ForkServer> start(const std::filesystem::path& program,
                                             const std::vector<std::string>& arguments,
                                             const std::vector<std::string>& environment,
                                             const std::string& first, std::chrono::milliseconds within);
    ~ForkServer(); // ends the server; the children it forked are not its to end
    ForkServer(const ForkServer&) = delete;
    ForkServer& operator=(const ForkServer&) = delete;

    long long pid() const { return pid_; }

    // A child forked by the server, running with standard input empty. Nothing when the server is gone.
    std::unique_ptr<ForkedChild> fork(const std::vector<std::string>& arguments,
                                      const std::vector<std::string>& environment,
                                      std::uint64_t memory_limit);

private:
    ForkServer() = default;

    long long pid_ = 0;
    int control_ = -1;
};
