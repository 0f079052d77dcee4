// The listener of each thread: waits for connections, takes them one a turn, and backs off when the system
// has no descriptor or buffer to spare.
#include <boost/asio/post.hpp>

#include "platform/descriptors.h"
#include "platform/sockets.h"
#include "server/server_core.h"
#include "server/session.h"

namespace beast = boost::beast;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// How long to wait before accepting again when the system has no descriptor or buffer to spare.
constexpr auto ACCEPT_BACKOFF = std::chrono::milliseconds(100);

} // namespace

void Shared::fail(const std::string& text)
{
    std::lock_guard lock(mutex_);
    if (reported_.insert(text).second && report)
        report(text);
}

std::function<void()> ServerCore::resume()
{
    return [this] {
        net::post(ioc, [this] { accept_one(); });
    };
}

void ServerCore::accept_next()
{
    acceptor->async_wait(tcp::acceptor::wait_read, [this](beast::error_code ec) {
        if (ec == net::error::operation_aborted)
            return;
        if (ec) {
            shared.fail("Plumtide+ could not wait for connections: " + ec.message());
            return after_backoff([this] { accept_next(); });
        }
        accept_one();
    });
}

bool ServerCore::take(tcp::socket socket)
{
    std::make_shared<Session>(*this, std::move(socket))->start();
    // Only a connection taken over the cap closes one, so that none is closed for a connection that another
    // thread took first: the one that has waited longest for its client makes room.
    return shared.connections.make_room();
}

void ServerCore::accept_one()
{
    if (stopping || !acceptor->is_open())
        return;
    if constexpr (!ACCEPT_WHEN_READY) {
        // The completion port tells of a connection only once it is taken.
        acceptor->async_accept([this](beast::error_code ec, tcp::socket socket) {
            if (ec == net::error::operation_aborted)
                return;
            if (ec) {
                shared.fail("Plumtide+ could not take a connection: " + ec.message());
                return after_backoff([this] { accept_one(); });
            }
            prepare_accepted(socket.native_handle());
            // With none that can go, nothing more is taken until one closes.
            if (take(std::move(socket)))
                accept_one();
            else
                shared.connections.wait_for_room(resume());
        });
        return;
    }
    std::error_code error;
    const NativeSocket s = accept_connection(acceptor->native_handle(), error);
    if (s == NO_SOCKET) {
        if (no_connection_waiting(error))
            return accept_next();
        if (connection_lost(error))
            return net::post(ioc, [this] { accept_one(); });
        // No descriptor, memory or buffer to spare. With the spare descriptors the waiting client is told at
        // once (its connection closed), the failure reported, and the next accepted after a moment.
        release_spare_descriptors();
        std::error_code ignored;
        if (NativeSocket refused = accept_connection(acceptor->native_handle(), ignored);
            refused != NO_SOCKET)
            close_socket(refused);
        shared.fail("Plumtide+ could not take a connection: " + error.message());
        return after_backoff([this] {
            hold_spare_descriptors();
            accept_one();
        });
    }
    beast::error_code ec;
    tcp::socket socket(ioc);
    socket.assign(tcp::v4(), s, ec);
    if (ec)
        close_socket(s);
    else if (!take(std::move(socket)))
        return shared.connections.wait_for_room(resume());
    // One connection a turn, so that those already taken are read before more are let in.
    net::post(ioc, [this] { accept_one(); });
}

void ServerCore::after_backoff(std::function<void()> step)
{
    backoff->expires_after(ACCEPT_BACKOFF);
    backoff->async_wait([step = std::move(step)](beast::error_code ec) {
        if (!ec)
            step();
    });
}
