// The percent text: never a crash, never a number that is not finite, always one decimal, and the same
// value as the C library's reading wherever the text is a plain decimal number.
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "check.h"
#include "download/progress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const double value = parse_percent(text);
    check(std::isfinite(value));

    const std::string shown = format_percent(value);
    const size_t point = shown.find('.');
    check(point != std::string::npos && point + 2 == shown.size());
    check(shown.find_first_not_of("-0123456789.") == std::string::npos);

    // Compare with strtod on the same text, without its percent signs and blanks, where strtod reads it whole
    // as a decimal number (no hexadecimal, inf or nan forms).
    std::string plain;
    for (char c : text)
        if (c != '%')
            plain += c;
    const size_t begin = plain.find_first_not_of(" \t\n\r\f\v");
    const size_t end = plain.find_last_not_of(" \t\n\r\f\v");
    if (begin == std::string::npos)
        return 0;
    plain = plain.substr(begin, end - begin + 1);
    if (plain.find_first_not_of("+-0123456789.eE") != std::string::npos)
        return 0;
    char* stop = nullptr;
    const double c_value = std::strtod(plain.c_str(), &stop);
    if (stop == plain.c_str() + plain.size() && std::isfinite(c_value) && std::fabs(c_value) > 1e-300)
        check(c_value == value);
    return 0;
}
