#include "support/media.h"

#include <fstream>
#include <sstream>
#include <chrono>
#include <stdexcept>

#include <httplib.h>

#include <QStandardPaths>

#include "app/folders.h"
#include "download/child_process.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

Ran run_program(const fs::path& program, const std::vector<std::string>& args)
{
    ChildProcess process(program, args);
    Ran ran;
    while (process.read(
        100, [&](std::string_view s) { ran.out += s; }, [&](std::string_view s) { ran.err += s; })) {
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

} // namespace

void make_fixtures(const fs::path& dir)
{
    const fs::path dash = dir / "dash", hls = dir / "hls", webm = dir / "webm";
    for (const fs::path& d : {dash, hls, webm})
        fs::create_directories(d);

    ffmpeg(join({pattern("1280x720"), h264, {"-an", (dash / "v720.mp4").string()}}));
    ffmpeg(join({pattern("640x360"), h264, {"-an", (dash / "v360.mp4").string()}}));
    ffmpeg(join({tone, {"-vn", "-c:a", "aac", "-b:a", "64k", (dash / "a.m4a").string()}}));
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
                  "-master_pl_name", "master.m3u8", "-hls_segment_filename", (hls / "seg%d.ts").string(),
                  (hls / "media.m3u8").string()}}));

    ffmpeg(join({pattern("640x360"),
                 tone,
                 {"-c:v", "libvpx", "-b:v", "300k", "-c:a", "libvorbis", (webm / "clip.webm").string()}}));
    write(webm / "muxed.mpd", mpd(R"(    <AdaptationSet mimeType="video/webm">
      <Representation id="muxed" codecs="vp8,vorbis" bandwidth="400000" width="640" height="360"><BaseURL>clip.webm</BaseURL></Representation>
    </AdaptationSet>
)"));
}

FixtureServer::FixtureServer(const fs::path& root)
    : server_(std::make_unique<httplib::Server>())
{
    server_->set_mount_point("/", root.string());
    // Misbehaving copies of the same files, each under a path prefix of its own:
    //   /slow/...     media sent at about 80 KB/s
    //   /drop/...     media cut off halfway, the connection closed
    //   /garbage/...  random bytes in place of any file
    server_->Get(R"(/(slow|drop|garbage)/(.+))", [root](const httplib::Request& req, httplib::Response& res) {
        const std::string mode = req.matches[1], rest = req.matches[2];
        const fs::path file = root / rest;
        if (mode == "garbage") {
            std::string junk(4096, '\0');
            for (size_t i = 0; i < junk.size(); ++i)
                junk[i] = static_cast<char>((i * 2654435761u) >> 13);
            res.set_content(junk, "application/dash+xml");
            return;
        }
        if (rest.find("..") != std::string::npos || !fs::is_regular_file(file)) {
            res.status = 404;
            return;
        }
        auto data = std::make_shared<std::string>(read_whole(file));
        if (file.extension() == ".mpd" || file.extension() == ".m3u8") {
            res.set_content(*data, "application/dash+xml");
            return;
        }
        const bool drop = mode == "drop";
        res.set_content_provider(data->size(), "video/mp4",
                                 [data, drop](size_t offset, size_t length, httplib::DataSink& sink) {
                                     if (drop && offset >= data->size() / 2)
                                         return false; // closes the connection mid-stream
                                     const size_t n = std::min<size_t>(length, 4096);
                                     if (!drop)
                                         std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                     sink.write(data->data() + offset, n);
                                     return true;
                                 });
    });
    server_->set_file_extension_and_mimetype_mapping("mpd", "application/dash+xml");
    server_->set_file_extension_and_mimetype_mapping("m3u8", "application/vnd.apple.mpegurl");
    server_->set_file_extension_and_mimetype_mapping("m4a", "audio/mp4");
    server_->set_file_extension_and_mimetype_mapping("webm", "video/webm");
    server_->set_file_extension_and_mimetype_mapping("ts", "video/mp2t");
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0)
        throw std::runtime_error("cannot serve the fixtures");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running())
        std::this_thread::yield();
}

FixtureServer::~FixtureServer()
{
    server_->stop();
    thread_.join();
}

std::string FixtureServer::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

const FixtureServer& fixtures()
{
    static TempDir dir;
    static const bool made = (make_fixtures(dir.path()), true);
    static FixtureServer server(dir.path());
    (void)made;
    return server;
}

void link_ffmpeg(const fs::path& dir)
{
    for (const char* tool : {"ffmpeg", "ffprobe"})
        fs::create_symlink(QStandardPaths::findExecutable(tool).toStdString(), dir / tool);
}

void use_folders(const fs::path& program, const fs::path& home)
{
    BASE_DIR = program;
    FFMPEG_PATH = program;
    link_ffmpeg(program);
    SAVE_DIR = home / DOCUMENTS_FOLDER / DOWNLOADS_FOLDER;
    ensure_folder(SAVE_DIR);
}

Probe probe(const fs::path& file)
{
    Ran ran = run_program("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name,height", "-of",
                                      "csv=p=0", file.string()});
    Probe p;
    std::istringstream lines(ran.out);
    for (std::string line; std::getline(lines, line);) {
        std::string codec = line.substr(0, line.find(','));
        if (codec.empty())
            continue;
        p.codecs.push_back(codec);
        if (size_t comma = line.find(','); comma != std::string::npos && comma + 1 < line.size())
            p.height = std::stoi(line.substr(comma + 1));
    }
    return p;
}
