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

bool keeps_as_merged(const Mp4Entries& entries)
{
    static constexpr std::string_view pictures[] = {"avc1", "avc3", "hvc1", "hev1", "av01"};
    // AAC in its MPEG-4 and MPEG-2 kinds; MP3 in its MPEG-2 and MPEG-1 kinds.
    static constexpr int mpeg_audio[] = {0x40, 0x66, 0x67, 0x68, 0x69, 0x6b};
    const auto among = [](const auto& list, const auto& value) {
        return std::find(std::begin(list), std::end(list), value) != std::end(list);
    };
    const bool sound = entries.audio == "ec-3" || entries.audio == "ac-4" ||
                       (entries.audio == "mp4a" && among(mpeg_audio, entries.audio_object_type));
    return among(pictures, entries.video) && sound;
}

std::vector<std::string> conversion_arguments(const MediaFacts& facts, const fs::path& source,
                                              const fs::path& target, const std::string& preset)
{
    // The paths are absolute, so that neither can be read as an option.
    std::vector<std::string> args = {"-nostdin", "-y",    "-loglevel", "error",  "-i",  path_text(source),
                                     "-map",     "0:v:0", "-map",      "0:a:0?", "-dn", "-sn"};
    if (facts.video_codec == "h264")
        args.insert(args.end(), {"-c:v", "copy"});
    else {
        args.insert(args.end(), {"-c:v", "libx264"});
        if (!preset.empty())
            args.insert(args.end(), {"-preset", preset});
    }
    if (facts.audio_codec == "aac")
        args.insert(args.end(), {"-c:a", "copy"});
    else
        args.insert(args.end(), {"-c:a", "aac"});
    // The index at the front: a player starts before the whole file is read.
    args.insert(args.end(), {"-movflags", "+faststart", "-f", "mp4", path_text(target)});
    return args;
}

fs::path convert_to_mp4(ProcessRegistry& processes, const fs::path& ffmpeg_folder, const fs::path& file,
                        const std::string& preset, const std::function<void()>& started)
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
                            conversion_arguments(facts, file, temporary, preset));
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
