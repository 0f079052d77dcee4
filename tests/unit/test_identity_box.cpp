#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "download/identity_box.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

std::string box(const std::string& type, const std::string& body)
{
    const std::uint32_t size = static_cast<std::uint32_t>(8 + body.size());
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>(size >> shift & 0xff);
    return out + type + body;
}

// A box with a 64-bit size, as files over 4 GiB hold their media.
std::string large_box(const std::string& type, const std::string& body)
{
    const std::uint64_t size = 16 + body.size();
    std::string out("\0\0\0\x01", 4);
    out += type;
    for (int shift = 56; shift >= 0; shift -= 8)
        out += static_cast<char>(size >> shift & 0xff);
    return out + body;
}

const std::string FTYP = box("ftyp", std::string("isom\0\0\x02\0", 8));
const VideoIdentity VIDEO{"Youtube", "abc", "https://y.example/watch?v=abc&t=1"};
// The program's own box type, as a site could copy it into a file it sends.
const std::string OURS("\xbf\x8d\xfb\x9d\xc3\xac\x42\xab\x94\xa7\xdd\xbd\x48\x0a\xb9\xb8", 16);
const std::string PLANTED =
    box("uuid", OURS + identity_text({"Youtube", "zzz", "https://y.example/watch?v=zzz"}));

} // namespace

TEST(IdentityBox, WhichFilesTakeItAndWhatBecomesOfThem)
{
    struct Case {
        const char* name;
        std::string content;
        bool takes_it;
    };
    const std::string open_mdat = std::string("\0\0\0\0mdat", 8) + "pictures";
    const std::vector<Case> cases = {
        {"sized boxes", FTYP + box("moov", "index") + box("mdat", "pictures"), true},
        {"a 64-bit size", FTYP + large_box("mdat", "pictures"), true},
        {"a last box to the end of the file", FTYP + open_mdat, true},
        {"another program's uuid box", FTYP + box("uuid", std::string(16, 'x') + "theirs"), true},
        // The site's file says it is another video: that box is never the one read.
        {"a planted box of ours", FTYP + PLANTED + box("mdat", "pictures"), true},
        {"a planted box of ours at the end", FTYP + box("mdat", "pictures") + PLANTED, true},
        {"a damaged box of ours", FTYP + box("mdat", "pictures") + box("uuid", OURS + "{not json"), true},
        {"a box of ours too large to be one", FTYP + box("uuid", OURS + std::string(70000, 'x')), true},
        {"an empty file", "", true},
        {"a web page", "<html><body>Please log in</body></html>", false},
        {"a box cut short", FTYP + box("mdat", "pictures").substr(0, 12), false},
        // More top-level boxes than any MP4 has: not walked to its end (its walk is bounded).
        {"a hundred thousand tiny boxes",
         FTYP +
             [] {
                 std::string tiny;
                 for (int i = 0; i < 100'000; ++i)
                     tiny += box("free", "");
                 return tiny;
             }(),
         false},
        {"a size below its header", FTYP + std::string("\0\0\0\x04mdat", 8), false},
        {"a 64-bit size past the end", FTYP + large_box("mdat", "pictures").substr(0, 20), false},
        {"bytes after the last box", FTYP + "\x01\x02", false},
        // A site's box of ours in a file that takes none is freed all the same, never read.
        {"a planted box, then bytes after it", FTYP + PLANTED + "\x01\x02\x03", false},
        {"a planted box, then a box of no type", FTYP + PLANTED + box("\x01\x02\x03\x04", "x"), false},
        {"a planted box, then one claiming past the end",
         FTYP + PLANTED + box("mdat", "pictures").substr(0, 12), false},
        {"a planted box, then a hundred thousand tiny boxes",
         FTYP + PLANTED +
             [] {
                 std::string tiny;
                 for (int i = 0; i < 100'000; ++i)
                     tiny += box("free", "");
                 return tiny;
             }(),
         false},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const fs::path file = dir.path() / "clip.mp4";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.content;
        EXPECT_EQ(write_identity(file, VIDEO), c.takes_it) << c.name;
        const std::string after = read_file(file);
        const std::optional<VideoIdentity> held = read_identity(file);
        if (!c.takes_it) {
            std::string freed = c.content;
            for (size_t at = 0; (at = freed.find("uuid" + OURS, at)) != std::string::npos;)
                freed.replace(at, 4, "free");
            EXPECT_EQ(after, freed) << c.name;
            EXPECT_EQ(held, std::nullopt) << c.name;
            continue;
        }
        ASSERT_TRUE(held) << c.name;
        EXPECT_TRUE(held->same_video(VIDEO)) << c.name;
        EXPECT_EQ(held->page, VIDEO.page) << c.name;
        // What was there is untouched but for a size of "to the end" made exact, and boxes of ours that came
        // with it made free; the box follows it.
        std::string before = c.content;
        if (c.content.ends_with(open_mdat))
            before.replace(before.size() - open_mdat.size(), 4, std::string("\0\0\0\x10", 4));
        for (size_t at = 0; (at = before.find("uuid" + OURS, at)) != std::string::npos;)
            before.replace(at, 4, "free");
        EXPECT_EQ(after.substr(0, before.size()), before) << c.name;
        EXPECT_EQ(after.substr(before.size() + 4, 4), "uuid") << c.name;
        // Once is enough.
        EXPECT_TRUE(write_identity(file, VIDEO)) << c.name;
        EXPECT_EQ(read_file(file), after) << c.name;
    }
    // A video whose identity is not known keeps no box that came with it.
    const fs::path unknown = dir.path() / "unknown.mp4";
    std::ofstream(unknown, std::ios::binary) << FTYP + PLANTED + box("mdat", "pictures");
    EXPECT_TRUE(clear_identity(unknown));
    EXPECT_EQ(read_identity(unknown), std::nullopt);
    EXPECT_EQ(read_file(unknown).find("uuid"), std::string::npos);
    EXPECT_FALSE(write_identity(dir.path() / "missing.mp4", VIDEO));
    EXPECT_EQ(read_identity(dir.path() / "missing.mp4"), std::nullopt);
}

TEST(IdentityBox, TheTextAndWhatIsNoIdentity)
{
    // The same text as the comment tag of earlier versions, which is still read.
    auto v = identity_from_text(
        R"({"extractor_key": "Youtube", "id": "abc", "webpage_url": "https://y.example/abc"})");
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->same_video({"Youtube", "abc", "https://y.example/other-address"}));
    EXPECT_FALSE(v->same_video({"Youtube", "abd", "https://y.example/abc"}));
    EXPECT_FALSE(v->same_video({"Vimeo", "abc", "https://y.example/abc"}));
    for (const char* text :
         {"", "a comment of the user's", R"({"id": "abc"})", "[1]", R"({"extractor_key": 1, "id": "a"})"})
        EXPECT_EQ(identity_from_text(text), std::nullopt) << text;
    // Any text of a site's, quotes and broken UTF-8 too, comes back as itself or replaced, never lost.
    const VideoIdentity odd{"Generic", "a\"b\\c\nd", "https://x.example/\xff"};
    const std::optional<VideoIdentity> back = identity_from_text(identity_text(odd));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->id, odd.id);
    EXPECT_EQ(back->page, "https://x.example/\xef\xbf\xbd");
}
