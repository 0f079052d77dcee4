// The browser host: started by the browser for the extension, it takes one message, a start, starts the
// installed program when it is not running, and answers once the program listens. It takes no address and
// no argument from the browser.
#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <tuple>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "folders/path_text.h"
#include "host/host_messages.h"
#include "platform/detached_start.h"
#include "platform/executables.h"
#include "platform/sockets.h"
#include "identity.h"

namespace fs = std::filesystem;

namespace {

// A start takes a few seconds; a slow machine, a first start and a virus scan take longer.
constexpr std::chrono::seconds LISTENS_WITHIN{30};

bool listening()
{
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    boost::system::error_code error;
    socket.connect(
        {boost::asio::ip::make_address_v4(SERVER_ADDRESS), static_cast<unsigned short>(SERVER_PORT)}, error);
    return !error;
}

// Starts the program beside this one unless something listens on its port already. The reply's text.
std::pair<bool, std::string> start_program()
{
    // Another user's program would take this user's presses, and save into that user's home.
    if (listening())
        return port_holder(SERVER_PORT).who == PortHolder::Who::another_user ? std::pair{false, ANOTHER_USERS}
                                                                             : std::pair{true, RUNNING};
    const fs::path program =
        own_executable().parent_path() / (std::string("plumtide-downloader") + EXE_SUFFIX);
    if (!fs::is_regular_file(program))
        return {false, "Plumtide+ Downloader is not installed where its browser helper looks for it (" +
                           path_text(program) + "). Install it again."};
    try {
        DetachedProgram started(program);
        const auto deadline = std::chrono::steady_clock::now() + LISTENS_WITHIN;
        while (std::chrono::steady_clock::now() < deadline) {
            if (listening())
                return {true, RUNNING};
            // A copy that ends at once tells why in its own window; one that ends with 0 found another copy.
            if (const auto code = started.ended(); code && *code != 0)
                return {false, "Plumtide+ Downloader ended as it started (exit code " +
                                   std::to_string(*code) +
                                   "). Start it from your applications menu to see why."};
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    } catch (const std::exception& e) {
        return {false, std::string("Plumtide+ Downloader could not be started: ") + e.what()};
    }
    return {false, "Plumtide+ Downloader was started but did not listen on port " +
                       std::to_string(SERVER_PORT) + " within " + std::to_string(LISTENS_WITHIN.count()) +
                       " seconds."};
}

void reply(bool ok, const std::string& message)
{
    const std::string framed = framed_reply(ok, message);
    std::fwrite(framed.data(), 1, framed.size(), stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
#ifdef _WIN32
    // The length before each message is binary: no text translation.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    if (!called_by_extension(std::vector<std::string>(argv + 1, argv + argc))) {
        reply(false, NOT_THE_EXTENSION);
        return 1;
    }
    std::string bytes;
    std::optional<std::string> message;
    try {
        for (int c; !(message = whole_message(bytes)) && (c = std::getchar()) != EOF;)
            bytes.push_back(static_cast<char>(c));
    } catch (const std::exception& e) {
        reply(false, std::string("This program refuses ") + e.what() + ".");
        return 1;
    }
    if (!message)
        return 1; // the browser went away before it asked
    if (!asks_to_start(*message)) {
        reply(false, ONLY_START);
        return 1;
    }
    // Every end has its reply: the extension waits for one.
    bool ok = false;
    std::string text;
    try {
        std::tie(ok, text) = start_program();
    } catch (const std::exception& e) {
        text = std::string("Plumtide+ Downloader could not be started: ") + e.what();
    }
    reply(ok, text);
    return ok ? 0 : 1;
}
