#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// A cookie of the user's session on the site of one download, as the browsers' cookies API gives it.
struct Cookie {
    std::string name, value, domain, path = "/";
    bool secure = false, http_only = false, host_only = false;
    std::optional<std::int64_t> expires = std::nullopt; // seconds since 1970; none for a session cookie
};

// What one request may carry: more than any site sets, little memory.
inline constexpr size_t MAX_COOKIES = 300;
inline constexpr size_t MAX_COOKIE_BYTES = 64 * 1024;

// yt-dlp before this release sent cookies on to the other host of a redirect (CVE-2023-35934): it is never
// given any.
inline constexpr const char* FIRST_COOKIE_SAFE_YTDLP = "2023.07.06";

// The file in a download's work folder that yt-dlp reads the cookies from, for as long as its engine runs.
inline constexpr const char* COOKIE_FILE = "cookies.txt";

// What a cookie holds, in bytes, as the request's bound and the waiting downloads' bound count it.
size_t cookie_bytes(const Cookie& cookie);

// The cookies in the Netscape format that yt-dlp's --cookies reads. The texts hold no tab, line end or other
// control character (the request's check refuses them).
std::string cookie_file_text(const std::vector<Cookie>& cookies);

// Writes the cookies into COOKIE_FILE in `work_dir`, readable by this user alone, and returns its path.
// Throws EngineError when it cannot be written.
std::filesystem::path write_cookie_file(const std::filesystem::path& work_dir,
                                        const std::vector<Cookie>& cookies);

// Removes the cookie file `file`, also when yt-dlp left it read-only as it wrote it again.
void remove_cookie_file(const std::filesystem::path& file);

// Removes every COOKIE_FILE in the unfinished downloads' work folders of `save_dir`: for the program's start
// and end, so that no session outlives the download it was given for.
void remove_cookie_files(const std::filesystem::path& save_dir);
