#pragma once

#include <string>
#include <string_view>

// Header values are compared case-insensitively in ASCII only (RFC 9110 media types and host names).
inline std::string ascii_lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}
