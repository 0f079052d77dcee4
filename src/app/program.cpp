#include "app/program.h"

#include <chrono>
#include <exception>
#include <functional>
#include <iostream>
#include <optional>
#include <thread>

#include "download/cookies.h"
#include "download/download_job.h"
#include "download/engine_bytecode.h"
#include "download/tools.h"
#include "download/work_folders.h"
#include "folders/path_text.h"
#include "identity.h"
#include "platform/sockets.h"
#include "server/http_server.h"
#include "routes/receive.h"
#include "routes/state.h"

namespace {

std::chrono::sys_days today()
{
    return std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
}

} // namespace

Program::Program(Folders folders)
    : app_(SERVER_PORT, ONLY_THIS_MACHINE)
    , room_(std::move(folders))
    , gui_(room_.folders.ICON_PATH)
    , downloads_(max_engines(), gui_, [this](const DownloadRequest& request, ProgressSink& sink) {
        wait_for_stale_engine_update(sink);
        keep_engine_current();
        download_video(request, sink, room_);
    })
{
    register_receive(app_, std::bind_front(&DownloadQueue::add, &downloads_),
                     [this] { return refuse_cookies(); });
    register_state(app_, std::bind_front(&DownloadQueue::state, &downloads_), [this] {
        const std::string fallback = room_.engine_note.get(), update = room_.update_note.get();
        return fallback.empty() || update.empty() ? fallback + update : fallback + ". " + update;
    });
    gui_.set_about_facts([this] { return about_facts(); });
}

// The engine that downloads run now, with its version, and where the licences are.
AboutFacts Program::about_facts()
{
    AboutFacts facts{"no yt-dlp was found", licences_folder(room_.folders.BASE_DIR)};
    try {
        const EngineChoice choice = choose_ytdlp(room_.folders.BASE_DIR, room_.versions);
        const std::optional<std::string> version = room_.versions.of(choice.ytdlp);
        facts.engine = "yt-dlp " + version.value_or("(it names no version)") + ", " + path_text(choice.ytdlp);
    } catch (const std::exception&) {
    }
    return facts;
}

void Program::start()
{
    // Nothing downloads yet: what a conversion left when the program last ended mid-way can go.
    remove_unfinished_conversions(room_.folders.SAVE_DIR);
    remove_cookie_files(room_.folders.SAVE_DIR); // a session left by a program that did not end as it should
    // Whether the update is due is known before the first request: one that is not due runs nothing.
    const std::optional<std::filesystem::path> stamp = own_update_stamp(room_.folders.BASE_DIR);
    const bool due = stamp && update_due(*stamp, std::chrono::system_clock::now());
    updating_ = true;
    stale_pending_ = due; // until the engine's age is known, a download waits
    std::thread([this, due] {
        choose_engine();
        if (due) {
            settle_staleness();
            update_engine_now();
        } else {
            compile_engine();
            prestart_engine();
        }
        stale_settled();
        updating_ = false;
    }).detach();
    std::thread([this] { start_server(); }).detach();
}

// Which yt-dlp runs known before the first download asks (the versions it is chosen by are read now); an
// older one than the program's own is said once.
void Program::choose_engine()
{
    try {
        const EngineChoice choice = choose_ytdlp(room_.folders.BASE_DIR, room_.versions);
        if (room_.engine_note.set(choice.fallback) && !choice.fallback.empty()) {
            std::cerr << "Plumtide+: " << choice.fallback << std::endl;
            gui_.update_progress(0, choice.fallback);
        }
    } catch (const std::exception& e) {
        std::cerr << "Plumtide+ found no yt-dlp: " << e.what() << std::endl;
    }
}

// An own engine older than STALE_ENGINE has likely fallen behind some sites: the downloads that come while
// its update runs wait for it. A younger one lets them go at once.
void Program::settle_staleness()
{
    std::optional<std::chrono::days> age;
    try {
        age = engine_age(own_engine_version(), today());
    } catch (const std::exception&) {
    }
    if (!age || *age <= STALE_ENGINE)
        stale_settled();
}

// The version of the program's own yt-dlp, when it says one.
std::optional<std::string> Program::own_engine_version()
{
    const std::optional<std::filesystem::path> own = own_ytdlp(room_.folders.BASE_DIR, room_.versions);
    return own ? room_.versions.of(*own) : std::nullopt;
}

// Downloads waiting for a stale engine's update go on.
void Program::stale_settled()
{
    {
        std::lock_guard lock(stale_mutex_);
        stale_pending_ = false;
    }
    stale_settled_.notify_all();
}

// Gives up the download's turn while the update of a stale engine runs, saying so, for at most the update's
// own bound; then the download runs with whichever engine is in place.
void Program::wait_for_stale_engine_update(ProgressSink& sink)
{
    {
        std::lock_guard lock(stale_mutex_);
        if (!stale_pending_)
            return;
    }
    sink.update_progress(0, "Updating yt-dlp...");
    sink.wait_outside_turn([this] {
        std::unique_lock lock(stale_mutex_);
        stale_settled_.wait_for(lock, UPDATE_TIME_LIMIT, [this] { return !stale_pending_; });
    });
}

// The user's copy of yt-dlp with its modules compiled for the Python that runs it: made after it was seeded
// or updated, in the background; downloads meanwhile run the copy as it is.
void Program::compile_engine()
{
    const std::filesystem::path& base = room_.folders.BASE_DIR;
    const std::optional<std::filesystem::path> own = own_ytdlp(base, room_.versions);
    if (!own || own->parent_path() == base)
        return; // a yt-dlp put beside the program is the user's own business, a one-file build has bytecode
    const EngineBytecode compiled = add_bytecode(room_, *own);
    if (compiled.outcome == EngineBytecode::Outcome::failed)
        std::cerr << "Plumtide+ could not compile yt-dlp's modules, which it runs from their sources: "
                  << compiled.detail << std::endl;
}

