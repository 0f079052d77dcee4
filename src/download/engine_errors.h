#pragma once

#include <optional>
#include <string>
#include <string_view>

// A transfer that ended before the video's end; the job tells apart a site that sent nothing at all by what
// came.
inline constexpr std::string_view STOPPED_SENDING = "the site stopped sending before the end of the video";
inline constexpr std::string_view SENT_NOTHING =
    "the site sent nothing of the video: it answered, then sent no data";

// yt-dlp's failure in words a user can act on: a site that wants a signed-in user, a site that cannot be
// reached, a site that sent nothing or stopped sending; yt-dlp's own text where it is plain already.
std::string plain_failure(std::string_view error);

// yt-dlp's end when a part of a segmented stream never came ("fragment 6 not found, unable to continue"), in
// words: which part of how many (`parts`, where known) of which `stream` ("the video", "its sound"), and the
// site's answer, from the error before it (`before`). Nothing for any other error.
std::optional<std::string> missing_part_failure(std::string_view error, std::string_view before,
                                                std::string_view stream, std::optional<int> parts);

// yt-dlp's failure without its request to report it and to run "yt-dlp -U": the user is told what happened
// and what the program does about it instead.
std::string without_report_request(std::string_view error);

// Whether yt-dlp failed the way an outdated yt-dlp fails: on a site's page that it no longer reads. Never
// for a refusal of the site's (HTTP errors), a network failure, or any failure said plainly above.
bool is_extractor_failure(std::string_view error);
