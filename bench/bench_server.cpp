// Requests per second and latency of the /receive server with keep-alive, 16 connections:
// rejected requests ({} gives 400) and accepted ones with the download replaced by one that returns at once.
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include "server/http_server.h"
#include "server/receive.h"
#include "stats.h"

namespace {

int free_port()
{
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(s);
    return ntohs(a.sin_port);
}

void run(const char* name, int port, const std::string& body, int expected, int connections,
         int per_connection)
{
    std::vector<std::vector<double>> latencies(static_cast<size_t>(connections));
    std::atomic<int> wrong{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < connections; ++c)
        threads.emplace_back([&, c] {
            httplib::Client client("127.0.0.1", port);
            client.set_keep_alive(true);
            client.set_tcp_nodelay(true);
            auto& mine = latencies[static_cast<size_t>(c)];
            mine.reserve(static_cast<size_t>(per_connection));
            for (int i = 0; i < per_connection; ++i) {
                const auto t = std::chrono::steady_clock::now();
                auto r = client.Post("/receive", body, "application/json");
                mine.push_back(seconds_since(t) * 1e3);
                if (!r || r->status != expected)
                    ++wrong;
            }
        });
    for (auto& t : threads)
        t.join();
    const double elapsed = seconds_since(start);
    std::vector<double> all;
    for (auto& l : latencies)
        all.insert(all.end(), l.begin(), l.end());
    std::printf("%-28s %8.0f requests/s   p50 %.3f ms   p99 %.3f ms   (%zu requests, %d wrong)\n", name,
                static_cast<double>(all.size()) / elapsed, percentile(all, 50), percentile(all, 99),
                all.size(), wrong.load());
}

} // namespace

int main()
{
    const int port = free_port();
    httplib::Server app;
    configure_server(app, port);
    register_receive(app, [](const DownloadRequest&) {});
    if (!bind_server(app, SERVER_ADDRESS, port).empty())
        return 1;
    std::thread server([&] { app.listen_after_bind(); });
    while (!app.is_running())
        std::this_thread::yield();

    run("warm-up", port, "{}", 400, 16, 500);
    run("rejected ({} -> 400)", port, "{}", 400, 16, 5000);
    run("accepted (job returns)", port, R"({"url":"https://video.example/watch?v=1","quality":"720p"})", 200,
        16, 5000);

    app.stop();
    server.join();
}
