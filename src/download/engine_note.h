#pragma once

#include <mutex>
#include <string>

// Which older yt-dlp the downloads run, and why, while it is so: told once in the window, and with every
// download's state. Any thread may call.
class EngineNote {
public:
    // Whether `text` differs from what was said before; an empty text says the own engine is back.
    bool set(const std::string& text)
    {
        std::lock_guard lock(mutex_);
        if (text == text_)
            return false;
        text_ = text;
        return true;
    }

    std::string get() const
    {
        std::lock_guard lock(mutex_);
        return text_;
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
};
