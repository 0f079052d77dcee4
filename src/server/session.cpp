#include "server/session.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/read_size.hpp>

#include "server/ascii.h"
#include "server/reply.h"
#include "server/server_core.h"

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// Bytes of a request held at once beyond what the parser has taken.
constexpr size_t READ_BUFFER_BYTES = 64 * 1024;

// After a refusal, what the client still sends is read and dropped for a moment, so that the refusal is not
// lost to a reset (RFC 9112, section 9.6).
constexpr auto LINGER_TIME = std::chrono::seconds(1);
constexpr size_t LINGER_BYTES = 16 * 1024 * 1024;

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

} // namespace

Session::Session(ServerCore& server, tcp::socket socket)
    : server_(server)
    , socket_(std::move(socket))
    , mine_(server.sessions.insert(server.sessions.end(), this))
    , buffer_(READ_BUFFER_BYTES)
{
}

Session::~Session()
{
    close();
    server_.sessions.erase(mine_);
}

void Session::start()
{
    // Only whole, and owned: another thread may choose it to close as soon as it is in the order.
    place_ = server_.shared.connections.opened(this);
    joined_ = true;
    beast::error_code ec;
    socket_.non_blocking(true, ec); // replies are written at once where the socket takes them
    server_.sweep_soon();
    wait_for_request();
}

void Session::close()
{
    if (closed_)
        return;
    closed_ = true;
    waiting_ = false;
    beast::error_code ec;
    socket_.close(ec); // a pending read or write ends, and with it this session
    if (joined_)
        server_.shared.connections.closed(place_);
}

bool Session::has_unread_bytes()
{
    beast::error_code ec;
    return socket_.available(ec) > 0 && !ec;
}

void Session::look_at_deadline(Clock::time_point now)
{
    if (closed_ || now <= deadline_)
        return;
    // A request that came before its thread could read it is the server's delay: its deadline starts now.
    if (phase_ == Phase::idle && has_unread_bytes())
        return enter(Phase::request, server_.shared.limits.request);
    close();
}

void Session::enter(Phase phase, std::chrono::milliseconds within)
{
    phase_ = phase;
    waiting_ = phase != Phase::reply;
    deadline_ = Clock::now() + within;
}

void Session::wait_for_request()
{
    parser_.emplace();
    parser_->eager(true);
    parser_->header_limit(static_cast<std::uint32_t>(server_.shared.limits.header_bytes));
    parser_->body_limit(server_.shared.limits.body_bytes);
    header_checked_ = false;
    server_.shared.connections.waits_again(place_);
    if (buffer_.size() == 0) {
        enter(Phase::idle, server_.shared.limits.idle);
        return read();
    }
    // The next request came with the last one; parsed on a turn of its own so that a long pipeline does not
    // nest.
    enter(Phase::request, server_.shared.limits.request);
    net::post(socket_.get_executor(), [self = shared_from_this()] { self->parse(); });
}

void Session::read()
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
                                    self->enter(Phase::request, self->server_.shared.limits.request);
                                self->parse();
                            });
}

void Session::parse()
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

bool Session::check_header()
{
    header_checked_ = true;
    const Request& req = parser_->get();
    if (coded(req)) {
        refuse(415);
        return false;
    }
    // Which one would be checked? And HTTP/1.1 wants one (RFC 9112, 3.2).
    if (req.count(http::field::host) > 1 || (req.version() >= 11 && req.count(http::field::host) == 0)) {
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

void Session::on_request()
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
    send(reply_text(server_.shared.app.handle(request), req.version(), req.keep_alive(), head),
         req.keep_alive());
}

// Answers with `status` and closes: what follows in the stream can no longer be told apart.
void Session::refuse(int status)
{
    const unsigned version = parser_->is_header_done() ? parser_->get().version() : 11;
    send(reply_text(error_response(status), version, false, false), false);
}

void Session::send(std::string text, bool keep_alive)
{
    out_ = std::move(text);
    beast::error_code ec;
    const size_t sent = socket_.write_some(net::buffer(out_), ec);
    if (ec && ec != net::error::would_block)
        return close();
    if (!ec && sent == out_.size())
        return sent_all(keep_alive);
    enter(Phase::reply, server_.shared.limits.reply);
    net::async_write(socket_, net::buffer(out_.data() + (ec ? 0 : sent), out_.size() - (ec ? 0 : sent)),
                     [self = shared_from_this(), keep_alive](beast::error_code e, size_t) {
                         if (e)
                             return self->close();
                         self->sent_all(keep_alive);
                     });
}

void Session::sent_all(bool keep_alive)
{
    out_ = {};
    if (keep_alive)
        return wait_for_request();
    beast::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    if (ec)
        return close();
    enter(Phase::linger, std::chrono::duration_cast<std::chrono::milliseconds>(LINGER_TIME));
    server_.shared.connections.lingers(place_); // the first to go
    drain();
}

void Session::drain()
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
