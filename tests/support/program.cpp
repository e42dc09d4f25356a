// Running a program from a test with each argument as one word, and reading what it said.
#include "program.hpp"

#include <sys/wait.h>

#include <csignal>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace testkit {

namespace {

// One shell word, whatever the text holds.
std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

}  // namespace

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

Outcome run_program(const std::filesystem::path& dir, const std::string& program, const std::vector<std::string>& args,
                    const std::string& stem, int time_limit_seconds) {
    const auto out = dir / (stem + ".out"), err = dir / (stem + ".err");
    std::string limit = time_limit_seconds > 0 ? "timeout -s KILL " + std::to_string(time_limit_seconds) + " " : "";
    std::string cmd = "cd " + quote(dir.string()) + " && " + limit + quote(program);
    for (const auto& a : args) cmd += " " + quote(a);
    cmd += " >" + quote(out.string()) + " 2>" + quote(err.string());
    const int raw = std::system(cmd.c_str());
    Outcome r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    if (!limit.empty() && r.status == 128 + SIGKILL) r.status = -1;  // timeout's report of a killed run
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

Outcome run_suvo(const std::filesystem::path& dir, const std::vector<std::string>& args, const std::string& stem,
                 int time_limit_seconds) {
    return run_program(dir, SUVO_BINARY, args, stem, time_limit_seconds);
}

}  // namespace testkit
