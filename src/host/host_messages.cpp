#include "host/host_messages.h"

#include <cstring>
#include <stdexcept>

#include <nlohmann/json.hpp>

bool called_by_extension(const std::vector<std::string>& arguments)
{
    for (const std::string& argument : arguments)
        if (argument == CHROMIUM_ORIGIN || argument == FIREFOX_ID)
            return true;
    return false;
}

std::optional<std::string> whole_message(std::string_view bytes)
{
    std::uint32_t length = 0;
    if (bytes.size() < sizeof length)
        return std::nullopt;
    std::memcpy(&length, bytes.data(), sizeof length);
    if (length > LONGEST_MESSAGE)
        throw std::runtime_error("a message of " + std::to_string(length) +
                                 " bytes is longer than any this program takes");
    if (bytes.size() - sizeof length < length)
        return std::nullopt;
    return std::string(bytes.substr(sizeof length, length));
}

bool asks_to_start(std::string_view json)
{
    const nlohmann::json message = nlohmann::json::parse(json, nullptr, false);
    return message.is_object() && message.size() == 1 && message.contains("action") &&
           message["action"] == START;
}

std::string framed_reply(bool ok, const std::string& message)
{
    const std::string json = nlohmann::json{{"status", ok ? "ok" : "error"}, {"message", message}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
    const auto length = static_cast<std::uint32_t>(json.size());
    std::string framed(sizeof length, '\0');
    std::memcpy(framed.data(), &length, sizeof length);
    return framed + json;
}
