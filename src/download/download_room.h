#pragma once

#include <mutex>

#include "folders/folders.h"
#include "download/child_process.h"
#include "download/engine_age.h"
#include "download/engine_gate.h"
#include "download/prestarted_engine.h"
#include "download/engine_note.h"
#include "download/running_downloads.h"

// What the downloads of one program share: made once by the program, handed to each job, to the engine and to
// the update, and never destroyed while a download may run.
struct DownloadRoom {
    explicit DownloadRoom(Folders fixed)
        : folders(std::move(fixed))
    {
    }
    DownloadRoom(const DownloadRoom&) = delete;
    DownloadRoom& operator=(const DownloadRoom&) = delete;

    const Folders folders;
    ProcessRegistry processes;
    PrestartedEngine prestarted{processes};
    EngineGate engine_gate;
    EngineVersions versions{processes};
    EngineNote engine_note; // an older yt-dlp than the program's own runs
    EngineNote update_note; // the program's own is old, and could not be updated
    RunningDownloads running;
    // Work folders are made and the unfinished downloads' folder removed one at a time, so that a removal
    // never takes the folder from under a download that is making its own in it.
    std::mutex work_folders;
};
