// Running the suvo program (or another one) from a test, each argument passed as one word.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testkit {

struct Outcome {
    int status = -1;  // exit status, or -1 when it did not exit normally
    std::string out, err;
};

// The whole text of a file (empty when it cannot be read).
std::string slurp(const std::filesystem::path& path);

// Runs `program` in `dir` with `args`, as run_suvo below runs the suvo program.
Outcome run_program(const std::filesystem::path& dir, const std::string& program, const std::vector<std::string>& args,
                    const std::string& stem = "run", int time_limit_seconds = 0);

// Runs the program in `dir` (so relative paths land there) with `args`; its standard
// output and error are kept in `dir` as <stem>.out and <stem>.err. With a time limit, a
// run that outlives it is killed and reported with status -1, so a program that hangs
// fails its test instead of stalling the suite.
Outcome run_suvo(const std::filesystem::path& dir, const std::vector<std::string>& args,
                 const std::string& stem = "run", int time_limit_seconds = 0);

}  // namespace testkit
