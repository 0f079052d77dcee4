#include "download/cookies.h"

#include "download/engine.h"
#include "folders/folders.h"
#include "platform/files.h"

namespace fs = std::filesystem;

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
    std::string host(rest);
    for (char& c : host)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return host;
}

bool cookie_domain_fits(std::string_view domain, std::string_view host)
{
    if (domain.starts_with('.'))
        domain.remove_prefix(1);
    if (domain.empty() || host.empty())
        return false;
    std::string lower(domain);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    if (lower == host)
        return true;
    return lower.find('.') != std::string::npos && host.size() > lower.size() && host.ends_with(lower) &&
           host[host.size() - lower.size() - 1] == '.';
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

void remove_cookie_files(const fs::path& save_dir)
{
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(save_dir / UNFINISHED_FOLDER, ec)) {
        std::error_code ignored;
        if (entry.is_directory(ignored) && !entry.is_symlink(ignored))
            fs::remove(entry.path() / COOKIE_FILE, ignored);
    }
}
