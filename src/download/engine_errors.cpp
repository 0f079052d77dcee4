/*
 * Sorts yt-dlp's error text into sentences for the user by looking for known phrases. plainly() is
 * the shared table: its tests run from top to bottom, the first that fits decides, and no fit
 * gives nothing. plain_failure() then falls back on the text itself, while is_extractor_failure()
 * takes a fit as a sign of another cause, so a phrase added to the table also changes which
 * failures count as an outdated yt-dlp's. missing_part_failure() and without_report_request() use
 * patterns of their own.
 */
#include "download/engine_errors.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <optional>
#include <regex>

namespace {

// Both sides are lowered, so the case of the listed words does not matter; one fitting word is
// enough.
bool has_any(std::string_view text, std::initializer_list<std::string_view> words)
{
    const auto lower = [](std::string_view s) {
        std::string out(s);
        // tolower must not be given a negative value other than EOF, and the bytes of a curly
        // apostrophe are negative where char is signed, hence the unsigned char.
        std::transform(out.begin(), out.end(), out.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return out;
    };
    const std::string haystack = lower(text);
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view w) { return haystack.find(lower(w)) != std::string::npos; });
}

constexpr std::string_view SIGNED_OUT =
    " If it plays in your browser while you are signed in there, ask for it again with your sign-in.";

std::optional<std::string> plainly(std::string_view error)
{
    // A site that keeps the video for signed-in users.
    if (has_any(error,
                {"confirm you're not a bot", "confirm you\u2019re not a bot", "confirm you are not a bot"}))
        return "the site asks to confirm that you are not a bot before it gives this video. Ask for it again "
               "with your sign-in from the browser, or try again later";
    if (has_any(error,
                {"confirm your age", "age-restricted", "age restricted", "inappropriate for some users"}))
        return "the video is age-restricted: the site gives it only to a signed-in user of the right age." +
               std::string(SIGNED_OUT);
    if (has_any(error, {"private video", "video is private"}))
        return "the video is private: only the people its owner chose can watch it, signed in." +
               std::string(SIGNED_OUT);
    if (has_any(error, {"members-only", "members only", "join this channel", "channel's members",
                        "available to this channel"}))
        return "the video is for the channel's members only, signed in." + std::string(SIGNED_OUT);
    // These phrases are broader than the ones above and so come after them: "Sign in to confirm
    // your age" fits here too, but the age test has to answer it first, or the user would not hear
    // of the age limit.
    if (has_any(error, {"sign in", "login required", "please log in", "log in to", "--cookies",
                        "requires authentication"}))
        return "the site wants you signed in to give this video." + std::string(SIGNED_OUT);
    // A site that cannot be reached, in the words of Python's sockets and Windows's.
    if (has_any(error, {"connection refused", "errno 111", "winerror 10061", "actively refused"}))
        return "the site could not be reached: it refused the connection. Check the address, or try again "
               "later";
    // The minus sign matters: "errno -2" is a failed name lookup, while "[Errno 2]" is a missing
    // file and is left to the transfer test further down.
    if (has_any(error, {"failed to resolve", "name or service not known", "getaddrinfo failed",
                        "nodename nor servname", "temporary failure in name resolution",
                        "no address associated", "winerror 11001", "errno -2", "errno -3"}))
        return "the site could not be reached: its name was not found. Check the address, and that this "
               "computer is online";
    if (has_any(error, {"timed out", "errno 110", "winerror 10060"}))
        return "the site could not be reached: it did not answer in time. Check that this computer is "
               "online, "
               "or try again later";
    if (has_any(error, {"network is unreachable", "errno 101", "winerror 10051"}))
        return "the site could not be reached: this computer has no way to the internet just now";
    if (has_any(error, {"certificate verify failed", "certificate_verify_failed", "self-signed certificate",
                        "self signed certificate", "certificate has expired"}))
        return "the site's certificate could not be trusted, so Plumtide+ did not connect: the site may be "
               "set "
               "up wrongly, or something between this computer and the site stands in its place. Check the "
               "address, and this computer's date and time";
    if (has_any(error, {"unsupported url"}))
        return "no video was found at this address: it is no page of a site that Plumtide+ knows, and it "
               "holds "
               "no video that Plumtide+ could find. Check that it is the video's own page";
    // A site's refusal, in its own code and words: "HTTP Error 404: Not Found (caused by <HTTPError ...>)".
    static const std::regex http(R"(HTTP Error (\d{3}): ([^(.;]*[^(.; ]))");
    std::match_results<std::string_view::const_iterator> m;
    // For "HTTP Error 404: Not Found (caused by ...)" m[1] is 404 and m[2] is Not Found: the
    // pattern stops before the bracket, and its last character may not be a space. Unlike has_any,
    // it minds the case of "HTTP Error".
    if (std::regex_search(error.begin(), error.end(), m, http)) {
        const std::string code = m[1].str(), answer = "the site answered \"" + code + " " + m[2].str() + "\"";
        if (code == "404" || code == "410")
            return answer + ": there is nothing at this address. Check it; the video may have been removed";
        if (code == "403" || code == "401")
            return answer + ": it refused to give the video, as sites do for videos they keep for signed-in "
                            "users, for some countries, or for a time. If the video plays in your browser "
                            "while you are signed in there, ask for it again with your sign-in";
        if (code == "429")
            return answer + ": it takes no more requests from this computer for now. Try again later";
        // The pattern demands three digits, so code[0] exists, and 500 to 599 land here. A code
        // without a case of its own, such as 400, gets the bare answer below.
        if (code[0] == '5')
            return answer + ": it failed on its side. Try again later";
        return answer;
    }
    // A transfer cut short, in the words of several versions of yt-dlp: "Did not get any data blocks",
    // "Got error: 0 bytes read, 97717 more expected", "Got error: Downloaded 241958 bytes, expected 242077",
    // and, when nothing came at all, "[Errno 2] No such file or directory: '....part'".
    if (has_any(error, {"did not get any data blocks", "got error:", "content too short"}) ||
        (has_any(error, {"no such file or directory"}) && has_any(error, {".part'"}))) {
        static const std::regex downloaded(R"(Downloaded (\d+) bytes, expected \d+)");
        std::match_results<std::string_view::const_iterator> m;
        // "Downloaded 241958 bytes, expected 242077" ends as "(241958 bytes of it came)". A count
        // of 0, or a message in other words, gets the sentence without a number.
        if (std::regex_search(error.begin(), error.end(), m, downloaded) && m[1].str() != "0")
            return std::string(STOPPED_SENDING) + " (" + m[1].str() + " bytes of it came)";
        return std::string(STOPPED_SENDING);
    }
    return std::nullopt;
}

} // namespace

