// Quitting keeps the tray: the real program in a window on a virtual X display, quit with
// Ctrl+Q or the close button, and `suvo --resume` opening what it kept.
#include "sheet/sheet_files.hpp"
#include "sheet/sheet_reader.hpp"

#include <gtest/gtest.h>

#include "program.hpp"
#include "scoped.hpp"
#include "x_display.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

const auto* display_env = ::testing::AddGlobalTestEnvironment(new testkit::VirtualDisplay);

// The program in its window with its standard error kept in `err`.
bool start(testkit::WindowProgram& p, const fs::path& err, std::vector<std::string> args) {
    std::vector<std::string> shell{"sh", "-c", "exec \"$0\" \"$@\" 2>'" + err.string() + "'", SUVO_BINARY};
    shell.insert(shell.end(), args.begin(), args.end());
    return p.start(shell);
}

// Waits until the window shows the tray, then a drag across it.
// Until the window shows the tray (a minute at most).
void wait_for_tray(testkit::WindowProgram& p) {
    for (auto until = Clock::now() + 60s; Clock::now() < until; std::this_thread::sleep_for(500ms)) {
        auto grab = testkit::grab_window(p.window, 0, 0, 64, 64);
        if (grab && testkit::shows_tray(grab->rgb)) break;
    }
}

void drag(testkit::WindowProgram& p) {
    wait_for_tray(p);
    ASSERT_EQ(p.focused({"mousemove", "--window", p.wid, "500", "200", "mousedown", "1", "mousemove", "--window", p.wid,
                         "600", "400", "mousemove", "--window", p.wid, "700", "500", "mouseup", "1"}),
              0);
    std::this_thread::sleep_for(2s);
}

// A window on the settled "stone", a drag across it and Ctrl+Q: it ends with status 0.
void drag_and_quit(const fs::path& err) {
    testkit::WindowProgram p;
    ASSERT_TRUE(start(p, err, {"--pattern", "stone", "--settle"})) << "no window";
    drag(p);
    ASSERT_EQ(p.key("ctrl+q"), 0);
    EXPECT_EQ(p.ended(60s), 0);
}

size_t lines_in(const std::string& text) { return size_t(std::count(text.begin(), text.end(), '\n')); }

}  // namespace

// Ctrl+Q after a drag writes the tray as last.svg in $XDG_STATE_HOME/suvo, a sheet that
// opens; `suvo --resume` opens it (a capture of it saves the same paths again); quitting
// a resumed tray that nothing changed writes nothing.
TEST(ResumeWindow, quit_keeps_the_tray_and_resume_opens_it) {
    testkit::TempDir dir("suvo-resume");
    ASSERT_FALSE(dir.path.empty());
    testkit::ScopedEnv env{{"XDG_STATE_HOME", (dir.path / "state").string()}, {"XDG_PICTURES_DIR", dir.path.string()}};
    const fs::path kept = dir.path / "state" / "suvo" / suvo::LAST_SHEET;
    ASSERT_NO_FATAL_FAILURE(drag_and_quit(dir.path / "first.err"));
    const std::string err = testkit::slurp(dir.path / "first.err");
    EXPECT_NE(err.find("the tray is kept in " + kept.string() + " (suvo --resume opens it)"), std::string::npos) << err;
    ASSERT_TRUE(fs::exists(kept)) << err;
    EXPECT_EQ((fs::status(kept.parent_path()).permissions() & fs::perms::all), fs::perms::owner_all);
    suvo::OpenedSheet sheet;
    std::string why;
    ASSERT_TRUE(suvo::open_sheet_file(kept.string(), sheet, why)) << why;
    EXPECT_GT(sheet.ink.contours.size(), 10u);
    const std::string text = testkit::slurp(kept);

    auto resumed = testkit::run_suvo(dir.path, {"--resume", "--capture", "resumed.png", "--svg", "resumed.svg", "--scale",
                                                "1", "--pattern", "stone"},
                                     "resumed", 300);
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(testkit::slurp(dir.path / "resumed.svg"), text);
    EXPECT_EQ(testkit::slurp(kept), text) << "an offscreen run wrote the kept tray";

    const auto written = fs::last_write_time(kept);
    {
        testkit::WindowProgram p;
        ASSERT_TRUE(start(p, dir.path / "second.err", {"--resume"})) << "no window";
        wait_for_tray(p);
        testkit::request_close(p.window);
        EXPECT_EQ(p.ended(60s), 0);
    }
    EXPECT_EQ(fs::last_write_time(kept), written) << "an unchanged tray was written again";
    EXPECT_EQ(testkit::slurp(dir.path / "second.err").find("the tray is kept"), std::string::npos);
}

// A state folder that can't be had: the window still closes at once, with one line.
TEST(ResumeWindow, a_tray_that_cant_be_kept_is_one_line_and_no_hang) {
    testkit::TempDir dir("suvo-resume-fail");
    ASSERT_FALSE(dir.path.empty());
    std::ofstream(dir.path / "state") << "a file where the folder would be\n";
    testkit::ScopedEnv env{{"XDG_STATE_HOME", (dir.path / "state").string()}};
    ASSERT_NO_FATAL_FAILURE(drag_and_quit(dir.path / "run.err"));
    const std::string err = testkit::slurp(dir.path / "run.err");
    const std::string line = "[vesmarin-native] the tray isn't kept: " + (dir.path / "state").string() + "/suvo";
    EXPECT_NE(err.find(line), std::string::npos) << err;
    size_t count = 0;
    for (size_t at = err.find("the tray isn't kept"); at != std::string::npos; at = err.find("the tray isn't kept", at + 1))
        ++count;
    EXPECT_EQ(count, 1u) << err;
}
