/*
 * Checks how percent texts are read and shown, and how the events of a download become one bar
 * that runs up to 100. Two tables drive parameterized tests: one sends a text through
 * parse_percent and then format_percent, the other gives a fresh DownloadProgress a single event
 * and looks at what its RecordingSink received. The later tests play whole downloads through
 * run_through, which fixes the order of calls: extraction, the list of streams, the events, the
 * check, the end. Expected values are positions on the whole bar, so changing the share of one
 * phase breaks rows in several places.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "download/progress.h"
#include "support/test_support.h"

namespace {

struct PercentCase {
    const char* name;
    std::string percent_str;
    double value;     // as parsed
    std::string text; // as shown, one decimal
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PercentCase. It puts the row's name into failure output in place of a generic dump of the
// struct.
void PrintTo(const PercentCase& c, std::ostream* os)
{
    *os << c.name;
}

class PercentTable : public ::testing::TestWithParam<PercentCase> {};

TEST_P(PercentTable, ParsedAndShown)
{
    const PercentCase& c = GetParam();
    const double value = parse_percent(c.percent_str);
    EXPECT_DOUBLE_EQ(value, c.value);
    EXPECT_EQ(format_percent(value), c.text);
}

// Blanks around the number and the percent signs are dropped; what is left must be a number as a
// whole, so "42abc" gives 0 and not 42. Spelled infinities, hexadecimal and 1e999, which no double
// can hold, give 0 as well. 42.25 has an exact binary form, so it is a true tie and goes to the
// even digit, 42.2; 42.35 has none and is shown as 42.4.
INSTANTIATE_TEST_SUITE_P(
    Texts, PercentTable,
    ::testing::Values(
        PercentCase{"blank_before", " 42.3%", 42.3, "42.3"}, PercentCase{"hundred", "100%", 100.0, "100.0"},
        PercentCase{"half_even_down", "42.25%", 42.25, "42.2"},
        PercentCase{"rounds_up", "42.35%", 42.35, "42.4"},
        PercentCase{"rounds_to_hundred", "99.96%", 99.96, "100.0"},
        PercentCase{"every_percent_sign", "%%42%%", 42.0, "42.0"},
        PercentCase{"blanks_around", "  7 % ", 7.0, "7.0"}, PercentCase{"plus_sign", "+3%", 3.0, "3.0"},
        PercentCase{"leading_point", ".5%", 0.5, "0.5"}, PercentCase{"exponent", "1e2%", 100.0, "100.0"},
        PercentCase{"above_hundred", "150%", 150.0, "150.0"}, PercentCase{"not_a_number", "N/A%", 0.0, "0.0"},
        PercentCase{"comma", "1,5%", 0.0, "0.0"}, PercentCase{"blank_inside", "4 2%", 0.0, "0.0"},
        PercentCase{"empty", "", 0.0, "0.0"}, PercentCase{"number_then_text", "42abc%", 0.0, "0.0"},
        PercentCase{"infinity", "inf%", 0.0, "0.0"}, PercentCase{"nan", "nan%", 0.0, "0.0"},
        PercentCase{"hexadecimal", "0x1p3%", 0.0, "0.0"}, PercentCase{"lone_point", ".%", 0.0, "0.0"},
        PercentCase{"bare_exponent", "1e%", 0.0, "0.0"}, PercentCase{"out_of_range", "1e999%", 0.0, "0.0"}),
    [](const auto& info) { return std::string(info.param.name); });

// With no `percent` the sink must get no call at all, and `text` is then not compared.
struct EventCase {
    const char* name;
    ProgressEvent event;
    // Expected update, or none when the event changes nothing.
    std::optional<double> percent;
    std::string text;
};

void PrintTo(const EventCase& c, std::ostream* os)
{
    *os << c.name;
}

class SingleStream : public ::testing::TestWithParam<EventCase> {};

// A single stream has the bar up to 90 %; the steps after it have the rest.
TEST_P(SingleStream, OneEventOnAFreshBar)
{
    const EventCase& c = GetParam();
    RecordingSink sink;
    // No set_streams comes before the event, so the expected texts say "Downloading..." without
    // naming video or audio.
    DownloadProgress progress(sink);
    progress.hook(c.event);
    if (!c.percent) {
        EXPECT_TRUE(sink.calls().empty());
        return;
    }
    // An assertion that ends the test, since front() on an empty list is undefined.
    ASSERT_EQ(sink.calls().size(), 1u);
    const auto call = sink.calls().front();
    EXPECT_EQ(call.kind, "progress");
    EXPECT_DOUBLE_EQ(call.percent, *c.percent);
    EXPECT_EQ(call.text, c.text);
}

// Stands for an absent percent text, which is not the same value as an empty one.
const std::optional<std::string> none;

// A stream's percent is held to 0 to 100 and scaled by 0.9: "50%" gives 45, and "150%" counts as
// 100 and gives 90. "finished" counts as the whole stream whatever percent comes with it. The
// conversion runs from 93 to 96, so its 50% gives 93 + 3 × 0.5 = 94.5, while its text shows its
// own 50.0%. Statuses are matched by exact case, and steps or statuses the bar does not know send
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Events, SingleStream,
    ::testing::Values(
        EventCase{"half", {"downloading", " 50.0%"}, 45.0, "Downloading... 45.0%"},
        EventCase{"whole", {"downloading", "100%"}, 90.0, "Downloading... 90.0%"},
        EventCase{"above_hundred_held", {"downloading", "150%"}, 90.0, "Downloading... 90.0%"},
        EventCase{"below_zero_held", {"downloading", "-5%"}, 0.0, "Downloading... 0.0%"},
        EventCase{"not_a_number", {"downloading", "N/A%"}, 0.0, "Downloading... 0.0%"},
        EventCase{"no_percent_text", {"downloading", none}, 0.0, "Downloading... 0.0%"},
        EventCase{"finished_ignores_percent", {"finished", "12%"}, 90.0, "Downloading... 90.0%"},
        EventCase{"extracting", {"extracting", none}, 0.0, "Extracting video info..."},
        EventCase{"merge", {"processing", none, "", "Merger"}, 90.0, "Merging video and audio..."},
        EventCase{"conversion", {"processing", none, "", "VideoConvertor"}, 93.0, "Converting to MP4..."},
        // The conversion's own progress moves the bar through its share.
        EventCase{"conversion_half_done",
                  {"processing", "50.0%", "", "VideoConvertor"},
                  94.5,
                  "Converting to MP4... 50.0%"},
        EventCase{"conversion_done",
                  {"processing", "100.0%", "", "VideoConvertor"},
                  96.0,
                  "Converting to MP4... 100.0%"},
        EventCase{"other_step", {"processing", none, "", "MoveFiles"}, std::nullopt, ""},
        EventCase{"capital_d", {"Downloading", "50%"}, std::nullopt, ""},
        EventCase{"error_status", {"error", "50%"}, std::nullopt, ""},
        EventCase{"empty_status", {"", "50%"}, std::nullopt, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The bars and texts of a whole download, as the window gets them.
std::vector<RecordingSink::Call> run_through(const std::vector<StreamInfo>& streams,
                                             const std::vector<ProgressEvent>& events)
{
    // The extracting event makes the first call, so as long as each event makes one, events[i] is
    // found at calls[i + 1]. The last two calls come from checking() and done().
    RecordingSink sink;
    DownloadProgress progress(sink);
    progress.hook({"extracting"});
    progress.set_streams(streams);
    for (const ProgressEvent& e : events)
        progress.hook(e);
    progress.checking();
    progress.done("Download complete!");
    return sink.calls();
}

TEST(DownloadProgress, AVideoAndAudioPairMovesOnlyForward)
{
    // As yt-dlp reports a DASH pair: the video from 0 to 100 %, then the audio from 0 again.
    const auto calls =
        run_through({{"v720", 800, false}, {"a", 64, true}}, {{"downloading", "  0.8%", "v720"},
                                                              {"downloading", " 61.0%", "v720"},
                                                              {"downloading", "100.0%", "v720"},
                                                              {"finished", "100.0%", "v720"},
                                                              {"downloading", "  4.0%", "a"},
                                                              {"downloading", "100.0%", "a"},
                                                              {"finished", "100.0%", "a"},
                                                              {"processing", none, "", "Merger"},
                                                              {"processing", none, "", "VideoConvertor"}});
    std::vector<std::string> texts;
    // Equal neighbours are allowed: "finished" repeats the position that the 100% before it had
    // already reached.
    for (size_t i = 0; i < calls.size(); ++i) {
        texts.push_back(calls[i].text);
        if (i > 0) {
            EXPECT_GE(calls[i].percent, calls[i - 1].percent) << calls[i].text;
        }
    }
    // The video's share is by its size: 800 of 864 parts of the transfer's 90 %.
    EXPECT_NEAR(calls[4].percent, 90.0 * 800 / 864, 1e-9);
    // The audio at 4% adds 0.04 × 64 = 2.56 parts to the 800 already done, which puts the bar at
    // about 83.6.
    EXPECT_NEAR(calls[5].percent, 90.0 * (800 + 0.04 * 64) / 864, 1e-9);
    EXPECT_EQ(texts, (std::vector<std::string>{"Extracting video info...", "Downloading video... 0.7%",
                                               "Downloading video... 50.8%", "Downloading video... 83.3%",
                                               "Downloading video... 83.3%", "Downloading audio... 83.6%",
                                               "Downloading audio... 90.0%", "Downloading audio... 90.0%",
                                               "Merging video and audio...", "Converting to MP4...",
                                               "Checking the file...", "Download complete!"}));
    EXPECT_EQ(calls.back().percent, 100);
}

TEST(DownloadProgress, UnknownSizesShareTheBarEquallyAndARestartNeverGoesBack)
{
    // With both sizes given as 0, each stream gets half of the transfer's 90, so 45 points. The
    // video's 50% is 22.5; the restart at 10% would be 4.5, but both the bar and its text stay at
    // 22.5.
    const auto calls = run_through({{"v", 0, false}, {"a", 0, true}},
                                   {{"downloading", "50%", "v"},
                                    {"downloading", "10%", "v"}, // the engine starts the stream again
                                    {"finished", "", "v"},
                                    {"downloading", "50%", ""}}); // no format id: the stream under way
    EXPECT_DOUBLE_EQ(calls[1].percent, 22.5);
    EXPECT_DOUBLE_EQ(calls[2].percent, 22.5);
    EXPECT_EQ(calls[2].text, "Downloading video... 22.5%");
    // Finishing takes the video to its full 45 points, although the last percent it reported was
    // 10.
    EXPECT_DOUBLE_EQ(calls[3].percent, 45);
    // The video is finished, so the event without an id counts for the audio: 45 + 0.5 × 45 =
    // 67.5.
    EXPECT_DOUBLE_EQ(calls[4].percent, 67.5);
    EXPECT_EQ(calls[4].text, "Downloading audio... 67.5%");
}

TEST(DownloadProgress, EventWithoutStatusFails)
{
    // An absent status is an error, unlike the empty one in the table above, which is ignored. The
    // exception has to come before anything reaches the sink.
    RecordingSink sink;
    DownloadProgress progress(sink);
    EXPECT_THROW(progress.hook({std::nullopt, "50%"}), std::exception);
    EXPECT_TRUE(sink.calls().empty());
}

TEST(DownloadProgress, WindowFailurePassesThrough)
{
    // The sink throws on an update, and hook() must let that exception out to its caller with its
    // type kept.
    RecordingSink sink;
    sink.fail_updates = true;
    DownloadProgress progress(sink);
    EXPECT_THROW(progress.hook({"downloading", "5%"}), std::runtime_error);
}

TEST(FormatPercent, OneDecimalWhateverTheMagnitude)
{
    // The form is always fixed with one decimal: -2.25 is a tie that goes to the even digit, and
    // 1e20 is written out without an exponent.
    EXPECT_EQ(format_percent(0), "0.0");
    EXPECT_EQ(format_percent(-2.25), "-2.2");
    EXPECT_EQ(format_percent(1e20), "100000000000000000000.0");
}

} // namespace
