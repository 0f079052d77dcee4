#pragma once

#include <exception>
#include <filesystem>
#include <string>

#include "download/media_check.h"

// A download's failure in words for the user: what the engine said, unless the cause is one that it words
// badly: a disk full (saying what the unfinished parts hold in `work_dir`), a transfer that brought nothing,
// or what the site sent instead of a video (read with `inspect`).
std::string failure_text(std::exception_ptr failure, const std::filesystem::path& save_dir,
                         const std::filesystem::path& work_dir, const MediaInspector& inspect);
