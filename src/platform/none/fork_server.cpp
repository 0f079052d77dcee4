#include "platform/fork_server.h"

// No fork here: every engine starts as a program of its own.

ForkedChild::~ForkedChild() = default;

bool ForkedChild::read(int, const Output&, const Output&)
{
    return false;
}

bool ForkedChild::end(bool, std::chrono::milliseconds)
{
    return true;
}

void ForkedChild::take_status(std::string_view) {}

std::unique_ptr<ForkServer> ForkServer::start(const std::filesystem::path&, const std::vector<std::string>&,
                                              const std::vector<std::string>&, const std::string&,
                                              std::chrono::milliseconds)
{
    return nullptr;
}

ForkServer::~ForkServer() = default;

std::unique_ptr<ForkedChild> ForkServer::fork(const std::vector<std::string>&,
                                              const std::vector<std::string>&, std::uint64_t)
{
    return nullptr;
}
