#include "download/engine_bytecode.h"

#include <chrono>
#include <mutex>
#include <optional>

#include "download/child_process.h"
#include "download/download_room.h"
#include "download/tools.h"
#include "folders/path_text.h"
#include "platform/random.h"

namespace fs = std::filesystem;

namespace {

// Copies the zip SOURCE (its first line kept) into TARGET with each module's bytecode beside its source, as
// unchecked hash-based .pyc files (the zip is only ever replaced whole); names the modules by PATH, where
// the zip will be. Exits 3 when SOURCE holds this Python's bytecode already.
constexpr const char* COMPILE = R"(import importlib.util, marshal, sys, zipfile
source, target, final = sys.argv[1:4]
with zipfile.ZipFile(source) as zin:
    names = set(zin.namelist())
    if "yt_dlp/__init__.pyc" in names and zin.read("yt_dlp/__init__.pyc")[:4] == importlib.util.MAGIC_NUMBER:
        sys.exit(3)
    with open(source, "rb") as f:
        head = f.read(max(0, min(i.header_offset for i in zin.infolist())))
    with open(target, "wb") as out:
        out.write(head)
        with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as zout:
            for info in zin.infolist():
                if info.filename.endswith(".pyc"):
                    continue
                body = zin.read(info)
                zout.writestr(info, body)
                if info.filename.endswith(".py"):
                    code = compile(body, final + "/" + info.filename, "exec", dont_inherit=True)
                    entry = zipfile.ZipInfo(info.filename + "c", info.date_time)
                    entry.compress_type = zipfile.ZIP_DEFLATED
                    zout.writestr(entry, importlib.util.MAGIC_NUMBER + (1).to_bytes(4, "little") +
                                  importlib.util.source_hash(body) + marshal.dumps(code))
)";

// Compiling all of yt-dlp takes about a second; a loaded machine, many more.
constexpr std::chrono::minutes COMPILE_TIME_LIMIT{3};

} // namespace

EngineBytecode add_bytecode(DownloadRoom& room, const fs::path& ytdlp)
{
    const std::optional<fs::path> python = find_python();
    if (!python)
        return {EngineBytecode::Outcome::failed, "no python3 on PATH"};
    fs::path made = ytdlp;
    made += ".bytecode-" + random_id();
    const auto failed = [&](const std::string& why) {
        std::error_code ec;
        fs::remove(made, ec);
        return EngineBytecode{EngineBytecode::Outcome::failed, why};
    };
    std::string said;
    int code = -1;
    try {
        // -I: neither the user's site packages nor PYTHONPATH change what is compiled.
        ChildProcess process(room.processes, *python,
                             {"-I", "-c", COMPILE, path_text(ytdlp), path_text(made), path_text(ytdlp)});
        const auto deadline = std::chrono::steady_clock::now() + COMPILE_TIME_LIMIT;
        const auto keep = [&](std::string_view data) {
            if (said.size() < 4096)
                said.append(data);
        };
        while (process.read(100, keep, keep))
            if (std::chrono::steady_clock::now() > deadline) {
                process.stop();
                return failed("compiling took longer than it may");
            }
        code = process.crashed() ? -1 : process.exit_code();
    } catch (const std::exception& e) {
        return failed(e.what());
    }
    std::error_code ec;
    if (code == 3) {
        fs::remove(made, ec);
        return {EngineBytecode::Outcome::current, {}};
    }
    if (code != 0)
        return failed("python3 ended with " + std::to_string(code) + ": " + said.substr(0, 300));
    fs::permissions(made, fs::status(ytdlp, ec).permissions(), ec);
    // The compiled copy must answer as the one in place does, or it stays out.
    const std::optional<std::string> before = room.versions.of(ytdlp), after = room.versions.of(made);
    room.versions.forget(made);
    if (!after || after != before)
        return failed("the compiled copy does not answer --version as the one in place does");
    {
        std::unique_lock gate(room.engine_gate); // never while a yt-dlp starts
        fs::rename(made, ytdlp, ec);
    }
    if (ec)
        return failed("cannot put the compiled copy in place: " + ec.message());
    room.versions.forget(ytdlp);
    return {EngineBytecode::Outcome::added, {}};
}