// The engine that downloads will run, started ahead of the first (once compiled: a new file would be started
// again), so that none waits for Python and yt-dlp's imports.
void Program::prestart_engine()
{
    try {
        const EngineChoice choice = choose_ytdlp(room_.folders.BASE_DIR, room_.versions);
        const std::optional<std::filesystem::path> deno = deno_beside(room_.folders.BASE_DIR);
        room_.prestarted.prepare(
            choice.ytdlp,
            ChildPaths{deno ? std::optional(deno->parent_path()) : std::nullopt, choice.python_modules, {}});
    } catch (const std::exception&) {
        // no yt-dlp: said when the engine was chosen
    }
}

// The user's session goes only to a yt-dlp that sends it to no other site than its own.
std::optional<std::string> Program::refuse_cookies()
{
    try {
        const EngineChoice choice = choose_ytdlp(room_.folders.BASE_DIR, room_.versions);
        const std::optional<std::string> version = room_.versions.of(choice.ytdlp);
        if (version && *version >= FIRST_COOKIE_SAFE_YTDLP)
            return std::nullopt;
        return "The yt-dlp in use (" + version.value_or("of no known version") + ", " +
               path_text(choice.ytdlp) + ") is older than " + FIRST_COOKIE_SAFE_YTDLP +
               " and could send your sign-in on to other sites: Plumtide+ gives it only to a newer yt-dlp. "
               "Ask without your sign-in, or let Plumtide+ update yt-dlp first";
    } catch (const std::exception& e) {
        return std::string("No yt-dlp can take your sign-in: ") + e.what();
    }
}

void Program::end_processes()
{
    room_.processes.kill_all();
    remove_cookie_files(room_.folders.SAVE_DIR);
}

// A program left open for days still tries its update once a day: at a download's start, in the
// background; the download runs meanwhile with the engine in place.
void Program::keep_engine_current()
{
    const std::optional<std::filesystem::path> stamp = own_update_stamp(room_.folders.BASE_DIR);
    if (!stamp || !update_due(*stamp, std::chrono::system_clock::now()) || updating_.exchange(true))
        return;
    try {
        std::thread([this] { update_engine_now(); }).detach();
    } catch (...) {
        updating_ = false; // no thread now: the next download tries again
    }
}

// The program's own yt-dlp brought up to date when its day has come; a system package's is left alone.
void Program::update_engine_now()
{
    try {
        const std::filesystem::path& base = room_.folders.BASE_DIR;
        if (std::optional<std::filesystem::path> own = own_ytdlp(base, room_.versions))
            report_update(
                update_engine(room_, *own, std::chrono::system_clock::now(), update_stamp_of(*own, base)));
        compile_engine();
        prestart_engine();
    } catch (const std::exception& e) {
        std::cerr << "Plumtide+ could not update yt-dlp: " << e.what() << std::endl;
    }
    updating_ = false;
}

void Program::start_server()
{
    try {
        HttpServer server(app_, ServerLimits{},
                          [this](const std::string& text) { report_server_failure(text); });
        std::string failure = server.bind(SERVER_ADDRESS, SERVER_PORT);
        if (!failure.empty()) {
            const std::string where = std::string(SERVER_ADDRESS) + ":" + std::to_string(SERVER_PORT);
            if (const PortHolder holder = port_holder(SERVER_PORT);
                holder.who == PortHolder::Who::another_user)
                failure += " by another user of this computer" +
                           (holder.user.empty() ? std::string() : " (" + holder.user + ")") +
                           ", most likely their own Plumtide+ Downloader";
            std::cerr << "Plumtide+ could not open " << where << ": " << failure << std::endl;
            gui_.show_error("Could not open " + where + ": " + failure +
                            ".\nOther programs cannot ask for downloads until it is free and Plumtide+ is "
                            "started again.");
            return;
        }
        server.run();
    } catch (const std::exception& e) {
        std::cerr << "Plumtide+ server stopped: " << e.what() << std::endl;
    }
}

void Program::report_server_failure(const std::string& text)
{
    std::cerr << text << std::endl;
    gui_.show_error(text + ".\nPlumtide+ goes on taking requests.");
}

// A new yt-dlp says so in the status line, unless downloads have it; a failed update is only logged, and
// changes nothing.
void Program::report_update(const EngineUpdate& update)
{
    // An own engine old enough to fall behind sites, which could not be updated, is said with each state.
    if (update.outcome == EngineUpdate::Outcome::failed) {
        const std::optional<std::string> version = own_engine_version();
        if (const std::optional<std::chrono::days> age = engine_age(version, today());
            age && *age > STALE_ENGINE)
            room_.update_note.set("yt-dlp " + *version + " is in use: it is " + std::to_string(age->count()) +
                                  " days old, and could not be updated (" + update.detail +
                                  "); Plumtide+ tries again at a download's start once a day");
    } else if (update.outcome != EngineUpdate::Outcome::not_due) {
        room_.update_note.set("");
    }
    if (update.outcome == EngineUpdate::Outcome::updated) {
        const std::string text =
            "yt-dlp was updated: " +
            (update.version.empty() ? std::string("its newest release") : "version " + update.version) +
            " is now in use";
        std::cerr << "Plumtide+: " << text << std::endl;
        if (downloads_.running() == 0 && downloads_.waiting() == 0)
            gui_.update_progress(0, text);
    } else if (update.outcome == EngineUpdate::Outcome::failed)
        std::cerr << "Plumtide+ could not update yt-dlp, which stays as it was: " << update.detail
                  << std::endl;
}
