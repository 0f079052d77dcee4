#pragma once

// Keep-alive load on POST /receive: `connections` clients, each sending `per_connection` requests in turn.
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "stats.h"
#include "support/http_client.h"

inline void run(const char* name, int port, const std::string& body, int expected, int connections,
                int per_connection)
{
    std::vector<std::vector<double>> latencies(static_cast<size_t>(connections));
    std::atomic<int> wrong{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < connections; ++c)
        threads.emplace_back([&, c] {
            HttpClient client(port);
            auto& mine = latencies[static_cast<size_t>(c)];
            mine.reserve(static_cast<size_t>(per_connection));
            for (int i = 0; i < per_connection; ++i) {
                const auto t = std::chrono::steady_clock::now();
                auto r = client.post("/receive", body);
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
