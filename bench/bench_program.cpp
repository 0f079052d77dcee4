// The program as a user starts it: time from start to listening on 127.0.0.1:7860, resident memory and
// threads idle, and after 10,000 requests (half of them accepted, each failing at once, as a flood of dead
// addresses would), twice.
#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include <QCoreApplication>

#include "load.h"
#include "support/program.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

long count_lines(const fs::path& file)
{
    if (!fs::exists(file))
        return 0;
    const std::string text = read_file(file);
    return static_cast<long>(std::count(text.begin(), text.end(), '\n'));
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
    const fs::path home = tmp.path() / "home", done = tmp.path() / "done";
    fs::create_directories(home);
    ProgramFolder folder(PROGRAM_EXE);
    folder.add_ffmpeg();
    write_script(folder.dir.path() / "yt-dlp",
                 "echo x >> '" + done.string() + "'\necho 'ERROR: this video is gone' >&2\nexit 1\n");
    const std::map<std::string, std::string> offscreen = {{"QT_QPA_PLATFORM", "offscreen"}};

    std::vector<double> start_ms;
    for (int run = 0; run < 10; ++run) {
        const auto start = std::chrono::steady_clock::now();
        Program program(folder, home, {}, offscreen);
        if (!wait_for(port_open, 20s))
            return 1;
        start_ms.push_back(seconds_since(start) * 1e3);
    } // killed here
    std::printf("start to listening     median %.1f ms, slowest %.1f ms (10 starts, offscreen)\n",
                percentile(start_ms, 50), percentile(start_ms, 100));

    Program program(folder, home, {}, offscreen);
    wait_for(port_open, 20s);
    std::this_thread::sleep_for(1s);
    const long idle = resident_kib(program.pid()), idle_threads = status_field(program.pid(), "Threads");

    run("requests to the program, rejected ({} -> 400)", 7860, "{}", 400, 16, 5000);

    constexpr int connections = 16, per_connection = 625;
    std::atomic<long> accepted{0}, busy{0};
    std::vector<long> after, threads;
    for (int round = 0; round < 2; ++round) {
        std::vector<std::thread> clients;
        for (int c = 0; c < connections; ++c)
            clients.emplace_back([&, c, round] {
                HttpClient client(7860);
                for (int i = 0; i < per_connection; ++i) {
                    const std::string url = "https://video.example/" + std::to_string(round) + "-" +
                                            std::to_string(c) + "-" + std::to_string(i);
                    auto r = client.post("/receive",
                                         (c + i) % 2 ? R"({"url":")" + url + "\"}" : std::string("{}"));
                    accepted += r && r->status == 200;
                    busy += r && r->status == 503;
                }
            });
        for (auto& t : clients)
            t.join();
        // Done when every engine has run and every job's thread has ended.
        wait_for(
            [&] {
                return count_lines(done) >= accepted &&
                       status_field(program.pid(), "Threads") <= idle_threads;
            },
            300s);
        std::this_thread::sleep_for(2s);
        after.push_back(resident_kib(program.pid()));
        threads.push_back(status_field(program.pid(), "Threads"));
    }
    std::printf("failed downloads       %ld accepted and failed, %ld answered 503 (the waiting bound)\n",
                accepted.load(), busy.load());
    std::printf(
        "resident memory        idle %.1f MiB, after 10,000 requests %.1f MiB, after 20,000 %.1f MiB\n",
        idle / 1024.0, after[0] / 1024.0, after[1] / 1024.0);
    std::printf("threads                idle %ld, after 10,000 requests %ld, after 20,000 %ld\n",
                idle_threads, threads[0], threads[1]);
}
