#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "download/mp4_conversion.h"
#include "download/mp4_index.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

std::string be(std::uint64_t v, int bytes)
{
    std::string out;
    for (int i = bytes - 1; i >= 0; --i)
        out += static_cast<char>(v >> (8 * i) & 0xff);
    return out;
}

std::string box(const std::string& type, const std::string& body)
{
    return be(8 + body.size(), 4) + type + body;
}

std::string full(const std::string& type, const std::string& fields)
{
    return box(type, std::string(4, '\0') + fields);
}

// A track of `sizes` samples, `per_chunk` to a chunk, its chunks at `offsets` (64-bit ones in co64).
std::string track(const std::vector<std::uint32_t>& sizes, std::uint32_t per_chunk,
                  const std::vector<std::uint64_t>& offsets, bool co64 = false, std::uint32_t fixed = 0)
{
    std::string stsz = be(fixed, 4) + be(sizes.size(), 4);
    if (fixed == 0)
        for (std::uint32_t s : sizes)
            stsz += be(s, 4);
    std::string chunks = be(offsets.size(), 4);
    for (std::uint64_t o : offsets)
        chunks += be(o, co64 ? 8 : 4);
    const std::string stbl =
        box("stbl", full("stsz", stsz) + full("stsc", be(1, 4) + be(1, 4) + be(per_chunk, 4) + be(1, 4)) +
                        full(co64 ? "co64" : "stco", chunks));
    return box("trak", box("mdia", box("minf", stbl)));
}

std::optional<std::uint64_t> end_of(const std::string& content)
{
    TempDir dir;
    const fs::path file = dir.path() / "f.mp4";
    std::ofstream(file, std::ios::binary) << content;
    return mp4_media_end(file);
}

const std::string FTYP = box("ftyp", "isom");

} // namespace

