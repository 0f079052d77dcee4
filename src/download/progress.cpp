#include "download/progress.h"

#include <charconv>
#include <string>

namespace {

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A plain decimal number: optional sign, digits with an optional point (at least one digit), optional
// exponent. std::from_chars alone would also take "inf", "nan" and hexadecimal forms.
bool is_decimal_number(std::string_view s)
{
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    size_t digits = 0;
    while (i < s.size() && is_digit(s[i]))
        ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i]))
            ++i, ++digits;
    }
    if (digits == 0)
        return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        size_t exponent_digits = 0;
        while (i < s.size() && is_digit(s[i]))
            ++i, ++exponent_digits;
        if (exponent_digits == 0)
            return false;
    }
    return i == s.size();
}

} // namespace

double parse_percent(std::string_view text)
{
    std::string s;
    s.reserve(text.size());
    for (char c : text)
        if (c != '%')
            s += c;
    size_t begin = 0, end = s.size();
    while (begin < end && is_blank(s[begin]))
        ++begin;
    while (end > begin && is_blank(s[end - 1]))
        --end;
    std::string_view number(s.data() + begin, end - begin);
    if (!is_decimal_number(number))
        return 0;
    if (number.front() == '+') // from_chars takes no plus sign
        number.remove_prefix(1);
    double value = 0;
    auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec != std::errc() || ptr != number.data() + number.size())
        return 0;
    return value;
}

std::string format_percent(double value)
{
    char buffer[400]; // room for the longest fixed form of a double
    auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    if (ec != std::errc())
        return "0.0";
    return std::string(buffer, ptr);
}

void hook(const ProgressEvent& event, ProgressSink& gui)
{
    if (!event.status)
        throw EngineError("the engine sent a progress report without a status");
    const std::string& status = *event.status;
    if (status == "downloading") {
        double percent = parse_percent(event.percent_str.value_or("0%"));
        gui.update_progress(percent, "Downloading... " + format_percent(percent) + "%");
    } else if (status == "finished") {
        gui.update_progress(100, "Download complete!");
    } else if (status == "extracting") {
        gui.update_progress(0, "Extracting video info...");
    }
}
