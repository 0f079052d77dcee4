#include "server/http_server.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "platform/descriptors.h"
#include "platform/sockets.h"
#include "server/ascii.h"

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Bytes of a request held at once beyond what the parser has taken.
constexpr size_t READ_BUFFER_BYTES = 64 * 1024;

// After a refusal, what the client still sends is read and dropped for a moment, so that the refusal is not
// lost to a reset (RFC 9112, section 9.6).
constexpr auto LINGER_TIME = std::chrono::seconds(1);
constexpr size_t LINGER_BYTES = 16 * 1024 * 1024;

// How often deadlines are looked at; one timer for all connections, and none while there are none.
constexpr auto SWEEP_EVERY = std::chrono::milliseconds(250);

// How long to wait before accepting again when the system has no descriptor or buffer to spare.
constexpr auto ACCEPT_BACKOFF = std::chrono::milliseconds(100);

using Request = http::request_parser<http::string_body>::value_type;

// Nothing is inflated: a coded body could hold far more than the cap allows.
bool coded(const Request& req)
{
    auto encoding = req.find(http::field::content_encoding);
    if (encoding != req.end() && ascii_lower(trim_blanks(encoding->value())) != "identity")
        return true;
    auto transfer = req.find(http::field::transfer_encoding);
    return transfer != req.end() && ascii_lower(trim_blanks(transfer->value())) != "chunked";
}

// The status that answers a request the parser could not take.
int refusal_status(const beast::error_code& ec, bool header_done)
{
    if (ec == http::error::header_limit || (ec == http::error::buffer_overflow && !header_done))
        return 431;
    if (ec == http::error::body_limit)
        return 413;
    return 400;
}

std::string reply_text(const HttpResponse& reply, unsigned version, bool keep_alive, bool head)
{
    const auto status = static_cast<http::status>(reply.status);
    std::string text = version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    text += std::to_string(reply.status);
    text += ' ';
    text += std::string_view(http::obsolete_reason(status));
    text += "\r\n";
    if (!reply.body.empty())
        text += std::string("Content-Type: ") + JSON_TYPE + "\r\n";
    for (const auto& [name, value] : reply.headers)
        text += name + ": " + value + "\r\n";
    if (reply.status != 204) // which has no length at all (RFC 9110, section 8.6)
        text += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    if (!keep_alive && version != 10)
        text += "Connection: close\r\n";
    if (keep_alive && version == 10)
        text += "Connection: keep-alive\r\n";
    text += "\r\n";
    if (!head)
        text += reply.body; // a HEAD reply keeps the length of the GET it stands for
    return text;
}

} // namespace

class Session;

// What the server's threads share.
struct Shared {
    const HttpApp& app;
    const ServerLimits limits;
    const FailureReport report;
    std::mutex mutex;
    std::set<std::string> reported;

    void fail(const std::string& text)
    {
        std::lock_guard lock(mutex);
        if (reported.insert(text).second && report)
            report(text);
    }
};

// One thread's event loop with its share of the connections. Each takes connections from the same listening
// socket; none shares a session with another.
class ServerCore {
public:
    ServerCore(Shared& s, size_t cap)
        : shared(s)
        , app(s.app)
        , limits(s.limits)
        , max_connections(cap)
    {
    }
    ~ServerCore() { stopping = true; }

    void accept_next();
    void accept_one();
    void after_backoff(std::function<void()> step);
    void session_closed();
    void sweep_soon();
    void fail(const std::string& text);

    Shared& shared;
    const HttpApp& app;
    const ServerLimits& limits;
    const size_t max_connections;
    size_t open = 0;
    bool paused = false;
    bool sweeping = false;
    bool stopping = false;
    // Every session, the one that has waited longest for its client first.
    std::list<Session*> sessions;
    // After what sessions use, so that it goes before it: the sessions its handlers still hold end then.
    net::io_context ioc{1};
    std::optional<tcp::acceptor> acceptor;
    std::optional<net::steady_timer> backoff, sweep;
};

// One connection: requests are read and parsed in its own buffer, answered in order, one at a time.
class Session : public std::enable_shared_from_this<Session> {
public:
    enum class Phase { idle, request, reply, linger };

