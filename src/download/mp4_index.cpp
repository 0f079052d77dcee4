#include "download/mp4_index.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// An index larger than this is not read: a three-hour video's is a few MB, a day's some tens. Reading one
// takes its size in memory and nothing more that grows with what it claims.
constexpr std::uint64_t MAX_INDEX_BYTES = 64ull * 1024 * 1024;
// A whole MP4 has a handful of boxes before its index; a file of thousands is no such MP4.
constexpr int MAX_BOXES_BEFORE_INDEX = 4096;

std::uint64_t big_endian(const unsigned char* p, size_t n)
{
    std::uint64_t v = 0;
    for (size_t i = 0; i < n; ++i)
        v = v << 8 | p[i];
    return v;
}

// One box inside a buffer: its type and body.
struct Box {
    std::string_view type;
    const unsigned char* body = nullptr;
    std::uint64_t size = 0; // of the body
};

// The boxes one after the other in [data, data + size); stops at the first that does not fit.
std::vector<Box> boxes_in(const unsigned char* data, std::uint64_t size)
{
    std::vector<Box> out;
    std::uint64_t at = 0;
    while (size - at >= 8) {
        std::uint64_t box_size = big_endian(data + at, 4), header = 8;
        if (box_size == 1) {
            if (size - at < 16)
                break;
            box_size = big_endian(data + at + 8, 8);
            header = 16;
        } else if (box_size == 0) {
            box_size = size - at;
        }
        if (box_size < header || box_size > size - at)
            break;
        out.push_back({std::string_view(reinterpret_cast<const char*>(data + at + 4), 4), data + at + header,
                       box_size - header});
        at += box_size;
    }
    return out;
}

const Box* child(const std::vector<Box>& boxes, std::string_view type)
{
    auto it = std::find_if(boxes.begin(), boxes.end(), [&](const Box& b) { return b.type == type; });
    return it == boxes.end() ? nullptr : &*it;
}

// Reads the fields of a table box safely: every read past its body yields nothing.
class Fields {
public:
    explicit Fields(const Box& box)
        : p_(box.body)
        , left_(box.size)
    {
    }
    std::optional<std::uint64_t> take(size_t bytes)
    {
        if (left_ < bytes)
            return std::nullopt;
        const std::uint64_t v = big_endian(p_, bytes);
        p_ += bytes;
        left_ -= bytes;
        return v;
    }
    std::uint64_t left() const { return left_; }

private:
    const unsigned char* p_;
    std::uint64_t left_;
};

// Where the last sample of a track ends, from its sample tables; nothing when they cannot be read.
std::optional<std::uint64_t> track_end(const Box& stbl)
{
    const std::vector<Box> tables = boxes_in(stbl.body, stbl.size);
    const Box *stsz = child(tables, "stsz"), *stsc = child(tables, "stsc");
    const Box* stco = child(tables, "stco");
    const Box* co64 = child(tables, "co64");
    if (!stsz || !stsc || (!stco && !co64))
        return std::nullopt;

    Fields sizes(*stsz);
    sizes.take(4); // version and flags
    const auto fixed = sizes.take(4), count = sizes.take(4);
    if (!fixed || !count || (*fixed == 0 && sizes.left() / 4 < *count))
        return std::nullopt;

    // Runs of chunks with the same number of samples, read as the chunks go: (first chunk, samples in each).
    Fields runs(*stsc);
    runs.take(4);
    const auto run_count = runs.take(4);
    if (!run_count || runs.left() / 12 < *run_count)
        return std::nullopt;
    std::uint64_t runs_left = *run_count;
    const auto next_run = [&]() -> std::optional<std::pair<std::uint64_t, std::uint64_t>> {
        if (runs_left == 0)
            return std::nullopt;
        --runs_left;
        const auto first = runs.take(4), samples = runs.take(4);
        runs.take(4);
        return std::pair{*first, *samples};
    };
    std::optional<std::pair<std::uint64_t, std::uint64_t>> run = next_run(), upcoming = next_run();

    Fields offsets(stco ? *stco : *co64);
    const size_t offset_bytes = stco ? 4 : 8;
    offsets.take(4);
    const auto chunk_count = offsets.take(4);
    if (!chunk_count || offsets.left() / offset_bytes < *chunk_count)
        return std::nullopt;

    std::uint64_t end = 0, sample = 0;
    for (std::uint64_t chunk = 1; chunk <= *chunk_count && sample < *count; ++chunk) {
        while (upcoming && upcoming->first <= chunk)
            run = std::exchange(upcoming, next_run());
        std::uint64_t at = *offsets.take(offset_bytes);
        const std::uint64_t in_chunk = std::min(run ? run->second : 0, *count - sample);
        if (*fixed != 0) {
            // One size for all: counted in one step, since the tables may claim billions of samples. A sum
            // past what 64 bits hold lies past any file.
            const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
            at = in_chunk > (most - at) / *fixed ? most : at + in_chunk * *fixed;
            sample += in_chunk;
        } else {
            for (std::uint64_t i = 0; i < in_chunk; ++i, ++sample)
                at += *sizes.take(4);
        }
        end = std::max(end, at);
    }
    return end;
}

