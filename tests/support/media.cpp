#include "support/media.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <list>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <QStandardPaths>
#include <nlohmann/json.hpp>

#include "folders/folders.h"
#include "folders/path_text.h"
#include "download/child_process.h"
#include "platform/executables.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

Ran run_program(const fs::path& program, const std::vector<std::string>& args,
                std::chrono::milliseconds limit)
{
    ProcessRegistry processes;
    ChildProcess process(processes, program, args);
    Ran ran;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (process.read(
        100, [&](std::string_view s) { ran.out += s; }, [&](std::string_view s) { ran.err += s; }))
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(
                stderr, "%s was still running after %lld s and was stopped\n", path_text(program).c_str(),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
            process.stop();
            ran.crashed = true;
            return ran;
        }
    ran.crashed = process.crashed();
    ran.exit_code = process.exit_code();
    return ran;
}

namespace {

void ffmpeg(const std::vector<std::string>& args)
{
    std::vector<std::string> all = {"-loglevel", "error", "-nostdin", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    Ran ran = run_program("ffmpeg", all);
    if (ran.crashed || ran.exit_code != 0)
        throw std::runtime_error("ffmpeg failed: " + ran.err);
}

std::string read_whole(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::string mpd(const std::string& adaptation_sets)
{
    return R"(<?xml version="1.0" encoding="utf-8"?>
<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" profiles="urn:mpeg:dash:profile:isoff-on-demand:2011" type="static"
     mediaPresentationDuration="PT3S" minBufferTime="PT2S">
  <Period>
)" + adaptation_sets +
           R"(  </Period>
</MPD>
)";
}

const std::vector<std::string> pattern(const std::string& size)
{
    return {"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=25", "-t", "3"};
}
const std::vector<std::string> tone = {"-f", "lavfi", "-i", "sine=frequency=440", "-t", "3"};
const std::vector<std::string> h264 = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};

std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// FOLDER/CODEC.mpd: the H.264 picture `picture` (640x360) with sound of its own made by `encoder`, in WebM,
// at `rate` Hz. A folder of its own, since /titled/ takes a folder's one manifest.
void dash_h264_with_sound(const fs::path& folder, const fs::path& picture, const std::string& codec,
                          const std::vector<std::string>& encoder, const std::string& rate)
{
    fs::create_directories(folder);
    fs::copy_file(picture, folder / "v360.mp4");
    ffmpeg(join({tone, {"-vn"}, encoder, {path_text(folder / "a.webm")}}));
    write(folder / (codec + ".mpd"), mpd(R"(    <AdaptationSet contentType="video" mimeType="video/mp4">
      <Representation id="v360" codecs="avc1.64001e" bandwidth="300000" width="640" height="360"><BaseURL>v360.mp4</BaseURL></Representation>
    </AdaptationSet>
    <AdaptationSet contentType="audio" mimeType="audio/webm">
      <Representation id=")" + codec + R"(" codecs=")" +
                                         codec + R"(" bandwidth="64000" audioSamplingRate=")" + rate +
                                         R"("><BaseURL>a.webm</BaseURL></Representation>
    </AdaptationSet>
)"));
}

} // namespace

