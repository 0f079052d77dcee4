#include "server/connection_cap.h"

#include <boost/asio/post.hpp>

#include "server/session.h"

namespace {

// Connections chosen to make room and not closed yet, beyond which nothing more is taken until one closes.
constexpr size_t MAX_CLOSING = 8;

} // namespace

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
    std::vector<std::function<void()>> wake;
    {
        std::lock_guard lock(mutex_);
        if ((*place)->leaving_)
            --chosen_;
        order_.erase(place);
        wake.swap(waiters_);
    }
    for (auto& resume : wake)
        resume();
}

void ConnectionCap::waits_again(Place place)
{
    std::lock_guard lock(mutex_);
    (*place)->spared_ = false;
    order_.splice(order_.end(), order_, place);
}

void ConnectionCap::lingers(Place place)
{
    std::lock_guard lock(mutex_);
    order_.splice(order_.begin(), order_, place);
}

bool ConnectionCap::make_room()
{
    std::lock_guard lock(mutex_);
    if (order_.size() - chosen_ <= cap_)
        return true;
    // The chosen close on their own threads, which a busy machine may run late: taking more meanwhile would
    // hold descriptors far beyond the cap.
    return choose_one_to_close() && chosen_ <= MAX_CLOSING;
}

void ConnectionCap::wait_for_room(std::function<void()> resume)
{
    {
        std::lock_guard lock(mutex_);
        if (order_.size() >= cap_) {
            waiters_.push_back(std::move(resume));
            return;
        }
    }
    resume();
}

void ConnectionCap::forget_waiters()
{
    std::lock_guard lock(mutex_);
    waiters_.clear();
}

size_t ConnectionCap::open()
{
    std::lock_guard lock(mutex_);
    return order_.size();
}

bool ConnectionCap::choose_one_to_close()
{
    for (Session* s : order_) {
        if (s->leaving_ || s->spared_ || !s->waiting())
            continue;
        // Still alive while it is in the order: its destructor takes the lock to leave it.
        std::weak_ptr<Session> chosen = s->weak_from_this();
        if (chosen.expired())
            continue;
        s->leaving_ = true;
        ++chosen_;
        boost::asio::post(s->executor(), [this, chosen] {
            std::shared_ptr<Session> session = chosen.lock();
            if (!session)
                return;
            // Bytes the server has not read yet are the server's delay, not the client's: a busy server must
            // not drop a request that had already arrived.
            const bool unread = session->waiting() && session->has_unread_bytes();
            if (session->waiting() && !unread)
                return session->close();
            // A request came first: it is answered, and another makes room.
            std::lock_guard again(mutex_);
            session->spared_ = unread;
            if (session->leaving_) {
                session->leaving_ = false;
                --chosen_;
                choose_one_to_close();
            }
        });
        return true;
    }
    return false;
}
