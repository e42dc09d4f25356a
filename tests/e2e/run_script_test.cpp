// The README's `./run`: set up, build, start. Run here in a copy of the project's root whose
// set-up, build and program are stand-ins, so what `./run` itself prints is seen alone.
#include <gtest/gtest.h>

#include "program.hpp"
#include "scoped.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

void write_script(const fs::path& path, const std::string& body) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

}  // namespace

// A build with nothing to do says nothing; one that builds shows its lines; one that fails
// shows every line, ends with the build's status and starts nothing.
TEST(RunScript, the_build_speaks_only_when_it_builds_or_fails) {
    const struct Case {
        const char* name;
        std::string build_output;
        int build_status;
        bool started;
        std::string err;  // all of standard error
    } cases[] = {
        {"ninja, nothing to do", "[0/2] Re-checking globbed directories...\nninja: no work to do.\n", 0, true, ""},
        {"make, nothing to do",
         "Consolidate compiler generated dependencies of target suvo\n[ 50%] Built target suvo-app\n[100%] Built target suvo\n",
         0, true, ""},
        {"a build with work",
         "[0/2] Re-checking globbed directories...\n[1/2] Building CXX object suvo.cpp.o\n[2/2] Linking CXX executable suvo\n",
         0, true,
         "[0/2] Re-checking globbed directories...\n[1/2] Building CXX object suvo.cpp.o\n[2/2] Linking CXX executable suvo\n"},
        {"a failed build", "[0/2] Re-checking globbed directories...\nsuvo.cpp:1: error: expected ';'\n", 1, false,
         "[0/2] Re-checking globbed directories...\nsuvo.cpp:1: error: expected ';'\n"},
        {"a failed build that printed only idle lines", "ninja: no work to do.\n", 2, false, "ninja: no work to do.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempDir root("suvo-run-script");
        ASSERT_FALSE(root.path.empty());
        fs::copy_file(SUVO_SOURCE_DIR "/run", root.path / "run");
        write_script(root.path / "scripts/setup", "exit 0\n");
        std::ofstream(root.path / "build-output.txt") << c.build_output;
        write_script(root.path / "scripts/build",
                     "echo \"$*\" > \"$(dirname \"$0\")/../build-arguments.txt\"\n"
                     "cat \"$(dirname \"$0\")/../build-output.txt\"\nexit " + std::to_string(c.build_status) + "\n");
        write_script(root.path / "build/release/desktop/suvo", "echo \"suvo started with: $*\"\n");

        const testkit::Outcome r =
            testkit::run_program(root.path, (root.path / "run").string(), {"--pattern", "two words"}, "run", 60);
        EXPECT_EQ(r.err, c.err);
        // The program alone: a first start does not wait for the tests and benchmarks.
        std::ifstream arguments(root.path / "build-arguments.txt");
        std::string asked;
        std::getline(arguments, asked);
        EXPECT_EQ(asked, "release suvo");
        if (c.started) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, "suvo started with: --pattern two words\n");
        } else {
            EXPECT_EQ(r.status, c.build_status);
            EXPECT_EQ(r.out, "");
        }
    }
}
