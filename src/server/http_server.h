#pragma once

#include <functional>
#include <memory>
#include <string>

#include "server/http_app.h"
#include "server/limits.h"

// Threads that serve connections, each with its own event loop. One: it answers some 60,000 requests/s at
// 0.25 ms (bench_server; four loops 160,000 at 0.08 ms), far beyond what a browser's extension and its
// polling ask, and Windows serves one in any case (a socket takes one completion port).
inline constexpr int SERVER_THREADS = 1;

// Told once of each distinct failure inside the server; the server goes on serving.
using FailureReport = std::function<void(const std::string& text)>;

// Serves an HttpApp over HTTP/1.1 on a fixed number of threads, asynchronously: no thread per connection, no
// CPU spent on idle connections, and every request read within ServerLimits before it reaches a route.
class HttpServer {
public:
    HttpServer(const HttpApp& app, ServerLimits limits = {}, FailureReport report = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Listens on address:port. Returns the reason on failure, nothing on success.
    std::string bind(const char* address, int port);

    // Serves on the calling thread and SERVER_THREADS - 1 more until stop().
    void run();

    // From any thread: closes the listener and every connection; run() then returns.
    void stop();

    // How many connections it holds now, from any thread.
    size_t connections() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
