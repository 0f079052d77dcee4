#include "server/reply.h"

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/status.hpp>

namespace http = boost::beast::http;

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

int refusal_status(const boost::beast::error_code& ec, bool header_done)
{
    if (ec == http::error::header_limit || (ec == http::error::buffer_overflow && !header_done))
        return 431;
    if (ec == http::error::body_limit)
        return 413;
    return 400;
}
