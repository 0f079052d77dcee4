// A stand-in for yt-dlp or FFmpeg that does what its steps say, the same on every system: tests copy it to
// the name they need and append its steps to the copy (write_stand_in), so that a copy of the copy, as an
// updater makes one, does the same. One step a line:
//   out TEXT / err TEXT          a line on standard output / standard error (out-part, err-part: no line end)
//   args FILE                    each argument on a line of FILE
//   env NAME<TAB>FILE            the value of the environment variable NAME into FILE
//   touch FILE / list DIR<TAB>FILE  create FILE / the names in DIR, sorted, a line each, into FILE
//   sleep MS / exit N / crash    wait / end with status N / end as a crash would
//   await FILE                   wait until FILE exists (at most two minutes)
//   spam N                       N lines on each of both pipes, interleaved
//   sleeper FILE                 start a process that sleeps for good, and write its id to FILE
//   copy FROM<TAB>TO             copy FROM over TO
//   replace FILE                 put FILE in place of this program, as yt-dlp -U does (the running one is
//                                renamed aside first)
//   when ARG STEP / unless ARG STEP  STEP only when ARG is / is not among the arguments
// In TEXT, \r, \n and \\ stand for CR, LF and a backslash.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>
#else
#include <csignal>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

fs::path own_path()
{
#ifdef _WIN32
    std::wstring buffer(32768, L'\0');
    buffer.resize(GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size())));
    return fs::path(buffer);
#else
    return fs::read_symlink("/proc/self/exe");
#endif
}

fs::path utf8_path(const std::string& text)
{
    return fs::path(std::u8string(text.begin(), text.end()));
}

std::string utf8_text(const fs::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The arguments as UTF-8, as the engine sent them (Windows's narrow argv is in the ANSI code page).
std::vector<std::string> arguments(int argc, char** argv)
{
#ifdef _WIN32
    (void)argc;
    (void)argv;
    int n = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
    std::vector<std::string> out;
    for (int i = 1; i < n; ++i)
        out.push_back(utf8_text(fs::path(wide[i])));
    LocalFree(wide);
    return out;
#else
    return std::vector<std::string>(argv + 1, argv + argc);
#endif
}

std::string unescape(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char c = text[++i];
            out += c == 'r' ? '\r' : c == 'n' ? '\n' : c;
        } else {
            out += text[i];
        }
    }
    return out;
}

[[noreturn]] void sleep_for_good()
{
    std::this_thread::sleep_for(std::chrono::hours(1));
    std::exit(0);
}

