#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A reply as the client read it. Header names are in lower case.
struct HttpReply {
    int status = 0;
    std::map<std::string, std::string> headers;
    std::string body;
    std::string header(const std::string& name) const;
    bool has_header(const std::string& name) const { return headers.count(name) > 0; }
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// An HTTP/1.1 client on 127.0.0.1:port that keeps its connection open between requests and opens a new one
// when the server has closed it. A request gets no answer (nothing) when the connection fails or closes
// first.
class HttpClient {
public:
    explicit HttpClient(int port);
    ~HttpClient();
    HttpClient(HttpClient&&) noexcept;

    std::optional<HttpReply> request(const std::string& method, const std::string& target,
                                     const std::string& body = {}, const std::string& content_type = {},
                                     const Headers& headers = {});
    std::optional<HttpReply> post(const std::string& target, const std::string& body,
                                  const std::string& content_type = "application/json",
                                  const Headers& headers = {})
    {
        return request("POST", target, body, content_type, headers);
    }

private:
    struct Connection;
    int port_;
    std::unique_ptr<Connection> connection_;
};

// POST /receive with a JSON body on a connection of its own.
std::optional<HttpReply> post_json(int port, const std::string& body);

// A raw connection to 127.0.0.1:port, for what a well-behaved client would never send.
class RawConnection {
public:
    explicit RawConnection(int port);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const;
    // False once the server has closed the connection or reset it.
    bool send(std::string_view bytes);
    // Everything the server sends until it closes the connection, or until `timeout` passes.
    std::string read_all(std::chrono::milliseconds timeout);
    // What the server sends until it holds `end`, up to `timeout`.
    std::string read_until(std::string_view end, std::chrono::milliseconds timeout);
    // Whether the server has closed the connection, waiting up to `timeout` for it.
    bool closed_by_server(std::chrono::milliseconds timeout);

private:
    struct Stream;
    std::unique_ptr<Stream> stream_;
};

// `n` header lines ("X-0: 1" and on), for a request whose header block is far over any limit.
std::string many_header_lines(int n);

// The statuses of every reply in a stream of replies such as read_all gives, in order.
std::vector<int> reply_statuses(const std::string& replies);
