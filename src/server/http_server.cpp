#include "server/http_server.h"

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include <httplib.h>

#include "server/ascii.h"
#include "server/receive.h"

namespace {

// Serves each connection on a thread of its own, so that a slow client never holds up another.
class ThreadPerConnection : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override
    {
        {
            std::lock_guard lock(mutex_);
            ++running_;
        }
        std::thread([this, fn = std::move(fn)] {
            fn();
            std::lock_guard lock(mutex_);
            if (--running_ == 0)
                idle_.notify_all();
        }).detach();
    }

    void shutdown() override
    {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return running_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    size_t running_ = 0;
};

void json_reply(httplib::Response& res, int status, const std::string& message)
{
    res.status = status;
    res.set_content(error_body(message).dump(), "application/json");
}

std::string error_message(int status)
{
    switch (status) {
    case 404:
        return "Not found: this server answers POST /receive only";
    case 413:
        return BODY_TOO_LARGE;
    case 500:
        return "The request could not be handled";
    default:
        return "The request could not be read (HTTP status " + std::to_string(status) + ")";
    }
}

} // namespace

bool is_local_host(std::string_view host, int port)
{
    std::string_view name = host;
    if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
        name = host.substr(0, colon);
        if (host.substr(colon + 1) != std::to_string(port))
            return false;
    }
    return name == "127.0.0.1" || ascii_lower(name) == "localhost";
}

void configure_server(httplib::Server& app, int port)
{
    app.new_task_queue = [] {
        return new ThreadPerConnection;
    };
    // With keep-alive, Nagle's algorithm against delayed ACKs costs ~40 ms a request on loopback.
    app.set_tcp_nodelay(true);
    app.set_payload_max_length(MAX_BODY_BYTES);
    app.set_keep_alive_max_count(1000);

    app.set_pre_routing_handler([port](const httplib::Request& req, httplib::Response& res) {
        // HTTP/1.0 clients may send no Host; browsers always send one.
        if (!req.has_header("Host") || is_local_host(req.get_header_value("Host"), port))
            return httplib::Server::HandlerResponse::Unhandled;
        json_reply(res, 403,
                   "Only programs on this machine may ask for downloads (Host must be 127.0.0.1:" +
                       std::to_string(port) + " or localhost:" + std::to_string(port) + ")");
        return httplib::Server::HandlerResponse::Handled;
    });

    app.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        json_reply(res, 500, error_message(500));
    });

    app.set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
            if (!res.body.empty())
                return httplib::Server::HandlerResponse::Unhandled;
            json_reply(res, res.status, error_message(res.status));
            return httplib::Server::HandlerResponse::Handled;
        }));
}

std::string bind_server(httplib::Server& app, const char* address, int port)
{
    socket_t listening = INVALID_SOCKET;
    // The library's default would set SO_REUSEPORT, which lets a second copy listen on the same port and
    // take half of the requests. Plain SO_REUSEADDR only allows a restart while old connections linger.
    app.set_socket_options([&listening](socket_t sock) {
        int yes = 1;
#ifdef _WIN32
        setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
#else
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
        listening = sock;
    });
    errno = 0;
    if (app.bind_to_port(address, port)) {
        // The library listens with a backlog of 5, which drops connections in a burst; a second listen()
        // raises it (Linux; elsewhere it is a harmless no-op).
        ::listen(listening, SOMAXCONN);
        return {};
    }
#ifdef _WIN32
    int error = WSAGetLastError();
#else
    int error = errno;
#endif
    if (error == 0)
        return "the address could not be bound";
    return std::system_category().message(error);
}
