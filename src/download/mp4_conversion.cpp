#include "download/mp4_conversion.h"

#include <algorithm>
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
                                              std::optional<int> max_height)
{
    // The paths are absolute, so that neither can be read as an option.
    std::vector<std::string> args = {"-nostdin", "-y",    "-loglevel", "error",  "-i",  path_text(source),
                                     "-map",     "0:v:0", "-map",      "0:a:0?", "-dn", "-sn"};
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

fs::path convert_to_mp4(ProcessRegistry& processes, const fs::path& ffmpeg_folder, const fs::path& file,
                        const std::string& preset, std::optional<int> max_height,
                        const std::function<void()>& started)
{
    if (started)
        started();
    const MediaFacts facts = probe_media(processes, find_ffprobe(ffmpeg_folder), file);
    if (!facts.readable)
        throw EngineError(std::string(CONVERSION_FAILED) + ": FFmpeg cannot read what came (" + facts.reason +
                          ")");
    if (facts.video_streams == 0)
        throw EngineError(std::string(CONVERSION_FAILED) + ": what came holds no picture");
    fs::path target = file, temporary = file;
    target.replace_extension(".mp4");
    temporary.replace_extension(".temp.mp4");
    std::string last_error;
    {
        ChildProcess ffmpeg(processes, ffmpeg_folder / (std::string("ffmpeg") + EXE_SUFFIX),
                            conversion_arguments(facts, file, temporary, preset, max_height));
        LineSplitter err_lines;
        const auto keep = [&](std::string_view line) {
            last_error = line;
        };
        while (ffmpeg.read(
            100, [](std::string_view) {}, [&](std::string_view text) { err_lines.feed(text, keep); }))
            ;
        err_lines.finish(keep);
        if (ffmpeg.crashed() || ffmpeg.exit_code() != 0) {
            std::error_code ec;
            fs::remove(temporary, ec);
            throw EngineError(std::string(CONVERSION_FAILED) + (last_error.empty() ? "" : ": " + last_error));
        }
    }
    std::error_code ec;
    fs::rename(temporary, target, ec);
    if (ec)
        throw EngineError(std::string(CONVERSION_FAILED) +
                          ": the converted video could not be put in place (" + path_text(target) +
                          "): " + ec.message());
    if (file != target)
        fs::remove(file, ec);
    return target;
}