// The longest time between two samples of a track (its decoding times), against the time most of its samples
// last, from its "stts" table and its time scale. The last sample's own length says nothing of a pause.
std::optional<TrackPause> longest_pause(const Box& stbl, std::uint64_t timescale)
{
    const std::vector<Box> tables = boxes_in(stbl.body, stbl.size);
    const Box* stts = child(tables, "stts");
    if (!stts || timescale == 0)
        return std::nullopt;
    Fields times(*stts);
    times.take(4);
    const auto entries = times.take(4);
    if (!entries || times.left() / 8 < *entries)
        return std::nullopt;
    std::uint64_t most_samples = 0, typical = 0, longest = 0;
    long double at = 0, longest_at = 0;
    for (std::uint64_t i = 0; i < *entries; ++i) {
        const std::uint64_t samples = *times.take(4), delta = *times.take(4);
        const bool last = i + 1 == *entries;
        if (samples > most_samples) {
            most_samples = samples;
            typical = delta;
        }
        // The last entry's last sample only ends the track.
        if (delta > longest && (!last || samples > 1)) {
            longest = delta;
            longest_at = at + static_cast<long double>(samples - (last ? 2 : 1)) * delta;
        }
        at += static_cast<long double>(samples) * delta;
    }
    if (most_samples == 0)
        return std::nullopt;
    const double scale = static_cast<double>(timescale);
    return TrackPause{{},
                      static_cast<double>(longest) / scale,
                      static_cast<double>(typical) / scale,
                      static_cast<double>(longest_at / scale)};
}

// The body of the file's index (its "moov" box), read as far as the file holds it; nothing when it has none
// or one too large. A file of fragments whose first comes before any index has none of this kind.
std::optional<std::vector<unsigned char>> read_index(const fs::path& file)
{
    std::error_code ec;
    const std::uint64_t file_size = fs::file_size(file, ec);
    if (ec)
        return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::uint64_t at = 0;
    for (int boxes = 0; boxes < MAX_BOXES_BEFORE_INDEX && file_size - at >= 8; ++boxes) {
        unsigned char header[16];
        in.seekg(static_cast<std::streamoff>(at));
        if (!in.read(reinterpret_cast<char*>(header), 8))
            return std::nullopt;
        std::uint64_t size = big_endian(header, 4), header_size = 8;
        if (size == 1) {
            if (!in.read(reinterpret_cast<char*>(header + 8), 8))
                return std::nullopt;
            size = big_endian(header + 8, 8);
            header_size = 16;
        } else if (size == 0) {
            size = file_size - at;
        }
        const std::string_view type(reinterpret_cast<const char*>(header + 4), 4);
        if (type == "moof")
            return std::nullopt;
        if (size < header_size)
            return std::nullopt;
        if (type == "moov") {
            // An index cut short reads as far as it goes: what it names past the cut is still past it.
            const std::uint64_t body = std::min(size, file_size - at) - header_size;
            if (body > MAX_INDEX_BYTES)
                return std::nullopt;
            std::vector<unsigned char> moov(body);
            if (!in.read(reinterpret_cast<char*>(moov.data()), static_cast<std::streamsize>(body)))
                return std::nullopt;
            return moov;
        }
        if (size > file_size - at)
            return std::nullopt;
        at += size;
    }
    return std::nullopt;
}

// The boxes of a track's "mdia" box.
std::vector<Box> media_of(const Box& trak)
{
    const std::vector<Box> in_trak = boxes_in(trak.body, trak.size);
    const Box* mdia = child(in_trak, "mdia");
    return mdia ? boxes_in(mdia->body, mdia->size) : std::vector<Box>{};
}

// The sample tables of a track.
std::optional<Box> sample_tables(const std::vector<Box>& in_mdia)
{
    const Box* minf = child(in_mdia, "minf");
    if (!minf)
        return std::nullopt;
    const std::vector<Box> in_minf = boxes_in(minf->body, minf->size);
    const Box* stbl = child(in_minf, "stbl");
    return stbl ? std::optional<Box>(*stbl) : std::nullopt;
}

// A descriptor's length in an "esds" box: up to four bytes of seven bits each.
std::optional<std::uint64_t> descriptor_length(Fields& fields)
{
    std::uint64_t length = 0;
    for (int i = 0; i < 4; ++i) {
        const auto byte = fields.take(1);
        if (!byte)
            return std::nullopt;
        length = length << 7 | (*byte & 0x7f);
        if (!(*byte & 0x80))
            return length;
    }
    return length;
}

