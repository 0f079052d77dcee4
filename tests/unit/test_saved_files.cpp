/*
 * Checks how a downloaded video is judged, named and put in its final folder. Text in ffprobe's
 * form goes through read_probe_output into MediaFacts, and media_problem compares those facts with
 * what the site announced in a VideoInfo, giving either nothing or the sentence the user reads.
 * The placing tests use a "work" and a "saved" folder inside a TempDir, where a file's text serves
 * as its video id, so no real media is needed. Besides names and contents they check that an
 * existing file is not replaced and that placements can overlap in time.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "folders/path_text.h"
#include "download/child_process.h"
#include "download/media_check.h"
#include "download/saved_files.h"
#include "platform/files.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// ffprobe's answers, as it gives them for a real file, an MP4 without its index and a page.
const char* const probed_mp4 = R"({
    "programs": [],
    "streams": [{"codec_name": "h264", "profile": "High", "codec_type": "video", "height": 720,
                 "pix_fmt": "yuv420p"},
                {"codec_name": "aac", "profile": "LC", "codec_type": "audio"}],
    "format": {"format_name": "mov,mp4,m4a,3gp,3g2,mj2", "duration": "3.000000",
               "tags": {"comment": "{\"extractor_key\": \"Generic\"}"}}
})";

// Takes ffprobe's two outputs apart: json is its standard output, errors its standard error, from
// which the reason for an unreadable file comes. The facts start out default-constructed, so what
// the JSON does not give keeps its default.
MediaFacts read(const char* json, const char* errors = "")
{
    MediaFacts facts;
    read_probe_output(json, errors, facts);
    return facts;
}

TEST(ProbeOutput, StreamsDurationAndTag)
{
    const MediaFacts facts = read(probed_mp4);
    EXPECT_TRUE(facts.readable);
    EXPECT_EQ(facts.video_streams, 1);
    EXPECT_EQ(facts.audio_streams, 1);
    EXPECT_EQ(facts.duration, 3.0);
    // The tag is JSON inside a JSON string: reading the outer document removes one layer of
    // escaping, and the inner object stays plain text.
    EXPECT_EQ(facts.comment, R"({"extractor_key": "Generic"})");
    EXPECT_EQ(facts.video_codec, "h264");
    EXPECT_EQ(facts.video_profile, "High");
    EXPECT_EQ(facts.pixel_format, "yuv420p");
    EXPECT_EQ(facts.height, 720);
    EXPECT_EQ(facts.audio_codec, "aac");

    // What ffprobe prints for a file it cannot read: an empty object, and its reason on standard error.
    const MediaFacts unreadable = read(
        "{\n\n}\n", "[mov,mp4,m4a,3gp,3g2,mj2 @ 0x1] moov atom not found\r\nx.mp4: Invalid data found\r\n");
    // The empty object is valid JSON, so a clean parse alone must not count as a readable file.
    EXPECT_FALSE(unreadable.readable);
    // Of the two lines on standard error the last one is the reason, without its CRLF.
    EXPECT_EQ(unreadable.reason, "x.mp4: Invalid data found");
    // A duration that is not a number stays unknown. It must not turn into 0, which media_problem
    // reports as a video that has no length.
    EXPECT_EQ(read(R"({"format": {"duration": "N/A"}})").duration, std::nullopt);
    EXPECT_FALSE(read("not json").readable);
}

// A playable MP4 of 3 s with both streams; each case changes one thing.
MediaFacts playable()
{
    MediaFacts f = read(probed_mp4);
    f.size = 1500000;
    // The explicit length of 12 (4 bytes of box size, 8 of "ftypisom") is needed because the text
    // starts with zero bytes, at which a plain C string would end. The literal is split after \x20
    // because the "f" that follows is a hex digit and would be read as part of the escape.
    f.head = std::string("\0\0\0\x20"
                         "ftypisom",
                         12);
    return f;
}

// That file with one thing changed; or a file ffprobe could not read at all.
template <class Change> MediaFacts changed(Change change)
{
    MediaFacts f = playable();
    change(f);
    return f;
}
template <class Change> MediaFacts unreadable(Change change)
{
    // Begins with default facts, not the playable ones, so a case supplies only the size and the
    // first bytes, and the verdict has to come from these.
    MediaFacts f;
    change(f);
    return f;
}

TEST(MediaProblem, WhatCameSaysWhy)
{
    // What the site promised: sound, and 3 s. A default VideoInfo promises neither, which is why
    // the same silent file is a problem against this one and passes against the other. Against the
    // 3 s, a file of 4.2 s passes and one of 1.2 s counts as stopped early.
    VideoInfo with_sound;
    with_sound.has_audio = true;
    with_sound.duration = 3;
    struct {
        const char* name;
        MediaFacts facts;
        VideoInfo video;
        std::optional<std::string> problem;
    } cases[] = {
        {"playable", playable(), with_sound, std::nullopt},
        {"no_duration_known", playable(), VideoInfo{}, std::nullopt},
        {"a_little_off", changed([](MediaFacts& f) { f.duration = 4.2; }), with_sound, std::nullopt},
        {"page", unreadable([](MediaFacts& f) {
             // The page's first bytes are a newline and a blank, so recognising HTML has to look
             // past leading white space.
             f.size = 149;
             f.head = "\n <!DOCTYPE html><html>";
         }),
         with_sound, "the site sent 149 bytes that are not a video (a web page)"},
        {"cut_mp4", changed([](MediaFacts& f) { f.readable = false; }), with_sound,
         "the site sent 1.5 MB of a video that cannot be played: it was cut short or is damaged"},
        {"noise", unreadable([](MediaFacts& f) {
             // Sizes are told in steps of 1000: 4096 bytes become 4.096 kB, shown as 4.1 kB.
             f.size = 4096;
             f.head = "\x13\x37";
         }),
         with_sound, "the site sent 4.1 kB that are not a video"},
        {"empty", MediaFacts{}, with_sound, "the site sent an empty file in place of the video"},
        {"sound_only", changed([](MediaFacts& f) { f.video_streams = 0; }), with_sound,
         "the site sent 1.5 MB with sound but no picture"},
        {"silent_although_offered", changed([](MediaFacts& f) { f.audio_streams = 0; }), with_sound,
         "the saved video has no sound, although the site offers it with sound"},
        {"silent_as_offered", changed([](MediaFacts& f) { f.audio_streams = 0; }), VideoInfo{}, std::nullopt},
        {"not_mp4", changed([](MediaFacts& f) { f.format_name = "matroska,webm"; }), with_sound,
         "the site sent 1.5 MB that the conversion did not turn into an MP4 (matroska,webm)"},
        {"no_length", changed([](MediaFacts& f) { f.duration = 0; }), with_sound,
         "the site sent 1.5 MB of a video that has no length"},
        {"stopped_early", changed([](MediaFacts& f) { f.duration = 1.2; }), with_sound,
         "the saved video lasts 1.2 s, but the site gives 3.0 s: the site stopped sending before the end"},
        // Whatever road the file took, only what plays everywhere passes.
        {"vp9", changed([](MediaFacts& f) { f.video_codec = "vp9"; }), with_sound,
         "the saved video's picture is vp9, not the H.264 that every player plays"},
        {"h264_10_bit", changed([](MediaFacts& f) {
             // The message quotes both the profile and the pixel format. The 4:4:4 case below
             // changes the pixel format alone, and that is enough to be refused.
             f.video_profile = "High 10";
             f.pixel_format = "yuv420p10le";
         }),
         with_sound,
         "the saved video's picture is H.264 High 10 (yuv420p10le), which many players cannot play: only "
         "8-bit 4:2:0 of at most the High profile plays everywhere"},
        {"h264_4_4_4", changed([](MediaFacts& f) { f.pixel_format = "yuv444p"; }), with_sound,
         "the saved video's picture is H.264 High (yuv444p), which many players cannot play: only 8-bit "
         "4:2:0 of at most the High profile plays everywhere"},
        {"full_range", changed([](MediaFacts& f) { f.pixel_format = "yuvj420p"; }), with_sound, std::nullopt},
        {"opus", changed([](MediaFacts& f) { f.audio_codec = "opus"; }), with_sound,
         "the saved video's sound is opus, not the AAC that every player plays"},
    };
    // Whole sentences are compared, so a change of wording in media_problem needs the same change
    // here. A case without a problem fails if any sentence comes back.
    for (const auto& c : cases)
        EXPECT_EQ(media_problem(c.facts, c.video), c.problem) << c.name;
}

// An ffprobe that never ends holds no download for good: it is stopped at its bound, and says so.
TEST(ProbeOutput, AnFfprobeThatHangsIsStoppedAtItsBound)
{
    TempDir dir;
    // Sleeps for 300 s against a bound of 500 ms, so a return in good time can only come from the
    // bound.
    const fs::path hanging = write_stand_in(dir.path() / "ffprobe", {"sleep 300000"});
    const fs::path file = dir.path() / "clip.mp4";
    std::ofstream(file) << "x";
    try {
        ProcessRegistry processes;
        probe_media(processes, hanging, file, std::chrono::milliseconds(500));
        // Reached only when probe_media returns normally, which would mean that the hanging
        // program went unnoticed.
        ADD_FAILURE() << "no failure";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("ffprobe did not finish reading"), std::string::npos)
            << e.what();
    }
}

TEST(SizeText, Units)
{
    // The singular is for exactly 1, and 999 is the last size told in bytes. The 2.5 GB case is
    // beyond 32 bits, so the size must be carried in a wider type.
    EXPECT_EQ(size_text(1), "1 byte");
    EXPECT_EQ(size_text(999), "999 bytes");
    EXPECT_EQ(size_text(1500), "1.5 kB");
    EXPECT_EQ(size_text(3100000), "3.1 MB");
    EXPECT_EQ(size_text(2500000000), "2.5 GB");
}

TEST(SavedFiles, NumberedNames)
{
    // Number 1 is the plain name, so counting up from 1 tries the title itself first. Later
    // numbers go before the last extension only: "A.b.mp4" with 12 becomes "A.b (12).mp4".
    EXPECT_EQ(numbered_name("Title.mp4", 1), fs::path("Title.mp4"));
    EXPECT_EQ(numbered_name("Title.mp4", 2), fs::path("Title (2).mp4"));
    EXPECT_EQ(numbered_name("A.b.mp4", 12), fs::path("A.b (12).mp4"));
    // A title beyond ASCII keeps its characters (Windows would read the text in its ANSI code page).
    EXPECT_EQ(numbered_name(fs::path(u8"日本 Zoë.mp4"), 2), fs::path(u8"日本 Zoë (2).mp4"));
    EXPECT_EQ(height_name(fs::path(u8"日本 Zoë.mp4"), 720), fs::path(u8"日本 Zoë (720p).mp4"));
}

const VideoIdentity ours{"Youtube", "x1", "https://y.example/x1"};

// Saved files say which video they hold by their content, here: the id, or anything else for none.
std::optional<VideoIdentity> by_content(const fs::path& file)
{
    // The whole text is the id, untrimmed, so the tests write their files without a line end.
    const std::string id = read_file(file);
    // No identity means that the file's video is unknown: it occupies its name but does not count
    // as a match.
    if (id.empty() || id == "none")
        return std::nullopt;
    return VideoIdentity{"Youtube", id, ""};
}

TEST(SavedFiles, ATitleThatWouldHideItsFileLosesItsLeadingDots)
{
    // Only leading dots go; the two in "a..mp4" stay. Where nothing but the extension would be
    // left, as with ".mp4" and "....mp4", "video" takes the title's place.
    const struct {
        const char* title;
        const char* saved;
    } cases[] = {{"Plain.mp4", "Plain.mp4"}, {".hidden.mp4", "hidden.mp4"}, {"...a.b.mp4", "a.b.mp4"},
                 {".mp4", "video.mp4"},      {"....mp4", "video.mp4"},      {"a..mp4", "a..mp4"}};
    for (const auto& c : cases)
        EXPECT_EQ(visible_name(c.title), fs::path(c.saved)) << c.title;

    // Placed under that name, and found there when it is asked for again.
    TempDir tmp;
    const fs::path dir = tmp.path() / "saved", work = tmp.path() / "work";
    fs::create_directories(dir);
    fs::create_directories(work);
    std::ofstream(work / ".hidden.mp4") << "x1";
    const Placement placed = place_file(work / ".hidden.mp4", dir, ours, by_content);
    EXPECT_EQ(placed.file, dir / "hidden.mp4");
    // The lookup is given the title with its dot and has to apply the same renaming as the
    // placement, or a saved video would not be recognised.
    EXPECT_EQ(find_saved(dir, ".hidden.mp4", ours, by_content), dir / "hidden.mp4");
}

TEST(SavedFiles, PlacedUnderTheFirstFreeNameAndNeverOverAnother)
{
    TempDir tmp;
    const fs::path dir = tmp.path() / "saved", work = tmp.path() / "work";
    fs::create_directories(dir);
    fs::create_directories(work);
    for (const char* name : {"T.mp4", "T (2).mp4", "T (02).mp4", "T (x).mp4", "Tango.mp4"})
        std::ofstream(dir / name) << "x1"; // the same video, but not under one of its names but the first two
    // Overwrites two of the files just written, so this must come after the loop. "T.mp4" now
    // holds another video and "T (2).mp4" an unknown one, while the three names that numbering
    // does not produce still hold "x1".
    std::ofstream(dir / "T.mp4") << "other";
    std::ofstream(dir / "T (2).mp4") << "none";
    std::ofstream(work / "T.mp4") << "x1";

    // The search passes "T.mp4" and "T (2).mp4", both taken and neither this video, and ends at
    // the free "T (3).mp4".
    const Placement placed = place_file(work / "T.mp4", dir, ours, by_content);
    EXPECT_FALSE(placed.already_saved);
    EXPECT_EQ(placed.file, dir / "T (3).mp4");
    EXPECT_EQ(read_file(dir / "T (3).mp4"), "x1");
    EXPECT_EQ(read_file(dir / "T.mp4"), "other");
    EXPECT_EQ(read_file(dir / "T (2).mp4"), "none");
    EXPECT_FALSE(fs::exists(work / "T.mp4"));

    // The same video again: found, and nothing moved.
    std::ofstream(work / "T.mp4") << "x1";
    const Placement again = place_file(work / "T.mp4", dir, ours, by_content);
    EXPECT_TRUE(again.already_saved);
    EXPECT_EQ(again.file, dir / "T (3).mp4");
    EXPECT_TRUE(fs::exists(work / "T.mp4"));
    // Another id under the same title finds nothing, although three numbered names exist.
    EXPECT_EQ(find_saved(dir, "T.mp4", VideoIdentity{"Youtube", "x2", ""}, by_content), std::nullopt);
}

// Looking into a saved copy may take ffprobe a while: meanwhile another video is placed.
TEST(SavedFiles, ASlowLookIntoOneCopyHoldsUpNoOtherPlacement)
{
    TempDir tmp;
    const fs::path dir = tmp.path() / "saved", work = tmp.path() / "work";
    fs::create_directories(dir);
    fs::create_directories(work);
    // The same video is already saved under this title, which is what makes the first placement
    // consult its CopyCheck.
    std::ofstream(dir / "T.mp4") << "x1";
    std::ofstream(work / "T.mp4") << "x1";
    std::ofstream(work / "U.mp4") << "x2";
    // The first promise tells that the check has begun, the second lets it end.
    std::promise<void> looking, let_go;
    std::shared_future<void> go = let_go.get_future().share();
    // Holds the first placement inside its check until released. A promise can be set only once,
    // so a second call would throw. Returning false turns the saved copy down, so the new file is
    // placed beside it.
    const CopyCheck slow = [&](const fs::path&) {
        looking.set_value();
        go.wait();
        return false;
    };
    // The async policy is needed: a deferred task would not start before get(), and the wait for
    // the check below would not end.
    std::future<Placement> first = std::async(
        std::launch::async, [&] { return place_file(work / "T.mp4", dir, ours, by_content, slow, 720); });
    // From here on the first placement is surely inside its check, so the second one overlaps it.
    looking.get_future().wait();
    std::future<Placement> other = std::async(std::launch::async, [&] {
        return place_file(work / "U.mp4", dir, VideoIdentity{"Youtube", "x2", ""}, by_content);
    });
    // The wait is bounded so that a placement that is held up shows as a failed expectation and
    // not as a test that hangs.
    const bool placed_meanwhile = other.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // Must come before either get(): the first placement cannot end until it is released, and the
    // second might be waiting for it.
    let_go.set_value();
    EXPECT_TRUE(placed_meanwhile);
    EXPECT_EQ(other.get().file, dir / "U.mp4");
    EXPECT_EQ(first.get().file, dir / "T (720p).mp4"); // the lower copy stays
}

TEST(SavedFiles, MoveNeverReplaces)
{
    TempDir tmp;
    std::ofstream(tmp.path() / "a") << "new";
    std::ofstream(tmp.path() / "b") << "old";
    // A taken target is an ordinary answer, false, with both files untouched. A missing source is
    // an error and throws, as the last line checks.
    EXPECT_FALSE(move_without_replacing(tmp.path() / "a", tmp.path() / "b"));
    EXPECT_EQ(read_file(tmp.path() / "a"), "new");
    EXPECT_EQ(read_file(tmp.path() / "b"), "old");
    EXPECT_TRUE(move_without_replacing(tmp.path() / "a", tmp.path() / "c"));
    EXPECT_EQ(read_file(tmp.path() / "c"), "new");
    EXPECT_FALSE(fs::exists(tmp.path() / "a"));
    EXPECT_THROW(move_without_replacing(tmp.path() / "missing", tmp.path() / "d"), fs::filesystem_error);
}

} // namespace
