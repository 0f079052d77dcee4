#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "download/cookies.h"
#include "folders/folders.h"
#include "platform/files.h"
#include "routes/receive.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

TEST(Cookies, TheHostOfAnAddress)
{
    const std::pair<const char*, const char*> cases[] = {
        {"https://www.Video.Example/watch?v=1", "www.video.example"},
        {"http://user:pw@video.example:8080/x", "video.example"},
        {"https://[::1]:7860/", "::1"},
        {"https://video.example?x=@evil.example", "video.example"},
        {"not an address", ""},
    };
    for (const auto& [url, host] : cases)
        EXPECT_EQ(address_host(url), host) << url;
}

// The file as yt-dlp's --cookies reads it (Netscape's format): one line a cookie, tab-separated.
TEST(Cookies, TheEnginesFileSaysWhatTheBrowserSaid)
{
    std::vector<Cookie> cookies(3);
    cookies[0] = {"session", "s3cret", ".video.example", "/", true, true, false, 1893456000};
    cookies[1] = {"lang", "en", "www.video.example", "/watch", false, false, true, std::nullopt};
    cookies[2] = {"x", "", "video.example", "", false, false, false, std::nullopt};
    EXPECT_EQ(cookie_file_text(cookies),
              "# Netscape HTTP Cookie File\n"
              "#HttpOnly_.video.example\tTRUE\t/\tTRUE\t1893456000\tsession\ts3cret\n"
              "www.video.example\tFALSE\t/watch\tFALSE\t0\tlang\ten\n"
              ".video.example\tTRUE\t/\tFALSE\t0\tx\t\n");
}

#ifndef _WIN32
// Readable by this user alone, written anew in place of a link planted there, and gone at the start and
// end of the program.
TEST(Cookies, TheFileIsTheUsersAloneAndGoesWithTheProgram)
{
    TempDir save;
    const fs::path work = save.path() / UNFINISHED_FOLDER / "0123456789abcdef";
    fs::create_directories(work);
    const fs::path elsewhere = save.path() / "elsewhere";
    std::ofstream(elsewhere) << "another file";
    fs::create_symlink(elsewhere, work / COOKIE_FILE);

    const fs::path file = write_cookie_file(work, {{"session", "s3cret", "video.example"}});
    EXPECT_EQ(file, work / COOKIE_FILE);
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_NE(read_file(file).find("s3cret"), std::string::npos);
    EXPECT_EQ(read_file(elsewhere), "another file");

    remove_cookie_files(save.path());
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(fs::is_directory(work)); // what else the download left stays for its next try
}
#endif

} // namespace
