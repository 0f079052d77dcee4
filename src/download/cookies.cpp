#include "download/cookies.h"

#include "download/engine.h"
#include "folders/folders.h"
#include "platform/files.h"

namespace fs = std::filesystem;

size_t cookie_bytes(const Cookie& cookie)
{
    return cookie.name.size() + cookie.value.size() + cookie.domain.size() + cookie.path.size();
}

std::string cookie_file_text(const std::vector<Cookie>& cookies)
{
    std::string text = "# Netscape HTTP Cookie File\n";
    for (const Cookie& c : cookies) {
        std::string domain = c.domain;
        if (domain.starts_with('.'))
            domain.erase(0, 1);
        // A cookie of the host alone, or of its subdomains too (the leading dot says so).
        if (!c.host_only)
            domain = "." + domain;
        if (c.http_only)
            domain = "#HttpOnly_" + domain;
        text += domain + '\t' + (c.host_only ? "FALSE" : "TRUE") + '\t' + (c.path.empty() ? "/" : c.path) +
                '\t' + (c.secure ? "TRUE" : "FALSE") + '\t' + std::to_string(c.expires.value_or(0)) + '\t' +
                c.name + '\t' + c.value + '\n';
    }
    return text;
}

fs::path write_cookie_file(const fs::path& work_dir, const std::vector<Cookie>& cookies)
{
    const fs::path file = work_dir / COOKIE_FILE;
    std::string failure;
    if (!write_private_file(file, cookie_file_text(cookies), failure))
        throw EngineError("the sign-in could not be handed to yt-dlp: " + failure);
    return file;
}

void remove_cookie_file(const fs::path& file)
{
    std::error_code ec;
    if (!fs::remove(file, ec) && fs::exists(file, ec)) {
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, ec);
        fs::remove(file, ec);
    }
}

void remove_cookie_files(const fs::path& save_dir)
{
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(save_dir / UNFINISHED_FOLDER, ec)) {
        std::error_code ignored;
        if (entry.is_directory(ignored) && !entry.is_symlink(ignored))
            remove_cookie_file(entry.path() / COOKIE_FILE);
    }
}
