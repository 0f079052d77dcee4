#include "server/receive.h"

#include "server/ascii.h"
#include "server/http_app.h"

namespace {

// No address: missing, or a value that counts as empty or false.
bool is_empty_address(const nlohmann::json& value)
{
    switch (value.type()) {
    case nlohmann::json::value_t::null:
        return true;
    case nlohmann::json::value_t::boolean:
        return !value.get<bool>();
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
        return value.get<double>() == 0;
    case nlohmann::json::value_t::string:
        return value.get_ref<const std::string&>().empty();
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object:
    case nlohmann::json::value_t::binary:
        return value.empty();
    default:
        return true;
    }
}

std::string without_p(std::string quality)
{
    std::erase(quality, 'p');
    return quality;
}

Reply error_reply(int status, const std::string& message)
{
    return Reply{status, error_body(message), std::nullopt};
}

} // namespace

bool is_json_media_type(std::string_view content_type)
{
    std::string type = ascii_lower(trim_blanks(content_type.substr(0, content_type.find(';'))));
    if (type == JSON_TYPE)
        return true;
    constexpr std::string_view application = "application/", suffix = "+json";
    return type.size() > application.size() + suffix.size() && type.starts_with(application) &&
           type.ends_with(suffix) && type.find('/', application.size()) == std::string::npos;
}

Reply receive(std::string_view content_type, std::string_view body)
{
    if (!is_json_media_type(content_type))
        return error_reply(415, "Send the request as JSON, with Content-Type: application/json");
    // Deep nesting is refused while parsing: writing or freeing a value nested a million levels deep would
    // overflow the request thread's stack and end the whole program.
    struct TooDeep {};
    nlohmann::json request;
    try {
        request = nlohmann::json::parse(
            body,
            [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
                if (depth > MAX_JSON_DEPTH)
                    throw TooDeep{};
                return true;
            },
            false);
    } catch (const TooDeep&) {
        return error_reply(400, "The request body is nested more than " + std::to_string(MAX_JSON_DEPTH) +
                                    " levels deep");
    }
    if (request.is_discarded())
        return error_reply(400, "The request body is not valid JSON");
    if (!request.is_object())
        return error_reply(
            400, "The request body must be a JSON object such as {\"url\": \"...\", \"quality\": \"720p\"}");

    auto url = request.find("url");
    auto quality_member = request.find("quality");
    std::string quality = "720p";
    if (quality_member != request.end()) {
        if (!quality_member->is_string())
            return error_reply(400, "\"quality\" must be a text such as \"720p\"");
        quality = quality_member->get<std::string>();
    }
    quality = without_p(std::move(quality));

    if (url == request.end() || is_empty_address(*url))
        return error_reply(400, "No URL received");

    std::string address = url->is_string() ? url->get<std::string>() : url->dump();
    nlohmann::json ok = {{"status", "ok"}, {"message", "Downloading " + address + " in " + quality + "p"}};
    return Reply{200, std::move(ok), DownloadRequest{std::move(address), std::move(quality)}};
}

void register_receive(HttpApp& app, StartDownload start_download)
{
    app.route("/receive", "POST", [start = std::move(start_download)](const HttpRequest& request) {
        Reply reply = receive(request.content_type, request.body);
        // Started before the reply is made: by the time the client reads it, the download runs.
        if (reply.download)
            start(*reply.download);
        return HttpResponse{reply.status, reply.body.dump(), {}};
    });
}
