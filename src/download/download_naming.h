#pragma once

#include <filesystem>
#include <string>

// The names a download gives what it writes.

// The file name template for downloads into `dir`: the title, shortened at a character boundary where it
// would make a name (with the engine's own suffixes and a " (2)") or a path longer than the system allows,
// then the extension.
std::string output_template(const std::filesystem::path& dir);

// A download's own folder inside the unfinished downloads' folder of `save_dir`, named after its address and
// quality, so that a repeat after an interruption finds the parts of the earlier try.
std::filesystem::path work_folder(const std::filesystem::path& save_dir, const std::string& url,
                                  const std::string& quality);
