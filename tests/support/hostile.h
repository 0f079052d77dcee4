#pragma once

#include <functional>
#include <string>
#include <vector>

#include "support/http_client.h"

// What a hostile local client may try against the server on port 7860, each on a connection of its own.
struct HostileCase {
    const char* name;
    std::function<std::vector<int>(RawConnection&)> send; // the statuses of the replies it got
    std::vector<int> expected;
};

// The table, the same for the tests and the benchmark. The trickle case takes the request deadline (10 s).
std::vector<HostileCase> hostile_cases();
