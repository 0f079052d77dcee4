#include "download/progress.h"

#include <algorithm>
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

namespace {

// The streams' share of the bar; the merge, the conversion and the check have the rest.
constexpr double TRANSFER_SHARE = 90;
// The conversion's, from where it begins (93).
constexpr double CONVERSION_SHARE = 3;

const char* stage_text(const std::string& postprocessor, double& percent)
{
    if (postprocessor == "Merger")
        return percent = 90, "Merging video and audio...";
    if (postprocessor == "VideoConvertor")
        return percent = 93, "Converting to MP4...";
    if (postprocessor == "Metadata")
        return percent = 96, "Writing the video's details...";
    return nullptr;
}

} // namespace

DownloadProgress::DownloadProgress(ProgressSink& gui)
    : gui_(gui)
{
}

void DownloadProgress::set_streams(const std::vector<StreamInfo>& streams)
{
    streams_ = streams;
    current_ = 0;
}

size_t DownloadProgress::stream_index(const std::string& format_id) const
{
    for (size_t i = 0; i < streams_.size(); ++i)
        if (!format_id.empty() && streams_[i].format_id == format_id)
            return i;
    return std::min(current_, streams_.empty() ? 0 : streams_.size() - 1);
}

double DownloadProgress::start_of(size_t index) const
{
    if (streams_.size() <= 1)
        return index == 0 ? 0 : TRANSFER_SHARE;
    double total = 0, before = 0;
    bool weighed = true;
    for (size_t i = 0; i < streams_.size(); ++i) {
        weighed = weighed && streams_[i].weight > 0;
        total += streams_[i].weight;
        if (i < index)
            before += streams_[i].weight;
    }
    if (!weighed) // equal parts when a size is unknown
        return TRANSFER_SHARE * static_cast<double>(std::min(index, streams_.size())) /
               static_cast<double>(streams_.size());
    return TRANSFER_SHARE * before / total;
}

void DownloadProgress::hook(const ProgressEvent& event)
{
    if (!event.status)
        throw EngineError("the engine sent a progress report without a status");
    const std::string& status = *event.status;
    if ((status == "downloading" || status == "finished") && !processing_) {
        const size_t index = stream_index(event.stream);
        double fraction = 1;
        if (status == "downloading")
            fraction = std::clamp(parse_percent(event.percent_str.value_or("0%")), 0.0, 100.0) / 100;
        const double start = start_of(index);
        const double percent = start + (start_of(index + 1) - start) * fraction;
        const char* what = streams_.size() <= 1         ? "Downloading... "
                           : streams_[index].audio_only ? "Downloading audio... "
                                                        : "Downloading video... ";
        show(percent, what + format_percent(std::max(percent, shown_)) + "%");
        current_ = status == "finished" ? index + 1 : index;
    } else if (status == "extracting") {
        show(0, "Extracting video info...");
    } else if (status == "processing") {
        double percent = 0;
        if (const char* text = stage_text(event.postprocessor, percent)) {
            processing_ = true; // what the transfer says after this is late
            // The conversion tells how far it is: the bar moves through its share.
            if (event.postprocessor == "VideoConvertor" && event.percent_str) {
                const double done = std::clamp(parse_percent(*event.percent_str), 0.0, 100.0);
                percent += CONVERSION_SHARE * done / 100;
                show(percent, std::string(text) + " " + format_percent(done) + "%");
            } else {
                show(percent, text);
            }
        }
    }
}

void DownloadProgress::checking()
{
    show(98, "Checking the file...");
}

void DownloadProgress::done(const std::string& text)
{
    show(100, text);
}

void DownloadProgress::show(double percent, const std::string& text)
{
    shown_ = std::max(shown_, percent);
    gui_.update_progress(shown_, text);
}