TEST(Mp4Index, WhereTheSampleTablesSayTheMediaEnds)
{
    const std::string mdat = box("mdat", std::string(100, 'm')); // its media from byte 8 on
    const std::string front = FTYP + box("moov", track({10, 20, 30}, 2, {100, 200}));
    const std::uint64_t media_at = front.size() + 8;
    struct {
        const char* name;
        std::string content;
        std::optional<std::uint64_t> end;
    } cases[] = {
        // Two chunks: samples 1-2 at 100 (30 bytes), sample 3 at 200 (30 bytes).
        {"index at the front", front + mdat, 230},
        {"index last", FTYP + mdat + box("moov", track({10, 20, 30}, 2, {100, 200})), 230},
        {"one size for every sample, 64-bit offsets",
         FTYP + box("moov", track({0, 0, 0, 0}, 4, {media_at}, true, 25)) + mdat, media_at + 100},
        {"the furthest of two tracks",
         FTYP + box("moov", track({10}, 1, {50}) + track({40}, 1, {300})) + mdat, 340},
        // Fragments index themselves: nothing to say here.
        {"fragmented", FTYP + box("moov", box("mvex", "")) + box("moof", "") + mdat, std::nullopt},
        {"no index", FTYP + mdat, std::nullopt},
        {"not an MP4", "<html>a page</html>", std::nullopt},
        // One size for billions of samples (found by the fuzzer: walking them one by one took minutes).
        {"four billion samples of one size",
         FTYP +
             box("moov",
                 box("trak",
                     box("mdia", box("minf", box("stbl", full("stsz", be(1000, 4) + be(0xFFFFFFFF, 4)) +
                                                             full("stsc", be(1, 4) + be(1, 4) +
                                                                              be(0xFFFFFFFF, 4) + be(1, 4)) +
                                                             full("stco", be(1, 4) + be(100, 4))))))),
         100 + 1000ull * 0xFFFFFFFF},
        {"tables that claim more entries than they hold",
         FTYP + box("moov",
                    box("trak", box("mdia", box("minf", box("stbl", full("stsz", be(0, 4) + be(1000, 4)) +
                                                                        full("stsc", be(0, 4)) +
                                                                        full("stco", be(0, 4))))))),
         std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(end_of(c.content), c.end) << c.name;
    // An index cut off where the file was: what it still names past the end is past the end.
    const std::string cut = (front + mdat).substr(0, front.size() + 20);
    EXPECT_GT(end_of(cut).value_or(0), cut.size());
}

namespace {

// A track of the handler `handler` ("vide", "soun") whose one sample entry is `entry`.
std::string track_of(const std::string& handler, const std::string& entry)
{
    const std::string hdlr = full("hdlr", be(0, 4) + handler + std::string(12, '\0') + "name");
    const std::string stsd = full("stsd", be(1, 4) + entry);
    return box("trak", box("mdia", hdlr + box("minf", box("stbl", stsd))));
}

// A picture entry, with an H.264 configuration of `profile` where one is given.
std::string picture(const std::string& type, int profile = 0)
{
    const std::string fields(78, '\0');
    if (profile == 0)
        return box(type, fields);
    return box(type, fields + box("avcC", std::string(1, '\1') + static_cast<char>(profile) + "\0\x1f\xff"));
}

// A sound entry whose decoder configuration names `object_type`: the fields of `version` (0: MP4's,
// 1: QuickTime's longer ones), then an "esds" whose stream descriptor has the flags `flags`.
std::string sound(const std::string& type, int object_type, int version = 0, int flags = 0)
{
    std::string fields = std::string(6, '\0') + be(1, 2) + be(version, 2) + std::string(18, '\0');
    if (version == 1)
        fields += std::string(16, '\0');
    std::string es = be(1, 2) + static_cast<char>(flags);
    if (flags & 0x80)
        es += be(7, 2);
    if (flags & 0x40)
        es += std::string(1, '\3') + "a:b";
    // The decoder configuration's length in four bytes, as some muxers write it.
    es += std::string("\x04\x80\x80\x80\x0d", 5) + static_cast<char>(object_type) + std::string(12, '\0');
    const std::string esds = full("esds", std::string(1, '\3') + static_cast<char>(es.size()) + es);
    return box(type, fields + esds);
}

} // namespace

// What an MP4 holds, from its index: what plays everywhere as it came, and what is converted.
TEST(Mp4Index, TheSampleEntriesSayWhetherItPlaysEverywhere)
{
    const struct {
        const char* name;
        std::string moov;
        Mp4Entries entries;
        bool plays;
    } cases[] = {
        {"H.264 High and AAC",
         track_of("vide", picture("avc1", 100)) + track_of("soun", sound("mp4a", 0x40)),
         {"avc1", "mp4a", 0x40, 100},
         true},
        {"the sound first, a stream id and address in its descriptor",
         track_of("soun", sound("mp4a", 0x40, 0, 0xc0)) + track_of("vide", picture("avc1", 77)),
         {"avc1", "mp4a", 0x40, 77},
         true},
        {"QuickTime's sound fields",
         track_of("vide", picture("avc3", 66)) + track_of("soun", sound("mp4a", 0x40, 1)),
         {"avc3", "mp4a", 0x40, 66},
         true},
        {"no sound", track_of("vide", picture("avc1", 100)), {"avc1", "", 0, 100}, true},
        {"H.264 High 10",
         track_of("vide", picture("avc1", 110)) + track_of("soun", sound("mp4a", 0x40)),
         {"avc1", "mp4a", 0x40, 110},
         false},
        {"H.264 with no configuration", track_of("vide", picture("avc1")), {"avc1", "", 0, 0}, false},
        {"HEVC and E-AC-3",
         track_of("vide", picture("hvc1")) + track_of("soun", box("ec-3", std::string(28, '\0'))),
         {"hvc1", "ec-3", 0, 0},
         false},
        {"MP3",
         track_of("vide", picture("avc1", 100)) + track_of("soun", sound("mp4a", 0x6b)),
         {"avc1", "mp4a", 0x6b, 100},
         false},
        // FFmpeg's own tag for Vorbis in MP4.
        {"Vorbis",
         track_of("vide", picture("avc1", 100)) + track_of("soun", sound("mp4a", 0xdd)),
         {"avc1", "mp4a", 0xdd, 100},
         false},
        {"VP9 and Opus",
         track_of("vide", picture("vp09")) + track_of("soun", box("Opus", std::string(28, '\0'))),
         {"vp09", "Opus", 0, 0},
         false},
        {"a configuration cut short",
         track_of("vide", picture("avc1", 100)) +
             track_of("soun", box("mp4a", std::string(28, '\0') + full("esds", "\3\x20"))),
         {"avc1", "mp4a", 0, 100},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path file = dir.path() / "f.mp4";
        std::ofstream(file, std::ios::binary) << FTYP + box("moov", c.moov) + box("mdat", "media");
        const Mp4Entries got = mp4_entries(file);
        EXPECT_EQ(got.video, c.entries.video);
        EXPECT_EQ(got.audio, c.entries.audio);
        EXPECT_EQ(got.audio_object_type, c.entries.audio_object_type);
        EXPECT_EQ(got.video_profile, c.entries.video_profile);
        EXPECT_EQ(plays_everywhere(got), c.plays);
    }
    TempDir dir;
    std::ofstream(dir.path() / "page.mp4") << "<html>a page</html>";
    EXPECT_FALSE(plays_everywhere(mp4_entries(dir.path() / "page.mp4")));
}
