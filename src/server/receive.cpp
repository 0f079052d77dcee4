#include "server/receive.h"

#include <httplib.h>

#include "server/ascii.h"
#include "server/http_server.h"

namespace {

constexpr const char* JSON_TYPE = "application/json";

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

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

nlohmann::json error_body(const std::string& message)
{
    return {{"status", "error"}, {"message", message}};
}

bool is_json_media_type(std::string_view content_type)
{
    std::string type = ascii_lower(trim(content_type.substr(0, content_type.find(';'))));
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

void register_receive(httplib::Server& app, StartDownload start_download)
{
    constexpr const char* path = "/receive";
    app.Post(path, [start = std::move(start_download)](const httplib::Request& req, httplib::Response& res,
                                                       const httplib::ContentReader& content) {
        // Read here with a cap of our own: the server's cap covers declared lengths, not chunked bodies.
        std::string body;
        bool too_large = false;
        const bool read = content([&](const char* data, size_t length) {
            too_large = body.size() + length > MAX_BODY_BYTES;
            if (!too_large)
                body.append(data, length);
            return !too_large;
        });
        // A declared length over the cap is skipped by the server without reaching the receiver.
        too_large = too_large || req.get_header_value<uint64_t>("Content-Length") > MAX_BODY_BYTES;
        Reply reply = too_large ? Reply{413, error_body(BODY_TOO_LARGE), std::nullopt}
                      : !read   ? Reply{400, error_body("The request body could not be read"), std::nullopt}
                                : receive(req.get_header_value("Content-Type"), body);
        // Started before the reply is made: by the time the client reads it, the download runs.
        if (reply.download)
            start(*reply.download);
        res.status = reply.status;
        res.set_content(reply.body.dump(), JSON_TYPE);
    });

    auto not_allowed = [](const httplib::Request&, httplib::Response& res) {
        res.status = 405;
        res.set_header("Allow", "POST");
        res.set_content(error_body("Only POST is allowed on /receive").dump(), JSON_TYPE);
    };
    app.Get(path, not_allowed); // HEAD too
    app.Put(path, not_allowed);
    app.Patch(path, not_allowed);
    app.Delete(path, not_allowed);
    // No CORS permission: a page of another origin never gets to send its JSON POST.
    app.Options(path, [](const httplib::Request&, httplib::Response& res) {
        res.status = 204;
        res.set_header("Allow", "POST");
    });
}
