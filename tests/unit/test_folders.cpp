#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "folders/folders.h"
#include "folders/path_text.h"
#include "platform/system_folders.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

class Folders : public ::testing::Test {
protected:
    fs::path downloads() const { return tmp_.path() / "Documents" / "Halvorne Downloads"; }

    TempDir tmp_;
    // Initialised from tmp_, so it has to stay declared after it.
    ScopedEnv home_{"HOME", path_text(tmp_.path())};
};

TEST_F(Folders, CreatesDocumentsAndDownloadsUnderHome)
{
    // With true the base is the executable's folder; with false, as in the next test, it is the
    // working directory.
    const auto fixed = fix_folders(true);
    EXPECT_EQ(fixed.SAVE_DIR, downloads());
    EXPECT_TRUE(fs::is_directory(downloads()));
    EXPECT_EQ(fixed.BASE_DIR, executable_dir());
    EXPECT_EQ(fixed.FFMPEG_PATH, fixed.BASE_DIR);
    EXPECT_EQ(fixed.ICON_PATH, fixed.BASE_DIR / "halvorne_logo.ico");
}

TEST_F(Folders, UnpackagedRunLooksInTheWorkingDirectory)
{
    const fs::path before = fs::current_path(), elsewhere = tmp_.path() / "sources" / "build";
    fs::create_directories(elsewhere);
    fs::current_path(elsewhere);
    const auto fixed = fix_folders(false);
    // The working directory belongs to the whole process, so it is put back before the checks and
    // before the temporary directory goes.
    fs::current_path(before);
    EXPECT_EQ(fixed.BASE_DIR, elsewhere);
    EXPECT_EQ(fixed.FFMPEG_PATH, elsewhere);
    EXPECT_EQ(fixed.ICON_PATH, elsewhere / "halvorne_logo.ico");
    EXPECT_EQ(fixed.SAVE_DIR, downloads());
}

TEST_F(Folders, LeavesAnExistingFolderAlone)
{
    fs::create_directories(downloads());
    std::ofstream(downloads() / "kept.mp4") << "video";
    // Without write permission, a changed mode or a replaced folder would show in the checks
    // below.
    fs::permissions(downloads(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_NO_THROW(fix_folders());
    EXPECT_EQ(read_file(downloads() / "kept.mp4"), "video");
    EXPECT_EQ(fs::status(downloads()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_exec);
    // Write permission is needed again to delete the file inside when the temporary directory is
    // cleaned up.
    fs::permissions(downloads(), fs::perms::owner_all);
}

TEST_F(Folders, ToleratesAFileInItsPlace)
{
    fs::create_directories(downloads().parent_path());
    std::ofstream(downloads()) << "not a folder";
    EXPECT_NO_THROW(fix_folders());
    EXPECT_TRUE(fs::is_regular_file(downloads()));
}

TEST_F(Folders, UncreatableFolderNamesPathAndReason)
{
    // A regular file named Documents makes it impossible to create anything beneath it.
    std::ofstream(tmp_.path() / "Documents") << "a file where the folder should be";
    try {
        fix_folders();
        FAIL() << "expected a failure";
    } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(e.path1(), downloads());
        EXPECT_NE(std::string(e.what()).find("Halvorne Downloads"), std::string::npos) << e.what();
    }
}

TEST_F(Folders, HomeFromPasswordDatabaseWithoutHome)
{
    // Takes the place of the fixture's HOME for this test only.
    ScopedEnv no_home("HOME", nullptr);
    fs::path home = home_dir();
    EXPECT_FALSE(home.empty());
    EXPECT_TRUE(home.is_absolute());
}

TEST_F(Folders, LicencesAreBesideTheProgramOrInItsPackagesDocumentation)
{
    const fs::path root = tmp_.path();
    fs::create_directories(root / "windows" / "licenses");
    fs::create_directories(root / "usr" / "lib" / "plumtide-downloader");
    fs::create_directories(root / "usr" / "share" / "doc" / "plumtide-downloader");
    fs::create_directories(root / "other" / "lib" / "elsewhere");
    fs::create_directories(root / "other" / "share" / "doc" / "plumtide-downloader");
    const struct {
        fs::path base, licences;
    } cases[] = {
        {root / "windows", root / "windows" / "licenses"},
        {root / "usr" / "lib" / "plumtide-downloader",
         root / "usr" / "share" / "doc" / "plumtide-downloader"},
        {root / "other" / "lib" / "elsewhere", {}}, // a build tree is no package
        {root / "nothing", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(licences_folder(c.base), c.licences) << c.base;
}

} // namespace
