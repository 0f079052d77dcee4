#pragma once

#include <filesystem>
#include <string>

#include "download/engine.h"
#include "download/progress_sink.h"

// The format selection: the best H.264 video no higher than `quality` rows with the best AAC audio, else
// the best single stream with both, no higher than `quality`. The quality goes in verbatim.
std::string format_selection(const std::string& quality);

// The file name template for downloads into `dir`: the title, shortened at a character boundary where it
// would make a name (with the engine's own suffixes) or a path longer than the system allows, then the
// extension.
std::string output_template(const std::filesystem::path& dir);

// The engine settings of one download, reporting into `gui`. Reads SAVE_DIR and FFMPEG_PATH.
EngineSettings make_engine_settings(const std::string& quality, ProgressSink& gui);

// Downloads `url` as an MP4 into SAVE_DIR with an engine from `open_engine`. Every failure of opening,
// downloading or closing ends in the error box; the call returns once the user has dismissed it.
void download_video(const std::string& url, const std::string& quality, ProgressSink& gui,
                    const EngineFactory& open_engine);

// The same with the yt-dlp engine.
void download_video(const std::string& url, const std::string& quality, ProgressSink& gui);
