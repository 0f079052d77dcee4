#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "download/download_request.h"

class HttpApp;

// What to answer a request, and whether it starts a download.
struct Reply {
    int status = 200;
    nlohmann::json body;
    std::optional<DownloadRequest> download;
};

// How deep a request body may nest arrays and objects.
inline constexpr int MAX_JSON_DEPTH = 32;

// The longest page address taken. The address is one argument of the engine's command line, which Windows
// holds to 32,767 characters: quoting may double it, and the rest of the line takes up to about 2,500.
inline constexpr size_t MAX_URL_BYTES = 8192;

// How many digits a quality may have: 4320 rows is 8K.
inline constexpr size_t MAX_QUALITY_DIGITS = 5;

// The host of an http or https address, in lower case, without its user, port or brackets; empty when
// there is none.
std::string address_host(std::string_view url);

// Whether a cookie of `domain` (with a leading dot or not) belongs to `host`: the same, or a parent of it
// with at least two labels (never a whole top-level domain such as "com").
bool cookie_domain_fits(std::string_view domain, std::string_view host);

// application/json and application/*+json, with any parameters.
bool is_json_media_type(std::string_view content_type);

// Decides the reply to POST /receive from the request's media type and body alone. An optional "cookies"
// member carries the user's session for the address's site: an array of the browsers' cookie objects
// ("name", "value", "domain", "path", "secure", "httpOnly", "hostOnly", "expirationDate"), each of the
// address's host or a parent of it, at most MAX_COOKIES of MAX_COOKIE_BYTES in all; the reply then says how
// many it took ("cookies_used").
Reply receive(std::string_view content_type, std::string_view body);

// Starts or queues the download and returns its id; nothing when it cannot be taken now (too many are
// waiting).
using StartDownload = std::function<std::optional<std::string>(const DownloadRequest&)>;

// Answered when `start_download` cannot take a download now.
inline constexpr const char* BUSY_MESSAGE = "Plumtide+ is busy: as many downloads as it keeps are waiting "
                                            "their turn. Ask again once some have finished";

// Why the user's session may not go to the engine now (an engine old enough to send it on to other sites);
// nothing when it may.
using CookieRefusal = std::function<std::optional<std::string>()>;

// Registers POST /receive on `app`: runs `receive` and, when it accepts, `start_download` before replying,
// with the download's id added to the reply as "id"; 503 when that cannot take it. A request with cookies
// is refused with 400 when `refuse_cookies` says why.
void register_receive(HttpApp& app, StartDownload start_download, CookieRefusal refuse_cookies = {});
