#include "download/identity_box.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <vector>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace {

// The box's extended type: a UUID of this program's own, so that no other program's box is taken for it.
constexpr std::array<unsigned char, 16> IDENTITY_UUID = {0xbf, 0x8d, 0xfb, 0x9d, 0xc3, 0xac, 0x42, 0xab,
                                                         0x94, 0xa7, 0xdd, 0xbd, 0x48, 0x0a, 0xb9, 0xb8};
constexpr std::uint64_t UUID_BOX_HEADER = 8 + IDENTITY_UUID.size();
// An address is at most 8 KiB; anything far larger is not this program's.
constexpr std::uint64_t MAX_IDENTITY_BYTES = 64 * 1024;
// A whole MP4 has a handful of top-level boxes, a fragmented one two a fragment (some 22,000 for three hours
// in fragments of one second). A file of more is taken for no MP4, so that walking it costs at most about
// half a second.
constexpr int MAX_TOP_LEVEL_BOXES = 100'000;

std::uint64_t big_endian(const unsigned char* bytes, size_t n)
{
    std::uint64_t value = 0;
    for (size_t i = 0; i < n; ++i)
        value = value << 8 | bytes[i];
    return value;
}

bool printable_type(const unsigned char* type)
{
    return std::all_of(type, type + 4, [](unsigned char c) { return c >= 0x20 && c < 0x7f; });
}

// The top-level boxes of a file, walked by their headers alone.
struct BoxWalk {
    bool whole = false;                     // the boxes end where the file ends
    std::optional<std::uint64_t> open_end;  // where a last box of size 0 ("to the end of the file") starts
    std::vector<std::uint64_t> identity_at; // where boxes of this program's type start, damaged ones too
    std::optional<std::string> identity;    // the text of the last of them, when it is readable
    bool identity_last = false;             // that box is the file's last
};

BoxWalk walk_boxes(std::fstream& in, std::uint64_t file_size)
{
    BoxWalk walk;
    std::uint64_t at = 0;
    for (int boxes = 0; at < file_size; ++boxes) {
        if (boxes == MAX_TOP_LEVEL_BOXES)
            return walk;
        std::array<unsigned char, 16> header{};
        if (file_size - at < 8)
            return walk;
        in.seekg(static_cast<std::streamoff>(at));
        in.read(reinterpret_cast<char*>(header.data()), 8);
        if (!in || !printable_type(header.data() + 4))
            return walk;
        std::uint64_t size = big_endian(header.data(), 4), header_size = 8;
        if (size == 1) {
            if (file_size - at < 16 || !in.read(reinterpret_cast<char*>(header.data() + 8), 8))
                return walk;
            size = big_endian(header.data() + 8, 8);
            header_size = 16;
        } else if (size == 0) {
            walk.open_end = at;
            size = file_size - at;
        }
        if (size < header_size || size > file_size - at)
            return walk;
        walk.identity_last = false;
        if (std::equal(header.begin() + 4, header.begin() + 8, "uuid") && header_size == 8 &&
            size >= UUID_BOX_HEADER) {
            std::array<unsigned char, 16> uuid{};
            if (in.read(reinterpret_cast<char*>(uuid.data()), uuid.size()) && uuid == IDENTITY_UUID) {
                walk.identity_at.push_back(at);
                walk.identity.reset();
                std::string text(size - UUID_BOX_HEADER <= MAX_IDENTITY_BYTES ? size - UUID_BOX_HEADER : 0,
                                 '\0');
                if (size - UUID_BOX_HEADER <= MAX_IDENTITY_BYTES &&
                    in.read(text.data(), static_cast<std::streamsize>(text.size())))
                    walk.identity = std::move(text);
                walk.identity_last = true;
            }
        }
        at += size;
    }
    walk.whole = true;
    return walk;
}

void put_big_endian(std::string& out, std::uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out += static_cast<char>(value >> (8 * i) & 0xff);
}

// A box of this program's type that came with the site's file, or a damaged one, says nothing true: it
// becomes a "free" box, which every reader skips, in place and without growing the file.
bool free_identity_boxes(std::fstream& io, const BoxWalk& walk)
{
    for (const std::uint64_t at : walk.identity_at) {
        io.seekp(static_cast<std::streamoff>(at + 4));
        if (!io.write("free", 4))
            return false;
    }
    return static_cast<bool>(io.flush());
}

