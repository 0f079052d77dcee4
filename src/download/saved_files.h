#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "download/engine.h"

// The video a saved file holds, as its own tags say; nothing when they say none.
using IdentityReader = std::function<std::optional<VideoIdentity>(const std::filesystem::path&)>;

// "Title.mp4", then "Title (2).mp4", "Title (3).mp4", ...: the `n`th name for `name` in the same folder.
std::filesystem::path numbered_name(const std::filesystem::path& name, int n);

// The name a title's file is saved under: without leading dots, which would hide it ("video" when nothing is
// left of the title).
std::filesystem::path visible_name(const std::filesystem::path& name);

// Whether a saved copy of the video will do for the download asked for now: high enough, say. None: any will.
using CopyCheck = std::function<bool(const std::filesystem::path&)>;

// "Title (240p).mp4": the name of a higher copy of "Title.mp4", saved beside a lower one.
std::filesystem::path height_name(const std::filesystem::path& name, int height);

// A file in `dir` under one of the names of `name` (numbered, or with a height) that holds `video` and will
// do.
std::optional<std::filesystem::path> find_saved(const std::filesystem::path& dir,
                                                const std::filesystem::path& name, const VideoIdentity& video,
                                                const IdentityReader& identity_of,
                                                const CopyCheck& good_enough = {});

struct Placement {
    std::filesystem::path file; // where the video now is, in the folder
    bool already_saved = false; // it was there before, and `file` was left where it was
};

// Moves `file` into `dir` under `name` (its own when empty) or the first free numbered one, never over
// another file; when a file there already holds the same video and will do, moves nothing and names that file
// instead. When only copies that will not do are there, `file` goes beside them under its height's name.
// Takes no lock, so that a slow look into one copy (ffprobe) holds up no other download: two downloads of one
// video never place at once (each holds its video while it runs), and each name is taken by a move that never
// replaces.
Placement place_file(const std::filesystem::path& file, const std::filesystem::path& dir,
                     const VideoIdentity& video, const IdentityReader& identity_of,
                     const CopyCheck& good_enough = {}, std::optional<int> height = std::nullopt,
                     const std::filesystem::path& name = {});
