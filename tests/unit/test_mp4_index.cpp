#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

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
