// The program's first lines for a command line it can't use as written: the option that
// was not understood, or the value that was not, named before anything else happens.
#include "vesmarin/offscreen/images.hpp"

#include <gtest/gtest.h>

#include "program.hpp"
#include "scoped.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class CommandLine : public testing::Test {
protected:
    void SetUp() override { dir = testkit::fresh_test_folder("suvo-command-line"); }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

}  // namespace

const std::string NO_DISPLAY =
    "[vesmarin-native] no display found: DISPLAY and WAYLAND_DISPLAY are not set; run it in a desktop session, "
    "or use --capture or --bench, which need no display\n";

// A window run where no display is named (a login over ssh, a console): one line that
// says so and what needs none, status 1, whatever the session's runtime directory; no
// library's own line before it.
TEST_F(CommandLine, without_a_display_a_window_run_says_so_in_one_line) {
    fs::create_directories(dir / "runtime");
    fs::permissions(dir / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    const struct {
        const char* name;
        const char* runtime_dir;
    } cases[] = {
        {"no runtime directory", nullptr},
        {"a runtime directory that exists", "runtime"},
        {"a runtime directory that does not", "/nonexistent/run/user/4242"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string runtime = c.runtime_dir && c.runtime_dir[0] != '/' ? (dir / c.runtime_dir).string()
                                                                           : std::string(c.runtime_dir ? c.runtime_dir : "");
        testkit::ScopedEnv no_display{{"DISPLAY", nullptr},
                                      {"WAYLAND_DISPLAY", nullptr},
                                      {"WAYLAND_SOCKET", nullptr},
                                      {"XDG_RUNTIME_DIR", c.runtime_dir ? runtime.c_str() : nullptr},
                                      {"SDL_VIDEODRIVER", nullptr}};
        const testkit::Outcome r = testkit::run_suvo(dir, {}, "run", 60);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, NO_DISPLAY);
        EXPECT_EQ(r.out, "");
    }
}

// A mistyped capture on a machine without a display: the note names the option, and the
// window run that follows fails with the run's own line only (no library's stray line).
TEST_F(CommandLine, without_a_display_a_mistyped_capture_is_named_first) {
    testkit::ScopedEnv no_display{{"DISPLAY", nullptr},
                                  {"WAYLAND_DISPLAY", nullptr},
                                  {"WAYLAND_SOCKET", nullptr},
                                  {"XDG_RUNTIME_DIR", nullptr},
                                  {"SDL_VIDEODRIVER", nullptr}};
    const struct {
        std::vector<std::string> args;
        std::string note;
    } cases[] = {
        {{"--captur", "x.png"}, "[vesmarin-native] --captur is not an option (ignored); did you mean --capture?\n"},
        {{"--capture=x.png"}, "[vesmarin-native] --capture=x.png is not an option (ignored); write --capture x.png\n"},
        {{"--size", "64x40", "--capture"}, "[vesmarin-native] --capture has no value after it (ignored)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        const testkit::Outcome r = testkit::run_suvo(dir, c.args, "run", 60);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.note + NO_DISPLAY);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(fs::exists(dir / "x.png"));
    }
}

// Notes come before the run's header and change nothing of the run: the capture is made
// with the defaults the lookup rules give, and a scale of 0 gives the 1 x 1 frame it said.
TEST_F(CommandLine, notes_precede_a_capture_that_goes_ahead_as_the_rules_say) {
    const testkit::Outcome r = testkit::run_suvo(
        dir, {"--capture", "c.png", "--size", "24x16", "--scale", "0", "--at", "0", "--pattern", "marble", "--palete", "2",
              "--present", "bogus"},
        "run", 300);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string notes =
        "[vesmarin-native] --scale 0 has no pixels: the frame will be 1x1 (use a scale above 0, such as 1 or 2)\n"
        "[vesmarin-native] --pattern marble is not a pattern; the patterns are intro, bouquet, gel-git, nonpareil, stone "
        "(playing intro)\n"
        "[vesmarin-native] --palete is not an option (ignored); did you mean --palette?\n"
        "[vesmarin-native] --present bogus is not a present mode; the modes are fifo, mailbox, immediate (using fifo)\n";
    EXPECT_EQ(r.err.substr(0, notes.size()), notes) << r.err;
    EXPECT_NE(r.err.find("[vesmarin-native] capture 24x16 at 0x (1x1), 1 frames", notes.size()), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "[capture] c.png\n");
    const auto image = vesmarin::read_image((dir / "c.png").string());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 1u);
    EXPECT_EQ(image->height, 1u);
}
