#pragma once

#include <filesystem>
#include <memory>
#include <optional>

// The running executable's own file.
std::filesystem::path own_executable();

// A program started apart from the one that started it, so that it outlives it and whatever holds it: a
// session of its own with no descriptor of the caller's (POSIX), outside the caller's Job object where that
// allows it (Windows). It starts in its own folder, with no arguments.
class DetachedProgram {
public:
    // Throws std::runtime_error with the system's reason when it cannot be started.
    explicit DetachedProgram(const std::filesystem::path& program);
    ~DetachedProgram();
    DetachedProgram(const DetachedProgram&) = delete;
    DetachedProgram& operator=(const DetachedProgram&) = delete;

    // Its exit code once it has ended; nullopt while it runs.
    std::optional<int> ended();

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
};
