// Input: media type, a newline, Host, a newline, then the body.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "check.h"
#include "server/http_app.h"
#include "identity.h"
#include "routes/receive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t first = input.find('\n');
    if (first == std::string_view::npos)
        return 0;
    const size_t second = input.find('\n', first + 1);
    if (second == std::string_view::npos)
        return 0;
    const std::string_view type = input.substr(0, first), host = input.substr(first + 1, second - first - 1),
                           body = input.substr(second + 1);

    // Only these hosts pass: a lookalike must never get through.
    std::string lower(host);
    for (char& c : lower)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    check(is_local_host(host, SERVER_PORT) == (host == "127.0.0.1" || host == "127.0.0.1:7860" ||
                                               lower == "localhost" || lower == "localhost:7860"));

    Reply reply = receive(type, body);
    check(reply.body.is_object() && reply.body.size() == 2);
    check(reply.body.at("status").is_string() && reply.body.at("message").is_string());
    reply.body.dump(); // the reply is always writable, whatever the body held
    if (!reply.download) {
        check(reply.status >= 400 && reply.body.at("status") == "error");
        return 0;
    }
    check(reply.status == 200 && reply.body.at("status") == "ok");
    check(is_json_media_type(type));
    // Only a web address of bounded length, with no blank or control character, reaches the engine, and only
    // a height of a few digits reaches its format selection.
    const std::string& url = reply.download->url;
    std::string scheme = url.substr(0, url.find("://"));
    for (char& c : scheme)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    check((scheme == "http" || scheme == "https") && url.size() > scheme.size() + 3);
    check(url.size() <= MAX_URL_BYTES);
    for (unsigned char c : url)
        check(c > 0x20 && c != 0x7F);
    const std::string& quality = reply.download->quality;
    check(!quality.empty() && quality.size() <= MAX_QUALITY_DIGITS && quality[0] != '0');
    check(quality.find_first_not_of("0123456789") == std::string::npos);
    check(reply.body.at("message") ==
          "Downloading " + reply.download->url + " in " + reply.download->quality + "p");
    return 0;
}
