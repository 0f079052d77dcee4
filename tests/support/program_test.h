#pragma once

#include <filesystem>

#include <gtest/gtest.h>

#include "support/program.h"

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
