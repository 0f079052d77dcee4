#include "platform/sockets.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <iphlpapi.h>
#include <vector>

namespace {

std::string reason(int error)
{
    if (error == WSAEADDRINUSE || error == WSAEACCES)
        return PORT_IN_USE;
    return std::system_category().message(error);
}

// Winsock must be started once before the first socket.
bool winsock_started()
{
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

} // namespace

NativeSocket open_listener(const char* address, int port, std::string& failure)
{
    if (!winsock_started()) {
        failure = "Windows sockets could not be started";
        return NO_SOCKET;
    }
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<u_short>(port));
    if (::inet_pton(AF_INET, address, &where.sin_addr) != 1) {
        failure = std::string("not an IPv4 address: ") + address;
        return NO_SOCKET;
    }
    SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                            WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
        failure = reason(::WSAGetLastError());
        return NO_SOCKET;
    }
    // Nobody else may bind the port while it is ours.
    BOOL yes = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
    u_long non_blocking = 1;
    if (::bind(s, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 ||
        ::listen(s, SOMAXCONN) != 0 || ::ioctlsocket(s, FIONBIO, &non_blocking) != 0) {
        failure = reason(::WSAGetLastError());
        ::closesocket(s);
        return NO_SOCKET;
    }
    return s;
}

void prepare_accepted(NativeSocket socket)
{
    // An accepted socket does not take the listener's handle inheritance setting.
    ::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
    BOOL yes = TRUE;
    ::setsockopt(static_cast<SOCKET>(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes),
                 sizeof yes);
}

NativeSocket accept_connection(NativeSocket listener, std::error_code& error)
{
    SOCKET s = ::accept(static_cast<SOCKET>(listener), nullptr, nullptr);
    if (s == INVALID_SOCKET) {
        error.assign(::WSAGetLastError(), std::system_category());
        return NO_SOCKET;
    }
    prepare_accepted(s);
    u_long non_blocking = 1;
    ::ioctlsocket(s, FIONBIO, &non_blocking);
    error.clear();
    return s;
}

bool no_connection_waiting(const std::error_code& error)
{
    return error.value() == WSAEWOULDBLOCK;
}

bool connection_lost(const std::error_code& error)
{
    return error.value() == WSAECONNRESET || error.value() == WSAEINTR;
}

NativeSocket share_listener(NativeSocket)
{
    return NO_SOCKET;
}

void close_socket(NativeSocket socket)
{
    ::closesocket(static_cast<SOCKET>(socket));
}

namespace {

// The user of a process's token, copied out; empty when it cannot be read.
std::vector<unsigned char> token_user(HANDLE process)
{
    std::vector<unsigned char> sid;
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token))
        return sid;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        const PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
        sid.assign(static_cast<unsigned char*>(user), static_cast<unsigned char*>(user) + GetLengthSid(user));
    }
    CloseHandle(token);
    return sid;
}

} // namespace

PortHolder port_holder(int port)
{
    ULONG size = 0;
    GetExtendedTcpTable(nullptr, &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || GetExtendedTcpTable(buffer.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER,
                                         0) != NO_ERROR)
        return {};
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID& row = table->table[i];
        const unsigned long address = ntohl(row.dwLocalAddr);
        if (ntohs(static_cast<u_short>(row.dwLocalPort)) != port ||
            (address != INADDR_LOOPBACK && address != 0))
            continue;
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, row.dwOwningPid);
        if (!process)
            return {}; // another user's, or a service's: not to be told apart from here
        const std::vector<unsigned char> theirs = token_user(process), ours = token_user(GetCurrentProcess());
        CloseHandle(process);
        if (theirs.empty() || ours.empty())
            return {};
        if (theirs == ours)
            return {PortHolder::Who::this_user, {}};
        return {PortHolder::Who::another_user, {}};
    }
    return {PortHolder::Who::nobody, {}};
}