// A file opened for its boxes, and what they are.
struct OpenedFile {
    std::fstream io;
    std::uint64_t size = 0;
    BoxWalk walk;
};

std::optional<OpenedFile> open_and_walk(const fs::path& file, std::ios::openmode mode)
{
    std::error_code ec;
    OpenedFile opened;
    opened.size = fs::file_size(file, ec);
    if (ec)
        return std::nullopt;
    opened.io.open(file, std::ios::binary | mode);
    if (!opened.io)
        return std::nullopt;
    opened.walk = walk_boxes(opened.io, opened.size);
    opened.io.clear();
    return opened;
}

} // namespace

std::string identity_text(const VideoIdentity& video)
{
    return nlohmann::json{{"extractor_key", video.extractor}, {"id", video.id}, {"webpage_url", video.page}}
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<VideoIdentity> identity_from_text(std::string_view text)
{
    const nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    if (!value.is_object())
        return std::nullopt;
    auto text_of = [&value](const char* key) -> std::optional<std::string> {
        auto it = value.find(key);
        if (it == value.end() || !it->is_string())
            return std::nullopt;
        return it->get<std::string>();
    };
    const std::optional<std::string> extractor = text_of("extractor_key"), id = text_of("id");
    if (!extractor || !id)
        return std::nullopt;
    return VideoIdentity{*extractor, *id, text_of("webpage_url").value_or("")};
}

bool write_identity(const fs::path& file, const VideoIdentity& video)
{
    std::optional<OpenedFile> opened = open_and_walk(file, std::ios::in | std::ios::out);
    if (!opened)
        return false;
    auto& [io, size, walk] = *opened;
    // Not a sequence of boxes to its end: it takes none, and keeps none of ours that came with it.
    if (!walk.whole) {
        free_identity_boxes(io, walk);
        return false;
    }
    const std::string text = identity_text(video);
    // Written here before, as the file's last box: once is enough.
    if (walk.identity_last && walk.identity == text)
        return true;
    if (!free_identity_boxes(io, walk))
        return false;
    // A last box "to the end of the file" would take the new box in: it gets its size first.
    if (walk.open_end) {
        const std::uint64_t open_size = size - *walk.open_end;
        if (open_size > UINT32_MAX)
            return false;
        std::string header;
        put_big_endian(header, open_size, 4);
        io.seekp(static_cast<std::streamoff>(*walk.open_end));
        if (!io.write(header.data(), 4))
            return false;
    }
    std::string box;
    put_big_endian(box, UUID_BOX_HEADER + text.size(), 4);
    box += "uuid";
    box.append(reinterpret_cast<const char*>(IDENTITY_UUID.data()), IDENTITY_UUID.size());
    box += text;
    io.seekp(0, std::ios::end);
    if (io.write(box.data(), static_cast<std::streamsize>(box.size())) && io.flush()) {
        // Only what reads back as the file's last box counts as written.
        io.clear();
        const BoxWalk after = walk_boxes(io, size + box.size());
        return after.identity_last && after.identity == text;
    }
    // Half a box would make the file's end unreadable: the file goes back to what it was, but for the boxes
    // made free above.
    io.close();
    std::error_code ec;
    fs::resize_file(file, size, ec);
    if (walk.open_end)
        if (std::fstream undo(file, std::ios::binary | std::ios::in | std::ios::out); undo) {
            undo.seekp(static_cast<std::streamoff>(*walk.open_end));
            undo.write("\0\0\0\0", 4);
        }
    return false;
}

bool clear_identity(const fs::path& file)
{
    std::optional<OpenedFile> opened = open_and_walk(file, std::ios::in | std::ios::out);
    return opened && free_identity_boxes(opened->io, opened->walk);
}

std::optional<VideoIdentity> read_identity(const fs::path& file)
{
    // Only a whole file took a box of ours: in any other, one is the site's.
    const std::optional<OpenedFile> opened = open_and_walk(file, std::ios::in);
    if (!opened || !opened->walk.whole || !opened->walk.identity)
        return std::nullopt;
    return identity_from_text(*opened->walk.identity);
}
