#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace httplib {
class Server;
}

inline constexpr const char* SERVER_ADDRESS = "127.0.0.1";
inline constexpr int SERVER_PORT = 7860;
inline constexpr size_t MAX_BODY_BYTES = 1024 * 1024;
inline constexpr const char* BODY_TOO_LARGE = "The request body is larger than 1 MiB";

// True when a Host header names this machine's server: 127.0.0.1 or localhost, with `port` or none. A request
// that a web page got the browser to send to a name resolving to 127.0.0.1 names another host.
bool is_local_host(std::string_view host, int port);

// The server's fixed settings: a thread per connection, no Nagle delay, a cap on bodies, the Host check
// before any routing, and JSON bodies on every error reply.
void configure_server(httplib::Server& app, int port);

// Binds `app` to address:port. Returns the reason on failure, nothing on success.
std::string bind_server(httplib::Server& app, const char* address, int port);
