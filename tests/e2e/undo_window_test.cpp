// Undo and redo as a user meets them: the real program in a small window on a virtual X
// display (Xvfb), a real click and real key presses from xdotool, the window's own pixels
// compared with those it showed before.
#include <gtest/gtest.h>

#include "program.hpp"
#include "scoped.hpp"
#include "x_display.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const auto* display_env = ::testing::AddGlobalTestEnvironment(new testkit::VirtualDisplay);

// A small window keeps lavapipe's frames short.
constexpr int WIDTH = 480, HEIGHT = 360;
// The rows compared: the tray above the legend.
constexpr int TOP = 30, ROWS = 180;
constexpr int CLICK_X = 340, CLICK_Y = 120;

using Pixels = std::vector<std::array<int, 3>>;

struct Program : testkit::WindowProgram {
    Pixels grab() const {
        auto p = testkit::grab_window(window, 0, TOP, WIDTH, ROWS);
        return p ? p->rgb : Pixels{};
    }
    // Grabs until two grabs a second apart agree and `done` holds for them; the last grab.
    Pixels rest(const std::function<bool(const Pixels&)>& done, std::chrono::seconds limit) const {
        Pixels last = grab();
        for (auto until = Clock::now() + limit; Clock::now() < until;) {
            std::this_thread::sleep_for(1s);
            Pixels now = grab();
            if (!now.empty() && now == last && done(now)) return now;
            last = std::move(now);
        }
        return last;
    }
};

size_t differing(const Pixels& a, const Pixels& b) {
    if (a.size() != b.size()) return std::max(a.size(), b.size());
    size_t n = 0;
    for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
    return n;
}

}  // namespace

// A drop, then Ctrl+Z: the pixels from before the drop; Ctrl+Shift+Z: the pixels after it.
// D, then Ctrl+Z: the whole tray back.
TEST(UndoWindow, ctrl_z_takes_a_drop_back_and_ctrl_shift_z_brings_it_and_d_is_undone) {
    Program p;
    // The pattern settled before the first frame, so the picture soon rests.
    ASSERT_TRUE(p.start({SUVO_BINARY, "--pattern", "stone", "--settle", "--clean"})) << "no window titled Suvo";
    ASSERT_EQ(p.focused({"windowsize", "--sync", p.wid, std::to_string(WIDTH), std::to_string(HEIGHT)}), 0);
    const Pixels before = p.rest(testkit::shows_tray, 90s);
    ASSERT_FALSE(before.empty()) << "the window could not be read";
    ASSERT_TRUE(testkit::shows_tray(before)) << "no tray in the window";

    // The pointer then rests on the legend's title, where it shows no tool over the tray.
    ASSERT_EQ(p.focused({"mousemove", "--window", p.wid, std::to_string(CLICK_X), std::to_string(CLICK_Y), "click", "1",
                         "mousemove", "--window", p.wid, "30", std::to_string(HEIGHT - 16 - 254 + 8)}),
              0);
    const Pixels after = p.rest([&](const Pixels& now) { return differing(now, before) > 200; }, 60s);
    ASSERT_GT(differing(after, before), 200u) << "the click dropped no ink";

    ASSERT_EQ(p.key("ctrl+z"), 0);
    Pixels seen = p.rest([&](const Pixels& now) { return now == before; }, 60s);
    EXPECT_EQ(differing(seen, before), 0u) << "Ctrl+Z did not give the pixels from before the drop";

    ASSERT_EQ(p.key("ctrl+shift+z"), 0);
    seen = p.rest([&](const Pixels& now) { return now == after; }, 60s);
    EXPECT_EQ(differing(seen, after), 0u) << "Ctrl+Shift+Z did not give the pixels after the drop";

    ASSERT_EQ(p.key("d"), 0);
    const Pixels emptied = p.rest([&](const Pixels& now) { return differing(now, after) > 200; }, 60s);
    ASSERT_GT(differing(emptied, after), 200u) << "D left the tray as it was";
    ASSERT_EQ(p.key("ctrl+z"), 0);
    seen = p.rest([&](const Pixels& now) { return now == after; }, 60s);
    EXPECT_EQ(differing(seen, after), 0u) << "Ctrl+Z after D did not bring the tray back";
}

// With --stats the history's size is a line of its own whenever it changes: the opening
// pattern's step back (the bare tray, no memory), then the drop's, which holds memory
// once its copy has arrived.
TEST(UndoStats, the_history_memory_is_reported_with_stats) {
    testkit::TempDir dir("suvo-undo-stats");
    ASSERT_FALSE(dir.path.empty());
    const testkit::Outcome run = testkit::run_suvo(
        dir.path, {"--capture", "shot.png", "--size", "320x200", "--scale", "1", "--drop", "0.5,0.5", "--stats"}, "run",
        300);
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> lines;
    std::istringstream err(run.err);
    for (std::string line; std::getline(err, line);)
        if (line.rfind("[stats] history: ", 0) == 0) lines.push_back(line.substr(17));
    ASSERT_GE(lines.size(), 2u) << run.err;
    EXPECT_EQ(lines.front().rfind("1 back, 0 forward, 0.0 MiB of 512 MiB", 0), 0u) << lines.front();
    EXPECT_EQ(lines.back().rfind("2 back, 0 forward, ", 0), 0u) << lines.back();
    EXPECT_EQ(lines.back().find(" 0.0 MiB of"), std::string::npos) << "the drop's copy was never counted: " << lines.back();
}
