#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "server/http_server.h"
#include "server/receive.h"

namespace {

struct ReceiveCase {
    const char* name;
    std::string content_type;
    std::string body;
    int status;
    std::string message; // empty: only the status is checked
    std::optional<DownloadRequest> download;
};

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
    ASSERT_TRUE(reply.body.is_object());
    EXPECT_EQ(reply.body.size(), 2u);
    EXPECT_EQ(reply.body.at("status"), c.status == 200 ? "ok" : "error");
    if (!c.message.empty())
        EXPECT_EQ(reply.body.at("message"), c.message);
    else
        EXPECT_FALSE(reply.body.at("message").get<std::string>().empty());
    ASSERT_EQ(reply.download.has_value(), c.download.has_value());
    if (c.download) {
        EXPECT_EQ(reply.download->url, c.download->url);
        EXPECT_EQ(reply.download->quality, c.download->quality);
    }
}

const std::string json = "application/json";
DownloadRequest abc(const std::string& quality)
{
    return {"abc", quality};
}

INSTANTIATE_TEST_SUITE_P(
    Quality, ReceiveTable,
    ::testing::Values(
        ReceiveCase{"q1080p", json, R"({"url":"abc","quality":"1080p"})", 200, "Downloading abc in 1080p",
                    abc("1080")},
        ReceiveCase{"q720", json, R"({"url":"abc","quality":"720"})", 200, "Downloading abc in 720p",
                    abc("720")},
        ReceiveCase{"absent", json, R"({"url":"abc"})", 200, "Downloading abc in 720p", abc("720")},
        ReceiveCase{"p1080p", json, R"({"url":"abc","quality":"p1080p"})", 200, "Downloading abc in 1080p",
                    abc("1080")},
        ReceiveCase{"q7p20", json, R"({"url":"abc","quality":"7p20"})", 200, "Downloading abc in 720p",
                    abc("720")},
        ReceiveCase{"hd720p", json, R"({"url":"abc","quality":"hd720p"})", 200, "Downloading abc in hd720p",
                    abc("hd720")},
        ReceiveCase{"upper_P_stays", json, R"({"url":"abc","quality":"1080P"})", 200,
                    "Downloading abc in 1080Pp", abc("1080P")},
        ReceiveCase{"empty", json, R"({"url":"abc","quality":""})", 200, "Downloading abc in p", abc("")},
        ReceiveCase{"p_alone", json, R"({"url":"abc","quality":"p"})", 200, "Downloading abc in p", abc("")},
        ReceiveCase{"number", json, R"({"url":"abc","quality":1080})", 400, "", std::nullopt},
        ReceiveCase{"null", json, R"({"url":"abc","quality":null})", 400, "", std::nullopt},
        ReceiveCase{"bool", json, R"({"url":"abc","quality":true})", 400, "", std::nullopt},
        ReceiveCase{"array", json, R"({"url":"abc","quality":["720p"]})", 400, "", std::nullopt},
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
        ReceiveCase{"blank_passes", json, R"({"url":" "})", 200, "Downloading   in 720p",
                    DownloadRequest{" ", "720"}},
        ReceiveCase{"text_zero_passes", json, R"({"url":"0"})", 200, "Downloading 0 in 720p",
                    DownloadRequest{"0", "720"}},
        ReceiveCase{"true_as_json_text", json, R"({"url":true})", 200, "Downloading true in 720p",
                    DownloadRequest{"true", "720"}},
        ReceiveCase{"number_as_json_text", json, R"({"url":12.5})", 200, "Downloading 12.5 in 720p",
                    DownloadRequest{"12.5", "720"}},
        ReceiveCase{"array_as_json_text", json, R"({"url":["a", 1]})", 200, R"(Downloading ["a",1] in 720p)",
                    DownloadRequest{R"(["a",1])", "720"}},
        ReceiveCase{"unchanged_not_trimmed", json, R"({"url":" https://v.example/x?a=1&b=2 "})", 200,
                    "Downloading  https://v.example/x?a=1&b=2  in 720p",
                    DownloadRequest{" https://v.example/x?a=1&b=2 ", "720"}},
        ReceiveCase{"option_like_stays_a_value", json, R"({"url":"--exec=touch x"})", 200,
                    "Downloading --exec=touch x in 720p", DownloadRequest{"--exec=touch x", "720"}},
        ReceiveCase{"unicode", json, R"({"url":"https://v.example/\u00e9"})", 200,
                    "Downloading https://v.example/\u00e9 in 720p",
                    DownloadRequest{"https://v.example/\u00e9", "720"}},
        ReceiveCase{"other_members_ignored", json, R"({"url":"abc","extra":[1,2],"quality":"480p"})", 200,
                    "Downloading abc in 480p", abc("480")}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Body, ReceiveTable,
    ::testing::Values(
        ReceiveCase{"charset", "application/json; charset=utf-8", R"({"url":"abc"})", 200, "", abc("720")},
        ReceiveCase{"upper_case_type", "Application/JSON", R"({"url":"abc"})", 200, "", abc("720")},
        ReceiveCase{"suffix_json", "application/vnd.api+json", R"({"url":"abc"})", 200, "", abc("720")},
        ReceiveCase{"plain_text", "text/plain", R"({"url":"abc"})", 415, "", std::nullopt},
        ReceiveCase{"form", "application/x-www-form-urlencoded", R"({"url":"abc"})", 415, "", std::nullopt},
        ReceiveCase{"no_type", "", R"({"url":"abc"})", 415, "", std::nullopt},
        ReceiveCase{"json_lookalike", "application/jsonx", R"({"url":"abc"})", 415, "", std::nullopt},
        ReceiveCase{"bare_suffix", "application/+json", R"({"url":"abc"})", 415, "", std::nullopt},
        ReceiveCase{"invalid_json", json, R"({"url":"abc")", 400, "The request body is not valid JSON",
                    std::nullopt},
        ReceiveCase{"empty_body", json, "", 400, "The request body is not valid JSON", std::nullopt},
        ReceiveCase{"array_body", json, R"(["abc"])", 400, "", std::nullopt},
        ReceiveCase{"text_body", json, R"("abc")", 400, "", std::nullopt},
        ReceiveCase{"trailing_garbage", json, R"({"url":"abc"} x)", 400, "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Receive, DeepNestingIsRefusedNotOverflowed)
{
    const auto nested = [](int depth) {
        return R"({"url": )" + std::string(static_cast<size_t>(depth), '[') + "1" +
               std::string(static_cast<size_t>(depth), ']') + "}";
    };
    // At the limit a value still passes; the object itself is one level.
    Reply ok = receive("application/json", nested(MAX_JSON_DEPTH - 1));
    EXPECT_EQ(ok.status, 200);
    for (int depth : {MAX_JSON_DEPTH, 500000}) {
        Reply deep = receive("application/json", nested(depth));
        EXPECT_EQ(deep.status, 400);
        EXPECT_FALSE(deep.download);
        EXPECT_NE(deep.body.at("message").get<std::string>().find("nested"), std::string::npos);
    }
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
