#pragma once

#include <cstdlib>

// A broken invariant is a finding: abort, so that libFuzzer keeps the input.
inline void check(bool condition)
{
    if (!condition)
        std::abort();
}
