#pragma once

#include <chrono>
#include <cstddef>

inline constexpr size_t MAX_BODY_BYTES = 1024 * 1024;
inline constexpr size_t MAX_HEADER_BYTES = 16 * 1024;
inline constexpr const char* BODY_TOO_LARGE = "The request body is larger than 1 MiB";
inline constexpr const char* HEADER_TOO_LARGE = "The request's header block is larger than 16 KiB";

// What one client may hold of the server. Every request is read within these bounds before any route sees it.
struct ServerLimits {
    size_t max_connections = 128;
    size_t header_bytes = MAX_HEADER_BYTES;
    size_t body_bytes = MAX_BODY_BYTES;
    // A kept-alive connection with no request begun.
    std::chrono::milliseconds idle = std::chrono::seconds(5);
    // From a request's first byte to its last.
    std::chrono::milliseconds request = std::chrono::seconds(10);
    // For the client to take the reply.
    std::chrono::milliseconds reply = std::chrono::seconds(10);
};
