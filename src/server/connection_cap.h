#pragma once

#include <cstddef>
#include <list>
#include <mutex>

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

    // A new connection came in: over the cap, the session that has waited longest for its client (with none
    // other, the new one) is closed on its own thread.
    void make_room();

    size_t open() const;
    size_t cap() const { return cap_; }

private:
    const size_t cap_;
    mutable std::mutex mutex_;
    std::list<Session*> order_;
};
