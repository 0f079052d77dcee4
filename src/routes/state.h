#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "download/download_states.h"
#include "server/http_app.h"

// The path on which a client that asked for a download reads what became of it: GET /state?id=ID.
inline constexpr const char* STATE_PATH = "/state";

// The state of one download, while it is remembered.
using FindState = std::function<std::optional<DownloadState>(const std::string& id)>;

// The reply to GET `target` (path and query): the state of the download that the query's "id" names, as
// {"status": "ok", "id", "state", "percent", "message"}, "file" once there is one, and "engine_note" while an
// older yt-dlp than the program's own runs; 400 when the query
// names no well-formed id, 404 when no download has it (any more).
HttpResponse state_reply(std::string_view target, const FindState& find, const std::string& engine_note = {});

// Registers GET /state on `app`, with `engine_note` naming the older yt-dlp in use, when one is. It reads and
// changes nothing else; like every reply, it carries no CORS header, so that no web page can read it.
using EngineNoteText = std::function<std::string()>;
void register_state(HttpApp& app, FindState find, EngineNoteText engine_note = {});
