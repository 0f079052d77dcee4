// The program under hostile local clients: CPU spent on 1,000 idle connections, and resident memory after
// each case of the hostile table. `bench_hostile [PROGRAM]` measures another build of the program the same
// way.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include <QCoreApplication>

#include <unistd.h>

#include "support/hostile.h"
#include "support/http_client.h"
#include "support/program.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// User and system time of a process, in seconds.
double cpu_seconds(long pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i)
        fields >> skip;
    double user = 0, system = 0;
    fields >> user >> system;
    return (user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (port_open()) {
        std::fprintf(stderr, "something already listens on 127.0.0.1:7860\n");
        return 1;
    }
    TempDir tmp;
    const fs::path home = tmp.path() / "home";
    fs::create_directories(home);
    ProgramFolder folder(argc > 1 ? fs::path(argv[1]) : fs::path(PROGRAM_EXE));
    folder.add_ffmpeg();
    write_script(folder.dir.path() / "yt-dlp", save_a_video(folder.dir.path() / "made"));
    Program program(folder, home, {}, {{"QT_QPA_PLATFORM", "offscreen"}});
    if (!wait_for(port_open, 20s))
        return 1;
    std::this_thread::sleep_for(1s);
    const long idle = resident_kib(program.pid());

    {
        std::vector<std::unique_ptr<RawConnection>> idle_clients;
        for (int i = 0; i < 1000; ++i)
            idle_clients.push_back(std::make_unique<RawConnection>(7860));
        std::this_thread::sleep_for(1s);
        const double before = cpu_seconds(program.pid());
        std::this_thread::sleep_for(4s); // within the idle deadline
        const double used = cpu_seconds(program.pid()) - before;
        std::printf("1,000 idle connections   CPU %.1f %% of one core (over 4 s)\n", used / 4 * 100);
    }

    for (const HostileCase& c : hostile_cases()) {
        std::vector<int> statuses;
        {
            RawConnection connection(7860);
            statuses = c.send(connection);
        }
        std::this_thread::sleep_for(300ms);
        std::string got;
        for (int s : statuses)
            got += std::to_string(s) + " ";
        std::printf("%-32s statuses %-16s resident %+.1f MiB from idle (%.1f MiB)\n", c.name,
                    got.empty() ? "(closed)" : got.c_str(), (resident_kib(program.pid()) - idle) / 1024.0,
                    idle / 1024.0);
    }
}
