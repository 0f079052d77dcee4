#pragma once

#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "server/connection_cap.h"

class ServerCore;

// One connection: requests are read and parsed in its own buffer, answered in order, one at a time, each
// within its deadline. Lives on its thread's event loop; only `waiting` and `close` (from the connection cap)
// are for other threads, and close only on its own thread.
class Session : public std::enable_shared_from_this<Session> {
public:
    using Clock = std::chrono::steady_clock;
    enum class Phase { idle, request, reply, linger };

    Session(ServerCore& server, boost::asio::ip::tcp::socket socket);
    ~Session();

    void start();

    // Whether the session waits for its client, and so may be closed to make room. From any thread.
    bool waiting() const { return waiting_; }
    // Closes the session once past its deadline. On its own thread.
    void look_at_deadline(Clock::time_point now);
    boost::asio::any_io_executor executor() { return socket_.get_executor(); }
    // Whether the client has sent what the server has not read yet. On its own thread.
    bool has_unread_bytes();

    void close();

private:
    friend class ConnectionCap;

    void enter(Phase phase, std::chrono::milliseconds within);
    void wait_for_request();
    void read();
    void parse();
    bool check_header();
    void on_request();
    void refuse(int status);
    void send(std::string text, bool keep_alive);
    void sent_all(bool keep_alive);
    void drain();

    ServerCore& server_;
    boost::asio::ip::tcp::socket socket_;
    std::list<Session*>::iterator mine_; // in its thread's list
    ConnectionCap::Place place_;         // in the whole server's order, once started
    bool joined_ = false;                // place_ is set
    boost::beast::flat_buffer buffer_;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
    std::string out_;
    Phase phase_ = Phase::idle;
    Clock::time_point deadline_;
    std::atomic<bool> waiting_{true};
    bool leaving_ = false; // chosen to make room; under the connection cap's lock
    bool spared_ =
        false; // chosen with its request unread, so not again before it is answered; under that lock
    bool header_checked_ = false;
    bool closed_ = false;
    size_t drained_ = 0;
};
