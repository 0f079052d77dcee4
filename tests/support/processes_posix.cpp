/*
 * Process helpers for POSIX tests, built on signals and the text files under /proc.
 * engine_processes picks candidates by command line and passes each through process_alive, so a
 * killed child that nobody has reaped yet is not counted.
 */
#include <algorithm>
#include <fstream>

#include <signal.h>

#include "support/test_support.h"

namespace fs = std::filesystem;

void write_script(const fs::path& path, const std::string& body)
{
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << "#!/bin/sh\n" << body;
    }
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

bool process_alive(long pid)
{
    if (::kill(static_cast<pid_t>(pid), 0) != 0)
        return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The name in parentheses may itself hold spaces or ')', so the state letter is found from the
    // last one: in "42 (a) b) Z 1" that is index 8, and index 10 holds 'Z'.
    size_t close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

long status_field(long pid, const char* field)
{
    // The colon stops a field from matching a longer name that starts the same way.
    const std::string prefix = std::string(field) + ":";
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(prefix, 0) == 0)
            return std::atol(line.c_str() + prefix.size());
    return -1;
}

void kill_process(long pid)
{
    ::kill(static_cast<pid_t>(pid), SIGKILL);
}

std::vector<long> engine_processes(const std::string& url)
{
    std::vector<long> pids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string cmdline = read_file(entry.path() / "cmdline");
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        if (cmdline.find(url) != std::string::npos && process_alive(std::stol(name)))
            pids.push_back(std::stol(name));
    }
    return pids;
}
