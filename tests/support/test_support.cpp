#include "support/test_support.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <signal.h>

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
