#pragma once

#include <filesystem>
#include <string>

// A path as UTF-8 text, on every system: path::string() goes through the ANSI code page on Windows, which
// garbles or refuses a profile such as C:\Users\Zoë. Arguments and messages carry paths this way.
inline std::string path_text(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// UTF-8 text as a path, on every system: path(std::string) reads the ANSI code page on Windows.
inline std::filesystem::path utf8_path(const std::string& text)
{
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}