long start_sleeper()
{
#ifdef _WIN32
    const fs::path self = own_path();
    std::wstring command = L"\"" + self.wstring() + L"\" --sleep";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(self.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return -1;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<long>(pi.dwProcessId);
#else
    const pid_t pid = ::fork();
    if (pid == 0)
        sleep_for_good();
    return pid;
#endif
}

[[noreturn]] void crash()
{
#ifdef _WIN32
    TerminateProcess(GetCurrentProcess(), 0xC0000005); // as an access violation ends a program
#else
    std::signal(SIGKILL, SIG_DFL);
    ::raise(SIGKILL);
#endif
    std::abort();
}

// Runs one step; the exit status when the step ends the program, else -1.
int run_step(const std::string& line, const std::vector<std::string>& args)
{
    const size_t space = line.find(' ');
    const std::string step = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (step == "when") {
        const size_t gap = rest.find(' ');
        if (gap == std::string::npos)
            return -1;
        if (std::find(args.begin(), args.end(), rest.substr(0, gap)) == args.end())
            return -1;
        return run_step(rest.substr(gap + 1), args);
    } else if (step == "unless") {
        const size_t gap = rest.find(' ');
        if (gap == std::string::npos ||
            std::find(args.begin(), args.end(), rest.substr(0, gap)) != args.end())
            return -1;
        return run_step(rest.substr(gap + 1), args);
    } else if (step == "out" || step == "out-part" || step == "err" || step == "err-part") {
        std::FILE* stream = step[0] == 'o' ? stdout : stderr;
        const std::string text = unescape(rest) + (step.size() == 3 ? "\n" : "");
        std::fwrite(text.data(), 1, text.size(), stream);
        std::fflush(stream);
    } else if (step == "args") {
        std::ofstream out(utf8_path(rest), std::ios::binary);
        for (const std::string& a : args)
            out << a << '\n';
    } else if (step == "env") {
        const size_t gap = rest.find('\t');
        const char* value = std::getenv(rest.substr(0, gap).c_str());
        std::ofstream(utf8_path(rest.substr(gap + 1)), std::ios::binary) << (value ? value : "");
    } else if (step == "touch") {
        std::ofstream(utf8_path(rest), std::ios::binary);
    } else if (step == "copy") {
        // By hand: MinGW's copy_file does not replace a file that is there.
        const size_t gap = rest.find('\t');
        std::ifstream from(utf8_path(rest.substr(0, gap)), std::ios::binary);
        std::ofstream(utf8_path(rest.substr(gap + 1)), std::ios::binary | std::ios::trunc) << from.rdbuf();
    } else if (step == "replace") {
        const fs::path self = own_path();
        fs::path aside = self;
        aside += ".old";
        std::error_code ec;
        fs::remove(aside, ec);
        fs::rename(self, aside, ec);
        std::ifstream from(utf8_path(rest), std::ios::binary);
        std::ofstream(self, std::ios::binary | std::ios::trunc) << from.rdbuf();
        fs::permissions(self, fs::status(aside, ec).permissions(), ec);
    } else if (step == "list") {
        const size_t gap = rest.find('\t');
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(utf8_path(rest.substr(0, gap))))
            names.push_back(utf8_text(e.path().filename()));
        std::sort(names.begin(), names.end());
        std::ofstream out(utf8_path(rest.substr(gap + 1)), std::ios::binary);
        for (const std::string& name : names)
            out << name << '\n';
    } else if (step == "sleep") {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(rest.c_str())));
    } else if (step == "await") {
        for (int waited = 0; waited < 120000 && !fs::exists(utf8_path(rest)); waited += 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } else if (step == "exit") {
        return std::atoi(rest.c_str());
    } else if (step == "crash") {
        crash();
    } else if (step == "spam") {
        for (long i = 0, n = std::atol(rest.c_str()); i < n; ++i) {
            std::fprintf(stderr, "warning line %ld with some padding to fill the pipe\n", i);
            std::fprintf(stdout, "[download] line %ld with some padding to fill the pipe\n", i);
        }
        std::fflush(stdout);
    } else if (step == "sleeper") {
        const long pid = start_sleeper();
        std::ofstream(utf8_path(rest), std::ios::binary) << pid;
    } else {
        std::fprintf(stderr, "stand-in: unknown step: %s\n", line.c_str());
        return 125;
    }
    return -1;
}

// The steps appended to the program file: the text, then its length in 16 digits, then STEPS_MARK.
std::string appended_steps(const fs::path& self)
{
    constexpr std::string_view STEPS_MARK = "\nstand-in steps\n";
    std::ifstream in(self, std::ios::binary);
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    const std::streamoff tail = 16 + static_cast<std::streamoff>(STEPS_MARK.size());
    if (size < tail)
        return {};
    std::string end(static_cast<size_t>(tail), '\0');
    in.seekg(size - tail);
    in.read(end.data(), tail);
    if (end.substr(16) != STEPS_MARK)
        return {};
    const std::streamoff length = std::atoll(end.substr(0, 16).c_str());
    if (length < 0 || length > size - tail)
        return {};
    std::string text(static_cast<size_t>(length), '\0');
    in.seekg(size - tail - length);
    in.read(text.data(), length);
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args = arguments(argc, argv);
    if (args.size() == 1 && args[0] == "--sleep")
        sleep_for_good();
    std::vector<std::string> lines;
    {
        std::istringstream in(appended_steps(own_path()));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
    }
    for (const std::string& line : lines)
        if (const int status = run_step(line, args); status >= 0)
            return status;
    return 0;
}
