#pragma once

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "download/child_process.h"
#include "download/engine.h"
#include "download/stall_watch.h"

// What one run of yt-dlp came to.
struct RunOutcome {
    enum class Kind {
        saved,             // `file` is the file it saved
        gave_way,          // a generic-only run found no media of its own: the sites' extractors may
        no_progress_delta, // an older yt-dlp that has no --progress-delta: run again without it
        failed,            // `failure` says why, in words for the user
        hook_failed,       // a hook of the job failed: `hook_failure`, rethrown as it was
    };
    // What a failure calls for: another run that cannot fail so, or nothing.
    enum class Cause { other, turned_away, merge_refused, extractor };

    Kind kind = Kind::failed;
    std::filesystem::path file = {};
    std::string failure = {};
    Cause cause = Cause::other;
    std::exception_ptr hook_failure = nullptr;
};

// Follows one yt-dlp process from its start to its end: reads its lines, hands the job its progress, the
// video and the file, keeps the bounds (the extraction's, the stall watch, the transfer's) and says what came
// of it. One object per run.
class YtDlpRun {
public:
    // `needs_conversion` says whether the file yt-dlp saved is converted after it: the job is then told of
    // the converted file instead.
    YtDlpRun(const EngineSettings& settings, const std::string& url, bool generic_only,
             std::function<bool(const std::filesystem::path&)> needs_conversion);
    YtDlpRun(const YtDlpRun&) = delete;
    YtDlpRun& operator=(const YtDlpRun&) = delete;

    // Reads `process` until it ends, or stops it when a bound passes or the run has nothing more for the job.
    RunOutcome follow(EngineProcess& process);

    // Whether the file saved is to be converted.
    bool converts() const { return converts_; }

private:
    void tell(const std::function<void()>& what);
    void transfer_starts();
    void on_out_line(std::string_view line);
    void on_err_line(std::string_view line);
    void on_err(std::string_view data);
    // Why the run must stop now, when one of its bounds passed.
    std::optional<std::string> bound_passed(StallWatch::Clock::time_point now);
    // What came of a run whose process has ended.
    RunOutcome ended(const EngineProcess& process) const;
    RunOutcome failed(const std::string& text, RunOutcome::Cause cause = RunOutcome::Cause::other) const;

    const EngineSettings& settings_;
    const std::string& url_;
    const bool generic_only_;
    const std::function<bool(const std::filesystem::path&)> needs_conversion_;

    bool video_told_ = false, giving_way_ = false, converts_ = false;
    std::exception_ptr hook_failure_;
    std::optional<VideoInfo> video_;
    std::string title_name_; // told on the line before the video's
    std::optional<std::filesystem::path> saved_;
    // The stream whose parts came last, and how many parts each stream comes in.
    std::string fetching_;
    std::map<std::string, int> parts_of_;
    // What yt-dlp said of its failure: its last error, the one before, its last line on stderr.
    std::string last_error_line_, error_before_, last_stderr_line_;
    bool error_goes_on_ = false, turned_away_ = false;
    // Its steps (merge, conversion), which end no record with a line end.
    std::string err_pending_, last_stage_;
    LineSplitter out_lines_, err_lines_;
    // The stall watch and the transfer's bound start with the transfer: once the video is known, or the
    // first bytes come; until then the extraction's bound holds.
    const StallWatch::Clock::time_point started_;
    std::optional<StallWatch> watch_;
    StallWatch::Clock::time_point transfer_started_;
    bool transfer_over_ = false;
};
