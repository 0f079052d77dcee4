// The server: its threads, each with an event loop and a share of the listening socket, started and stopped
// together. The listener, a connection's session, the deadlines and the replies have files of their own.
#include "server/http_server.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/beast/core/error.hpp>

#include "platform/descriptors.h"
#include "platform/sockets.h"
#include "server/server_core.h"

namespace beast = boost::beast;
namespace net = boost::asio;
using tcp = net::ip::tcp;

struct HttpServer::Impl {
    Impl(const HttpApp& app, ServerLimits limits, FailureReport report)
        : shared(app, limits, std::move(report),
                 std::max<size_t>(1, connections_that_fit(limits.max_connections)))
    {
    }
    ~Impl() { shared.connections.forget_waiters(); } // the threads go first, closing what they hold

    Shared shared;
    std::vector<std::unique_ptr<ServerCore>> workers;
};

HttpServer::HttpServer(const HttpApp& app, ServerLimits limits, FailureReport report)
    : impl_(std::make_unique<Impl>(app, limits, std::move(report)))
{
}

HttpServer::~HttpServer() = default;

std::string HttpServer::bind(const char* address, int port)
{
    std::string failure;
    const NativeSocket listener = open_listener(address, port, failure);
    if (listener == NO_SOCKET)
        return failure;
    std::vector<NativeSocket> handles = {listener};
    for (int i = 1; i < SERVER_THREADS; ++i)
        if (NativeSocket shared = share_listener(listener); shared != NO_SOCKET)
            handles.push_back(shared);
    for (NativeSocket handle : handles) {
        auto worker = std::make_unique<ServerCore>(impl_->shared);
        beast::error_code ec;
        worker->acceptor.emplace(worker->ioc);
        worker->acceptor->assign(tcp::v4(), handle, ec);
        if (ec) {
            close_socket(handle);
            if (impl_->workers.empty())
                return ec.message();
            continue;
        }
        worker->backoff.emplace(worker->ioc);
        worker->sweep.emplace(worker->ioc);
        impl_->workers.push_back(std::move(worker));
    }
    return {};
}

namespace {

void serve(ServerCore& worker)
{
    net::post(worker.ioc, [&worker] { worker.accept_one(); });
    for (;;) {
        try {
            worker.ioc.run();
            return;
        } catch (const std::exception& e) {
            // One connection is lost with the handler that failed; the others and the listener go on.
            worker.shared.fail(std::string("Plumtide+ server error: ") + e.what());
        }
    }
}

} // namespace

void HttpServer::run()
{
    if (impl_->workers.empty())
        return;
    hold_spare_descriptors();
    std::vector<std::thread> others;
    for (size_t i = 1; i < impl_->workers.size(); ++i)
        others.emplace_back([worker = impl_->workers[i].get()] { serve(*worker); });
    serve(*impl_->workers[0]);
    for (auto& t : others)
        t.join();
}

size_t HttpServer::connections() const
{
    return impl_->shared.connections.open();
}

void HttpServer::stop()
{
    for (auto& worker : impl_->workers)
        net::post(worker->ioc, [w = worker.get()] {
            w->stopping = true;
            beast::error_code ec;
            w->acceptor->close(ec);
            w->ioc.stop();
        });
}
