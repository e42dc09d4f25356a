// A private X display (Xvfb) for the windowed tests, and small process helpers.
#pragma once

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace xtest {

// Starts a program (looked up on PATH) with these arguments; -1 when it cannot start.
pid_t spawn(const std::vector<std::string>& args, const posix_spawn_file_actions_t* actions = nullptr);
// Runs a program to its end; its exit status, or -1.
int run(const std::vector<std::string>& args);
// What a shell command prints on standard output.
std::string output_of(const std::string& command);

// Starts Xvfb on a free display for the whole test program and points DISPLAY at it.
// Register it once per test program with ::testing::AddGlobalTestEnvironment.
class VirtualDisplay : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;

private:
    pid_t pid_ = -1;
    std::string runtime_dir_;
};

}  // namespace xtest
