#include "support/test_support.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;

void RecordingSink::update_progress(double percent, const std::string& text)
{
    if (fail_updates)
        throw std::runtime_error("the window is gone");
    std::lock_guard lock(mutex_);
    calls_.push_back({"progress", percent, text});
}

void RecordingSink::show_error(const std::string& text)
{
    std::lock_guard lock(mutex_);
    calls_.push_back({"error", 0, text});
}

std::vector<RecordingSink::Call> RecordingSink::calls() const
{
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<std::string> RecordingSink::errors() const
{
    std::vector<std::string> out;
    for (const Call& c : calls())
        if (c.kind == "error")
            out.push_back(c.text);
    return out;
}

TempDir::TempDir()
{
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("plumtide-test-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path_);
}

TempDir::~TempDir()
{
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

void write_script(const fs::path& path, const std::string& body)
{
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << "#!/bin/sh\n" << body;
    }
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool process_alive(long pid)
{
    if (::kill(static_cast<pid_t>(pid), 0) != 0)
        return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    size_t close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

std::vector<Answer> post_all_at_once(int port, const std::vector<std::string>& bodies)
{
    std::vector<int> sockets;
    for (const std::string& body : bodies) {
        int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(s);
            s = -1;
        } else {
            const std::string request = "POST /receive HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                        "\r\nContent-Type: application/json\r\nConnection: close\r\n"
                                        "Content-Length: " +
                                        std::to_string(body.size()) + "\r\n\r\n" + body;
            if (::send(s, request.data(), request.size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(request.size())) {
                ::close(s);
                s = -1;
            }
        }
        sockets.push_back(s);
    }
    std::vector<Answer> answers;
    for (int s : sockets) {
        Answer answer;
        if (s >= 0) {
            std::string reply;
            char buffer[4096];
            for (ssize_t n; (n = ::recv(s, buffer, sizeof buffer, 0)) > 0;)
                reply.append(buffer, static_cast<size_t>(n));
            ::close(s);
            if (reply.rfind("HTTP/1.1 ", 0) == 0)
                answer.status = std::atoi(reply.c_str() + 9);
            if (size_t end = reply.find("\r\n\r\n"); end != std::string::npos)
                answer.body = reply.substr(end + 4);
        }
        answers.push_back(answer);
    }
    return answers;
}

long status_field(long pid, const char* field)
{
    const std::string prefix = std::string(field) + ":";
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(prefix, 0) == 0)
            return std::atol(line.c_str() + prefix.size());
    return -1;
}

int free_loopback_port()
{
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    int port = -1;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}
