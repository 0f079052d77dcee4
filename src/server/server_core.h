#pragma once

// What the server's threads share, and one thread's event loop: for the server's own files.
#include <chrono>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "server/connection_cap.h"
#include "server/http_app.h"
#include "server/http_server.h"
#include "server/limits.h"

class Session;

// What every thread of the server shares.
struct Shared {
    Shared(const HttpApp& a, ServerLimits l, FailureReport r, size_t cap)
        : app(a)
        , limits(l)
        , report(std::move(r))
        , connections(cap)
    {
    }

    // Reported once for each distinct text.
    void fail(const std::string& text);

    const HttpApp& app;
    const ServerLimits limits;
    const FailureReport report;
    ConnectionCap connections;

private:
    std::mutex mutex_;
    std::set<std::string> reported_;
};

// One thread's event loop with the connections it took. Each takes connections from the same listening
// socket; none shares a session with another.
class ServerCore {
public:
    explicit ServerCore(Shared& s)
        : shared(s)
    {
    }

    // The listener (listener.cpp): waits for connections and takes them, backing off when the system has no
    // descriptor or buffer to spare.
    void accept_next();
    void accept_one();
    void after_backoff(std::function<void()> step);
    bool take(boost::asio::ip::tcp::socket socket); // false: over the cap, and none can go
    std::function<void()> resume();                 // accepting again, from any thread

    // The deadlines (deadlines.cpp): one timer for all of this thread's connections, and none while there are
    // none.
    void sweep_soon();

    Shared& shared;
    bool sweeping = false;
    bool stopping = false;
    // This thread's sessions, for the deadlines.
    std::list<Session*> sessions;
    // After what sessions use, so that it goes before it: the sessions its handlers still hold end then.
    boost::asio::io_context ioc{1};
    std::optional<boost::asio::ip::tcp::acceptor> acceptor;
    std::optional<boost::asio::steady_timer> backoff, sweep;
};
