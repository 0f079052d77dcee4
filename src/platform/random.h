#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Fills `bytes` from the operating system's own random source (getrandom on Linux, BCryptGenRandom on
// Windows): ids that no client can predict from the ones it has seen.
void system_random(void* bytes, std::size_t size);

// Sixteen hexadecimal digits straight from that source: a generator seeded once could be told from the ids
// it gave.
inline std::string random_id()
{
    std::uint64_t bits = 0;
    system_random(&bits, sizeof bits);
    static constexpr char digits[] = "0123456789abcdef";
    std::string id(16, '0');
    for (char& c : id) {
        c = digits[bits & 0xF];
        bits >>= 4;
    }
    return id;
}
