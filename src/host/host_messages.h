#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the browser host takes and says: the browsers' native messages are JSON, each after its length in
// four bytes of this machine's order.

// The extension's own ids: Chromium's (fixed by the manifest's key) and Firefox's.
inline constexpr const char* CHROMIUM_ORIGIN = "chrome-extension://jjjfabbbomknkhdgjfkingnkkaolmomb/";
inline constexpr const char* FIREFOX_ID = "plumtide-downloader@halvorne.com";

// The one message the host understands, {"action": "start"}, and the longest it reads.
inline constexpr const char* START = "start";
inline constexpr std::uint32_t LONGEST_MESSAGE = 1024;

// Whether the browser started the host for the extension: Chromium names the caller's origin among the
// arguments, Firefox its id. Nothing else in the arguments is used.
bool called_by_extension(const std::vector<std::string>& arguments);

// The message's text once `bytes` holds a whole one (its length, then that many bytes); nullopt while it
// does not. Throws std::runtime_error for a length over LONGEST_MESSAGE.
std::optional<std::string> whole_message(std::string_view bytes);

// Whether the message's JSON is {"action": "start"}, and nothing else.
bool asks_to_start(std::string_view json);

// A reply, framed: {"status": "ok" or "error", "message": text}.
std::string framed_reply(bool ok, const std::string& message);

// The texts of the replies.
// Said when the program on the port is another user's: a press must reach neither it nor that user's home.
inline constexpr const char* ANOTHER_USERS =
    "Another user's Plumtide+ Downloader has this computer's port 7860, so yours cannot take downloads. "
    "Nothing was sent to it. Ask that user to close theirs, then press again.";
inline constexpr const char* RUNNING = "Plumtide+ Downloader is running.";
inline constexpr const char* NOT_THE_EXTENSION =
    "This program answers only the Plumtide+ Downloader extension.";
inline constexpr const char* ONLY_START = "This program understands only {\"action\": \"start\"}.";
