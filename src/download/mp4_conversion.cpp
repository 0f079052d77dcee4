#include "download/mp4_conversion.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <string_view>
#include <system_error>

#include "folders/path_text.h"
#include "download/child_process.h"
#include "download/tools.h"
#include "platform/executables.h"

namespace fs = std::filesystem;

namespace {

template <typename List, typename Value> bool among(const List& list, const Value& value)
{
    return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

} // namespace

bool plays_everywhere(const Mp4Entries& entries)
{
    // H.264's Baseline (and Constrained Baseline), Main, Extended and High: 8-bit 4:2:0 all.
    static constexpr int profiles[] = {66, 77, 88, 100};
    // AAC in its MPEG-4 and MPEG-2 kinds.
    static constexpr int aac[] = {0x40, 0x66, 0x67, 0x68};
    const bool picture =
        (entries.video == "avc1" || entries.video == "avc3") && among(profiles, entries.video_profile);
    const bool sound =
        entries.audio.empty() || (entries.audio == "mp4a" && among(aac, entries.audio_object_type));
    return picture && sound;
}

std::vector<std::string> conversion_arguments(const MediaFacts& facts, const fs::path& source,
                                              const fs::path& target, const std::string& preset,
                                              std::optional<int> max_height, int threads)
{
    // The paths are absolute, so that neither can be read as an option.
    std::vector<std::string> args = {"-nostdin", "-y", "-loglevel", "error"};
    if (threads > 0)
        args.insert(args.end(), {"-threads", std::to_string(threads)});
    args.insert(args.end(), {"-i", path_text(source), "-map", "0:v:0", "-map", "0:a:0?", "-dn", "-sn"});
    if (threads > 0)
        args.insert(args.end(), {"-threads", std::to_string(threads)});
    if (picture_plays_everywhere(facts))
        args.insert(args.end(), {"-c:v", "copy"});
    else {
        // No more rows than asked, the width as the picture's shape gives it, both even.
        const std::string rows =
            max_height && *max_height > 0 ? "min(ih\\," + std::to_string(*max_height) + ")" : "ih";
        args.insert(args.end(), {"-vf", "scale=w=-2:h=trunc(" + rows + "/2)*2", "-c:v", "libx264",
                                 "-profile:v", "high", "-pix_fmt", "yuv420p"});
        if (!preset.empty())
            args.insert(args.end(), {"-preset", preset});
    }
    if (sound_plays_everywhere(facts))
        args.insert(args.end(), {"-c:a", "copy"});
    else
        args.insert(args.end(), {"-c:a", "aac"});
    // The index at the front: a player starts before the whole file is read.
    args.insert(args.end(), {"-movflags", "+faststart", "-f", "mp4", path_text(target)});
    return args;
}

std::uint64_t disk_margin(const ConversionBounds& bounds, std::uint64_t capacity)
{
    return std::min(bounds.disk_margin,
                    static_cast<std::uint64_t>(static_cast<double>(capacity) * bounds.disk_share));
}

namespace {

// FFmpeg's lines that say only that something failed; the line before says why.
bool says_only_that_it_failed(std::string_view line)
{
    for (std::string_view generic :
         {"Conversion failed", "Error initializing output stream", "maybe incorrect parameters",
          "Error while opening encoder", "Error while processing the decoded data"})
        if (line.find(generic) != std::string_view::npos)
            return true;
    return false;
}

// Why FFmpeg failed, from its last lines on standard error: the most telling of them (the one before
// "Conversion failed!"), and whether memory ran out, which the conversion's bound of `memory` would cause.
std::string ffmpeg_failure(const std::vector<std::string>& errors, bool crashed, int exit_code,
                           std::uint64_t memory)
{
    std::string why;
    for (auto it = errors.rbegin(); it != errors.rend() && why.empty(); ++it)
        if (!says_only_that_it_failed(*it))
            why = *it;
    if (why.empty() && !errors.empty())
        why = errors.back();
    // Every way FFmpeg and its libraries say that memory ran out.
    const bool out_of_memory =
        crashed || std::any_of(errors.begin(), errors.end(), [](const std::string& line) {
            for (std::string_view sign : {"Cannot allocate memory", "ut of memory", "malloc of size",
                                          "get_buffer() failed", "failed to map segment"})
                if (line.find(sign) != std::string::npos)
                    return true;
            return false;
        });
    if (out_of_memory)
        return ": it needed more memory than a conversion may take (" + size_text(memory) +
               (why.empty() ? ")" : "): " + why);
    return why.empty() ? ": FFmpeg ended with " + std::to_string(exit_code) : ": " + why;
}

} // namespace

fs::path convert_to_mp4(ProcessRegistry& processes, const fs::path& ffmpeg_folder, const fs::path& file,
                        const std::string& preset, std::optional<int> max_height,
                        const std::function<void(double)>& progress, const ConversionBounds& bounds)
{
    if (progress)
        progress(0);
    const MediaFacts facts = probe_media(processes, find_ffprobe(ffmpeg_folder), file);
    if (!facts.readable)
        throw EngineError(std::string(CONVERSION_FAILED) + ": FFmpeg cannot read what came (" + facts.reason +
                          ")");
    if (facts.video_streams == 0)
        throw EngineError(std::string(CONVERSION_FAILED) + ": what came holds no picture");
    fs::path target = file, temporary = file;
    target.replace_extension(".mp4");
    temporary.replace_extension(".temp.mp4");

    // The bounds this video's length and height give.
    const double seconds = facts.duration.value_or(0);
    const bool picture_anew = !picture_plays_everywhere(facts);
    const int rows = max_height && facts.height > 0 ? std::min(*max_height, facts.height) : facts.height;
    const std::uint64_t most_bytes =
        seconds > 0
            ? bounds.bytes_base +
                  (picture_anew
                       ? static_cast<std::uint64_t>(seconds * static_cast<double>(std::max(rows, 480)) *
                                                    static_cast<double>(bounds.bytes_per_row_second))
                       : facts.size)
            : bounds.bytes_base + 4 * facts.size + (8ull << 30);
    const auto most_time =
        bounds.time_base + std::chrono::seconds(static_cast<long long>(seconds * bounds.time_per_second));
    const fs::path folder = target.parent_path();
    std::error_code ec;
    const fs::space_info disk = fs::space(folder, ec);
    const std::uint64_t keep_free = ec ? 0 : disk_margin(bounds, disk.capacity);

    std::vector<std::string> args =
        conversion_arguments(facts, file, temporary, preset, max_height, bounds.threads);
    // Its progress on standard output, and what it may write at most; the target comes last.
    args.insert(args.end() - 1, {"-progress", "pipe:1", "-nostats", "-fs", std::to_string(most_bytes)});
    std::vector<std::string> errors;
    std::string failure;
    {
        ChildProcess ffmpeg(processes, ffmpeg_folder / (std::string("ffmpeg") + EXE_SUFFIX), args, {},
                            bounds.memory);
        LineSplitter out_lines, err_lines;
        const auto keep = [&](std::string_view line) {
            errors.emplace_back(line);
            if (errors.size() > 16)
                errors.erase(errors.begin());
        };
        const auto told = [&](std::string_view line) {
            // "out_time_us=12345678", in microseconds (FFmpeg 5 also says "out_time_ms", in microseconds
            // too).
            if (!line.starts_with("out_time_us=") || seconds <= 0 || !progress)
                return;
            const double done = std::strtod(std::string(line.substr(12)).c_str(), nullptr) / 1e6;
            progress(std::clamp(done / seconds, 0.0, 1.0));
        };
        const auto started = std::chrono::steady_clock::now();
        auto next_look = started;
        // The bounds are looked at before each wait too: a conversion that ends within its first wait still
        // met them when it began.
        for (;;) {
            const auto now = std::chrono::steady_clock::now();
            if (now - started >= most_time) {
                failure =
                    ": it was still converting after " +
                    std::to_string(std::chrono::duration_cast<std::chrono::minutes>(most_time).count()) +
                    " minutes, far longer than a video of " +
                    std::to_string(static_cast<long long>(seconds)) + " s takes, so it was stopped";
                break;
            }
            if (now >= next_look && keep_free > 0) {
                next_look = now + std::chrono::seconds(1);
                const fs::space_info left = fs::space(folder, ec);
                if (!ec && left.available < keep_free) {
                    std::error_code size_ec;
                    const std::uintmax_t written = fs::file_size(temporary, size_ec);
                    failure = ": the disk of " + path_text(folder) + " has only " +
                              size_text(left.available) + " free, and Plumtide+ keeps at least " +
                              size_text(keep_free) + " free; the converted video had grown to " +
                              size_text(size_ec ? 0 : written) +
                              ". Make room on the disk, or ask for a lower quality, and ask again";
                    break;
                }
            }
            if (!ffmpeg.read(
                    100, [&](std::string_view text) { out_lines.feed(text, told); },
                    [&](std::string_view text) { err_lines.feed(text, keep); }))
                break;
        }
        if (!failure.empty())
            ffmpeg.stop();
        err_lines.finish(keep);
        if (failure.empty() && (ffmpeg.crashed() || ffmpeg.exit_code() != 0))
            failure = ffmpeg_failure(errors, ffmpeg.crashed(), ffmpeg.exit_code(), bounds.memory);
    }
    std::error_code size_ec;
    if (failure.empty() && fs::file_size(temporary, size_ec) >= most_bytes && !size_ec)
        failure = ": the converted video grew past " + size_text(most_bytes) + ", far more than a video of " +
                  std::to_string(static_cast<long long>(seconds)) + " s at " + std::to_string(rows) +
                  " rows takes, so it was stopped";
    if (!failure.empty()) {
        fs::remove(temporary, ec);
        throw EngineError(std::string(CONVERSION_FAILED) + failure);
    }
    fs::rename(temporary, target, ec);
    if (ec)
        throw EngineError(std::string(CONVERSION_FAILED) +
                          ": the converted video could not be put in place (" + path_text(target) +
                          "): " + ec.message());
    if (file != target)
        fs::remove(file, ec);
    if (progress)
        progress(1);
    return target;
}
