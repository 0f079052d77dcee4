#include "routes/receive.h"

#include <algorithm>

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

// A height in pixel rows as a few digits, without leading zeros; nothing for anything else, which would
// otherwise become part of the engine's format selection.
std::optional<std::string> height_of(const std::string& quality)
{
    if (quality.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const std::string digits = quality.substr(std::min(quality.size(), quality.find_first_not_of('0')));
    if (digits.empty() || digits.size() > MAX_QUALITY_DIGITS)
        return std::nullopt;
    return digits;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && ascii_lower(text.substr(0, prefix.size())) == prefix;
}

// Why `url` cannot be handed to the engine as a page address; nothing when it can. Only web addresses: the
// engine would also read local files ("file:") and run searches ("ytsearch5:").
std::optional<std::string> address_problem(const std::string& url)
{
    if (url.size() > MAX_URL_BYTES)
        return "The address is " + std::to_string(url.size()) +
               " bytes long; Plumtide+ takes addresses of up to " + std::to_string(MAX_URL_BYTES) + " bytes";
    std::string_view rest;
    for (std::string_view scheme : {"http://", "https://"})
        if (starts_with_ignoring_case(url, scheme))
            rest = std::string_view(url).substr(scheme.size());
    const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
    if (host.empty())
        return "\"url\" must be the address of a web page, beginning with http:// or https://";
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7F)
            return "The address holds a blank or a control character; an address has none (write a blank as "
                   "%20)";
    return std::nullopt;
}

Reply error_reply(int status, const std::string& message)
{
    return Reply{status, error_body(message), std::nullopt};
}

// A text that goes into a line of the engine's cookie file: no tab, line end or other control character.
bool is_cookie_text(const std::string& text)
{
    return std::none_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; });
}

// The cookies of a request for `host`, or why they are refused.
std::optional<std::string> read_cookies(const nlohmann::json& member, const std::string& host,
                                        std::vector<Cookie>& cookies)
{
    if (!member.is_array())
        return "\"cookies\" must be an array of cookies as the browser gives them";
    if (member.size() > MAX_COOKIES)
        return "The request carries " + std::to_string(member.size()) + " cookies; Plumtide+ takes at most " +
               std::to_string(MAX_COOKIES);
    size_t bytes = 0;
    for (const nlohmann::json& item : member) {
        const auto text = [&](const char* key, std::string& into, bool required) {
            const auto it = item.find(key);
            if (it == item.end())
                return !required;
            if (!it->is_string())
                return false;
            into = it->get<std::string>();
            return is_cookie_text(into);
        };
        const auto flag = [&](const char* key, bool& into) {
            const auto it = item.find(key);
            if (it == item.end())
                return true;
            if (!it->is_boolean())
                return false;
            into = it->get<bool>();
            return true;
        };
        Cookie cookie;
        if (!item.is_object() || !text("name", cookie.name, true) || !text("value", cookie.value, true) ||
            !text("domain", cookie.domain, true) || !text("path", cookie.path, false) ||
            !flag("secure", cookie.secure) || !flag("httpOnly", cookie.http_only) ||
            !flag("hostOnly", cookie.host_only) || cookie.name.empty())
            return "Each cookie must be an object with the texts \"name\", \"value\" and \"domain\" (and "
                   "\"path\"), no control character in them, and true or false for \"secure\", \"httpOnly\" "
                   "and \"hostOnly\"";
        if (const auto expires = item.find("expirationDate"); expires != item.end()) {
            if (!expires->is_number() || expires->get<double>() < 0 || expires->get<double>() > 1e12)
                return "A cookie's \"expirationDate\" must be a number of seconds since 1970";
            cookie.expires = static_cast<std::int64_t>(expires->get<double>());
        }
        if (!cookie_domain_fits(cookie.domain, host))
            return "A cookie of " + cookie.domain + " is not for " + host +
                   ": Plumtide+ takes only the cookies of the video's own site";
        bytes += cookie_bytes(cookie);
        if (bytes > MAX_COOKIE_BYTES)
            return "The cookies hold more than " + std::to_string(MAX_COOKIE_BYTES / 1024) +
                   " KiB; Plumtide+ takes at most that";
        cookies.push_back(std::move(cookie));
    }
    return std::nullopt;
}

} // namespace

std::string address_host(std::string_view url)
{
    const size_t scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return {};
    std::string_view rest = url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const size_t at = rest.rfind('@'); at != std::string_view::npos)
        rest = rest.substr(at + 1);
    if (rest.starts_with('[')) {
        const size_t close = rest.find(']');
        rest = close == std::string_view::npos ? std::string_view{} : rest.substr(1, close - 1);
    } else {
        rest = rest.substr(0, rest.find(':'));
    }
    return ascii_lower(rest);
}

bool cookie_domain_fits(std::string_view domain, std::string_view host)
{
    if (domain.starts_with('.'))
        domain.remove_prefix(1);
    if (domain.empty() || host.empty())
        return false;
    const std::string lower = ascii_lower(domain);
    if (lower == host)
        return true;
    return lower.find('.') != std::string::npos && host.size() > lower.size() && host.ends_with(lower) &&
           host[host.size() - lower.size() - 1] == '.';
}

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
    const std::optional<std::string> height = height_of(without_p(std::move(quality)));
    if (!height)
        return error_reply(400, "\"quality\" must be a height in pixel rows, such as \"720p\" or \"1080p\"");

    if (url == request.end() || is_empty_address(*url))
        return error_reply(400, "No URL received");
    if (!url->is_string())
        return error_reply(400, "\"url\" must be a text holding the address of a web page");
    std::string address = url->get<std::string>();
    if (std::optional<std::string> problem = address_problem(address))
        return error_reply(400, *problem);
    std::vector<Cookie> cookies;
    const auto cookies_member = request.find("cookies");
    if (cookies_member != request.end())
        if (std::optional<std::string> problem =
                read_cookies(*cookies_member, address_host(address), cookies))
            return error_reply(400, *problem);
    bool error_box = true;
    if (const auto box = request.find("error_box"); box != request.end()) {
        if (!box->is_boolean())
            return error_reply(400, "\"error_box\" must be true or false");
        error_box = box->get<bool>();
    }
    quality = *height;
    nlohmann::json ok = {{"status", "ok"}, {"message", "Downloading " + address + " in " + quality + "p"}};
    if (cookies_member != request.end())
        ok["cookies_used"] = cookies.size();
    return Reply{200, std::move(ok),
                 DownloadRequest{std::move(address), std::move(quality), std::move(cookies), error_box}};
}

void register_receive(HttpApp& app, StartDownload start_download, CookieRefusal refuse_cookies)
{
    app.route(
        "/receive", "POST",
        [start = std::move(start_download), refuse = std::move(refuse_cookies)](const HttpRequest& request) {
            Reply reply = receive(request.content_type, request.body);
            if (reply.download && !reply.download->cookies.empty() && refuse)
                if (std::optional<std::string> why = refuse())
                    return error_response(400, *why);
            // Started before the reply is made: by the time the client reads it, the download runs.
            if (reply.download) {
                const std::optional<std::string> id = start(*reply.download);
                if (!id) {
                    HttpResponse busy = error_response(503, BUSY_MESSAGE);
                    busy.headers.emplace_back("Retry-After", "60");
                    return busy;
                }
                reply.body["id"] = *id;
            }
            return HttpResponse{reply.status, reply.body.dump(), {}};
        });
}
