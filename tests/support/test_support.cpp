#include "support/test_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <QByteArray>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "platform/executables.h"
#include "platform/system_folders.h"

namespace fs = std::filesystem;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

void RecordingSink::update_progress(double percent, const std::string& text)
{
    // Thrown before anything is recorded, so a failed update leaves no entry in calls().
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
    // calls() takes the lock and returns a copy; locking here as well would deadlock, as the mutex
    // is not recursive.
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
    // A test may have taken away rights on the folder, which would block the removal. The
    // error_code forms keep this destructor from throwing.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

fs::path write_stand_in(const fs::path& path, const std::vector<std::string>& steps)
{
    // += extends the file name itself, where / would add a path component.
    fs::path program = path;
    program += EXE_SUFFIX;
    // Written whole, then the steps after it, as the stand-in reads them; never copied over a running one.
    std::string text;
    for (const std::string& step : steps)
        text += step + '\n';
    char length[17];
    // Sixteen digits whatever the size, so the trailer has a fixed length and can be read from the
    // file's end. Steps "ab" and "c" make "ab\nc\n", 5 bytes, written as 0000000000000005.
    std::snprintf(length, sizeof length, "%016zu", text.size());
    std::error_code ec;
    fs::remove(program, ec);
    {
        std::ifstream in(executable_dir() / (std::string("stand_in") + EXE_SUFFIX), std::ios::binary);
        std::ofstream out(program, std::ios::binary | std::ios::trunc);
        out << in.rdbuf() << text << length << "\nstand-in steps\n";
    }
    // The inner scope has closed the output by now; Linux refuses to execute a file that is still
    // open for writing.
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    return program;
}

std::string read_file(const fs::path& path)
{
    // A file that cannot be opened gives "", the same as an empty one.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void set_env(const char* name, const char* value)
{
    if (value)
        qputenv(name, QByteArray(value));
    else
        qunsetenv(name);
}

ScopedEnv::ScopedEnv(const char* name, std::nullptr_t)
    : name_(name)
{
    // Copied before the variable is removed, since the pointer from getenv may not outlive that.
    // had_ tells a variable set to "" from one that was not set.
    if (const char* old = std::getenv(name)) {
        had_ = true;
        saved_ = old;
    }
    set_env(name, nullptr);
}

// The delegated constructor saves the old value first; only then is the new one set.
ScopedEnv::ScopedEnv(const char* name, const std::string& value)
    : ScopedEnv(name, nullptr)
{
    set_env(name, value.c_str());
}

ScopedEnv::~ScopedEnv()
{
    set_env(name_.c_str(), had_ ? saved_.c_str() : nullptr);
}

std::vector<Answer> post_all_at_once(int port, const std::vector<std::string>& bodies)
{
    asio::io_context io;
    const tcp::endpoint server(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port));
    std::vector<std::unique_ptr<tcp::socket>> sockets;
    for (const std::string& body : bodies) {
        auto s = std::make_unique<tcp::socket>(io);
        boost::system::error_code ec;
        s->connect(server, ec);
        if (!ec) {
            const std::string request = "POST /receive HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                        "\r\nContent-Type: application/json\r\nConnection: close\r\n"
                                        "Content-Length: " +
                                        std::to_string(body.size()) + "\r\n\r\n" + body;
            asio::write(*s, asio::buffer(request), ec);
        }
        // A failed connection keeps its place as a null pointer, so answers[i] still belongs to
        // bodies[i], with status 0 and an empty body.
        if (ec)
            s.reset();
        sockets.push_back(std::move(s));
    }
    std::vector<Answer> answers;
    for (auto& s : sockets) {
        Answer answer;
        if (s) {
            std::string reply;
            boost::system::error_code ec;
            // The request asked for "Connection: close", so the end of the stream marks the end of
            // the answer. That end arrives as an error too, so `ec` is not examined and whatever
            // came is parsed.
            asio::read(*s, asio::dynamic_buffer(reply), ec); // to the end, or to an error
            // The prefix is 9 characters long, so "HTTP/1.1 409 Conflict" gives 409.
            if (reply.rfind("HTTP/1.1 ", 0) == 0)
                answer.status = std::atoi(reply.c_str() + 9);
            if (size_t end = reply.find("\r\n\r\n"); end != std::string::npos)
                answer.body = reply.substr(end + 4);
        }
        answers.push_back(answer);
    }
    return answers;
}

int free_loopback_port()
{
    asio::io_context io;
    // Port 0 lets the system choose. The acceptor closes on return, so the port is not reserved
    // and should be used soon.
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    return acceptor.local_endpoint().port();
}