    Session(ServerCore& server, tcp::socket socket)
        : server_(server)
        , socket_(std::move(socket))
        , at_(server.sessions.insert(server.sessions.end(), this))
    {
        ++server_.open;
    }

    ~Session()
    {
        close();
        server_.sessions.erase(at_);
    }

    void start()
    {
        beast::error_code ec;
        socket_.non_blocking(true, ec); // replies are written at once where the socket takes them
        server_.sweep_soon();
        wait_for_request();
    }

    // Whether the session waits for its client, and so may be closed to make room.
    bool waiting() const { return !closed_ && phase_ != Phase::reply; }
    bool overdue(Clock::time_point now) const { return !closed_ && now > deadline_; }

    void close()
    {
        if (closed_)
            return;
        closed_ = true;
        beast::error_code ec;
        socket_.close(ec); // a pending read or write ends, and with it this session
        server_.session_closed();
    }

private:
    void enter(Phase phase, std::chrono::milliseconds within)
    {
        phase_ = phase;
        deadline_ = Clock::now() + within;
    }

    void wait_for_request()
    {
        parser_.emplace();
        parser_->eager(true);
        parser_->header_limit(static_cast<std::uint32_t>(server_.limits.header_bytes));
        parser_->body_limit(server_.limits.body_bytes);
        header_checked_ = false;
        server_.sessions.splice(server_.sessions.end(), server_.sessions, at_);
        if (buffer_.size() == 0) {
            enter(Phase::idle, server_.limits.idle);
            return read();
        }
        // The next request came with the last one; parsed on a turn of its own so that a long pipeline
        // does not nest.
        enter(Phase::request, server_.limits.request);
        net::post(socket_.get_executor(), [self = shared_from_this()] { self->parse(); });
    }

    void read()
    {
        if (buffer_.size() >= buffer_.max_size())
            return refuse(refusal_status(http::error::buffer_overflow, parser_->is_header_done()));
        socket_.async_read_some(buffer_.prepare(beast::read_size(buffer_, READ_BUFFER_BYTES)),
                                [self = shared_from_this()](beast::error_code ec, size_t n) {
                                    if (ec)
                                        return self->close();
                                    self->buffer_.commit(n);
                                    // From its first byte, the whole request has a deadline of its own.
                                    if (self->phase_ == Phase::idle)
                                        self->enter(Phase::request, self->server_.limits.request);
                                    self->parse();
                                });
    }

    void parse()
    {
        if (closed_)
            return;
        while (buffer_.size() > 0 && !parser_->is_done()) {
            beast::error_code ec;
            buffer_.consume(parser_->put(buffer_.data(), ec));
            if (ec == http::error::need_more)
                break;
            if (ec)
                return refuse(refusal_status(ec, parser_->is_header_done()));
            if (parser_->is_header_done() && !header_checked_ && !check_header())
                return;
        }
        if (parser_->is_done())
            return on_request();
        read();
    }

    // What is refused on the header alone; false when the request has been answered.
    bool check_header()
    {
        header_checked_ = true;
        const Request& req = parser_->get();
        if (coded(req)) {
            refuse(415);
            return false;
        }
        if (req.count(http::field::host) > 1) { // which one would be checked?
            refuse(400);
            return false;
        }
        if (!parser_->is_done() && ascii_lower(trim_blanks(req[http::field::expect])) == "100-continue") {
            static constexpr std::string_view go_on = "HTTP/1.1 100 Continue\r\n\r\n";
            beast::error_code ec;
            socket_.write_some(net::buffer(go_on), ec); // tiny, into an empty socket buffer
        }
        return true;
    }

    void on_request()
    {
        Request& req = parser_->get();
        HttpRequest request;
        request.method = std::string(req.method_string());
        request.target = std::string(req.target());
        if (auto host = req.find(http::field::host); host != req.end())
            request.host = std::string(trim_blanks(host->value()));
        request.content_type = std::string(req[http::field::content_type]);
        request.body = std::move(req.body());
        const bool head = req.method() == http::verb::head;
        send(reply_text(server_.app.handle(request), req.version(), req.keep_alive(), head),
             req.keep_alive());
    }

