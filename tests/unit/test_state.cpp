/*
 * Checks the JSON reply to a query about one download, and the store of download states such
 * replies are made from. state_reply() takes the request target and a lookup function, so the
 * route tests hand it a lambda that knows a single id and need no store. The store tests drive
 * DownloadStates directly: add() gives an id, progress() updates it, saved() or failed() ends it,
 * and find() reads it back. After an end the state is fixed, and only ended downloads count
 * towards the limit given to the constructor.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "download/download_states.h"
#include "routes/state.h"

namespace {

using Stage = DownloadState::Stage;

constexpr const char* KNOWN = "0123456789abcdef";

// One download known, in `state`.
FindState knowing(DownloadState state)
{
    // The lambda holds its own copy of the state, because the parameter is gone by the time
    // state_reply() calls it.
    return [state](const std::string& id) -> std::optional<DownloadState> {
        if (id == KNOWN)
            return state;
        return std::nullopt;
    };
}

// The percent and the number in the message differ, so a reply that took its percent from the text
// would fail.
const DownloadState running{Stage::downloading, 42.5, "Downloading video: 47.2%", {}};

TEST(StateRoute, WhichDownloadTheQueryNames)
{
    const std::string malformed =
        "Name the download as /state?id=ID, with the id that POST /receive answered "
        "(16 hex digits)";
    const std::string unknown =
        "No download has this id: Plumtide+ remembers its last 100 finished downloads until it is closed";
    // A target has to carry exactly one id of 16 lowercase hex digits before it is looked up; only
    // then can the answer be 404 rather than 400. "%30" is an encoded "0", so decoding that target
    // would yield the known id, yet it is refused as written.
    const struct {
        std::string target;
        int status;
        std::string message;
    } cases[] = {
        {"/state?id=0123456789abcdef", 200, running.message},
        {"/state?quality=720p&id=0123456789abcdef", 200, running.message},
        {"/state?id=fedcba9876543210", 404, unknown},
        {"/state", 400, malformed},
        {"/state?", 400, malformed},
        {"/state?id=", 400, malformed},
        {"/state?id", 400, malformed},
        {"/state?id=0123456789ABCDEF", 400, malformed},
        {"/state?id=0123456789abcde", 400, malformed},
        {"/state?id=0123456789abcdef0", 400, malformed},
        {"/state?id=0123456789abcdef&id=0123456789abcdef", 400, malformed},
        {"/state?id=%30123456789abcdef", 400, malformed},
        {"/state?ID=0123456789abcdef", 400, malformed},
        {"/state?id=../../../etc/passwd", 400, malformed},
    };
    for (const auto& c : cases) {
        const HttpResponse r = state_reply(c.target, knowing(running));
        EXPECT_EQ(r.status, c.status) << c.target;
        const nlohmann::json body = nlohmann::json::parse(r.body);
        EXPECT_EQ(body.at("status"), c.status == 200 ? "ok" : "error") << c.target;
        EXPECT_EQ(body.at("message"), c.message) << c.target;
        // Errors carry the header too: a cached reply would show a client that asks again an old
        // state.
        EXPECT_EQ(r.headers, (decltype(r.headers){{"Cache-Control", "no-store"}})) << c.target;
    }
}

TEST(StateRoute, EachStageAsTheClientReadsIt)
{
    // "file" appears only in the two stages that have a saved file. A failed download keeps the
    // percent it had reached.
    const struct {
        DownloadState state;
        nlohmann::json body;
    } cases[] = {
        {{Stage::waiting, 0, "Waiting for its turn", {}},
         {{"state", "waiting"}, {"percent", 0.0}, {"message", "Waiting for its turn"}}},
        {running, {{"state", "downloading"}, {"percent", 42.5}, {"message", "Downloading video: 47.2%"}}},
        {{Stage::complete, 100, "Download complete!", "Zoë 下载.mp4"},
         {{"state", "complete"},
          {"percent", 100.0},
          {"message", "Download complete!"},
          {"file", "Zoë 下载.mp4"}}},
        {{Stage::already_saved, 100, "Already saved as a.mp4", "a.mp4"},
         {{"state", "already_saved"},
          {"percent", 100.0},
          {"message", "Already saved as a.mp4"},
          {"file", "a.mp4"}}},
        {{Stage::failed, 30, "Download failed: ERROR: Unsupported URL", {}},
         {{"state", "failed"}, {"percent", 30.0}, {"message", "Download failed: ERROR: Unsupported URL"}}},
        // A site's text that is not UTF-8 still makes a reply.
        {{Stage::failed, 0, "Download failed: Zo\xEB", {}},
         {{"state", "failed"}, {"percent", 0.0}, {"message", "Download failed: Zo\xEF\xBF\xBD"}}},
    };
    for (const auto& c : cases) {
        const HttpResponse r = state_reply(std::string("/state?id=") + KNOWN, knowing(c.state));
        ASSERT_EQ(r.status, 200);
        nlohmann::json expected = c.body;
        // "status" tells how the query went and "state" how the download did, so a failed download
        // still answers "ok". Whole objects are compared, so a key too many fails as well.
        expected["status"] = "ok";
        expected["id"] = KNOWN;
        EXPECT_EQ(nlohmann::json::parse(r.body), expected);
    }
}

TEST(DownloadStates, IdsAreUnguessableHexAndUnique)
{
    DownloadStates states(20000);
    std::set<std::string> ids;
    for (int i = 0; i < 10000; ++i) {
        const std::string id = states.add();
        ASSERT_EQ(id.size(), 16u);
        ASSERT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
        // The set folds duplicates together, so its final size falls short of 10000 if one id is
        // given twice.
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 10000u);
    EXPECT_FALSE(ids.contains("0000000000000000"));
}

TEST(DownloadStates, ADownloadEndsOnceAndKeepsWhereItStopped)
{
    DownloadStates states;
    const std::string id = states.add();
    EXPECT_EQ(states.find(id)->stage, Stage::waiting);
    states.progress(id, 61, "Downloading video: 68%");
    states.failed(id, "Download failed: the site stopped sending");
    // What comes after the end changes nothing: the job's last bar update, or a second word.
    states.progress(id, 100, "Download complete!");
    states.saved(id, "a.mp4", false);
    const DownloadState ended = *states.find(id);
    EXPECT_EQ(ended.stage, Stage::failed);
    EXPECT_EQ(ended.percent, 61);
    EXPECT_EQ(ended.message, "Download failed: the site stopped sending");
    EXPECT_EQ(ended.file, "");
    EXPECT_FALSE(states.find("0000000000000000"));
}

TEST(DownloadStates, OnlyTheNewestEndedAreRememberedAndNoUnendedIsForgotten)
{
    // With room for 3 and five ended, numbers 0 and 1 are dropped and 2 to 4 stay. The unended
    // download is older than all of them and takes none of the room.
    DownloadStates states(3);
    const std::string long_running = states.add();
    std::vector<std::string> ended;
    for (int i = 0; i < 5; ++i) {
        ended.push_back(states.add());
        states.saved(ended.back(), std::to_string(i) + ".mp4", false);
    }
    EXPECT_TRUE(states.find(long_running));
    EXPECT_FALSE(states.find(ended[0]));
    EXPECT_FALSE(states.find(ended[1]));
    for (int i = 2; i < 5; ++i)
        EXPECT_EQ(states.find(ended[static_cast<size_t>(i)])->file, std::to_string(i) + ".mp4");
    states.remove(long_running);
    EXPECT_FALSE(states.find(long_running));
    states.remove(ended[4]); // an ended one stays
    EXPECT_TRUE(states.find(ended[4]));
}

TEST(DownloadStates, ALongMessageIsCutAtACharacter)
{
    DownloadStates states;
    const std::string id = states.add();
    std::string text = "Download failed: " + std::string(MAX_STATE_MESSAGE_BYTES, 'a');
    // The two bytes of "ë" land at offsets MAX_STATE_MESSAGE_BYTES - 1 and
    // MAX_STATE_MESSAGE_BYTES, so a cut at the limit would split it. The cut moves one byte back,
    // and the three bytes of "…" come on top of the limit.
    text.replace(MAX_STATE_MESSAGE_BYTES - 1, 2, "ë");
    states.failed(id, text);
    const std::string kept = states.find(id)->message;
    EXPECT_EQ(kept, text.substr(0, MAX_STATE_MESSAGE_BYTES - 1) + "…");
}

} // namespace
