// Input: the request target, a newline, then the text of the one download's state (any bytes).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "check.h"
#include "routes/state.h"

namespace {

constexpr std::string_view KNOWN = "0123456789abcdef";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t newline = input.find('\n');
    if (newline == std::string_view::npos)
        return 0;
    const std::string_view target = input.substr(0, newline);
    const std::string text(input.substr(newline + 1));

    std::string asked;
    const HttpResponse r = state_reply(target, [&](const std::string& id) -> std::optional<DownloadState> {
        asked = id;
        if (id != KNOWN)
            return std::nullopt;
        return DownloadState{DownloadState::Stage::complete, 100, text, text};
    });

    // Every reply is JSON that a client can read, and never to be kept.
    const nlohmann::json body = nlohmann::json::parse(r.body);
    check(body.is_object() && body.at("message").is_string());
    check(r.headers.size() == 1 && r.headers[0].first == "Cache-Control");
    // Only a well-formed id is looked up, and only the known one is answered.
    check(asked.empty() ||
          (asked.size() == 16 && asked.find_first_not_of("0123456789abcdef") == std::string::npos));
    if (r.status == 200) {
        check(asked == KNOWN && body.at("status") == "ok" && body.at("id") == KNOWN);
        check(body.at("state") == "complete" && body.contains("file") == !text.empty());
    } else {
        check((r.status == 400 && asked.empty()) || (r.status == 404 && !asked.empty() && asked != KNOWN));
        check(body.at("status") == "error" && body.size() == 2);
    }
    return 0;
}