void make_fixtures(const fs::path& dir)
{
    const fs::path dash = dir / "dash", hls = dir / "hls", webm = dir / "webm", direct = dir / "direct";
    for (const fs::path& d : {dash, hls, webm, direct})
        fs::create_directories(d);

    // A plain MP4 with both streams, whose height no site states: at its own address and in a page.
    ffmpeg(join(
        {pattern("640x360"), tone, h264, {"-c:a", "aac", "-b:a", "64k", path_text(direct / "clip.mp4")}}));
    write(direct / "page.html", "<!DOCTYPE html>\n<html><head><title>A page</title></head>\n"
                                "<body><video src=\"clip.mp4\" controls></video></body></html>\n");
    // A page whose address looks like a file's: served as a page, whatever its name.
    fs::create_directories(dir / "pages");
    write(dir / "pages" / "clip.mp4",
          "<!DOCTYPE html>\n<html><head><title>Clip page</title></head>\n"
          "<body><video src=\"/direct/clip.mp4\" controls></video></body></html>\n");

    ffmpeg(join({pattern("1280x720"), h264, {"-an", path_text(dash / "v720.mp4")}}));
    ffmpeg(join({pattern("640x360"), h264, {"-an", path_text(dash / "v360.mp4")}}));
    ffmpeg(join({tone, {"-vn", "-c:a", "aac", "-b:a", "64k", path_text(dash / "a.m4a")}}));
    write(dash / "clip.mpd", mpd(R"(    <AdaptationSet contentType="video" mimeType="video/mp4">
      <Representation id="v720" codecs="avc1.64001f" bandwidth="800000" width="1280" height="720"><BaseURL>v720.mp4</BaseURL></Representation>
      <Representation id="v360" codecs="avc1.64001e" bandwidth="300000" width="640" height="360"><BaseURL>v360.mp4</BaseURL></Representation>
    </AdaptationSet>
    <AdaptationSet contentType="audio" mimeType="audio/mp4">
      <Representation id="a" codecs="mp4a.40.2" bandwidth="64000" audioSamplingRate="44100"><BaseURL>a.m4a</BaseURL></Representation>
    </AdaptationSet>
)"));

    ffmpeg(join({pattern("640x360"),
                 tone,
                 h264,
                 {"-c:a", "aac", "-b:a", "64k", "-f", "hls", "-hls_time", "1", "-hls_playlist_type", "vod",
                  "-master_pl_name", "master.m3u8", "-hls_segment_filename", path_text(hls / "seg%d.ts"),
                  path_text(hls / "media.m3u8")}}));

    // The layout most HLS sites use: the sound as a rendition of its own (#EXT-X-MEDIA), whose codec the
    // master does not name to yt-dlp.
    const fs::path rendition = dir / "hls-rendition";
    fs::create_directories(rendition);
    const std::vector<std::string> apart = {"-map",
                                            "0:v",
                                            "-map",
                                            "1:a",
                                            "-f",
                                            "hls",
                                            "-hls_time",
                                            "1",
                                            "-hls_playlist_type",
                                            "vod",
                                            "-var_stream_map",
                                            "v:0,agroup:aud a:0,agroup:aud,default:yes",
                                            "-master_pl_name",
                                            "master.m3u8"};
    ffmpeg(join(
        {pattern("640x360"),
         tone,
         h264,
         {"-g", "25", "-c:a", "aac", "-b:a", "64k"},
         apart,
         {"-hls_segment_filename", path_text(rendition / "s%v_%d.ts"), path_text(rendition / "s%v.m3u8")}}));
    // Opus sound, where this FFmpeg has an Opus encoder (the Windows build the tests run under Wine has
    // none): the cases that need these skip without them.
    if (run_program("ffmpeg", {"-v", "quiet", "-h", "encoder=libopus"}).out.find("Encoder libopus") !=
        std::string::npos) {
        // The same in fragmented MP4 with Opus sound, and no CODECS at all: yt-dlp cannot tell the picture's
        // stream from one with sound.
        const fs::path opus = dir / "hls-opus";
        fs::create_directories(opus);
        ffmpeg(
            join({pattern("640x360"),
                  tone,
                  h264,
                  {"-g", "25", "-c:a", "libopus", "-b:a", "64k"},
                  apart,
                  {"-hls_segment_type", "fmp4", "-hls_fmp4_init_filename", "init%v.mp4",
                   "-hls_segment_filename", path_text(opus / "s%v_%d.m4s"), path_text(opus / "s%v.m3u8")}}));
        {
            std::string master = read_whole(opus / "master.m3u8");
            master = std::regex_replace(master, std::regex(",CODECS=\"[^\"]*\""), "");
            write(opus / "master.m3u8", master);
        }
        // H.264 with Opus sound, in DASH: a pair that an MP4 does not take as it is.
        dash_h264_with_sound(dir / "dash-opus", dash / "v360.mp4", "opus", {"-c:a", "libopus", "-b:a", "64k"},
                             "48000");
    }
    // HLS in one-second parts, ten and thirty of them, for a site that never gives one (/hole/ refuses the
    // sixth, seg5.ts): small pictures, as they are many.
    const fs::path parts = dir / "hls-parts";
    fs::create_directories(parts);
    for (const auto& [name, seconds] : {std::pair{"short", "10"}, std::pair{"long", "30"}})
        ffmpeg(join(
            {{"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25", "-t", seconds, "-f", "lavfi", "-i",
              "sine=frequency=440", "-t", seconds},
             h264,
             {"-g", "25", "-c:a", "aac", "-b:a", "64k", "-f", "hls", "-hls_time", "1", "-hls_playlist_type",
              "vod", "-hls_segment_filename", path_text(parts / (std::string(name) + "-seg%d.ts")),
              path_text(parts / (std::string(name) + ".m3u8"))}}));
    // ...and a playlist that leaves the sixth out: every part it names comes, and the video has a hole.
    {
        std::istringstream lines(read_whole(parts / "short.m3u8"));
        std::string kept, line, info;
        while (std::getline(lines, line)) {
            if (line.starts_with("#EXTINF")) {
                info = line + "\n";
                continue;
            }
            if (line != "short-seg5.ts")
                kept += info + line + "\n";
            info.clear();
        }
        write(parts / "gap.m3u8", kept);
    }

    // Files that do not play everywhere as they come, each at its own address: a picture of odd width, 8K
    // (two frames of it), H.264 High 10; and where this FFmpeg can make them, VP9 and Opus in an MP4, and a
    // 10-bit VP9.
    const fs::path odd = dir / "odd";
    fs::create_directories(odd);
    const std::vector<std::string> vp8 = {"-c:v", "libvpx", "-deadline", "realtime", "-cpu-used",
                                          "16",   "-b:v",   "1M",        "-c:a",     "libvorbis"};
    ffmpeg(join({pattern("853x480"), tone, vp8, {path_text(odd / "vp8-853.webm")}}));
    ffmpeg(join({{"-f", "lavfi", "-i", "testsrc=size=7680x4320:rate=2", "-t", "1", "-f", "lavfi", "-i",
                  "sine=frequency=440", "-t", "1"},
                 vp8,
                 {path_text(odd / "vp8-8k.webm")}}));
    ffmpeg(join({pattern("640x360"),
                 tone,
                 {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p10le", "-c:a", "aac",
                  path_text(odd / "h264-10bit.mp4")}}));
    if (run_program("ffmpeg", {"-v", "quiet", "-h", "encoder=libvpx-vp9"}).out.find("Encoder libvpx-vp9") !=
            std::string::npos &&
        run_program("ffmpeg", {"-v", "quiet", "-h", "encoder=libopus"}).out.find("Encoder libopus") !=
            std::string::npos) {
        const std::vector<std::string> vp9 = {"-c:v",      "libvpx-vp9", "-deadline", "realtime",
                                              "-cpu-used", "8",          "-b:v",      "500k",
                                              "-c:a",      "libopus",    "-b:a",      "64k"};
        ffmpeg(join({pattern("640x360"), tone, vp9, {path_text(odd / "vp9-opus.mp4")}}));
        ffmpeg(join({pattern("640x360"),
                     tone,
                     vp9,
                     {"-pix_fmt", "yuv420p10le", "-profile:v", "2", path_text(odd / "vp9-10bit.webm")}}));
        ffmpeg(join({pattern("853x480"), tone, vp9, {path_text(odd / "vp9-853.webm")}}));
        ffmpeg(join({{"-f", "lavfi", "-i", "testsrc=size=7680x4320:rate=2", "-t", "1", "-f", "lavfi", "-i",
                      "sine=frequency=440", "-t", "1"},
                     vp9,
                     {path_text(odd / "vp9-8k.webm")}}));
    }

    // Its index at its front, so that a copy cut short still tells the whole length.
    ffmpeg(join(
        {pattern("640x360"),
         tone,
         h264,
         {"-c:a", "aac", "-b:a", "64k", "-movflags", "+faststart", path_text(direct / "faststart.mp4")}}));

    ffmpeg(join({pattern("640x360"),
                 tone,
                 {"-c:v", "libvpx", "-b:v", "300k", "-c:a", "libvorbis", path_text(webm / "clip.webm")}}));
    // H.264 with Vorbis sound, in DASH: a pair that FFmpeg merges into MP4, where no player takes the sound.
    dash_h264_with_sound(dir / "dash-vorbis", dash / "v360.mp4", "vorbis", {"-c:a", "libvorbis"}, "44100");
    // VP8 pictures and Vorbis sound apart, in DASH: a pair that FFmpeg does not merge into MP4.
    const fs::path dash_vp8 = dir / "dash-vp8";
    fs::create_directories(dash_vp8);
    ffmpeg(join(
        {pattern("640x360"), {"-an", "-c:v", "libvpx", "-b:v", "300k", path_text(dash_vp8 / "v.webm")}}));
    ffmpeg(join({tone, {"-vn", "-c:a", "libvorbis", path_text(dash_vp8 / "a.webm")}}));
    write(dash_vp8 / "vp8.mpd", mpd(R"(    <AdaptationSet contentType="video" mimeType="video/webm">
      <Representation id="vp8" codecs="vp8" bandwidth="300000" width="640" height="360"><BaseURL>v.webm</BaseURL></Representation>
    </AdaptationSet>
    <AdaptationSet contentType="audio" mimeType="audio/webm">
      <Representation id="vorbis" codecs="vorbis" bandwidth="64000" audioSamplingRate="44100"><BaseURL>a.webm</BaseURL></Representation>
    </AdaptationSet>
)"));
    write(webm / "muxed.mpd", mpd(R"(    <AdaptationSet mimeType="video/webm">
      <Representation id="muxed" codecs="vp8,vorbis" bandwidth="400000" width="640" height="360"><BaseURL>clip.webm</BaseURL></Representation>
    </AdaptationSet>
)"));
}

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

std::string media_type(const fs::path& file)
{
    const std::string ext = file.extension().string();
    return ext == ".mpd"    ? "application/dash+xml"
           : ext == ".m3u8" ? "application/vnd.apple.mpegurl"
           : ext == ".m4a"  ? "audio/mp4"
           : ext == ".webm" ? "video/webm"
           : ext == ".ts"   ? "video/mp2t"
           : ext == ".html" ? "text/html"
                            : "video/mp4";
}

// "bytes=FIRST-" or "bytes=FIRST-LAST" of a file of `size` bytes; the whole file otherwise.
std::pair<size_t, size_t> byte_range(std::string_view range, size_t size)
{
    if (range.rfind("bytes=", 0) != 0)
        return {0, size};
    range.remove_prefix(6);
    const size_t dash = range.find('-');
    if (dash == std::string_view::npos || dash == 0)
        return {0, size};
    const size_t first = static_cast<size_t>(std::stoull(std::string(range.substr(0, dash))));
    size_t end = size;
    if (dash + 1 < range.size())
        end = std::min<size_t>(size, std::stoull(std::string(range.substr(dash + 1))) + 1);
    return {std::min(first, size), end};
}

} // namespace

const std::string LOGIN_PAGE =
    "<!DOCTYPE html>\n<html><head><title>Sign in</title></head>\n<body><form "
    "method=\"post\"><input name=\"user\"><button>Sign in</button></form></body></html>\n";

struct FixtureServer::State {
    fs::path root;
    net::io_context ioc;
    tcp::acceptor acceptor{ioc};
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::list<std::shared_ptr<tcp::socket>> open;
    std::list<std::thread> workers;
    std::atomic<bool> cookies_elsewhere{false};

    // Answers one request; false when the connection is to close.
    bool answer(tcp::socket& socket, const http::request<http::string_body>& req)
    {
        std::string target(req.target());
        target = target.substr(0, target.find('?'));
        std::string mode;
        for (const char* prefix : {"/slow/", "/drop/", "/garbage/", "/cut/", "/login/", "/trickle/",
                                   "/stall/", "/reason/", "/silent/", "/hole/", "/members/", "/away/"})
            if (target.rfind(prefix, 0) == 0) {
                mode = std::string(prefix).substr(1, std::strlen(prefix) - 2);
                target = target.substr(mode.size() + 1);
            }
        fs::path file = root / target.substr(1);
        // /titled/DIR/ANY-NAME.mpd is DIR's manifest under another name, and so another title.
        if (target.rfind("/titled/", 0) == 0) {
            const std::string rest = target.substr(std::strlen("/titled/"));
            const fs::path dir = root / rest.substr(0, rest.find('/'));
            file = dir / rest.substr(rest.find('/') + 1);
            if (target.ends_with(".mpd") && target.find("..") == std::string::npos && fs::is_directory(dir))
                for (const auto& entry : fs::directory_iterator(dir))
                    if (entry.path().extension() == ".mpd")
                        file = entry.path();
        }
        const std::string cookie(req[http::field::cookie]);
        if (std::string(req[http::field::host]).rfind("localhost", 0) == 0 && !cookie.empty())
            cookies_elsewhere = true;
        if (mode == "away") {
            // To the same files on another host name, as a site sends its media to a CDN.
            const std::string head = "HTTP/1.1 302 Found\r\nLocation: http://localhost:" +
                                     std::to_string(acceptor.local_endpoint().port()) + "/members" + target +
                                     "\r\nContent-Length: 0\r\n\r\n";
            beast::error_code ec;
            net::write(socket, net::buffer(head), ec);
            return !ec;
        }
        if (mode == "members" &&
            cookie.find(std::string(MEMBERS_COOKIE) + "=" + MEMBERS_SESSION) == std::string::npos) {
            beast::error_code ec;
            net::write(socket,
                       net::buffer(std::string_view("HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\n"
                                                    "Content-Length: 16\r\n\r\nsign in to watch")),
                       ec);
            return !ec;
        }
        if (mode == "reason") {
            // A refusal whose reason phrase is not ASCII: HTTP's own text is Latin-1, here "Zoë".
            beast::error_code ec;
            net::write(socket,
                       net::buffer(std::string_view("HTTP/1.1 404 Zo\xEB ist nicht da\r\nContent-Length: "
                                                    "0\r\nConnection: close\r\n\r\n")),
                       ec);
            return false;
        }
        std::string body;
        int status = 200;
        std::string type = "application/dash+xml";
        if (mode == "garbage") {
            body.resize(4096);
            for (size_t i = 0; i < body.size(); ++i)
                body[i] = static_cast<char>((i * 2654435761u) >> 13);
        } else if (mode == "login" &&
                   (media_type(file).starts_with("video/") || media_type(file).starts_with("audio/"))) {
            body = LOGIN_PAGE;
            type = "text/html";
        } else if (target.find("..") != std::string::npos || !fs::is_regular_file(file) ||
                   (mode == "hole" && file.filename().string().ends_with("-seg5.ts"))) {
            status = 404;
            body = "not found";
            type = "text/plain";
        } else {
            body = read_whole(file);
            type = target.rfind("/pages/", 0) == 0 ? "text/html" : media_type(file);
        }
        const bool media =
            status == 200 && mode != "garbage" && (type.starts_with("video/") || type.starts_with("audio/"));
        if (media && mode == "silent") {
            // The head of a whole answer, then nothing at all.
            const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: " + type +
                                     "\r\nContent-Length: " + std::to_string(body.size()) +
                                     "\r\nConnection: close\r\n\r\n";
            beast::error_code ec;
            net::write(socket, net::buffer(head), ec);
            return false;
        }
        if (media && mode == "cut") {
            // Half the file with no length said, then the connection closed: to the client it looks whole.
            const std::string head =
                "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nConnection: close\r\n\r\n";
            beast::error_code ec;
            net::write(socket, net::buffer(head), ec);
            if (req.method() != http::verb::head)
                net::write(socket, net::buffer(body.data(), body.size() / 2), ec);
            return false;
        }
        auto [first, end] = media ? byte_range(std::string(req[http::field::range]), body.size())
                                  : std::pair<size_t, size_t>{0, body.size()};
        const bool partial = media && !req[http::field::range].empty();
        std::string head = "HTTP/1.1 " + std::to_string(partial ? 206 : status) +
                           (partial         ? " Partial Content"
                            : status == 200 ? " OK"
                                            : " Not Found") +
                           "\r\nContent-Type: " + type +
                           "\r\nAccept-Ranges: bytes\r\nContent-Length: " + std::to_string(end - first) +
                           "\r\n";
        if (partial)
            head += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(end - 1) + "/" +
                    std::to_string(body.size()) + "\r\n";
        head += "\r\n";
        beast::error_code ec;
        net::write(socket, net::buffer(head), ec);
        if (ec || req.method() == http::verb::head)
            return !ec;
        if (!media || mode.empty()) {
            net::write(socket, net::buffer(body.data() + first, end - first), ec);
            return !ec;
        }
        if (mode == "trickle" || mode == "stall") {
            // A byte now and then; or 64 KiB, then nothing while the connection stays open.
            for (size_t at = first; at < end && !stopping; ++at) {
                if (mode == "stall" && at - first >= 64 * 1024) {
                    while (!stopping)
                        std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    return false;
                }
                if (mode == "trickle")
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                net::write(socket, net::buffer(body.data() + at, 1), ec);
                if (ec)
                    return false;
            }
            return true;
        }
        for (size_t at = first; at < end && !stopping; at += 4096) {
            if (mode == "drop" && at >= body.size() / 2)
                return false; // cut off mid-stream
            if (mode == "slow")
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            net::write(socket, net::buffer(body.data() + at, std::min<size_t>(4096, end - at)), ec);
            if (ec)
                return false;
        }
        return true;
    }

    void serve(std::shared_ptr<tcp::socket> socket)
    {
        beast::flat_buffer buffer;
        for (;;) {
            http::request<http::string_body> req;
            beast::error_code ec;
            http::read(*socket, buffer, req, ec);
            if (ec || !answer(*socket, req) || !req.keep_alive())
                break;
        }
        beast::error_code ec;
        socket->shutdown(tcp::socket::shutdown_both, ec);
        std::lock_guard lock(mutex);
        open.remove(socket);
    }
};

FixtureServer::FixtureServer(const fs::path& root)
    : state_(std::make_shared<State>())
{
    state_->root = root;
    tcp::endpoint loopback(net::ip::make_address_v4("127.0.0.1"), 0);
    state_->acceptor.open(loopback.protocol());
    state_->acceptor.bind(loopback);
    state_->acceptor.listen();
    // A thread per connection: yt-dlp opens a few at a time.
    thread_ = std::thread([state = state_] {
        for (;;) {
            auto socket = std::make_shared<tcp::socket>(state->ioc);
            beast::error_code ec;
            state->acceptor.accept(*socket, ec);
            if (state->stopping)
                return;
            if (ec)
                continue;
            std::lock_guard lock(state->mutex);
            state->open.push_back(socket);
            state->workers.emplace_back([state, socket] { state->serve(socket); });
        }
    });
}

FixtureServer::~FixtureServer()
{
    state_->stopping = true;
    beast::error_code ec;
    // Wakes the accepting thread with a connection of its own.
    tcp::socket wake(state_->ioc);
    wake.connect(state_->acceptor.local_endpoint(), ec);
    thread_.join();
    std::list<std::thread> workers;
    {
        std::lock_guard lock(state_->mutex);
        for (auto& socket : state_->open)
            socket->shutdown(tcp::socket::shutdown_both, ec);
        workers.swap(state_->workers);
    }
    for (auto& worker : workers)
        worker.join();
}

bool FixtureServer::cookies_went_elsewhere() const
{
    return state_->cookies_elsewhere;
}

std::string FixtureServer::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(state_->acceptor.local_endpoint().port()) + "/" + path;
}

namespace {

const fs::path& fixture_dir()
{
    // Under ctest every test is a process of its own: the media are made once, by the test_media setup
    // test, and named here; a suite run by hand makes its own.
    static const fs::path dir = [] {
        const char* shared = std::getenv("PLUMTIDE_TEST_MEDIA");
        if (shared && *shared) {
            const fs::path made(shared);
            if (!fs::exists(made / MEDIA_MADE))
                throw std::runtime_error("PLUMTIDE_TEST_MEDIA names " + path_text(made) +
                                         ", which holds no test media: make_test_media did not run there");
            return made;
        }
        static TempDir own;
        make_fixtures(own.path());
        return own.path();
    }();
    return dir;
}

} // namespace

const FixtureServer& fixtures()
{
    // Never destroyed: the process's end closes its sockets. Under Wine a worker blocked on a connection that
    // a killed engine left is not always woken by a shutdown, and joining it kept a passed suite from ending.
    static const FixtureServer* server = new FixtureServer(fixture_dir());
    return *server;
}

fs::path fixture_path(const std::string& relative)
{
    return fixture_dir() / relative;
}

void link_ffmpeg(const fs::path& dir)
{
    for (const char* tool : {"ffmpeg", "ffprobe"}) {
        const fs::path found = QStandardPaths::findExecutable(tool).toStdWString();
        const fs::path beside = dir / (std::string(tool) + EXE_SUFFIX);
        std::error_code ec;
        fs::create_symlink(found, beside, ec);
        if (ec) // Windows lets few users make links
            fs::copy_file(found, beside);
    }
}

Folders use_folders(const fs::path& program, const fs::path& home)
{
    link_ffmpeg(program);
    Folders folders = program_folders(program, home / DOCUMENTS_FOLDER / DOWNLOADS_FOLDER);
    ensure_folder(folders.SAVE_DIR);
    return folders;
}

Probe probe(const fs::path& file)
{
    Ran ran = run_program("ffprobe", {"-v", "error", "-show_entries",
                                      "stream=codec_type,codec_name,height,profile,pix_fmt", "-of", "json",
                                      path_text(file)});
    Probe p;
    const nlohmann::json answer = nlohmann::json::parse(ran.out, nullptr, false);
    if (!answer.is_object() || !answer.contains("streams") || !answer["streams"].is_array())
        return p;
    for (const auto& stream : answer["streams"]) {
        if (!stream.is_object() || !stream.contains("codec_name"))
            continue;
        p.codecs.push_back(stream.value("codec_name", ""));
        if (stream.value("codec_type", "") == "video") {
            p.height = stream.value("height", 0);
            p.profile = stream.value("profile", "");
            p.pixel_format = stream.value("pix_fmt", "");
        }
    }
    return p;
}

namespace {

std::vector<std::string> stream_hashes(const std::string& file_or_address, const std::string& stream)
{
    Ran ran = run_program(
        "ffmpeg", {"-v", "error", "-nostdin", "-i", file_or_address, "-map", stream, "-f", "framemd5", "-"});
    std::vector<std::string> hashes;
    std::istringstream lines(ran.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] != '#')
            hashes.push_back(line.substr(line.rfind(',') + 1));
    return hashes;
}

} // namespace

std::vector<std::string> picture_hashes(const std::string& file_or_address)
{
    return stream_hashes(file_or_address, "0:v:0");
}

std::vector<std::string> sound_hashes(const std::string& file_or_address)
{
    return stream_hashes(file_or_address, "0:a:0");
}

std::string decode_errors(const fs::path& file)
{
    Ran ran = run_program("ffmpeg", {"-v", "error", "-nostdin", "-i", path_text(file), "-f", "null", "-"});
    return ran.crashed || ran.exit_code != 0 ? "ffmpeg failed: " + ran.err : ran.err;
}