    // Answers with `status` and closes: what follows in the stream can no longer be told apart.
    void refuse(int status)
    {
        const unsigned version = parser_->is_header_done() ? parser_->get().version() : 11;
        send(reply_text(error_response(status), version, false, false), false);
    }

    void send(std::string text, bool keep_alive)
    {
        out_ = std::move(text);
        beast::error_code ec;
        const size_t sent = socket_.write_some(net::buffer(out_), ec);
        if (ec && ec != net::error::would_block)
            return close();
        if (!ec && sent == out_.size())
            return sent_all(keep_alive);
        enter(Phase::reply, server_.limits.reply);
        net::async_write(socket_, net::buffer(out_.data() + (ec ? 0 : sent), out_.size() - (ec ? 0 : sent)),
                         [self = shared_from_this(), keep_alive](beast::error_code e, size_t) {
                             if (e)
                                 return self->close();
                             self->sent_all(keep_alive);
                         });
    }

    void sent_all(bool keep_alive)
    {
        out_ = {};
        if (keep_alive)
            return wait_for_request();
        beast::error_code ec;
        socket_.shutdown(tcp::socket::shutdown_send, ec);
        if (ec)
            return close();
        enter(Phase::linger, std::chrono::duration_cast<std::chrono::milliseconds>(LINGER_TIME));
        server_.sessions.splice(server_.sessions.begin(), server_.sessions, at_); // the first to go
        drain();
    }

    void drain()
    {
        buffer_.clear();
        socket_.async_read_some(buffer_.prepare(READ_BUFFER_BYTES),
                                [self = shared_from_this()](beast::error_code ec, size_t n) {
                                    self->drained_ += n;
                                    if (ec || self->drained_ >= LINGER_BYTES)
                                        return self->close();
                                    self->drain();
                                });
    }

    ServerCore& server_;
    tcp::socket socket_;
    std::list<Session*>::iterator at_;
    beast::flat_buffer buffer_{READ_BUFFER_BYTES};
    std::optional<http::request_parser<http::string_body>> parser_;
    std::string out_;
    Phase phase_ = Phase::idle;
    Clock::time_point deadline_;
    bool header_checked_ = false;
    bool closed_ = false;
    size_t drained_ = 0;
};

void ServerCore::accept_next()
{
    acceptor->async_wait(tcp::acceptor::wait_read, [this](beast::error_code ec) {
        if (ec == net::error::operation_aborted)
            return;
        if (ec) {
            fail("Plumtide+ could not wait for connections: " + ec.message());
            return after_backoff([this] { accept_next(); });
        }
        accept_one();
    });
}

void ServerCore::accept_one()
{
    if (stopping || !acceptor->is_open())
        return;
    // Over the cap, the connection that has waited longest for its client makes room.
    for (auto it = sessions.begin(); open >= max_connections && it != sessions.end(); ++it)
        if ((*it)->waiting())
            (*it)->close();
    if (open >= max_connections) {
        paused = true; // every connection is being answered; the next to close lets one in
        return;
    }
    if constexpr (!ACCEPT_WHEN_READY) {
        acceptor->async_accept([this](beast::error_code ec, tcp::socket socket) {
            if (ec == net::error::operation_aborted)
                return;
            if (ec) {
                fail("Plumtide+ could not take a connection: " + ec.message());
                return after_backoff([this] { accept_one(); });
            }
            prepare_accepted(socket.native_handle());
            std::make_shared<Session>(*this, std::move(socket))->start();
            accept_one();
        });
        return;
    }
    std::error_code error;
    const NativeSocket s = accept_connection(acceptor->native_handle(), error);
    if (s == NO_SOCKET) {
        if (no_connection_waiting(error))
            return accept_next();
        if (connection_lost(error))
            return net::post(ioc, [this] { accept_one(); });
        // No descriptor, memory or buffer to spare. With the spare descriptors the waiting client is told at
        // once (its connection closed), the failure reported, and the next accepted after a moment.
        release_spare_descriptors();
        std::error_code ignored;
        if (NativeSocket refused = accept_connection(acceptor->native_handle(), ignored);
            refused != NO_SOCKET)
            close_socket(refused);
        fail("Plumtide+ could not take a connection: " + error.message());
        return after_backoff([this] {
            hold_spare_descriptors();
            accept_one();
        });
    }
    beast::error_code ec;
    tcp::socket socket(ioc);
    socket.assign(tcp::v4(), s, ec);
    if (ec)
        close_socket(s);
    else
        std::make_shared<Session>(*this, std::move(socket))->start();
    // One connection a turn, so that those already taken are read before more are let in.
    net::post(ioc, [this] { accept_one(); });
}