std::string plain_failure(std::string_view error)
{
    if (std::optional<std::string> plain = plainly(error))
        return *plain;
    // An error outside the table comes back word for word, its request to report included; cutting
    // that is left to without_report_request().
    return std::string(error);
}

std::optional<std::string> missing_part_failure(std::string_view error, std::string_view before,
                                                std::string_view stream, std::optional<int> parts)
{
    static const std::regex missing(R"(fragment (\d+) not found, unable to continue)");
    std::match_results<std::string_view::const_iterator> m;
    if (!std::regex_search(error.begin(), error.end(), m, missing))
        return std::nullopt;
    // The final error names only the part, so the reason is sought in `before`, an HTTP answer
    // first. From "HTTP Error 403: Forbidden. Retrying" the groups take 403 and Forbidden, as the
    // second ends at the first full stop. The other pattern takes the text between "Got error: "
    // and the nearest ". Giving up".
    static const std::regex http(R"(HTTP Error (\d{3}): ([^.]*))"), other(R"(Got error: (.*?)\. Giving up)");
    std::match_results<std::string_view::const_iterator> why;
    std::string answer;
    if (std::regex_search(before.begin(), before.end(), why, http))
        answer = "the site answered \"" + why[1].str() + " " + why[2].str() + "\" every time it was asked";
    else if (std::regex_search(before.begin(), before.end(), why, other))
        answer = "asked for it again and again, Plumtide+ got \"" + why[1].str() + "\"";
    else
        answer = "the site did not give it";
    // Part 6 with `parts` 40 and the stream "the video" begins "part 6 of 40 of the video never
    // came"; without `parts`, " of 40" drops out.
    return "part " + m[1].str() + (parts ? " of " + std::to_string(*parts) : std::string()) + " of " +
           std::string(stream) + " never came: " + answer +
           ". Plumtide+ saves no video with a part missing, so nothing was saved; try again later";
}

std::string without_report_request(std::string_view error)
{
    // "...; please report this issue on https://github.com/yt-dlp/yt-dlp/issues?q= , filling out the
    // appropriate issue template. Confirm you are on the latest version using yt-dlp -U"
    static const std::regex request(
        R"([;.,]?\s*(please report this issue|confirm you are on the latest version).*$)", std::regex::icase);
    // The cut takes the punctuation and spaces ahead of the request too: "Unable to extract title;
    // please report this issue on ..." becomes "Unable to extract title". is_extractor_failure()
    // looks for phrases that this removes, so it needs the uncut text.
    return std::regex_replace(std::string(error), request, "");
}

// The order of the two tests decides: an error with both "Errno" and "please report this issue"
// fits both lists and has to come out false. One that fits neither is false as well.
bool is_extractor_failure(std::string_view error)
{
    // yt-dlp adds "please report this issue" to HTTP errors and network failures too.
    if (plainly(error) || has_any(error, {"HTTP Error", "Unable to download", "urlopen error", "Errno",
                                          "WinError", "Unsupported URL"}))
        return false;
    // yt-dlp's words when an extractor no longer matches the site's pages.
    return has_any(error, {"Unable to extract", "please report this issue", "yt-dlp -U"});
}
