#pragma once

#include <string>

#include "download/download_request.h"
#include "download/engine.h"
#include "download/media_check.h"
#include "download/progress_sink.h"

struct DownloadRoom;

// Downloads `url` as an MP4 into the room's SAVE_DIR with an engine from `open_engine`, checks what came with
// `inspect` and moves it in beside the files there, under a free name. The window says "Download
// complete!" only for a playable MP4 of the video asked for; every failure ends in the error box, saying
// why, and the call returns once the failure is handed to the window.
// With cookies, yt-dlp reads them from a file of the download's own, which is gone once the engine has ended.
void download_video(const DownloadRequest& request, ProgressSink& gui, DownloadRoom& room,
                    const EngineFactory& open_engine, const MediaInspector& inspect);
void download_video(const std::string& url, const std::string& quality, ProgressSink& gui, DownloadRoom& room,
                    const EngineFactory& open_engine, const MediaInspector& inspect);

// The same with the yt-dlp engine and ffprobe.
void download_video(const DownloadRequest& request, ProgressSink& gui, DownloadRoom& room);
void download_video(const std::string& url, const std::string& quality, ProgressSink& gui,
                    DownloadRoom& room);
