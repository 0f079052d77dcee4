// The deadlines of each thread's connections: one timer looks at them all, and runs only while there are
// any.
#include "server/server_core.h"
#include "server/session.h"

namespace {

// How often deadlines are looked at.
constexpr auto SWEEP_EVERY = std::chrono::milliseconds(250);

} // namespace

void ServerCore::sweep_soon()
{
    if (sweeping || stopping)
        return;
    sweeping = true;
    sweep->expires_after(SWEEP_EVERY);
    sweep->async_wait([this](boost::beast::error_code ec) {
        sweeping = false;
        if (ec)
            return;
        const auto now = Session::Clock::now();
        for (Session* s : sessions)
            s->look_at_deadline(now);
        if (!sessions.empty())
            sweep_soon();
    });
}
