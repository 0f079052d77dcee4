#pragma once

#include <cstdint>
#include <string>
#include <system_error>

// Sockets made here are never inherited by child processes (yt-dlp, FFmpeg): a client's connection must
// close when the program closes it, not when the last download ends.
// How connections are taken: POSIX waits until the listener is ready and accepts them itself (accept4 makes
// them close-on-exec at once); Windows lets its completion port accept them (asio's async_accept).
#ifdef _WIN32
using NativeSocket = std::uintptr_t;
inline constexpr NativeSocket NO_SOCKET = ~NativeSocket(0);
inline constexpr bool ACCEPT_WHEN_READY = false;
#else
using NativeSocket = int;
inline constexpr NativeSocket NO_SOCKET = -1;
inline constexpr bool ACCEPT_WHEN_READY = true;
#endif

// The reason given for a port that another program holds, in the same words on every system.
inline constexpr const char* PORT_IN_USE = "Address already in use";

// A non-blocking TCP socket listening on address:port that no other program can share. On failure returns
// NO_SOCKET and sets `failure` to the reason.
NativeSocket open_listener(const char* address, int port, std::string& failure);

// Settings for a connection that the completion port accepted: not inherited, no Nagle delay.
void prepare_accepted(NativeSocket socket);

// One connection from `listener`, non-blocking. NO_SOCKET with `error` set when none could be taken.
NativeSocket accept_connection(NativeSocket listener, std::error_code& error);

// The connection was not taken because none is waiting: nothing went wrong.
bool no_connection_waiting(const std::error_code& error);

// The client gave up before it was taken: try the next one at once.
bool connection_lost(const std::error_code& error);

// A second handle on the same listening socket, for another thread's event loop; NO_SOCKET where a socket
// cannot serve two event loops (Windows: one completion port per socket).
NativeSocket share_listener(NativeSocket listener);

void close_socket(NativeSocket socket);

// Who holds the port that a program listens on at 127.0.0.1: POSIX the listening socket's owner, Windows the
// user of the process that listens. `unknown` where the system does not tell (a process of another user
// that this one may not look into on Windows).
struct PortHolder {
    enum class Who { nobody, this_user, another_user, unknown };
    Who who = Who::unknown;
    std::string user; // the other user's name (or number), when known
};
PortHolder port_holder(int port);
