/*
 * Checks the browser side of the host: which command lines count as the extension, how a
 * length-prefixed message is read, which JSON asks for a start, and how a reply is framed.
 * Messages are built by framed() and replies are read back with whole_message, so both directions
 * are held to one format.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/host_messages.h"

namespace {

// Puts the length before the text as four raw bytes in the machine's own byte order, without
// converting them.
std::string framed(const std::string& text)
{
    const auto length = static_cast<std::uint32_t>(text.size());
    std::string out(sizeof length, '\0');
    std::memcpy(out.data(), &length, sizeof length);
    return out + text;
}

} // namespace

// Chromium passes the caller's origin (on Windows after it a window handle), Firefox the manifest's path and
// the caller's id; nothing else counts, however close.
TEST(BrowserHost, AnswersTheExtensionAlone)
{
    // Among the refused rows are an origin without its closing slash, one with a character after
    // it, and the id in capitals, so a near match is not enough.
    const struct {
        std::vector<std::string> arguments;
        bool allowed;
    } cases[] = {
        {{"chrome-extension://jjjfabbbomknkhdgjfkingnkkaolmomb/"}, true},
        {{"chrome-extension://jjjfabbbomknkhdgjfkingnkkaolmomb/", "--parent-window=0"}, true},
        {{"/usr/lib/mozilla/native-messaging-hosts/com.halvorne.plumtide_downloader.json",
          "plumtide-downloader@halvorne.com"},
         true},
        {{}, false},
        {{"chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/"}, false},
        {{"chrome-extension://jjjfabbbomknkhdgjfkingnkkaolmomb"}, false},
        {{"chrome-extension://jjjfabbbomknkhdgjfkingnkkaolmomb/x"}, false},
        {{"manifest.json", "other@halvorne.com"}, false},
        {{"PLUMTIDE-DOWNLOADER@HALVORNE.COM"}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(called_by_extension(c.arguments), c.allowed) << testing::PrintToString(c.arguments);
}

TEST(BrowserHost, TakesOneWholeShortMessageAndOnlyStart)
{
    EXPECT_EQ(whole_message(""), std::nullopt);
    const std::string start = R"({"action":"start"})";
    // Three bytes do not even fill the four-byte length; the eight on the next line hold the
    // length and 4 of the 18 bytes it announces.
    EXPECT_EQ(whole_message(framed(start).substr(0, 3)), std::nullopt);
    EXPECT_EQ(whole_message(framed(start).substr(0, 8)), std::nullopt); // cut short
    EXPECT_EQ(whole_message(framed(start)), start);
    // An empty message is complete and gives an empty string, unlike nullopt, which means more
    // bytes are needed.
    EXPECT_EQ(whole_message(framed("")), "");
    EXPECT_THROW(whole_message(framed(std::string(LONGEST_MESSAGE + 1, ' '))), std::runtime_error);
    // The length reads as 4294967295 and is refused from the prefix alone, without waiting for a
    // body.
    EXPECT_THROW(whole_message(std::string("\xff\xff\xff\xff", 4)), std::runtime_error);

    for (const char* json : {R"({"action":"start"})", R"( { "action" : "start" } )"})
        EXPECT_TRUE(asks_to_start(json)) << json;
    // The object must hold the one key with exactly this value: another case, an extra key, an
    // array around it or text after it is refused.
    for (const char* json :
         {R"("start")", R"({"action":"Start"})", R"({"action":"start","url":"https://v.example/"})",
          R"({"action":["start"]})", R"([{"action":"start"}])", R"({"action":"start"}x)",
          R"({"url":"https://video.example/"})", "start", ""})
        EXPECT_FALSE(asks_to_start(json)) << json;
}

TEST(BrowserHost, RepliesInTheBrowsersFrame)
{
    const std::string reply = framed_reply(true, RUNNING);
    ASSERT_GE(reply.size(), 4u);
    const std::optional<std::string> body = whole_message(reply);
    ASSERT_TRUE(body);
    // The comparison is by text, so the order of the keys and the lack of spaces count too.
    EXPECT_EQ(*body, R"({"message":"Plumtide+ Downloader is running.","status":"ok"})");
    // Text that is not UTF-8 (a path from the system) still makes valid JSON.
    EXPECT_NE(whole_message(framed_reply(false, "bad \xff path"))->find("\"status\":\"error\""),
              std::string::npos);
}
