#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "server/http_server.h"
#include "support/test_support.h"
#include "server/receive.h"

namespace {

// The real server settings and route on a free loopback port, with the download replaced by a record.
class Server : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A free port, found first, then bound as the program binds its own.
        port_ = free_loopback_port();
        ASSERT_GT(port_, 0);
        configure_server(app_, port_);
        ASSERT_EQ(bind_server(app_, SERVER_ADDRESS, port_), "");
        register_receive(app_, [this](const DownloadRequest& r) {
            std::lock_guard lock(mutex_);
            started_.push_back(r);
        });
        thread_ = std::thread([this] { app_.listen_after_bind(); });
        while (!app_.is_running())
            std::this_thread::yield();
    }
    void TearDown() override
    {
        app_.stop();
        thread_.join();
    }

    httplib::Client client() const
    {
        httplib::Client c(SERVER_ADDRESS, port_);
        c.set_connection_timeout(5);
        return c;
    }

    size_t started() const
    {
        std::lock_guard lock(mutex_);
        return started_.size();
    }

    httplib::Server app_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<DownloadRequest> started_;
};

nlohmann::json body_of(const httplib::Result& r)
{
    return nlohmann::json::parse(r->body);
}

TEST_F(Server, SecondServerCannotTakeThePort)
{
    httplib::Server second;
    const std::string failure = bind_server(second, SERVER_ADDRESS, port_);
    EXPECT_NE(failure, "");
    EXPECT_NE(failure.find("in use"), std::string::npos) << failure;
}

TEST_F(Server, AcceptsAndStartsOneDownload)
{
    auto r =
        client().Post("/receive", R"({"url":"https://v.example/1","quality":"480p"})", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(body_of(r),
              (nlohmann::json{{"status", "ok"}, {"message", "Downloading https://v.example/1 in 480p"}}));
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
        {"POST", "/receive", R"({"url":"abc"})", "text/plain", 415, ""},
        {"POST", "/receive", "{", "application/json", 400, ""},
        {"POST", "/receive", R"({"url":"abc","quality":720})", "application/json", 400, ""},
        {"POST", "/receive", std::string(MAX_BODY_BYTES + 1, ' '), "application/json", 413, ""},
        {"GET", "/receive", "", "", 405, "POST"},
        {"PUT", "/receive", R"({"url":"abc"})", "application/json", 405, "POST"},
        {"DELETE", "/receive", "", "", 405, "POST"},
        {"PATCH", "/receive", R"({"url":"abc"})", "application/json", 405, "POST"},
        {"POST", "/other", R"({"url":"abc"})", "application/json", 404, ""},
        {"GET", "/", "", "", 404, ""},
    };
    for (const auto& c : cases) {
        auto cl = client();
        httplib::Result r = std::string(c.method) == "GET"      ? cl.Get(c.path)
                            : std::string(c.method) == "DELETE" ? cl.Delete(c.path)
                            : std::string(c.method) == "PUT"    ? cl.Put(c.path, c.body, c.type)
                            : std::string(c.method) == "PATCH"  ? cl.Patch(c.path, c.body, c.type)
                                                                : cl.Post(c.path, c.body, c.type);
        ASSERT_TRUE(r) << c.method << " " << c.path;
        EXPECT_EQ(r->status, c.status) << c.method << " " << c.path;
        EXPECT_EQ(r->get_header_value("Allow"), c.allow) << c.method << " " << c.path;
        auto body = body_of(r);
        EXPECT_EQ(body.at("status"), "error");
        EXPECT_TRUE(body.at("message").is_string());
    }
    EXPECT_EQ(started(), 0u);
}

TEST_F(Server, ChunkedBodyOverTheCapIsRefused)
{
    for (size_t size : {MAX_BODY_BYTES + 1, 8 * MAX_BODY_BYTES}) {
        const std::string body = R"({"url":"abc","pad":")" + std::string(size, 'x') + "\"}";
        auto r = client().Post(
            "/receive",
            [&](size_t offset, httplib::DataSink& sink) {
                const size_t n = std::min<size_t>(64 * 1024, body.size() - offset);
                sink.write(body.data() + offset, n);
                if (offset + n == body.size())
                    sink.done();
                return true;
            },
            "application/json");
        // The server stops reading at the cap; a client still sending may see the connection close first.
        if (r || size == MAX_BODY_BYTES + 1) {
            ASSERT_TRUE(r) << httplib::to_string(r.error());
            EXPECT_EQ(r->status, 413);
        }
    }
    EXPECT_EQ(started(), 0u);
    // A chunked body under the cap is read like any other.
    auto ok = client().Post(
        "/receive",
        [](size_t, httplib::DataSink& sink) {
            sink.write(R"({"url":)", 7);
            sink.write(R"("abc"})", 6);
            sink.done();
            return true;
        },
        "application/json");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(started(), 1u);
}

TEST_F(Server, OptionsAndHeadGrantNothing)
{
    auto cl = client();
    auto options = cl.Options(
        "/receive", {{"Origin", "https://evil.example"}, {"Access-Control-Request-Method", "POST"}});
    ASSERT_TRUE(options);
    EXPECT_EQ(options->status, 204);
    EXPECT_EQ(options->get_header_value("Allow"), "POST");
    EXPECT_FALSE(options->has_header("Access-Control-Allow-Origin"));
    auto head = cl.Head("/receive");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 405);
    EXPECT_EQ(started(), 0u);
}

TEST_F(Server, ForeignHostIsRefusedBeforeRouting)
{
    const std::string port = std::to_string(port_);
    for (const std::string& host :
         {"evil.example:" + port, "127.0.0.1.evil.example:" + port, std::string("127.0.0.1:1")}) {
        auto r = client().Post("/receive", {{"Host", host}}, R"({"url":"abc"})", "application/json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 403) << host;
        EXPECT_EQ(body_of(r).at("status"), "error");
    }
    EXPECT_EQ(started(), 0u);
    auto ok =
        client().Post("/receive", {{"Host", "localhost:" + port}}, R"({"url":"abc"})", "application/json");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
}

TEST_F(Server, IdenticalRequestsStartTwoDownloads)
{
    auto cl = client();
    cl.set_keep_alive(true);
    for (int i = 0; i < 2; ++i) {
        auto r = cl.Post("/receive", R"({"url":"abc"})", "application/json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
    }
    EXPECT_EQ(started(), 2u);
}

TEST_F(Server, BurstOfRequestsAllAnswered)
{
    constexpr int clients = 64, each = 10;
    std::atomic<int> ok{0}, refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < clients; ++t)
        threads.emplace_back([&, t] {
            auto cl = client();
            cl.set_keep_alive(true);
            for (int i = 0; i < each; ++i) {
                bool valid = (t + i) % 2 == 0;
                auto r = cl.Post("/receive", valid ? R"({"url":"abc"})" : "{}", "application/json");
                if (r && r->status == (valid ? 200 : 400))
                    ++(valid ? ok : refused);
                else
                    ADD_FAILURE() << (r ? std::to_string(r->status) : httplib::to_string(r.error()));
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(ok + refused, clients * each);
    EXPECT_EQ(started(), static_cast<size_t>(ok.load()));
}

} // namespace
