#include "download/engine.h"

bool VideoIdentity::is_generic() const
{
    // yt-dlp's extractors for a bare media address and for media embedded in any page.
    return extractor == "Generic" || extractor == "HTML5MediaEmbed";
}

bool VideoIdentity::same_video(const VideoIdentity& other) const
{
    return extractor == other.extractor && id == other.id && (!is_generic() || page == other.page);
}

std::string VideoIdentity::key() const
{
    std::string key = extractor + '\n' + id;
    if (is_generic())
        key += '\n' + page;
    return key;
}
