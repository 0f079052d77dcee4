#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/program.h"
#include "support/test_support.h"

// How long the program may take to listen: moments on an idle machine; an ASan build among a loaded CI
// machine's other tests has taken over 20 s.
inline constexpr std::chrono::seconds STARTS_WITHIN{60};

// Waits for the program to listen; when it never does, says whether it still runs or how it ended, and what
// it printed.
inline ::testing::AssertionResult listens(Program& program)
{
    if (wait_for(port_open, STARTS_WITHIN))
        return ::testing::AssertionSuccess();
    const std::optional<int> status = program.wait_exit(std::chrono::milliseconds(0));
    return ::testing::AssertionFailure()
           << "the program did not listen within " << STARTS_WITHIN.count() << " s; it "
           << (status ? "ended with status " + std::to_string(*status) : std::string("still runs"))
           << ". It printed:\n"
           << program.out() << program.err();
}

// A test of the program as a process on port 7860: a scratch HOME, and a program folder of its own with a
// copy of PROGRAM_EXE, which the test target defines.
class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(port_open()) << "something else holds port 7860";
        home_ = tmp_.path() / "home";
        std::filesystem::create_directories(home_);
    }
    std::filesystem::path downloads() const { return home_ / "Documents" / "Halvorne Downloads"; }

    TempDir tmp_;
    std::filesystem::path home_;
    ProgramFolder folder_{PROGRAM_EXE};
};
