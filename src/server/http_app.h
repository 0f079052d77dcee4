#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

inline constexpr const char* JSON_TYPE = "application/json";

// What the transport hands a route: the parts of a request that the program reads.
struct HttpRequest {
    std::string method; // upper case, as sent
    std::string target; // path and query
    std::optional<std::string> host;
    std::string content_type;
    std::string body;
};

struct HttpResponse {
    int status = 200;
    std::string body; // JSON, or empty
    std::vector<std::pair<std::string, std::string>> headers;
};

using RouteHandler = std::function<HttpResponse(const HttpRequest&)>;

// {"status": "error", "message": message}: the body of every refusal.
nlohmann::json error_body(const std::string& message);

// That body with `status`.
HttpResponse error_response(int status, const std::string& message);

// The program's own text for each error status that the server answers by itself.
HttpResponse error_response(int status);

// True when a Host header names this machine's server: 127.0.0.1 or localhost, with `port` or none. A request
// that a web page got the browser to send to a name resolving to 127.0.0.1 names another host.
bool is_local_host(std::string_view host, int port);

// The route table. Requests are checked for their Host before any routing (one that names another host is
// told `refused_host`, then the names it may use); a path is matched without its query, and one that no route
// takes is told which are served; a method the path does not take gets 405 (OPTIONS 204) with the methods it
// does take in Allow.
class HttpApp {
public:
    explicit HttpApp(int port,
                     std::string refused_host = "Only programs on this machine may send requests here");

    void route(const std::string& path, const std::string& method, RouteHandler handler);

    // Never throws: a handler's failure becomes 500.
    HttpResponse handle(const HttpRequest& request) const;

private:
    HttpResponse not_found() const;

    int port_;
    std::string refused_host_;
    std::map<std::string, std::map<std::string, RouteHandler>, std::less<>> routes_;
};
