#include "download/combined_progress.h"

#include <algorithm>

CombinedProgress::CombinedProgress(ProgressSink& gui)
    : gui_(gui)
{
}

CombinedProgress::Entry& CombinedProgress::entry(const std::string& id)
{
    const auto it = std::find_if(batch_.begin(), batch_.end(), [&](const Entry& e) { return e.id == id; });
    if (it != batch_.end())
        return *it;
    // A download that starts once all before it ended opens a new view; one that joins others changes what
    // the mean is of, so the bar may go back once.
    if (running() == 0)
        batch_.clear();
    shown_ = 0;
    batch_.push_back(Entry{id, 0, false});
    return batch_.back();
}

size_t CombinedProgress::running() const
{
    return static_cast<size_t>(
        std::count_if(batch_.begin(), batch_.end(), [](const Entry& e) { return !e.ended; }));
}

double CombinedProgress::bar() const
{
    double sum = 0;
    for (const Entry& e : batch_)
        sum += e.ended ? 100 : e.percent;
    return batch_.empty() ? 0 : sum / static_cast<double>(batch_.size());
}

void CombinedProgress::progress(const std::string& id, double percent, const std::string& text)
{
    std::unique_lock lock(mutex_);
    Entry& e = entry(id);
    if (e.ended)
        return;
    e.percent = std::clamp(percent, 0.0, 100.0);
    const size_t others = running() - 1;
    show(bar(), others == 0 ? text : text + " (" + std::to_string(others) + " more downloading)");
}

void CombinedProgress::ended(const std::string& id, bool saved, const std::string& text)
{
    std::unique_lock lock(mutex_);
    Entry& e = entry(id);
    if (e.ended)
        return;
    e.ended = true;
    if (!saved && text.empty())
        return;
    const size_t still = running();
    const std::string outcome = saved ? text : std::string("Download failed");
    show(bar(), still == 0 ? outcome
                           : outcome + (saved ? " " : ", ") + std::to_string(still) + " still downloading");
}

void CombinedProgress::show(double percent, const std::string& text)
{
    // Held across the window's call, so that the window gets the reports in the order they were made.
    shown_ = std::max(shown_, percent);
    gui_.update_progress(shown_, text);
}
