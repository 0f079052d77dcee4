#include "server/connection_cap.h"

#include <boost/asio/post.hpp>

#include "server/session.h"

ConnectionCap::ConnectionCap(size_t cap)
    : cap_(cap)
{
}

ConnectionCap::Place ConnectionCap::opened(Session* session)
{
    std::lock_guard lock(mutex_);
    return order_.insert(order_.end(), session);
}

void ConnectionCap::closed(Place place)
{
    std::lock_guard lock(mutex_);
    order_.erase(place);
}

void ConnectionCap::waits_again(Place place)
{
    std::lock_guard lock(mutex_);
    order_.splice(order_.end(), order_, place);
}

void ConnectionCap::lingers(Place place)
{
    std::lock_guard lock(mutex_);
    order_.splice(order_.begin(), order_, place);
}

size_t ConnectionCap::open() const
{
    std::lock_guard lock(mutex_);
    return order_.size();
}

void ConnectionCap::make_room()
{
    std::lock_guard lock(mutex_);
    // Those already chosen are on their way out, and count as gone.
    size_t open = 0;
    for (Session* s : order_)
        open += !s->leaving_;
    if (open <= cap_)
        return;
    for (Session* s : order_) {
        if (s->leaving_ || !s->waiting())
            continue;
        // Still alive while it is in the order: its destructor takes this lock to leave it.
        std::weak_ptr<Session> chosen = s->weak_from_this();
        if (chosen.expired())
            continue;
        s->leaving_ = true;
        boost::asio::post(s->executor(), [this, chosen] {
            std::shared_ptr<Session> session = chosen.lock();
            if (!session)
                return;
            if (session->waiting())
                return session->close();
            // A request came first: it is answered, and another makes room.
            {
                std::lock_guard again(mutex_);
                session->leaving_ = false;
            }
            make_room();
        });
        return;
    }
}
