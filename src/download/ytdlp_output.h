#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "download/engine.h"

// What the adapter reads of yt-dlp's output: the lines it marks through its templates and prints, and the
// launcher's own report of a crash.

// Mark the lines of yt-dlp's output that the adapter reads: progress, the steps after the transfer (on
// standard error, with no line end between them), the video it chose and the file it saved.
inline constexpr std::string_view PROGRESS_MARKER = "plumtide-progress ";
inline constexpr std::string_view STAGE_MARKER = "plumtide-stage ";
inline constexpr std::string_view VIDEO_MARKER = "plumtide-video ";
inline constexpr std::string_view FILE_MARKER = "plumtide-file ";
// The title as yt-dlp makes it a file name, whole: told just before the video's line.
inline constexpr std::string_view NAME_MARKER = "plumtide-name ";

// Reads one progress line of yt-dlp; nothing for any other line.
std::optional<ProgressEvent> parse_progress_line(std::string_view line);

// Reads the line in which yt-dlp names the video it chose; nothing for any other line.
std::optional<VideoInfo> parse_video_line(std::string_view line);

// Reads the line in which yt-dlp tells the title as a file name; nothing for any other line.
std::optional<std::string> parse_name_line(std::string_view line);

// Takes the records of the steps after the transfer out of what came on standard error and is not yet read
// (`pending`), in order, into `records`; returns the text around them, and leaves in `pending` only a
// record, or what may be the start of one, still to be finished by what comes next.
std::string take_stage_records(std::string& pending, std::vector<ProgressEvent>& records);

// Reads the line in which yt-dlp names the file it saved, once it is in place; nothing for any other line.
std::optional<std::filesystem::path> parse_file_line(std::string_view line);

// The Windows yt-dlp.exe is a packed Python program whose launcher ends a crash with a line of its own,
// "[PID] Failed to execute script '__main__' due to unhandled exception!", after the line that says why.
bool is_launcher_report(std::string_view line);