void ServerCore::after_backoff(std::function<void()> step)
{
    backoff->expires_after(ACCEPT_BACKOFF);
    backoff->async_wait([step = std::move(step)](beast::error_code ec) {
        if (!ec)
            step();
    });
}

void ServerCore::session_closed()
{
    --open;
    if (!stopping && paused && open < max_connections) {
        paused = false;
        net::post(ioc, [this] { accept_one(); });
    }
}

void ServerCore::sweep_soon()
{
    if (sweeping || stopping)
        return;
    sweeping = true;
    sweep->expires_after(SWEEP_EVERY);
    sweep->async_wait([this](beast::error_code ec) {
        sweeping = false;
        if (ec)
            return;
        const auto now = Clock::now();
        for (Session* s : sessions)
            if (s->overdue(now))
                s->close();
        if (!sessions.empty())
            sweep_soon();
    });
}

void ServerCore::fail(const std::string& text)
{
    shared.fail(text);
}

struct HttpServer::Impl {
    Impl(const HttpApp& app, ServerLimits limits, FailureReport report)
        : shared{app, limits, std::move(report), {}, {}}
    {
    }
    Shared shared;
    std::vector<std::unique_ptr<ServerCore>> workers;
};

HttpServer::HttpServer(const HttpApp& app, ServerLimits limits, FailureReport report)
    : impl_(std::make_unique<Impl>(app, limits, std::move(report)))
{
}

HttpServer::~HttpServer() = default;

std::string HttpServer::bind(const char* address, int port)
{
    std::string failure;
    const NativeSocket listener = open_listener(address, port, failure);
    if (listener == NO_SOCKET)
        return failure;
    std::vector<NativeSocket> handles = {listener};
    for (int i = 1; i < SERVER_THREADS; ++i)
        if (NativeSocket shared = share_listener(listener); shared != NO_SOCKET)
            handles.push_back(shared);
    const size_t cap =
        std::max<size_t>(1, connections_that_fit(impl_->shared.limits.max_connections) / handles.size());
    for (NativeSocket handle : handles) {
        auto worker = std::make_unique<ServerCore>(impl_->shared, cap);
        beast::error_code ec;
        worker->acceptor.emplace(worker->ioc);
        worker->acceptor->assign(tcp::v4(), handle, ec);
        if (ec) {
            close_socket(handle);
            if (impl_->workers.empty())
                return ec.message();
            continue;
        }
        worker->backoff.emplace(worker->ioc);
        worker->sweep.emplace(worker->ioc);
        impl_->workers.push_back(std::move(worker));
    }
    return {};
}

namespace {

void serve(ServerCore& worker)
{
    net::post(worker.ioc, [&worker] { worker.accept_one(); });
    for (;;) {
        try {
            worker.ioc.run();
            return;
        } catch (const std::exception& e) {
            // One connection is lost with the handler that failed; the others and the listener go on.
            worker.fail(std::string("Plumtide+ server error: ") + e.what());
        }
    }
}

} // namespace

void HttpServer::run()
{
    if (impl_->workers.empty())
        return;
    hold_spare_descriptors();
    std::vector<std::thread> others;
    for (size_t i = 1; i < impl_->workers.size(); ++i)
        others.emplace_back([worker = impl_->workers[i].get()] { serve(*worker); });
    serve(*impl_->workers[0]);
    for (auto& t : others)
        t.join();
}

void HttpServer::stop()
{
    for (auto& worker : impl_->workers)
        net::post(worker->ioc, [w = worker.get()] {
            w->stopping = true;
            beast::error_code ec;
            w->acceptor->close(ec);
            w->ioc.stop();
        });
}
