#pragma once

#include <filesystem>
#include <string>

struct DownloadRoom;

// yt-dlp's zip carries only its Python sources, which every start compiles again: a third of a second before
// its first request. The user's copy is given compiled modules for the Python that runs it, beside the
// sources in the zip (which Python's zip importer reads first, and skips for another Python's).
struct EngineBytecode {
    enum class Outcome { added, current, failed };
    Outcome outcome = Outcome::failed;
    std::string detail; // why it failed
};

// Adds the compiled modules to the zip `ytdlp` with the `python3` on PATH (the one its first line names),
// into a copy beside it that goes in, through the room's engine gate, only once it answers `--version` as
// the one before did. Nothing changes when it holds them already, or when anything fails.
EngineBytecode add_bytecode(DownloadRoom& room, const std::filesystem::path& ytdlp);
