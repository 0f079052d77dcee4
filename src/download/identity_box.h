#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "download/engine.h"

// The video a file saved by this program holds, kept in the file itself as a box of the program's own at its
// end: MP4 players skip boxes that they do not know, and adding one costs a few hundred bytes instead of a
// second pass of FFmpeg over the whole file.

// The identity as the text that the box holds, and back; files of earlier versions hold the same text in
// their comment tag.
std::string identity_text(const VideoIdentity& video);
std::optional<VideoIdentity> identity_from_text(std::string_view text);

// Adds the box to an MP4 file, unless it holds one already. False, with the file as it was, when the file is
// not a whole sequence of MP4 boxes or cannot be written.
bool write_identity(const std::filesystem::path& file, const VideoIdentity& video);

// The identity in the file's box; nothing when it has none.
std::optional<VideoIdentity> read_identity(const std::filesystem::path& file);
