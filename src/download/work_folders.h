#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

struct DownloadRoom;

// Each download works in a folder of its own inside the unfinished downloads' folder; the room's lock keeps
// one download from removing that folder while another makes its own in it.

// The key a download holds among the room's running downloads for its work folder, with the folder's path
// after it, from before its engine starts until it ends.
inline constexpr const char* WORK_FOLDER_KEY = "folder\n";

// Makes `work_dir`, and the download folder should it have been removed. Throws EngineError, in words for the
// user, when a file stands in the download folder's place or the folder cannot be made; a link planted in
// place of the program's own folders goes first, never what it names.
void make_work_folder(DownloadRoom& room, const std::filesystem::path& work_dir);

// Removes the work folder, with what is in it unless `only_if_empty`, and the unfinished downloads' folder
// when nothing else is left in it.
void remove_work_folder(DownloadRoom& room, const std::filesystem::path& work_dir,
                        bool only_if_empty = false);

// In a work folder, for as long as its engine runs: the engine's own temporary folder (TMP, TEMP), where
// the one-file yt-dlp.exe unpacks itself (22 MB), and which outlives an engine that was stopped.
inline constexpr const char* ENGINE_TEMP_FOLDER = "engine temp";

// Removes what an ended program left in the work folders of `save_dir`, for the program's start, before any
// download runs: what conversions that never finished left ("NAME.temp.mp4": the program was ended mid-way;
// the files they were made from stay, so that the same request finishes them), and the engines' temporary
// folders.
void remove_unfinished_conversions(const std::filesystem::path& save_dir);

// Whether `file` is a conversion's or a merge's unfinished output.
bool is_unfinished_conversion(const std::filesystem::path& file);

// The bytes of the files in `dir` and below.
std::uintmax_t bytes_in(const std::filesystem::path& dir);
