#include "server/http_app.h"

#include <utility>

#include "server/ascii.h"
#include "server/limits.h"

nlohmann::json error_body(const std::string& message)
{
    return {{"status", "error"}, {"message", message}};
}

HttpResponse error_response(int status, const std::string& message)
{
    return HttpResponse{status, error_body(message).dump(), {}};
}

HttpResponse error_response(int status)
{
    switch (status) {
    case 400:
        return error_response(status, "The request could not be read as HTTP");
    case 413:
        return error_response(status, BODY_TOO_LARGE);
    case 415:
        return error_response(status, "Send the request body uncompressed (no Content-Encoding)");
    case 431:
        return error_response(status, HEADER_TOO_LARGE);
    case 500:
        return error_response(status, "The request could not be handled");
    default:
        return error_response(status,
                              "The request could not be read (HTTP status " + std::to_string(status) + ")");
    }
}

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

HttpApp::HttpApp(int port, std::string refused_host)
    : port_(port)
    , refused_host_(std::move(refused_host))
{
}

HttpResponse HttpApp::not_found() const
{
    // "POST /receive and GET /state": what the routes serve, in the table's order.
    std::vector<std::string> served;
    for (const auto& [path, methods] : routes_)
        for (const auto& [method, _] : methods)
            served.push_back(method + " " + path);
    std::string text;
    for (size_t i = 0; i < served.size(); ++i)
        text += (i == 0 ? "" : i + 1 == served.size() ? " and " : ", ") + served[i];
    return error_response(404, "Not found: this server answers " + text + " only");
}

void HttpApp::route(const std::string& path, const std::string& method, RouteHandler handler)
{
    routes_[path][method] = std::move(handler);
}

HttpResponse HttpApp::handle(const HttpRequest& request) const
{
    // HTTP/1.0 clients may send no Host (an HTTP/1.1 request without one never gets here); browsers always
    // send one.
    if (request.host && !is_local_host(*request.host, port_))
        return error_response(403, refused_host_ + " (Host must be 127.0.0.1:" + std::to_string(port_) +
                                       " or localhost:" + std::to_string(port_) + ")");

    const std::string_view path = std::string_view(request.target).substr(0, request.target.find('?'));
    auto methods = routes_.find(path);
    if (methods == routes_.end())
        return not_found();

    auto handler = methods->second.find(request.method);
    // HEAD wherever GET is served: the session sends the head of GET's answer alone.
    if (handler == methods->second.end() && request.method == "HEAD")
        handler = methods->second.find("GET");
    if (handler != methods->second.end()) {
        try {
            return handler->second(request);
        } catch (...) {
            return error_response(500);
        }
    }

    std::string allow;
    for (const auto& [method, _] : methods->second)
        allow += (allow.empty() ? "" : ", ") + method + (method == "GET" ? ", HEAD" : "");
    // No CORS permission: a page of another origin never gets to send its JSON POST.
    if (request.method == "OPTIONS")
        return HttpResponse{204, {}, {{"Allow", allow}}};
    HttpResponse refused = error_response(405, "Only " + allow + " is allowed on " + std::string(path));
    refused.headers.emplace_back("Allow", allow);
    return refused;
}
