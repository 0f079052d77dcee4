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

// Adds the box to an MP4 file, unless its last box is this very one. Boxes of this program's type that were
// in the file before (a site may send one, of another video) are made "free" boxes, never trusted. False when
// the file is not a whole sequence of MP4 boxes (those of ours it holds are freed all the same), or the box
// cannot be written and read back; the file is then as it was, but for those freed boxes.
bool write_identity(const std::filesystem::path& file, const VideoIdentity& video);

// Makes every box of this program's type in the file a "free" box: for a video whose identity is not known,
// so that one that came with the site's file is not taken for it.
bool clear_identity(const std::filesystem::path& file);

// The identity in the file's box; nothing when it has none, or is not a whole sequence of boxes.
std::optional<VideoIdentity> read_identity(const std::filesystem::path& file);
