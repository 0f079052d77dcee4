#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <vector>

class Session;

// The connections of the whole server under one cap, whichever thread took them: counted, and ordered by how
// long each has waited for its client. A connection that comes in over the cap closes the one that has waited
// longest, and only then: a kept-alive client under the cap keeps its connection until its idle deadline.
class ConnectionCap {
public:
    using Place = std::list<Session*>::iterator;

    explicit ConnectionCap(size_t cap);

    Place opened(Session* session); // the newest, and the last to go
    void closed(Place place);
    void waits_again(Place place); // it waits for its client's next request: the last to go
    void lingers(Place place);     // answered and closing: the first to go

    // Just taken: over the cap, the session that has waited longest for its client is closed (on its own
    // thread) to make room. False when over the cap with none that can go, or with many still closing.
    bool make_room();
    // `resume` once there is room for one more.
    void wait_for_room(std::function<void()> resume);
    // Nobody is to be woken any more: the server is going.
    void forget_waiters();
    // How many connections are open now.
    size_t open();

private:
    const size_t cap_;
    bool choose_one_to_close(); // under the lock

    std::mutex mutex_;
    std::list<Session*> order_;
    size_t chosen_ = 0;                          // to make room, and not yet closed
    std::vector<std::function<void()>> waiters_; // to be called once one has closed
};
