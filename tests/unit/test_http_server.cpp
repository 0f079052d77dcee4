#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <filesystem>

#ifndef _WIN32
#include <csignal>

#include <cstring>
#include <string>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

#include <nlohmann/json.hpp>

#include "identity.h"
#include "server/http_app.h"
#include "server/http_server.h"
#include "routes/receive.h"
#include "routes/state.h"
#include "support/http_client.h"
#include "support/test_support.h"

using namespace std::chrono_literals;

namespace {

// Short deadlines, so that the tests of them take little time; the program's own are longer.
ServerLimits quick_limits()
{
    ServerLimits limits;
    limits.max_connections = 16;
    limits.idle = 300ms;
    limits.request = 600ms;
    limits.reply = 600ms;
    return limits;
}

// The id that the stand-in queue gives every download.
constexpr const char* KNOWN_ID = "0123456789abcdef";

// The real server and route on a free loopback port, with the download replaced by a record.
class Server : public ::testing::Test {
protected:
    explicit Server(ServerLimits limits = {})
        : limits_(limits)
    {
    }

    void SetUp() override
    {
        port_ = free_loopback_port();
        ASSERT_GT(port_, 0);
        app_ = std::make_unique<HttpApp>(port_, ONLY_THIS_MACHINE);
        register_receive(*app_, [this](const DownloadRequest& r) -> std::optional<std::string> {
            std::unique_lock lock(mutex_);
            if (r.url == HOLDING_URL) {
                holding_ = true;
                held_.wait(lock, [this] { return !holding_; });
            }
            if (busy_)
                return std::nullopt;
            started_.push_back(r);
            return KNOWN_ID;
        });
        register_state(*app_, [](const std::string& id) -> std::optional<DownloadState> {
            if (id != KNOWN_ID)
                return std::nullopt;
            return DownloadState{DownloadState::Stage::complete, 100, "Download complete!", "Zoë.mp4"};
        });
        server_ = std::make_unique<HttpServer>(*app_, limits_, [this](const std::string& text) {
            std::lock_guard lock(mutex_);
            failures_.push_back(text);
        });
        ASSERT_EQ(server_->bind(SERVER_ADDRESS, port_), "");
        thread_ = std::thread([this] { server_->run(); });
    }
    void TearDown() override
    {
        let_go();
        server_->stop();
        thread_.join();
        server_.reset();
        EXPECT_EQ(failures(), std::vector<std::string>{});
    }

    HttpClient client() const { return HttpClient(port_); }

    // A request for HOLDING_URL keeps its server thread until let go.
    static constexpr const char* HOLDING_URL = "http://hold";
    bool holding() const
    {
        std::lock_guard lock(mutex_);
        return holding_;
    }
    void let_go()
    {
        {
            std::lock_guard lock(mutex_);
            holding_ = false;
        }
        held_.notify_all();
    }

    size_t started() const
    {
        std::lock_guard lock(mutex_);
        return started_.size();
    }
    std::vector<std::string> failures() const
    {
        std::lock_guard lock(mutex_);
        return failures_;
    }

