#include "download/download_states.h"

#include "platform/random.h"

namespace {

// `text` cut to `max` bytes at the start of a UTF-8 character.
std::string cut(const std::string& text, size_t max)
{
    if (text.size() <= max)
        return text;
    size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end) + "…";
}

} // namespace

const char* stage_name(DownloadState::Stage stage)
{
    switch (stage) {
    case DownloadState::Stage::waiting:
        return "waiting";
    case DownloadState::Stage::downloading:
        return "downloading";
    case DownloadState::Stage::complete:
        return "complete";
    case DownloadState::Stage::already_saved:
        return "already_saved";
    case DownloadState::Stage::failed:
        return "failed";
    }
    return "failed";
}

DownloadStates::DownloadStates(size_t max_ended)
    : max_ended_(max_ended)
{
}

std::string DownloadStates::add()
{
    std::lock_guard lock(mutex_);
    for (;;) {
        std::string id = random_id();
        if (states_
                .try_emplace(id, DownloadState{DownloadState::Stage::waiting, 0, "Waiting for its turn", {}})
                .second)
            return id;
    }
}

void DownloadStates::remove(const std::string& id)
{
    std::lock_guard lock(mutex_);
    if (auto it = states_.find(id); it != states_.end() && !it->second.ended())
        states_.erase(it);
}

void DownloadStates::progress(const std::string& id, double percent, const std::string& text)
{
    set(id, DownloadState{DownloadState::Stage::downloading, percent, text, {}});
}

void DownloadStates::saved(const std::string& id, const std::string& file, bool already_saved)
{
    using Stage = DownloadState::Stage;
    set(id, already_saved ? DownloadState{Stage::already_saved, 100, "Already saved as " + file, file}
                          : DownloadState{Stage::complete, 100, "Download complete!", file});
}

void DownloadStates::failed(const std::string& id, const std::string& text)
{
    set(id, DownloadState{DownloadState::Stage::failed, 0, text, {}});
}

std::optional<DownloadState> DownloadStates::find(const std::string& id) const
{
    std::lock_guard lock(mutex_);
    if (auto it = states_.find(id); it != states_.end())
        return it->second;
    return std::nullopt;
}

void DownloadStates::set(const std::string& id, DownloadState state)
{
    std::lock_guard lock(mutex_);
    auto it = states_.find(id);
    if (it == states_.end() || it->second.ended())
        return;
    if (state.stage == DownloadState::Stage::failed)
        state.percent = it->second.percent; // the bar stays where the download stopped
    state.message = cut(state.message, MAX_STATE_MESSAGE_BYTES);
    it->second = std::move(state);
    if (!it->second.ended())
        return;
    ended_.push_back(id);
    while (ended_.size() > max_ended_) {
        states_.erase(ended_.front());
        ended_.pop_front();
    }
}
