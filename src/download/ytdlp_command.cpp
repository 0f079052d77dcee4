#include "download/ytdlp_command.h"

#include <cctype>
#include <cstdio>

#include "folders/path_text.h"
#include "download/ytdlp_output.h"

namespace fs = std::filesystem;

namespace {

// The extension of the last part of the address's path, in lower case; empty when it has none.
std::string path_extension(std::string_view url)
{
    const size_t scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return {};
    std::string_view rest = url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (rest.find('/') == std::string_view::npos)
        return {}; // a host alone
    const std::string_view name = rest.substr(rest.rfind('/') + 1);
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return {};
    std::string ext(name.substr(dot + 1));
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

} // namespace

bool names_a_media_file(std::string_view url)
{
    const std::string ext = path_extension(url);
    return ext == "mp4" || ext == "m4v" || ext == "mov" || ext == "webm" || ext == "mkv";
}

bool names_a_manifest(std::string_view url)
{
    const std::string ext = path_extension(url);
    return ext == "m3u8" || ext == "mpd";
}

std::vector<std::string> ytdlp_arguments(const EngineSettings& settings, const fs::path& ffmpeg,
                                         const std::string& url, bool generic_only)
{
    std::vector<std::string> args = {
        // A user's own configuration must not change what is asked for here.
        "--ignore-config",
        "--no-colors",
        // What the adapter reads is UTF-8; yt-dlp.exe would write the ANSI code page.
        "--encoding",
        "utf-8",
        "-f",
        settings.format,
        "--ffmpeg-location",
        path_text(ffmpeg),
        // The folder apart from the template, so that a "%" in a folder name is not read as a field.
        "-P",
        path_text(settings.output_dir),
        "-o",
        settings.output_template,
        // One line of JSON per progress event, which the adapter reads and never shows: the event, then the
        // stream it is about.
        "--progress",
        "--newline",
        "--progress-template",
        "download:" + std::string(PROGRESS_MARKER) +
            "[%(progress.{status,_percent_str,downloaded_bytes,fragment_count})j, %(info.format_id)j]",
        "--progress-template",
        "postprocess:" + std::string(STAGE_MARKER) + "%(progress.{status,postprocessor})j",
        // The title as a file name, whole, which the saved file is named after (the one yt-dlp writes is cut
        // to fit the work folder); then the video, the streams chosen and the codecs of every stream the
        // site offers, before the transfer; the file, once it is in place.
        "--print",
        "video:" + std::string(NAME_MARKER) + "%(title)S",
        "--print",
        "video:" + std::string(VIDEO_MARKER) +
            "[%(.{extractor_key,id,webpage_url,duration,acodec,height,filename,direct,is_live})j, "
            "%(requested_formats.:.{format_id,filesize,filesize_approx,tbr,vcodec})j, "
            "%(formats.:.{vcodec,acodec})j]",
        "--print",
        "after_move:" + std::string(FILE_MARKER) + "%(filepath)j",
        "--no-simulate",
        // A part of a segmented stream that never comes fails the download: yt-dlp would skip it and save a
        // video with a hole.
        "--abort-on-unavailable-fragments",
    };
    // Fragments, parts and streams before their merge or conversion stay apart from finished files, and
    // move beside them only when done.
    if (!settings.work_dir.empty())
        args.insert(args.end(), {"-P", "temp:" + path_text(settings.work_dir)});
    if (!settings.merge_output_format.empty())
        args.insert(args.end(), {"--merge-output-format", settings.merge_output_format});
    if (const auto ms = settings.progress_interval.count(); ms > 0) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%lld.%03lld", static_cast<long long>(ms / 1000),
                      static_cast<long long>(ms % 1000));
        args.insert(args.end(), {std::string(PROGRESS_DELTA_OPTION), seconds});
    }
    if (settings.quiet)
        args.insert(args.end(), {"--quiet", "--no-warnings"});
    // A fragment a site turns away is asked for again after 1 s, then 2, then every 4 s: its ten tries take
    // 35 s, well within the stall watch's window, so that one that never comes is told as such.
    if (settings.concurrent_fragments > 0)
        args.insert(args.end(), {"--concurrent-fragments", std::to_string(settings.concurrent_fragments),
                                 "--retry-sleep", "fragment:exp=1:4"});
    // One video for one request: the video rather than its playlist, and of a page that holds several (a
    // playlist, or a page with two <video>s), the first.
    if (settings.no_playlist)
        args.insert(args.end(), {"--no-playlist", "--playlist-items", "1"});
    // Windows opens the device, not a file, for CON, NUL, COM1, CONIN$ and the like, whatever the extension;
    // yt-dlp then fails to write. The title gets a "_" after such a name before the file is named from it.
    if (settings.avoid_device_names)
        args.insert(args.end(), {"--replace-in-metadata", "title",
                                 R"((?i)^(con|prn|aux|nul|com[0-9¹²³]|lpt[0-9¹²³]|conin\$|conout\$|clock\$))"
                                 R"((\s*(\..*)?)$)",
                                 R"(\1_\2)"});
    if (generic_only)
        args.insert(args.end(), {"--use-extractors", "generic"});
    // The user's session: its file's path alone is on the command line, never a cookie.
    if (settings.cookie_file)
        args.insert(args.end(), {"--cookies", path_text(*settings.cookie_file)});
    // After "--" an address that begins with "-" can never become an option.
    args.insert(args.end(), {"--", url});
    return args;
}