    ServerLimits limits_;
    std::unique_ptr<HttpApp> app_;
    std::unique_ptr<HttpServer> server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<DownloadRequest> started_;
    std::vector<std::string> failures_;
    bool busy_ = false; // the queue takes no more
    bool holding_ = false;
    std::condition_variable held_;
};

class QuickServer : public Server {
protected:
    QuickServer()
        : Server(quick_limits())
    {
    }
};

nlohmann::json body_of(const std::optional<HttpReply>& r)
{
    return nlohmann::json::parse(r->body);
}

// `n` connections to the server, opened one after the other, that send nothing yet.
std::vector<std::unique_ptr<RawConnection>> connections(int port, size_t n)
{
    std::vector<std::unique_ptr<RawConnection>> opened;
    for (size_t i = 0; i < n; ++i)
        opened.push_back(std::make_unique<RawConnection>(port));
    return opened;
}

std::string post_request(const std::string& body, const std::string& extra = {})
{
    return "POST /receive HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + extra +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST_F(Server, SecondServerCannotTakeThePort)
{
    HttpServer second(*app_);
    const std::string failure = second.bind(SERVER_ADDRESS, port_);
    EXPECT_NE(failure, "");
    EXPECT_NE(failure.find("in use"), std::string::npos) << failure;
}

TEST_F(Server, AcceptsAndStartsOneDownload)
{
    auto r = client().post("/receive", R"({"url":"https://v.example/1","quality":"480p"})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->header("Content-Type"), "application/json");
    EXPECT_EQ(body_of(r), (nlohmann::json{{"status", "ok"},
                                          {"message", "Downloading https://v.example/1 in 480p"},
                                          {"id", KNOWN_ID}}));
    ASSERT_EQ(started(), 1u);
    EXPECT_EQ(started_[0].url, "https://v.example/1");
    EXPECT_EQ(started_[0].quality, "480");
}

TEST_F(Server, RefusalsAreJsonAndStartNothing)
{
    struct {
        const char* method;
        const char* path;
        std::string body;
        const char* type;
        int status;
        const char* allow;
    } cases[] = {
        {"POST", "/receive", "{}", "application/json", 400, ""},
        {"POST", "/receive", R"({"url":"http://a"})", "text/plain", 415, ""},
        {"POST", "/receive", "{", "application/json", 400, ""},
        {"POST", "/receive", R"({"url":"http://a","quality":720})", "application/json", 400, ""},
        {"POST", "/receive", std::string(MAX_BODY_BYTES + 1, ' '), "application/json", 413, ""},
        {"GET", "/receive", "", "", 405, "POST"},
        {"PUT", "/receive", R"({"url":"http://a"})", "application/json", 405, "POST"},
        {"DELETE", "/receive", "", "", 405, "POST"},
        {"PATCH", "/receive", R"({"url":"http://a"})", "application/json", 405, "POST"},
        {"POST", "/other", R"({"url":"http://a"})", "application/json", 404, ""},
        {"GET", "/", "", "", 404, ""},
    };
    for (const auto& c : cases) {
        auto r = client().request(c.method, c.path, c.body, c.type);
        ASSERT_TRUE(r) << c.method << " " << c.path;
        EXPECT_EQ(r->status, c.status) << c.method << " " << c.path;
        EXPECT_EQ(r->header("Allow"), c.allow) << c.method << " " << c.path;
        auto body = body_of(r);
        EXPECT_EQ(body.at("status"), "error");
        EXPECT_TRUE(body.at("message").is_string());
        // What is served, as the routes were given.
        if (c.status == 404) {
            EXPECT_EQ(body.at("message"), "Not found: this server answers POST /receive and GET /state only");
        }
    }
    EXPECT_EQ(started(), 0u);
}

std::string chunked(const std::string& body, size_t piece)
{
    std::string out;
    char size[32];
    for (size_t at = 0; at < body.size(); at += piece) {
        const std::string part = body.substr(at, piece);
        std::snprintf(size, sizeof size, "%zx\r\n", part.size());
        out += size + part + "\r\n";
    }
    return out + "0\r\n\r\n";
}

TEST_F(Server, ChunkedBodyOverTheCapIsRefused)
{
    for (size_t size : {MAX_BODY_BYTES + 1, 8 * MAX_BODY_BYTES}) {
        const std::string body = R"({"url":"http://a","pad":")" + std::string(size, 'x') + "\"}";
        RawConnection c(port_);
        c.send("POST /receive HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
               "Transfer-Encoding: chunked\r\n\r\n");
        c.send(chunked(body, 64 * 1024)); // may fail part-way: the server stops reading at the cap
        // The refusal reaches the client all the same, and the connection is closed.
        EXPECT_EQ(reply_statuses(c.read_all(5s)), std::vector<int>{413}) << size;
    }
    EXPECT_EQ(started(), 0u);
    // A chunked body under the cap is read like any other.
    RawConnection ok(port_);
    ok.send("POST /receive HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n" +
            chunked(R"({"url":"http://a"})", 7));
    EXPECT_EQ(reply_statuses(ok.read_all(5s)), std::vector<int>{200});
    EXPECT_EQ(started(), 1u);
}

TEST_F(Server, OptionsAndHeadGrantNothing)
{
    auto cl = client();
    auto options =
        cl.request("OPTIONS", "/receive", {}, {},
                   {{"Origin", "https://evil.example"}, {"Access-Control-Request-Method", "POST"}});
    ASSERT_TRUE(options);
    EXPECT_EQ(options->status, 204);
    EXPECT_EQ(options->header("Allow"), "POST");
    EXPECT_FALSE(options->has_header("Access-Control-Allow-Origin"));
    auto head = cl.request("HEAD", "/receive");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 405);
    EXPECT_EQ(started(), 0u);
}

TEST_F(Server, TheStateIsReadOnlyAndNoWebPageMayReadIt)
{
    auto cl = client();
    auto r =
        cl.request("GET", std::string("/state?id=") + KNOWN_ID, {}, {}, {{"Origin", "https://evil.example"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->header("Content-Type"), "application/json");
    EXPECT_EQ(r->header("Cache-Control"), "no-store");
    EXPECT_FALSE(r->has_header("Access-Control-Allow-Origin"));
    EXPECT_EQ(body_of(r).at("file"), "Zoë.mp4");
    // HEAD wherever GET is served: the same head, no body.
    auto head = cl.request("HEAD", std::string("/state?id=") + KNOWN_ID);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->header("Content-Type"), "application/json");
    EXPECT_EQ(head->body, "");
    auto options = cl.request("OPTIONS", "/state", {}, {},
                              {{"Origin", "https://evil.example"}, {"Access-Control-Request-Method", "GET"}});
    ASSERT_TRUE(options);
    EXPECT_EQ(options->header("Allow"), "GET, HEAD");
    EXPECT_FALSE(options->has_header("Access-Control-Allow-Origin"));
    auto post = cl.post(std::string("/state?id=") + KNOWN_ID, "{}");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 405);
    auto foreign = cl.request("GET", std::string("/state?id=") + KNOWN_ID, {}, {},
                              {{"Host", "evil.example:" + std::to_string(port_)}});
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->status, 403);
    EXPECT_FALSE(body_of(foreign).contains("file"));
    EXPECT_EQ(started(), 0u);
}

TEST_F(Server, ForeignHostIsRefusedBeforeRouting)
{
    const std::string port = std::to_string(port_);
    for (const std::string& host :
         {"evil.example:" + port, "127.0.0.1.evil.example:" + port, std::string("127.0.0.1:1")}) {
        auto r = client().post("/receive", R"({"url":"http://a"})", "application/json", {{"Host", host}});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 403) << host;
        EXPECT_EQ(body_of(r).at("status"), "error");
        // The program's words, then the names it may use.
        EXPECT_EQ(body_of(r).at("message"), std::string(ONLY_THIS_MACHINE) + " (Host must be 127.0.0.1:" +
                                                port + " or localhost:" + port + ")");
    }
    EXPECT_EQ(started(), 0u);
    auto ok = client().post("/receive", R"({"url":"http://a"})", "application/json",
                            {{"Host", "localhost:" + port}});
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
}

TEST_F(Server, IdenticalRequestsStartTwoDownloads)
{
    auto cl = client();
    for (int i = 0; i < 2; ++i) {
        auto r = cl.post("/receive", R"({"url":"http://a"})");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
    }
    EXPECT_EQ(started(), 2u);
}

TEST_F(Server, ABusyQueueIsAnswered503AndStartsNothing)
{
    {
        std::lock_guard lock(mutex_);
        busy_ = true;
    }
    auto r = client().post("/receive", R"({"url":"http://a"})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503);
    EXPECT_EQ(nlohmann::json::parse(r->body),
              (nlohmann::json{{"status", "error"}, {"message", BUSY_MESSAGE}}));
    EXPECT_EQ(r->header("Retry-After"), "60");
    EXPECT_EQ(r->header("Content-Type"), "application/json");
    EXPECT_EQ(started(), 0u);
    // What is refused before the queue is asked keeps its own answer.
    EXPECT_EQ(client().post("/receive", "{}")->status, 400);
}

TEST_F(Server, BurstOfRequestsAllAnswered)
{
    constexpr int clients = 64, each = 10;
    std::atomic<int> ok{0}, refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < clients; ++t)
        threads.emplace_back([&, t] {
            auto cl = client();
            for (int i = 0; i < each; ++i) {
                bool valid = (t + i) % 2 == 0;
                auto r = cl.post("/receive", valid ? R"({"url":"http://a"})" : "{}");
                if (r && r->status == (valid ? 200 : 400))
                    ++(valid ? ok : refused);
                else
                    ADD_FAILURE() << (r ? std::to_string(r->status) : "no answer");
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(ok + refused, clients * each);
    EXPECT_EQ(started(), static_cast<size_t>(ok.load()));
}

// Requests that break a limit get their status and a closed connection; nothing reaches the route.
TEST_F(Server, LimitsHoldBeforeAnyRoute)
{
    const std::string json = "Content-Type: application/json\r\n";
    const std::string many_headers = many_header_lines(200000);
    struct {
        const char* name;
        std::string request;
        int status;
    } cases[] = {
        {"gzip body", post_request(std::string(1000, 'x'), "Content-Encoding: gzip\r\n"), 415},
        {"deflate body", post_request("{}", "Content-Encoding: deflate\r\n"), 415},
        {"coded transfer",
         "POST /receive HTTP/1.1\r\nHost: 127.0.0.1\r\n" + json +
             "Transfer-Encoding: gzip, chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
         415},
        {"declared body over the cap, other method and path",
         "PUT /anything HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2097152\r\n\r\n", 413},
        {"header block over 16 KiB",
         "GET /receive HTTP/1.1\r\nX-Pad: " + std::string(20000, 'a') + "\r\n\r\n", 431},
        {"200,000 headers", "GET /receive HTTP/1.1\r\n" + many_headers + "\r\n", 431},
        {"endless header line", "GET /receive HTTP/1.1\r\nX-Endless: " + std::string(1 << 20, 'a'), 431},
        {"two Host headers",
         "POST /receive HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n" + json +
             "Content-Length: 18\r\n\r\n{\"url\":\"http://a\"}",
         400},
        {"HTTP/1.1 without Host",
         "POST /receive HTTP/1.1\r\n" + json + "Content-Length: 18\r\n\r\n{\"url\":\"http://a\"}", 400},
        // A TLS hello, NULs and all.
        {"not HTTP", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03 hello\r\n\r\n", 21), 400},
        {"bad chunk size",
         "POST /receive HTTP/1.1\r\nHost: 127.0.0.1\r\n" + json +
             "Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n",
         400},
    };
    for (const auto& c : cases) {
        RawConnection conn(port_);
        conn.send(c.request);
        const std::string replies = conn.read_all(5s); // ends with the server closing
        EXPECT_EQ(reply_statuses(replies), std::vector<int>{c.status}) << c.name;
        const std::string body = replies.substr(replies.find("\r\n\r\n") + 4);
        EXPECT_EQ(nlohmann::json::parse(body, nullptr, false).value("status", ""), "error") << c.name;
    }
    EXPECT_EQ(started(), 0u);
}

TEST_F(Server, PipelinedRequestsAreAllAnsweredInOrder)
{
    RawConnection conn(port_);
    conn.send(post_request(R"({"url":"http://a"})") + post_request("{}") +
              post_request(R"({"url":"http://b"})") +
              "GET /receive HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(reply_statuses(conn.read_all(5s)), (std::vector<int>{200, 400, 200, 405}));
    std::lock_guard lock(mutex_);
    ASSERT_EQ(started_.size(), 2u);
    EXPECT_EQ(started_[0].url, "http://a");
    EXPECT_EQ(started_[1].url, "http://b");
}

TEST_F(Server, ExpectContinueIsAnsweredBeforeTheBody)
{
    RawConnection conn(port_);
    conn.send("POST /receive HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
              "Expect: 100-continue\r\nConnection: close\r\nContent-Length: 18\r\n\r\n");
    std::string go_on = conn.read_until("\r\n\r\n", 5s);
    EXPECT_EQ(go_on.rfind("HTTP/1.1 100 Continue\r\n", 0), 0u) << go_on;
    conn.send(R"({"url":"http://a"})");
    EXPECT_EQ(reply_statuses(conn.read_all(5s)), std::vector<int>{200});
}

TEST_F(QuickServer, IdleAndSlowClientsAreDropped)
{
    RawConnection idle(port_), trickle(port_), kept(port_);
    ASSERT_TRUE(kept.send(post_request(R"({"url":"http://a"})")));
    EXPECT_EQ(reply_statuses(kept.read_until("\"}", 2s)), std::vector<int>{200});
    // A request sent a byte at a time, never finished.
    const std::string request = post_request(R"({"url":"http://a"})");
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < request.size() - 1 && trickle.send(request.substr(i, 1)); ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(idle.closed_by_server(2s));
    EXPECT_TRUE(kept.closed_by_server(2s)); // kept alive, then idle
    EXPECT_TRUE(trickle.closed_by_server(2s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s); // the request's deadline, not the trickle's end
    EXPECT_EQ(started(), 1u);
}

TEST_F(QuickServer, ConnectionsOverTheCapMakeRoomForNewOnes)
{
    std::vector<std::unique_ptr<RawConnection>> held = connections(port_, 200);
    // A normal request still gets its answer at once.
    const auto start = std::chrono::steady_clock::now();
    auto r = post_json(port_, R"({"url":"http://a"})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    // The server holds no more than its cap: the oldest were closed to make room.
    size_t closed = 0;
    for (auto& c : held)
        closed += c->closed_by_server(1ms);
    EXPECT_GE(closed, held.size() - quick_limits().max_connections);
}

TEST_F(Server, EveryClientUnderTheCapIsAnswered)
{
    // All connected before any sends: the cap counts the whole server's connections, whichever thread took
    // them, and none under it is closed to make room.
    const size_t clients = limits_.max_connections - 1;
    std::vector<std::unique_ptr<RawConnection>> crowd = connections(port_, clients);
    ASSERT_TRUE(wait_for([&] { return server_->connections() == clients; }, 5s)) << server_->connections();
    for (auto& c : crowd)
        ASSERT_TRUE(c->send(post_request(R"({"url":"http://a"})", "Connection: close\r\n")));
    size_t answered = 0;
    for (auto& c : crowd)
        answered += reply_statuses(c->read_all(5s)) == std::vector<int>{200};
    EXPECT_EQ(answered, clients);
}

TEST_F(Server, ARequestThatArrivedWhileItsThreadWasBusyIsNotClosedToMakeRoom)
{
    const size_t clients = limits_.max_connections - 4;
    std::vector<std::unique_ptr<RawConnection>> crowd = connections(port_, clients);
    ASSERT_TRUE(wait_for([&] { return server_->connections() == clients; }, 5s)) << server_->connections();
    // One thread is kept busy; what its other clients send waits unread, through no fault of theirs.
    ASSERT_TRUE(crowd[0]->send(post_request(nlohmann::json{{"url", HOLDING_URL}}.dump())));
    ASSERT_TRUE(wait_for([this] { return holding(); }, 5s));
    for (size_t i = 1; i < clients; ++i)
        ASSERT_TRUE(crowd[i]->send(post_request(R"({"url":"http://a"})", "Connection: close\r\n")));
    // Which clients share the busy thread cannot be seen from here, so neither can the moment the others are
    // answered: they are given a moment for it, here and for the newcomers below. Late, the test is weaker,
    // not wrong.
    std::this_thread::sleep_for(200ms);
    ASSERT_LT(started(), clients) << "no client shared the busy thread";
    // Newcomers push the server over its cap: the idle and the answered make room, not the unread.
    std::vector<std::unique_ptr<RawConnection>> newcomers = connections(port_, limits_.max_connections);
    std::this_thread::sleep_for(200ms);
    let_go();
    for (size_t i = 1; i < clients; ++i)
        EXPECT_EQ(reply_statuses(crowd[i]->read_all(5s)), std::vector<int>{200}) << i;
}

// A server that holds four connections, with idle ones closed after two seconds.
class CapOfFour : public Server {
protected:
    static ServerLimits limits()
    {
        ServerLimits l;
        l.max_connections = 4;
        l.idle = 2s;
        return l;
    }
    CapOfFour()
        : Server(limits())
    {
    }
};

TEST_F(CapOfFour, AKeptAliveClientUnderTheCapKeepsItsConnectionUntilItsIdleDeadline)
{
    RawConnection kept(port_);
    ASSERT_TRUE(kept.send(post_request(R"({"url":"http://a"})")));
    EXPECT_EQ(reply_statuses(kept.read_until("}", 5s)), std::vector<int>{200});
    const auto answered = std::chrono::steady_clock::now();
    // Others come and go under the cap, on whichever threads take them.
    for (int i = 0; i < 8; ++i) {
        RawConnection one(port_), two(port_);
        for (RawConnection* c : {&one, &two})
            ASSERT_TRUE(c->send(post_request("{}", "Connection: close\r\n")));
        for (RawConnection* c : {&one, &two})
            EXPECT_EQ(reply_statuses(c->read_all(5s)), std::vector<int>{400});
    }
    // Closed at its idle deadline, two seconds after its answer, and not before.
    EXPECT_TRUE(kept.closed_by_server(5s));
    EXPECT_GE(std::chrono::steady_clock::now() - answered, 1950ms);
}

TEST_F(CapOfFour, ANewConnectionOverTheCapClosesTheOneThatWaitedLongest)
{
    std::vector<std::unique_ptr<RawConnection>> held;
    // Each taken before the next comes, so that the server's order is theirs.
    for (size_t i = 0; i < 4; ++i) {
        held.push_back(std::make_unique<RawConnection>(port_));
        ASSERT_TRUE(wait_for([&] { return server_->connections() == i + 1; }, 5s)) << i;
    }
    // At the cap, nothing is closed until one more comes in: were one closed early, the newcomer would close
    // the next, and the check below would see it. (A check that times out closes the client's side.) Nothing
    // is to happen here, so nothing can be waited for: a moment is given for it not to.
    std::this_thread::sleep_for(100ms);
    auto r = post_json(port_, R"({"url":"http://a"})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    // Closed on its own thread, which a busy machine may run a moment after the answer went out.
    EXPECT_TRUE(held[0]->closed_by_server(2s));
    for (int i = 1; i < 4; ++i)
        EXPECT_FALSE(held[static_cast<size_t>(i)]->closed_by_server(1ms)) << i;
}

// Far over the cap, each client sending its request as soon as it is connected: the connections that make
// room are those with nothing come, never one whose request the server had already taken in but not yet
// parsed.
TEST_F(CapOfFour, ARequestTakenInIsAnsweredThoughTheCrowdIsFarOverTheCap)
{
    const std::vector<std::string> bodies(1000, "{}");
    const std::vector<Answer> answers = post_all_at_once(port_, bodies);
    for (size_t i = 0; i < answers.size(); ++i)
        ASSERT_EQ(answers[i].status, 400) << i;
}

#ifndef _WIN32 // descriptor limits are POSIX's
TEST_F(Server, RunningOutOfDescriptorsIsReportedOnceAndServingGoesOn)
{
#ifdef HALVORNE_SANITIZED
    // The sanitizer's own check of a virtual call opens a pipe: in a process with no descriptor left it takes
    // a sound call for a fault and aborts. This test runs in the unsanitized build (make test-dev).
    GTEST_SKIP() << "needs a build without sanitizers";
#endif
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    // The clients live in another process, so that only the server runs out: one started whole (this process
    // has threads, which a fork would copy mid-step), that connects a hundred times once told to on its
    // standard input, and holds them until that input ends.
    int told[2];
    ASSERT_EQ(::pipe2(told, O_CLOEXEC), 0);
    std::string script = "import socket, sys\n"
                         "sys.stdin.buffer.read(1)\n"
                         "held = [socket.create_connection(('127.0.0.1', " +
                         std::to_string(port_) +
                         ")) for _ in range(100)]\n"
                         "sys.stdin.buffer.read()\n";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, told[0], 0);
    char* argv[] = {const_cast<char*>("python3"), const_cast<char*>("-c"), script.data(), nullptr};
    pid_t clients = -1;
    const int spawned = ::posix_spawnp(&clients, "python3", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(told[0]);
    ASSERT_EQ(spawned, 0) << "python3: " << std::strerror(spawned);
    const auto open_now =
        static_cast<rlim_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
    rlimit low = before;
    low.rlim_cur = open_now + 6;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    ASSERT_EQ(::write(told[1], "x", 1), 1);
    const bool reported = wait_for([&] { return !failures().empty(); }, 5s);
    ::setrlimit(RLIMIT_NOFILE, &before);
    ::close(told[1]);
    ::kill(clients, SIGKILL);
    ::waitpid(clients, nullptr, 0);

    ASSERT_TRUE(reported);
    EXPECT_TRUE(wait_for(
        [&] {
            auto r = post_json(port_, R"({"url":"http://a"})");
            return r && r->status == 200;
        },
        5s));
    std::lock_guard lock(mutex_);
    EXPECT_EQ(failures_,
              std::vector<std::string>{"Plumtide+ could not take a connection: Too many open files"});
    failures_.clear();
}
#endif

} // namespace