// The object type of an "esds" box's decoder configuration; 0 when it cannot be read.
int object_type(const Box& esds)
{
    Fields fields(esds);
    fields.take(4); // version and flags
    if (fields.take(1) != 0x03 || !descriptor_length(fields))
        return 0;
    fields.take(2); // the stream's id
    const auto flags = fields.take(1);
    if (!flags)
        return 0;
    if (*flags & 0x80)
        fields.take(2); // the stream it depends on
    if (*flags & 0x40) {
        const auto url_length = fields.take(1);
        if (!url_length)
            return 0;
        for (std::uint64_t i = 0; i < *url_length; ++i)
            fields.take(1);
    }
    if (*flags & 0x20)
        fields.take(2); // the clock reference's stream
    if (fields.take(1) != 0x04 || !descriptor_length(fields))
        return 0;
    return static_cast<int>(fields.take(1).value_or(0));
}

// The first sample entry of a track's sample tables, with the object type of "mp4a".
void first_entry(const std::vector<Box>& tables, std::string& type, int& object)
{
    const Box* stsd = child(tables, "stsd");
    if (!stsd || stsd->size < 8)
        return;
    const std::vector<Box> entries = boxes_in(stsd->body + 8, stsd->size - 8);
    if (entries.empty())
        return;
    const Box& entry = entries.front();
    type = entry.type;
    // A picture's fields take 78 bytes; H.264's configuration follows, its profile in its second byte.
    if ((type == "avc1" || type == "avc3") && entry.size > 78) {
        const std::vector<Box> inside = boxes_in(entry.body + 78, entry.size - 78);
        if (const Box* avcc = child(inside, "avcC"); avcc && avcc->size >= 2)
            object = avcc->body[1];
        return;
    }
    if (type != "mp4a" || entry.size < 28)
        return;
    // The sound's fields: 28 bytes, 16 more in a QuickTime entry of version 1, 36 in one of version 2.
    const std::uint64_t version = big_endian(entry.body + 8, 2);
    const std::uint64_t fields = version == 1 ? 44 : version == 2 ? 64 : 28;
    if (entry.size < fields)
        return;
    const std::vector<Box> inside = boxes_in(entry.body + fields, entry.size - fields);
    if (const Box* esds = child(inside, "esds"))
        object = object_type(*esds);
}

} // namespace

Mp4Timing mp4_timing(const fs::path& file)
{
    Mp4Timing timing;
    const std::optional<std::vector<unsigned char>> moov = read_index(file);
    if (!moov)
        return timing;
    const std::vector<Box> top = boxes_in(moov->data(), moov->size());
    if (child(top, "mvex"))
        return timing; // fragments index themselves, and keep their times in themselves
    for (const Box& trak : top) {
        if (trak.type != "trak")
            continue;
        const std::vector<Box> in_mdia = media_of(trak);
        const std::optional<Box> stbl = sample_tables(in_mdia);
        if (!stbl)
            continue;
        if (const std::optional<std::uint64_t> track = track_end(*stbl))
            timing.media_end = std::max(timing.media_end.value_or(0), *track);
        const Box *hdlr = child(in_mdia, "hdlr"), *mdhd = child(in_mdia, "mdhd");
        if (!hdlr || hdlr->size < 12 || !mdhd || mdhd->size < 24 || (mdhd->body[0] == 1 && mdhd->size < 32))
            continue;
        const std::string_view handler(reinterpret_cast<const char*>(hdlr->body + 8), 4);
        if (handler != "vide" && handler != "soun")
            continue;
        // Version 1 has 64-bit times before the time scale.
        const std::uint64_t timescale = big_endian(mdhd->body + (mdhd->body[0] == 1 ? 20 : 12), 4);
        if (std::optional<TrackPause> pause = longest_pause(*stbl, timescale)) {
            pause->track = handler == "vide" ? "picture" : "sound";
            timing.pauses.push_back(*pause);
        }
    }
    return timing;
}

std::optional<std::uint64_t> mp4_media_end(const fs::path& file)
{
    return mp4_timing(file).media_end;
}

Mp4Entries mp4_entries(const fs::path& file)
{
    Mp4Entries found;
    const std::optional<std::vector<unsigned char>> moov = read_index(file);
    if (!moov)
        return found;
    for (const Box& trak : boxes_in(moov->data(), moov->size())) {
        if (trak.type != "trak")
            continue;
        const std::vector<Box> in_mdia = media_of(trak);
        const Box* hdlr = child(in_mdia, "hdlr");
        if (!hdlr || hdlr->size < 12)
            continue;
        const std::string_view handler(reinterpret_cast<const char*>(hdlr->body + 8), 4);
        const std::optional<Box> stbl = sample_tables(in_mdia);
        if (!stbl)
            continue;
        const std::vector<Box> tables = boxes_in(stbl->body, stbl->size);
        if (handler == "vide" && found.video.empty())
            first_entry(tables, found.video, found.video_profile);
        else if (handler == "soun" && found.audio.empty())
            first_entry(tables, found.audio, found.audio_object_type);
    }
    return found;
}
