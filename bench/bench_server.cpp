// Requests per second and latency of the /receive server with keep-alive, 16 connections:
// rejected requests ({} gives 400) and accepted ones with the download replaced by one that returns at once.
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "identity.h"
#include "server/http_app.h"
#include "server/http_server.h"
#include "support/test_support.h"
#include "routes/receive.h"
#include "load.h"

int main()
{
    const int port = free_loopback_port();
    HttpApp app(port);
    register_receive(app,
                     [](const DownloadRequest&) { return std::optional<std::string>("0123456789abcdef"); });
    HttpServer server(app);
    if (!server.bind(SERVER_ADDRESS, port).empty())
        return 1;
    std::thread serving([&] { server.run(); });

    run("warm-up", port, "{}", 400, 16, 500);
    run("rejected ({} -> 400)", port, "{}", 400, 16, 5000);
    run("accepted (job returns)", port, R"({"url":"https://video.example/watch?v=1","quality":"720p"})", 200,
        16, 5000);

    server.stop();
    serving.join();
}
