#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The names a download gives what it writes.

// The file name template for downloads into `dir`: the title, shortened at a character boundary where it
// would make a name (with the engine's own suffixes and a " (2)") or a path longer than the system allows,
// then the extension.
std::string output_template(const std::filesystem::path& dir);

// A download's own folder inside the unfinished downloads' folder of `save_dir`, named after its address and
// quality, so that a repeat after an interruption finds the parts of the earlier try.
std::filesystem::path work_folder(const std::filesystem::path& save_dir, const std::string& url,
                                  const std::string& quality);

// The name a finished video is saved under in `save_dir`: `title_name` (the title as the engine makes it a
// file name, UTF-8), cut at a character where the name, with a " (720p) (2)" and `extension`, would hold
// more than a name may, or (on Windows) make a longer path than the system opens. Nothing when the title
// gives no name: the engine's own name stands then.
std::optional<std::filesystem::path>
saved_name(std::string_view title_name, const std::filesystem::path& save_dir, std::string_view extension);

// `text` (valid UTF-8) cut at a character boundary to at most `limit` units: UTF-16 units where `utf16` (as
// Windows counts), else bytes.
std::string cut_to_units(std::string_view text, size_t limit, bool utf16);
