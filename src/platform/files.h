#pragma once

#include <filesystem>

// Moves the file `from` to `to` in one step, unless something stands at `to`: then it moves nothing and
// returns false. Throws std::filesystem::filesystem_error for any other failure.
bool move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);
