#include "support/hostile.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/media.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string post_head(const std::string& method, const std::string& path, const std::string& extra)
{
    return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:7860\r\nContent-Type: application/json\r\n" +
           extra + "\r\n";
}

std::string chunk(const std::string& data)
{
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + data + "\r\n";
}

// A body that gzip makes a thousand times smaller: what a server that inflates would hold in memory.
std::string gzip_bomb()
{
    TempDir tmp;
    const fs::path zeros = tmp.path() / "zeros";
    {
        std::ofstream out(zeros, std::ios::binary);
        const std::string mib(1 << 20, '\0');
        for (int i = 0; i < 512; ++i)
            out << mib;
    }
    Ran ran = run_program("gzip", {"-9", "-k", zeros.string()});
    if (ran.exit_code != 0)
        throw std::runtime_error("gzip failed: " + ran.err);
    return read_file(zeros.string() + ".gz");
}

} // namespace

std::vector<HostileCase> hostile_cases()
{
    static const std::string bomb = gzip_bomb();
    static const std::string endless(1 << 20, 'a');
    static const std::string many_headers = many_header_lines(200000);
    static const std::string a_chunk = chunk(std::string(1 << 20, 'x'));
    return {
        {"gzip bomb under the cap",
         [](RawConnection& c) {
             c.send(post_head("PUT", "/receive",
                              "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(bomb.size()) +
                                  "\r\n") +
                    bomb);
             return reply_statuses(c.read_all(15s));
         },
         {415}},
        {"chunked 200 MiB, another method",
         [](RawConnection& c) {
             c.send(post_head("PUT", "/receive", "Transfer-Encoding: chunked\r\n"));
             for (int i = 0; i < 200 && c.send(a_chunk); ++i) {
             }
             return reply_statuses(c.read_all(15s));
         },
         {413}},
        {"chunked 200 MiB, another path",
         [](RawConnection& c) {
             c.send(post_head("POST", "/anything", "Transfer-Encoding: chunked\r\n"));
             for (int i = 0; i < 200 && c.send(a_chunk); ++i) {
             }
             return reply_statuses(c.read_all(15s));
         },
         {413}},
        {"endless header line",
         [](RawConnection& c) {
             c.send("GET /receive HTTP/1.1\r\nX-Endless: ");
             for (int i = 0; i < 20 && c.send(endless); ++i) {
             }
             return reply_statuses(c.read_all(15s));
         },
         {431}},
        {"200,000 headers",
         [](RawConnection& c) {
             c.send("GET /receive HTTP/1.1\r\n" + many_headers + "\r\n");
             return reply_statuses(c.read_all(15s));
         },
         {431}},
        {"pipelined requests",
         [](RawConnection& c) {
             const std::string one =
                 post_head("POST", "/receive", "Content-Length: 18\r\n") + R"({"url":"http://a"})";
             const std::string refused = post_head("POST", "/receive", "Content-Length: 2\r\n") + "{}";
             c.send(one + refused + one +
                    "GET /receive HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
             return reply_statuses(c.read_all(15s));
         },
         {200, 400, 200, 405}},
        {"slow trickle",
         [](RawConnection& c) {
             const std::string request = post_head("POST", "/receive", "Content-Length: 13\r\n");
             const auto start = std::chrono::steady_clock::now();
             for (size_t i = 0; i < request.size() && c.send(request.substr(i, 1)); ++i)
                 std::this_thread::sleep_for(250ms);
             // Dropped at the request's deadline, long before the trickle would end.
             const bool dropped = c.closed_by_server(15s) && std::chrono::steady_clock::now() - start < 15s;
             return dropped ? std::vector<int>{} : std::vector<int>{0};
         },
         {}},
    };
}
