#include "support/http_client.h"

#include <cctype>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr auto CLIENT_TIMEOUT = 20s;

std::string lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Runs the operation that `start` begins to its end; the stream's deadline bounds it.
template <class Start> beast::error_code complete(net::io_context& ioc, Start start)
{
    beast::error_code result = net::error::would_block;
    start([&](beast::error_code ec, auto&&...) { result = ec; });
    ioc.restart();
    ioc.run();
    return result;
}

bool connect(net::io_context& ioc, beast::tcp_stream& stream, int port)
{
    stream.expires_after(CLIENT_TIMEOUT);
    const tcp::endpoint server(net::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
    beast::error_code ec = complete(ioc, [&](auto done) { stream.async_connect(server, done); });
    if (ec)
        return false;
    stream.socket().set_option(tcp::no_delay(true), ec);
    return true;
}

} // namespace

std::string HttpReply::header(const std::string& name) const
{
    auto it = headers.find(lower(name));
    return it == headers.end() ? std::string() : it->second;
}

struct HttpClient::Connection {
    net::io_context ioc;
    beast::tcp_stream stream{ioc};
    beast::flat_buffer buffer;
};

HttpClient::HttpClient(int port)
    : port_(port)
{
}

HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;

std::optional<HttpReply> HttpClient::request(const std::string& method, const std::string& target,
                                             const std::string& body, const std::string& content_type,
                                             const Headers& headers)
{
    // A kept connection that the server has closed meanwhile is opened again, once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const bool reused = connection_ != nullptr;
        if (!connection_) {
            connection_ = std::make_unique<Connection>();
            if (!connect(connection_->ioc, connection_->stream, port_)) {
                connection_.reset();
                return std::nullopt;
            }
        }
        Connection& c = *connection_;
        http::request<http::string_body> req;
        req.method_string(method);
        req.target(target);
        req.version(11);
        bool has_host = false;
        for (const auto& [name, value] : headers) {
            has_host = has_host || lower(name) == "host";
            req.set(name, value);
        }
        if (!has_host)
            req.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
        if (!content_type.empty())
            req.set(http::field::content_type, content_type);
        req.body() = body;
        if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH")
            req.prepare_payload();

        c.stream.expires_after(CLIENT_TIMEOUT);
        beast::error_code ec = complete(c.ioc, [&](auto done) { http::async_write(c.stream, req, done); });
        http::response_parser<http::string_body> parser;
        parser.body_limit(64 * 1024 * 1024);
        parser.skip(method == "HEAD");
        if (!ec)
            ec = complete(c.ioc, [&](auto done) { http::async_read(c.stream, c.buffer, parser, done); });
        if (ec) {
            connection_.reset();
            if (reused && (ec == http::error::end_of_stream || ec == net::error::connection_reset ||
                           ec == net::error::broken_pipe))
                continue;
            return std::nullopt;
        }
        auto& res = parser.get();
        HttpReply reply;
        reply.status = static_cast<int>(res.result_int());
        for (const auto& field : res)
            reply.headers[lower(std::string(field.name_string()))] = std::string(field.value());
        reply.body = std::move(res.body());
        if (!res.keep_alive())
            connection_.reset();
        return reply;
    }
    return std::nullopt;
}

std::optional<HttpReply> post_json(int port, const std::string& body)
{
    return HttpClient(port).post("/receive", body);
}

struct RawConnection::Stream {
    net::io_context ioc;
    beast::tcp_stream stream{ioc};
    bool connected = false;
};

RawConnection::RawConnection(int port)
    : stream_(std::make_unique<Stream>())
{
    stream_->connected = connect(stream_->ioc, stream_->stream, port);
}

RawConnection::~RawConnection() = default;

bool RawConnection::connected() const
{
    return stream_->connected;
}

bool RawConnection::send(std::string_view bytes)
{
    stream_->stream.expires_after(CLIENT_TIMEOUT);
    return !complete(stream_->ioc, [&](auto done) {
        net::async_write(stream_->stream, net::buffer(bytes.data(), bytes.size()), done);
    });
}

std::string RawConnection::read_all(std::chrono::milliseconds timeout)
{
    return read_until({}, timeout);
}

std::string RawConnection::read_until(std::string_view end, std::chrono::milliseconds timeout)
{
    std::string out;
    char chunk[16384];
    stream_->stream.expires_after(timeout);
    while (end.empty() || out.find(end) == std::string::npos) {
        size_t got = 0;
        beast::error_code ec = complete(stream_->ioc, [&](auto done) {
            stream_->stream.async_read_some(net::buffer(chunk),
                                            [&, done](beast::error_code e, size_t n) mutable {
                                                got = n;
                                                done(e);
                                            });
        });
        out.append(chunk, got);
        if (ec)
            break;
    }
    return out;
}

bool RawConnection::closed_by_server(std::chrono::milliseconds timeout)
{
    char chunk[16384];
    stream_->stream.expires_after(timeout);
    for (;;) {
        beast::error_code ec = complete(
            stream_->ioc, [&](auto done) { stream_->stream.async_read_some(net::buffer(chunk), done); });
        if (ec)
            return ec != beast::error::timeout;
    }
}

std::vector<int> reply_statuses(const std::string& replies)
{
    std::vector<int> statuses;
    beast::flat_buffer buffer;
    net::buffer_copy(buffer.prepare(replies.size()), net::buffer(replies));
    buffer.commit(replies.size());
    while (buffer.size() > 0) {
        http::response_parser<http::string_body> parser;
        beast::error_code ec;
        // One reply at a time, as it stands in the stream.
        while (!parser.is_done() && !ec && buffer.size() > 0)
            buffer.consume(parser.put(buffer.data(), ec));
        if (ec || !parser.is_done())
            break;
        statuses.push_back(static_cast<int>(parser.get().result_int()));
    }
    return statuses;
}

std::string many_header_lines(int n)
{
    std::string lines;
    for (int i = 0; i < n; ++i)
        lines += "X-" + std::to_string(i) + ": 1\r\n";
    return lines;
}
