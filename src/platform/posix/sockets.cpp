#include "platform/sockets.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <fcntl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::string reason(int error)
{
    if (error == EADDRINUSE)
        return PORT_IN_USE;
    return std::system_category().message(error);
}

} // namespace

NativeSocket open_listener(const char* address, int port, std::string& failure)
{
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, address, &where.sin_addr) != 1) {
        failure = std::string("not an IPv4 address: ") + address;
        return NO_SOCKET;
    }
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) {
        failure = reason(errno);
        return NO_SOCKET;
    }
    // SO_REUSEADDR lets a restart bind while old connections linger; SO_REUSEPORT is never set, since it
    // would let a second program share the port and take half of the requests.
    const int yes = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(s, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 ||
        ::listen(s, SOMAXCONN) != 0) {
        failure = reason(errno);
        ::close(s);
        return NO_SOCKET;
    }
    return s;
}

NativeSocket accept_connection(NativeSocket listener, std::error_code& error)
{
    const int s = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (s < 0) {
        error.assign(errno, std::system_category());
        return NO_SOCKET;
    }
    // With keep-alive, Nagle's algorithm against delayed ACKs costs ~40 ms a request on loopback.
    const int yes = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    error.clear();
    return s;
}

void prepare_accepted(NativeSocket) {} // accept_connection did it

bool no_connection_waiting(const std::error_code& error)
{
    return error.value() == EAGAIN || error.value() == EWOULDBLOCK;
}

bool connection_lost(const std::error_code& error)
{
    // Linux passes on these network errors of the pending connection from accept (accept(2)).
    switch (error.value()) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
        return true;
    default:
        return false;
    }
}

NativeSocket share_listener(NativeSocket listener)
{
    return ::fcntl(listener, F_DUPFD_CLOEXEC, 0);
}

void close_socket(NativeSocket socket)
{
    ::close(socket);
}

PortHolder port_holder(int port)
{
    // Linux's table of this network's TCP sockets: "sl local rem st tx:rx tr:when retr uid ...", addresses
    // in hexadecimal ("0100007F:1EB4" is 127.0.0.1:7860), state 0A a listener.
    std::ifstream table("/proc/net/tcp");
    if (!table)
        return {};
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, ":%04X", static_cast<unsigned>(port));
    std::string line;
    std::getline(table, line); // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits;
        long uid = -1;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid))
            continue;
        const bool loopback_or_any = local.starts_with("0100007F") || local.starts_with("00000000");
        if (state != "0A" || !loopback_or_any || !local.ends_with(wanted))
            continue;
        if (static_cast<uid_t>(uid) == geteuid())
            return {PortHolder::Who::this_user, {}};
        std::string name = std::to_string(uid);
        if (const passwd* user = getpwuid(static_cast<uid_t>(uid)); user && user->pw_name)
            name = user->pw_name;
        return {PortHolder::Who::another_user, name};
    }
    return {PortHolder::Who::nobody, {}};
}
