#include "routes/state.h"

#include <nlohmann/json.hpp>

namespace {

// The value of `name` in the query of `target`, when it is there once.
std::optional<std::string_view> query_value(std::string_view target, std::string_view name)
{
    const size_t question = target.find('?');
    if (question == std::string_view::npos)
        return std::nullopt;
    std::optional<std::string_view> found;
    std::string_view query = target.substr(question + 1);
    while (!query.empty()) {
        const size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        const size_t equals = pair.find('=');
        if (pair.substr(0, equals) != name)
            continue;
        if (found)
            return std::nullopt; // two ids name no one download
        found = equals == std::string_view::npos ? std::string_view{} : pair.substr(equals + 1);
    }
    return found;
}

bool is_id(std::string_view text)
{
    return text.size() == 16 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

HttpResponse no_store(HttpResponse response)
{
    // A state is of this moment.
    response.headers.emplace_back("Cache-Control", "no-store");
    return response;
}

} // namespace

HttpResponse state_reply(std::string_view target, const FindState& find, const std::string& engine_note)
{
    const std::optional<std::string_view> id = query_value(target, "id");
    if (!id || !is_id(*id))
        return no_store(error_response(400,
                                       "Name the download as /state?id=ID, with the id that POST /receive "
                                       "answered (16 hex digits)"));
    const std::optional<DownloadState> state = find(std::string(*id));
    if (!state)
        return no_store(error_response(404, "No download has this id: Plumtide+ remembers its last " +
                                                std::to_string(MAX_ENDED_STATES) +
                                                " finished downloads until it is closed"));
    nlohmann::json body = {{"status", "ok"},
                           {"id", *id},
                           {"state", stage_name(state->stage)},
                           {"percent", state->percent},
                           {"message", state->message}};
    if (!state->file.empty())
        body["file"] = state->file;
    if (!engine_note.empty())
        body["engine_note"] = engine_note;
    // Texts from a site may hold bytes that are not UTF-8: they are replaced, never a failed reply.
    return no_store(
        HttpResponse{200, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), {}});
}

void register_state(HttpApp& app, FindState find, EngineNoteText engine_note)
{
    app.route(STATE_PATH, "GET",
              [find = std::move(find), note = std::move(engine_note)](const HttpRequest& request) {
                  return state_reply(request.target, find, note ? note() : std::string());
              });
}
