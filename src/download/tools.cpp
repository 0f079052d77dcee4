#include "download/tools.h"

#include <string>

#include <QDir>
#include <QStandardPaths>
#include <QString>

#include "folders/path_text.h"
#include "download/engine.h"
#include "download/engine_age.h"
#include "download/engine_update.h"
#include "platform/executables.h"
#include "platform/random.h"
#include "platform/system_folders.h"

namespace fs = std::filesystem;

namespace {

bool is_program(const fs::path& path)
{
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// A program on PATH by its exact file name ("yt-dlp.exe" on Windows): never a batch file of the same name,
// which would run through cmd.exe and have it read the address.
std::optional<fs::path> on_path(const char* name)
{
    const QString file = QString::fromLatin1(name) + QString::fromLatin1(EXE_SUFFIX);
    const QString found = QStandardPaths::findExecutable(file);
    if (found.isEmpty() || !found.endsWith(file, Qt::CaseInsensitive))
        return std::nullopt;
    return fs::path(QDir::toNativeSeparators(found).toStdWString()); // as the user's system writes it
}

} // namespace

std::optional<fs::path> ytdlp_beside(const fs::path& base_dir)
{
    for (const char* name : {"yt-dlp", "yt-dlp.exe"})
        if (fs::path beside = base_dir / name; is_program(beside))
            return beside;
    return std::nullopt;
}

std::optional<fs::path> deno_beside(const fs::path& base_dir)
{
    if (fs::path beside = base_dir / (std::string("deno") + EXE_SUFFIX); is_program(beside))
        return beside;
    return std::nullopt;
}

namespace {

// Made aside under a name of its own and renamed in: a copy cut short is never taken for the engine, and
// the update and a download that ask at once each make a whole one.
void copy_seed(const fs::path& seed, const fs::path& copy)
{
    std::error_code ec;
    fs::create_directories(copy.parent_path(), ec);
    fs::path made = copy;
    made += ".new-" + random_id();
    if (!ec && fs::copy_file(seed, made, fs::copy_options::overwrite_existing, ec) && !ec) {
        fs::permissions(made,
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec,
                        ec);
        fs::rename(made, copy, ec);
        if (ec) {
            // On Windows a running program may be renamed but not replaced: the one in place goes aside.
            fs::path aside = copy;
            aside += ".old";
            std::error_code gone;
            fs::remove(aside, gone);
            if (fs::rename(copy, aside, ec); !ec) {
                if (fs::rename(made, copy, ec); ec)
                    fs::rename(aside, copy, gone);
            }
        }
    }
    fs::remove(made, ec); // left only when it could not go in
}

#ifdef _WIN32
constexpr bool COPY_IS_BESIDE = true;
#else
constexpr bool COPY_IS_BESIDE = false;
#endif

const char* const YTDLP_FILE = EXE_SUFFIX[0] ? "yt-dlp.exe" : "yt-dlp";

// Where the user's own copy lies: on Windows the program's folder is the user's own, and the copy is the
// yt-dlp.exe in it; on Linux the program's folder is the system's, and the copy is in the user's data folder.
fs::path users_copy(const fs::path& base_dir)
{
#ifdef _WIN32
    return base_dir / YTDLP_FILE;
#else
    (void)base_dir;
    return user_data_dir() / "plumtide-downloader" / YTDLP_FILE;
#endif
}

} // namespace

std::optional<fs::path> users_ytdlp(const fs::path& base_dir, EngineVersions& versions)
{
    const fs::path seed = base_dir / SEED_FOLDER / YTDLP_FILE;
    if (!is_program(seed))
        return std::nullopt;
    const fs::path copy = users_copy(base_dir);
    if (is_program(copy)) {
        // A copy that cannot say its version (cut short, emptied) or is older than what the package brought
        // (the package was upgraded, and the copy's own update could not run) gives way to the seed. A seed
        // that cannot say its version either is no better.
        const std::optional<std::string> have = versions.of(copy), shipped = versions.of(seed);
        if (!shipped || (have && *have >= *shipped))
            return copy;
    }
    copy_seed(seed, copy);
    versions.forget(copy);
    if (is_program(copy))
        return copy;
    return seed; // the copy's folder cannot be written: the package's, which is not updated
}

std::optional<fs::path> own_ytdlp(const fs::path& base_dir, EngineVersions& versions)
{
    if (auto beside = ytdlp_beside(base_dir); beside && !COPY_IS_BESIDE)
        return beside;
    if (auto users = users_ytdlp(base_dir, versions); users && users->parent_path().filename() != SEED_FOLDER)
        return users;
    return ytdlp_beside(base_dir);
}

std::optional<fs::path> own_update_stamp(const fs::path& base_dir)
{
    if (auto beside = ytdlp_beside(base_dir))
        return update_stamp_of(*beside, base_dir);
    if (is_program(base_dir / SEED_FOLDER / YTDLP_FILE))
        return update_stamp_of(users_copy(base_dir), base_dir);
    return std::nullopt;
}

fs::path update_stamp_of(const fs::path& own, const fs::path& base_dir)
{
#ifndef _WIN32
    if (own.parent_path() != base_dir)
        return user_state_dir() / "plumtide-downloader" / UPDATE_STAMP;
#else
    (void)base_dir;
#endif
    return own.parent_path() / UPDATE_STAMP;
}

EngineChoice choose_ytdlp(const fs::path& base_dir, EngineVersions& versions)
{
    if (auto beside = ytdlp_beside(base_dir); beside && !COPY_IS_BESIDE)
        return {*beside, {}, {}};
    std::optional<fs::path> system = on_path("yt-dlp");
    if (auto users = users_ytdlp(base_dir, versions)) {
        const std::optional<std::string> own_version = versions.of(*users);
        // A system package newer than the user's copy (one updated by the system, say) is the better engine.
        if (system) {
            if (const std::optional<std::string> system_version = versions.of(*system);
                system_version && (!own_version || *system_version > *own_version)) {
                if (own_version)
                    return {*system, {}, {}};
                return {*system,
                        "yt-dlp " + *system_version + " of the system (" + path_text(*system) +
                            ") is in use: Plumtide+'s own yt-dlp (" + path_text(*users) +
                            ") does not start, and the one it carries could not replace it",
                        {}};
            }
        }
        const fs::path modules = base_dir / SEED_FOLDER / PYTHON_MODULES;
        return {*users, {}, is_program(modules) ? std::optional(modules) : std::nullopt};
    }
    if (auto beside = ytdlp_beside(base_dir))
        return {*beside, {}, {}}; // a Windows build that carries no seed
    if (system)
        return {*system, {}, {}};
    throw EngineError("yt-dlp was not found: put yt-dlp" + std::string(EXE_SUFFIX) + " beside the program (" +
                      path_text(base_dir) + ") or install it on the PATH");
}

fs::path find_ytdlp(const fs::path& base_dir, EngineVersions& versions)
{
    return choose_ytdlp(base_dir, versions).ytdlp;
}

std::optional<fs::path> find_python()
{
    return on_path("python3");
}

std::optional<fs::path> find_ffmpeg(const fs::path& folder)
{
    if (is_program(folder / (std::string("ffmpeg") + EXE_SUFFIX)))
        return folder;
    if (auto found = on_path("ffmpeg"))
        return found->parent_path();
    return std::nullopt;
}

fs::path find_ffprobe(const fs::path& ffmpeg_folder)
{
    const std::string name = std::string("ffprobe") + EXE_SUFFIX;
    if (std::optional<fs::path> folder = find_ffmpeg(ffmpeg_folder); folder && is_program(*folder / name))
        return *folder / name;
    throw EngineError("ffprobe was not found, so the saved file cannot be checked: put " + name +
                      " beside the program (" + path_text(ffmpeg_folder) + ") or install FFmpeg on the PATH");
}

std::string file_identity(const fs::path& file)
{
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec)
        return {};
    const auto time = fs::last_write_time(file, ec);
    if (ec)
        return {};
    return std::to_string(size) + "@" + std::to_string(time.time_since_epoch().count());
}
