/*
 * Checks what receive() makes of a request's content type and body, and which host names
 * is_local_host() accepts. receive() answers with a Reply: a status, a JSON body and, when the
 * request is accepted, the download to start. Rows of ReceiveCase, in three groups for quality,
 * address and body, all run through the one test Decides, while nesting depth, address length,
 * cookies and the error box have tests of their own. The rule they share is that status 200 comes
 * with a download and a refusal comes without one.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "server/http_server.h"
#include "routes/receive.h"

namespace {

// One request and the reply it must get. An empty `download` means that nothing may be started.
struct ReceiveCase {
    const char* name;
    std::string content_type;
    std::string body;
    int status;
    std::string message; // empty: only the status is checked
    std::optional<DownloadRequest> download;
};

// Shows the row's name in failure output; it must share a namespace with ReceiveCase for
// GoogleTest to find it.
void PrintTo(const ReceiveCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReceiveTable : public ::testing::TestWithParam<ReceiveCase> {};

TEST_P(ReceiveTable, Decides)
{
    const ReceiveCase& c = GetParam();
    Reply reply = receive(c.content_type, c.body);
    EXPECT_EQ(reply.status, c.status);
    // Ends the test here if the body is no object, because the at() calls below would throw on
    // anything else.
    ASSERT_TRUE(reply.body.is_object());
    // Just "status" and "message". A request with cookies would get "cookies_used" as a third
    // member, so such requests cannot be rows of this table.
    EXPECT_EQ(reply.body.size(), 2u);
    EXPECT_EQ(reply.body.at("status"), c.status == 200 ? "ok" : "error");
    // Even where a row leaves the wording open, the reply must carry some message.
    if (!c.message.empty())
        EXPECT_EQ(reply.body.at("message"), c.message);
    else
        EXPECT_FALSE(reply.body.at("message").get<std::string>().empty());
    // Has to hold before the comparison below, which reads through both optionals once the row
    // expects a download.
    ASSERT_EQ(reply.download.has_value(), c.download.has_value());
    if (c.download) {
        EXPECT_EQ(reply.download->url, c.download->url);
        EXPECT_EQ(reply.download->quality, c.download->quality);
    }
}

// The content type for rows that test something other than the type.
const std::string json = "application/json";
// The download expected for the address that most rows send. `quality` is the bare number of rows,
// without the "p" that the reply's message shows.
DownloadRequest abc(const std::string& quality)
{
    return {"http://v.example/abc", quality};
}
// These texts are compared in full, so a change to the wording in receive() must be made here too.
const std::string quality_refused =
    "\"quality\" must be a height in pixel rows, such as \"720p\" or \"1080p\"";
// For an address that is a text but not that of a web page; a value of another JSON type gets the
// next message.
const std::string not_a_page =
    "\"url\" must be the address of a web page, beginning with http:// or https://";
const std::string not_a_text = "\"url\" must be a text holding the address of a web page";

// Each "p" is dropped, wherever it stands, and the rest must be digits: "7p20" gives 720, while
// "1080P" is refused for its capital. Leading zeros go too, so "0720p" becomes 720, but "0p"
// leaves no usable height. 10000 is accepted and 100000 is not. A missing member means 720,
// whereas null is refused like other values that are not texts. The quality is judged before the
// address: a bad one with no address at all still gets the message about quality.
INSTANTIATE_TEST_SUITE_P(
    Quality, ReceiveTable,
    ::testing::Values(
        ReceiveCase{"q1080p", json, R"({"url":"http://v.example/abc","quality":"1080p"})", 200,
                    "Downloading http://v.example/abc in 1080p", abc("1080")},
        ReceiveCase{"q720", json, R"({"url":"http://v.example/abc","quality":"720"})", 200,
                    "Downloading http://v.example/abc in 720p", abc("720")},
        ReceiveCase{"absent", json, R"({"url":"http://v.example/abc"})", 200,
                    "Downloading http://v.example/abc in 720p", abc("720")},
        ReceiveCase{"p1080p", json, R"({"url":"http://v.example/abc","quality":"p1080p"})", 200,
                    "Downloading http://v.example/abc in 1080p", abc("1080")},
        ReceiveCase{"q7p20", json, R"({"url":"http://v.example/abc","quality":"7p20"})", 200,
                    "Downloading http://v.example/abc in 720p", abc("720")},
        ReceiveCase{"leading_zeros_dropped", json, R"({"url":"http://v.example/abc","quality":"0720p"})", 200,
                    "Downloading http://v.example/abc in 720p", abc("720")},
        ReceiveCase{"five_digits", json, R"({"url":"http://v.example/abc","quality":"10000p"})", 200,
                    "Downloading http://v.example/abc in 10000p", abc("10000")},
        // Anything but digits would become part of the engine's format selection.
        ReceiveCase{"hd720p", json, R"({"url":"http://v.example/abc","quality":"hd720p"})", 400,
                    quality_refused, std::nullopt},
        ReceiveCase{"upper_P", json, R"({"url":"http://v.example/abc","quality":"1080P"})", 400,
                    quality_refused, std::nullopt},
        ReceiveCase{"empty", json, R"({"url":"http://v.example/abc","quality":""})", 400, quality_refused,
                    std::nullopt},
        ReceiveCase{"p_alone", json, R"({"url":"http://v.example/abc","quality":"p"})", 400, quality_refused,
                    std::nullopt},
        ReceiveCase{"zero", json, R"({"url":"http://v.example/abc","quality":"0p"})", 400, quality_refused,
                    std::nullopt},
        ReceiveCase{"six_digits", json, R"({"url":"http://v.example/abc","quality":"100000p"})", 400,
                    quality_refused, std::nullopt},
        ReceiveCase{"selection_injected", json,
                    R"({"url":"http://v.example/abc","quality":"720]/[height<=720"})", 400, quality_refused,
                    std::nullopt},
        ReceiveCase{"negative", json, R"({"url":"http://v.example/abc","quality":"-720p"})", 400,
                    quality_refused, std::nullopt},
        ReceiveCase{"blank", json, R"({"url":"http://v.example/abc","quality":" 720p"})", 400,
                    quality_refused, std::nullopt},
        ReceiveCase{"bad_quality_before_no_url", json, R"({"quality":"abc"})", 400, quality_refused,
                    std::nullopt},
        ReceiveCase{"number", json, R"({"url":"http://v.example/abc","quality":1080})", 400, "",
                    std::nullopt},
        ReceiveCase{"null", json, R"({"url":"http://v.example/abc","quality":null})", 400, "", std::nullopt},
        ReceiveCase{"bool", json, R"({"url":"http://v.example/abc","quality":true})", 400, "", std::nullopt},
        ReceiveCase{"array", json, R"({"url":"http://v.example/abc","quality":["720p"]})", 400, "",
                    std::nullopt},
        ReceiveCase{"number_without_url_is_not_no_url", json, R"({"quality":1080})", 400,
                    "\"quality\" must be a text such as \"720p\"", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Url, ReceiveTable,
    ::testing::Values(
        ReceiveCase{"empty_object", json, "{}", 400, "No URL received", std::nullopt},
        ReceiveCase{"null", json, R"({"url":null})", 400, "No URL received", std::nullopt},
        ReceiveCase{"empty_text", json, R"({"url":""})", 400, "No URL received", std::nullopt},
        ReceiveCase{"false", json, R"({"url":false})", 400, "No URL received", std::nullopt},
        ReceiveCase{"zero", json, R"({"url":0})", 400, "No URL received", std::nullopt},
        ReceiveCase{"zero_point_zero", json, R"({"url":0.0})", 400, "No URL received", std::nullopt},
        ReceiveCase{"empty_array", json, R"({"url":[]})", 400, "No URL received", std::nullopt},
        ReceiveCase{"empty_members", json, R"({"url":{}})", 400, "No URL received", std::nullopt},
        ReceiveCase{"blank", json, R"({"url":" "})", 400, not_a_page, std::nullopt},
        ReceiveCase{"text_zero", json, R"({"url":"0"})", 400, not_a_page, std::nullopt},
        ReceiveCase{"true", json, R"({"url":true})", 400, not_a_text, std::nullopt},
        ReceiveCase{"number", json, R"({"url":12.5})", 400, not_a_text, std::nullopt},
        ReceiveCase{"array", json, R"({"url":["https://v.example/a"]})", 400, not_a_text, std::nullopt},
        ReceiveCase{"object", json, R"({"url":{"href":"https://v.example/a"}})", 400, not_a_text,
                    std::nullopt},
        ReceiveCase{"file_scheme", json, R"({"url":"file:///etc/passwd"})", 400, not_a_page, std::nullopt},
        ReceiveCase{"search_scheme", json, R"({"url":"ytsearch5:cats"})", 400, not_a_page, std::nullopt},
        ReceiveCase{"no_host", json, R"({"url":"https:///path"})", 400, not_a_page, std::nullopt},
        ReceiveCase{"scheme_alone", json, R"({"url":"http://"})", 400, not_a_page, std::nullopt},
        ReceiveCase{"option_like", json, R"({"url":"--exec=touch x"})", 400, not_a_page, std::nullopt},
        ReceiveCase{"leading_blank", json, R"({"url":" https://v.example/x"})", 400, not_a_page,
                    std::nullopt},
        ReceiveCase{"blank_inside", json, R"({"url":"https://v.example/a b"})", 400,
                    "The address holds a blank or a control character; an address has none (write a blank as "
                    "%20)",
                    std::nullopt},
        ReceiveCase{"line_break", json, R"({"url":"https://v.example/a\nhttps://other.example/"})", 400, "",
                    std::nullopt},
        ReceiveCase{"upper_case_scheme", json, R"({"url":"HTTPS://v.example/x"})", 200,
                    "Downloading HTTPS://v.example/x in 720p", DownloadRequest{"HTTPS://v.example/x", "720"}},
        ReceiveCase{"unchanged", json, R"({"url":"https://v.example/x?a=1&b=2#t=3"})", 200,
                    "Downloading https://v.example/x?a=1&b=2#t=3 in 720p",
                    DownloadRequest{"https://v.example/x?a=1&b=2#t=3", "720"}},
        ReceiveCase{"unicode", json, R"({"url":"https://v.example/\u00e9"})", 200,
                    "Downloading https://v.example/\u00e9 in 720p",
                    DownloadRequest{"https://v.example/\u00e9", "720"}},
        ReceiveCase{"other_members_ignored", json,
                    R"({"url":"http://v.example/abc","extra":[1,2],"quality":"480p"})", 200,
                    "Downloading http://v.example/abc in 480p", abc("480")}),
    [](const auto& info) { return std::string(info.param.name); });

// The type is compared without regard to case or parameters, and a "+json" suffix counts only with
// a name before it, so "application/+json" gets 415. A wrong type is refused even though the body
// would be acceptable. Once the type is right, the body must be one whole JSON object:
// "invalid_json" lacks its closing brace, "array_body" and "text_body" are valid JSON of the wrong
// kind, and "trailing_garbage" has text after the object. All of these get 400.
INSTANTIATE_TEST_SUITE_P(
    Body, ReceiveTable,
    ::testing::Values(
        ReceiveCase{"charset", "application/json; charset=utf-8", R"({"url":"http://v.example/abc"})", 200,
                    "", abc("720")},
        ReceiveCase{"upper_case_type", "Application/JSON", R"({"url":"http://v.example/abc"})", 200, "",
                    abc("720")},
        ReceiveCase{"suffix_json", "application/vnd.api+json", R"({"url":"http://v.example/abc"})", 200, "",
                    abc("720")},
        ReceiveCase{"plain_text", "text/plain", R"({"url":"http://v.example/abc"})", 415, "", std::nullopt},
        ReceiveCase{"form", "application/x-www-form-urlencoded", R"({"url":"http://v.example/abc"})", 415, "",
                    std::nullopt},
        ReceiveCase{"no_type", "", R"({"url":"http://v.example/abc"})", 415, "", std::nullopt},
        ReceiveCase{"json_lookalike", "application/jsonx", R"({"url":"http://v.example/abc"})", 415, "",
                    std::nullopt},
        ReceiveCase{"bare_suffix", "application/+json", R"({"url":"http://v.example/abc"})", 415, "",
                    std::nullopt},
        ReceiveCase{"invalid_json", json, R"({"url":"http://v.example/abc")", 400,
                    "The request body is not valid JSON", std::nullopt},
        ReceiveCase{"empty_body", json, "", 400, "The request body is not valid JSON", std::nullopt},
        ReceiveCase{"array_body", json, R"(["abc"])", 400, "", std::nullopt},
        ReceiveCase{"text_body", json, R"("abc")", 400, "", std::nullopt},
        ReceiveCase{"trailing_garbage", json, R"({"url":"http://v.example/abc"} x)", 400, "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Nesting has a fixed limit, MAX_JSON_DEPTH, so that a body cannot exhaust the stack, and going
// over it must give an ordinary 400.
TEST(Receive, DeepNestingIsRefusedNotOverflowed)
{
    // Makes `depth` arrays inside one object, so depth + 1 levels in all.
    const auto nested = [](int depth) {
        return R"({"url": )" + std::string(static_cast<size_t>(depth), '[') + "1" +
               std::string(static_cast<size_t>(depth), ']') + "}";
    };
    // At the limit a value still passes; the object itself is one level.
    Reply ok =
        receive("application/json", R"({"url": "https://v.example/a", "extra": )" +
                                        std::string(static_cast<size_t>(MAX_JSON_DEPTH - 1), '[') +
                                        std::string(static_cast<size_t>(MAX_JSON_DEPTH - 1), ']') + "}");
    // MAX_JSON_DEPTH - 1 arrays and the object around them make exactly the limit. They sit in a
    // member that is otherwise ignored, so depth alone could get this request refused.
    EXPECT_EQ(ok.status, 200);
    // The first depth is one level over the limit, counting the object; the second is far beyond
    // it.
    for (int depth : {MAX_JSON_DEPTH, 500000}) {
        Reply deep = receive("application/json", nested(depth));
        EXPECT_EQ(deep.status, 400);
        EXPECT_FALSE(deep.download);
        // The status alone would prove little here: "url" holds an array, which gets 400 at any
        // depth. The word in the message shows that depth was the reason.
        EXPECT_NE(deep.body.at("message").get<std::string>().find("nested"), std::string::npos);
    }
}

TEST(Receive, AddressesUpToTheLimit)
{
    // The fixed start counts towards the limit, so the filler is shortened by its length and
    // `longest` has exactly MAX_URL_BYTES bytes.
    const std::string start = "https://v.example/?q=";
    const std::string longest = start + std::string(MAX_URL_BYTES - start.size(), 'a');
    Reply ok = receive("application/json", R"({"url": ")" + longest + "\"}");
    EXPECT_EQ(ok.status, 200);
    ASSERT_TRUE(ok.download);
    EXPECT_EQ(ok.download->url, longest);
    // One more "a" puts the address a single byte over, and the message must give that actual
    // length along with the limit.
    Reply over = receive("application/json", R"({"url": ")" + longest + "a\"}");
    EXPECT_EQ(over.status, 400);
    EXPECT_FALSE(over.download);
    EXPECT_EQ(over.body.at("message"), "The address is " + std::to_string(MAX_URL_BYTES + 1) +
                                           " bytes long; Plumtide+ takes addresses of up to " +
                                           std::to_string(MAX_URL_BYTES) + " bytes");
}

TEST(HostCheck, OnlyThisMachine)
{
    struct {
        const char* host;
        bool local;
    } cases[] = {
        {"127.0.0.1:7860", true},
        {"127.0.0.1", true},
        {"localhost:7860", true},
        {"LocalHost:7860", true},
        {"localhost", true},
        {"evil.example:7860", false},
        {"127.0.0.1:7861", false},
        {"127.0.0.1.evil.example:7860", false},
        {"localhost.:7860", false},
        {"", false},
        {"127.0.0.1:", false},
        {"[::1]:7860", false},
        {"127.0.0.1:7860:7860", false},
        {"0.0.0.0:7860", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_local_host(c.host, 7860), c.local) << c.host;
}

} // namespace

namespace {

// A cookie as the browsers' API gives it, with `extra` members put in.
std::string cookie(const std::string& domain, const std::string& extra = "")
{
    // `extra` is JSON text that starts with its own comma. It goes last because it may repeat a
    // member given before it, such as "value" or "hostOnly", and the tests count on the later one
    // being used.
    return R"({"name": "session", "value": "s3cret", "domain": ")" + domain +
           R"(", "path": "/", "secure": true, "httpOnly": true, "hostOnly": false)" + extra + "}";
}

std::string with_cookies(const std::string& cookies, const std::string& url = "https://www.video.example/w")
{
    // `cookies` is put in as raw JSON and not as a list, so that a test can also pass something
    // that is no array.
    return R"({"url": ")" + url + R"(", "cookies": )" + cookies + "}";
}

} // namespace

// The session of the video's own site is taken, and the reply says how much of it; anything else is refused
// whole, and no download starts.
TEST(Receive, CookiesOfTheVideosOwnSiteAlone)
{
    // One cookie and then MAX_COOKIES more: a single one over the limit, each of them acceptable
    // by itself.
    const std::string many = [] {
        std::string list = "[" + cookie("video.example");
        for (size_t i = 0; i < MAX_COOKIES; ++i)
            list.append(",").append(cookie("video.example"));
        return list + "]";
    }();
    // A single cookie, so the count is no reason to refuse it; the 70000 bytes of its value are.
    const std::string big =
        "[" + cookie("video.example", R"(, "value": ")" + std::string(70000, 'x') + "\"") + "]";
    const struct {
        const char* name;
        std::string body;
        int status;
        size_t used;         // when 200
        // Must be set in each refused row, because find() may not be given a null pointer.
        const char* message; // a part of it, when refused
    } cases[] = {
        {"the host's own", with_cookies("[" + cookie("www.video.example", R"(, "hostOnly": true)") + "]"),
         200, 1, nullptr},
        {"a parent, with a dot",
         with_cookies("[" + cookie(".video.example") + "," + cookie("video.example") + "]"), 200, 2, nullptr},
        {"none", with_cookies("[]"), 200, 0, nullptr},
        {"another site", with_cookies("[" + cookie("tracker.example") + "]"), 400, 0,
         "A cookie of tracker.example is not for www.video.example"},
        {"a top-level domain", with_cookies("[" + cookie("example") + "]"), 400, 0,
         "not for www.video.example"},
        {"a longer name that ends the same",
         with_cookies("[" + cookie("video.example") + "]", "https://myvideo.example/"), 400, 0,
         "not for myvideo.example"},
        {"a line end in a value", with_cookies("[" + cookie("video.example", R"(, "value": "a\nb")") + "]"),
         400, 0, "no control character"},
        {"a tab in a name", with_cookies("[" + cookie("video.example", R"(, "name": "a\tb")") + "]"), 400, 0,
         "no control character"},
        {"not an array", with_cookies("{}"), 400, 0, "must be an array"},
        {"a number for a flag", with_cookies("[" + cookie("video.example", R"(, "secure": 1)") + "]"), 400, 0,
         "true or false"},
        {"a text for the expiry",
         with_cookies("[" + cookie("video.example", R"(, "expirationDate": "soon")") + "]"), 400, 0,
         "expirationDate"},
        {"too many", with_cookies(many), 400, 0, "at most 300"},
        {"too big", with_cookies(big), 400, 0, "KiB"},
    };
    for (const auto& c : cases) {
        const Reply reply = receive("application/json", c.body);
        // The reply's body is printed on failure, as its message tells which rule refused the
        // request.
        EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body.dump();
        if (c.status == 200) {
            // A failure here ends the whole test, so the rows after it are not tried.
            ASSERT_TRUE(reply.download) << c.name;
            // The count told to the client and the cookies handed on must agree, so that none is
            // dropped or added unnoticed.
            EXPECT_EQ(reply.body.at("cookies_used"), c.used) << c.name;
            EXPECT_EQ(reply.download->cookies.size(), c.used) << c.name;
        } else {
            EXPECT_FALSE(reply.download) << c.name;
            EXPECT_NE(reply.body.at("message").get<std::string>().find(c.message), std::string::npos)
                << c.name << ": " << reply.body.at("message");
            EXPECT_EQ(reply.body.dump().find("s3cret"), std::string::npos) << c.name; // never said back
        }
    }
    // Without the member, the reply is as it always was.
    const Reply plain = receive("application/json", R"({"url": "https://www.video.example/w"})");
    // Leaving "cookies" out differs from sending an empty array, which gets a count of 0.
    EXPECT_FALSE(plain.body.contains("cookies_used"));
    // What the browser says of each cookie reaches the engine's file.
    const Reply taken =
        receive("application/json",
                with_cookies("[" + cookie("video.example", R"(, "expirationDate": 1893456000.5)") + "]"));
    // Checked first because the reference below points into this download.
    ASSERT_TRUE(taken.download);
    const Cookie& got = taken.download->cookies.at(0);
    EXPECT_EQ(got.name, "session");
    EXPECT_EQ(got.value, "s3cret");
    // The flags are those that cookie() writes: secure and httpOnly true, hostOnly false.
    EXPECT_TRUE(got.secure && got.http_only && !got.host_only);
    // The expiry was sent with half a second, and the fraction is dropped: 1893456000.5 becomes
    // 1893456000.
    EXPECT_EQ(got.expires, 1893456000);
}

// A client that tells the user how a download ended itself (the extension) asks for no error box.
TEST(Receive, ErrorBoxMember)
{
    // `member` is spliced in before the closing brace, so it brings its own comma, or is empty to
    // leave the member out. Left out means true. Only JSON's own true and false are taken: 0 and
    // "no" are refused and not converted.
    const struct {
        const char* member; // after the address
        int status;
        // Compared only in rows with status 200; a refused request has no download to hold it.
        bool error_box;
    } cases[] = {
        {"", 200, true},
        {R"(, "error_box": false)", 200, false},
        {R"(, "error_box": true)", 200, true},
        {R"(, "error_box": "no")", 400, true},
        {R"(, "error_box": 0)", 400, true},
    };
    for (const auto& c : cases) {
        const Reply reply = receive("application/json",
                                    std::string(R"({"url": "https://www.video.example/w")") + c.member + "}");
        EXPECT_EQ(reply.status, c.status) << c.member;
        if (c.status == 200) {
            ASSERT_TRUE(reply.download) << c.member;
            EXPECT_EQ(reply.download->error_box, c.error_box) << c.member;
        } else {
            // Both the text and the number get this same message, which names the member at fault.
            EXPECT_EQ(reply.body.at("message"), "\"error_box\" must be true or false");
        }
    }
}
