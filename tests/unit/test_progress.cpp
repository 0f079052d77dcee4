#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "download/progress.h"
#include "support/test_support.h"

namespace {

struct HookCase {
    const char* name;
    std::optional<std::string> status;
    std::optional<std::string> percent_str;
    // Expected update, or none when the event changes nothing.
    std::optional<double> percent;
    std::string text;
};

void PrintTo(const HookCase& c, std::ostream* os)
{
    *os << c.name;
}

class HookTable : public ::testing::TestWithParam<HookCase> {};

TEST_P(HookTable, MapsEventOntoWindow)
{
    const HookCase& c = GetParam();
    RecordingSink sink;
    hook(ProgressEvent{c.status, c.percent_str}, sink);
    if (!c.percent) {
        EXPECT_TRUE(sink.calls().empty());
        return;
    }
    ASSERT_EQ(sink.calls().size(), 1u);
    const auto call = sink.calls().front();
    EXPECT_EQ(call.kind, "progress");
    EXPECT_DOUBLE_EQ(call.percent, *c.percent);
    EXPECT_EQ(call.text, c.text);
}

const std::optional<std::string> none;

INSTANTIATE_TEST_SUITE_P(
    Events, HookTable,
    ::testing::Values(HookCase{"blank_before", "downloading", " 42.3%", 42.3, "Downloading... 42.3%"},
                      HookCase{"hundred", "downloading", "100%", 100.0, "Downloading... 100.0%"},
                      HookCase{"half_even_down", "downloading", "42.25%", 42.25, "Downloading... 42.2%"},
                      HookCase{"rounds_up", "downloading", "42.35%", 42.35, "Downloading... 42.4%"},
                      HookCase{"rounds_to_hundred", "downloading", "99.96%", 99.96, "Downloading... 100.0%"},
                      HookCase{"every_percent_sign", "downloading", "%%42%%", 42.0, "Downloading... 42.0%"},
                      HookCase{"blanks_around", "downloading", "  7 % ", 7.0, "Downloading... 7.0%"},
                      HookCase{"plus_sign", "downloading", "+3%", 3.0, "Downloading... 3.0%"},
                      HookCase{"leading_point", "downloading", ".5%", 0.5, "Downloading... 0.5%"},
                      HookCase{"exponent", "downloading", "1e2%", 100.0, "Downloading... 100.0%"},
                      HookCase{"above_hundred_unclamped", "downloading", "150%", 150.0,
                               "Downloading... 150.0%"},
                      HookCase{"not_a_number", "downloading", "N/A%", 0.0, "Downloading... 0.0%"},
                      HookCase{"comma", "downloading", "1,5%", 0.0, "Downloading... 0.0%"},
                      HookCase{"blank_inside", "downloading", "4 2%", 0.0, "Downloading... 0.0%"},
                      HookCase{"empty", "downloading", "", 0.0, "Downloading... 0.0%"},
                      HookCase{"number_then_text", "downloading", "42abc%", 0.0, "Downloading... 0.0%"},
                      HookCase{"infinity", "downloading", "inf%", 0.0, "Downloading... 0.0%"},
                      HookCase{"nan", "downloading", "nan%", 0.0, "Downloading... 0.0%"},
                      HookCase{"hexadecimal", "downloading", "0x1p3%", 0.0, "Downloading... 0.0%"},
                      HookCase{"lone_point", "downloading", ".%", 0.0, "Downloading... 0.0%"},
                      HookCase{"bare_exponent", "downloading", "1e%", 0.0, "Downloading... 0.0%"},
                      HookCase{"out_of_range", "downloading", "1e999%", 0.0, "Downloading... 0.0%"},
                      HookCase{"no_percent_text", "downloading", none, 0.0, "Downloading... 0.0%"},
                      HookCase{"finished_ignores_percent", "finished", "12%", 100.0, "Download complete!"},
                      HookCase{"extracting", "extracting", none, 0.0, "Extracting video info..."},
                      HookCase{"capital_d", "Downloading", "50%", std::nullopt, ""},
                      HookCase{"error_status", "error", "50%", std::nullopt, ""},
                      HookCase{"empty_status", "", "50%", std::nullopt, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Hook, EventWithoutStatusFails)
{
    RecordingSink sink;
    EXPECT_THROW(hook(ProgressEvent{std::nullopt, "50%"}, sink), std::exception);
    EXPECT_TRUE(sink.calls().empty());
}

TEST(Hook, WindowFailurePassesThrough)
{
    RecordingSink sink;
    sink.fail_updates = true;
    EXPECT_THROW(hook(ProgressEvent{"downloading", "5%"}, sink), std::runtime_error);
}

TEST(FormatPercent, OneDecimalWhateverTheMagnitude)
{
    EXPECT_EQ(format_percent(0), "0.0");
    EXPECT_EQ(format_percent(-2.25), "-2.2");
    EXPECT_EQ(format_percent(1e20), "100000000000000000000.0");
}

} // namespace
