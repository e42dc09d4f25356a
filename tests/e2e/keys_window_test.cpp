// The keys and the window's size limit as a user meets them: the real program on a
// virtual X display (Xvfb), real key presses from xdotool, the window's own pixels.
#include "app/suvo.hpp"

#include <gtest/gtest.h>

#include "program.hpp"
#include "scoped.hpp"
#include "x_display.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const auto* display_env = ::testing::AddGlobalTestEnvironment(new testkit::VirtualDisplay);

using Rgb = std::array<int, 3>;

int distance(const Rgb& a, const Rgb& b) {
    return std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
}

constexpr Rgb OTTOMAN_BASE{0xec, 0xe3, 0xcf};
constexpr Rgb ROSE_BASE{0xf2, 0xef, 0xe8};
// A small window keeps lavapipe's frames short.
constexpr int WIDTH = 400, HEIGHT = 300;
// A point of the tray clear of the interface and, in a fresh tray, of ink.
constexpr int PROBE_X = 200, PROBE_Y = 20;

// The program in its window, with a probe of one tray pixel.
struct Program : testkit::WindowProgram {
    std::optional<Rgb> probe() const {
        auto p = testkit::grab_window(window, PROBE_X, PROBE_Y, 1, 1);
        if (!p || p->rgb.empty()) return std::nullopt;
        return p->rgb[0];
    }
    // Polls the probe until `done` holds or the time is up; the last colour seen.
    Rgb wait_for(const std::function<bool(const Rgb&)>& done, std::chrono::seconds limit) const {
        Rgb seen{-1, -1, -1};
        for (auto until = Clock::now() + limit; Clock::now() < until; std::this_thread::sleep_for(200ms))
            if (auto p = probe()) {
                seen = *p;
                if (done(seen)) break;
            }
        return seen;
    }
};

}  // namespace

// Tab focuses the logo; Space opens its link and nothing else: the palette stays. With the
// focus let go (Escape) Space is the app's again and changes the palette. Ctrl+Q quits
// with status 0.
TEST(Keys, space_on_a_focused_link_only_opens_it_and_ctrl_q_quits) {
    testkit::TempDir dir("suvo-keys");
    ASSERT_FALSE(dir.path.empty());
    const std::filesystem::path record = dir.path / "opened";
    {
        std::ofstream script(dir.path / "xdg-open");
        script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << record.string() << ".tmp'\nmv '" << record.string()
               << ".tmp' '" << record.string() << "'\n";
    }
    std::filesystem::permissions(dir.path / "xdg-open", std::filesystem::perms::owner_all);
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    testkit::ScopedEnv path{{"PATH", dir.path.string() + ":" + old_path}};

    Program branded;
    ASSERT_TRUE(branded.start({SUVO_BINARY, "--pattern", "stone"})) << "no window titled Suvo";
    ASSERT_EQ(testkit::run({"xdotool", "windowsize", "--sync", branded.wid, std::to_string(WIDTH), std::to_string(HEIGHT)}),
              0);
    Rgb seen = branded.wait_for([](const Rgb& c) { return distance(c, OTTOMAN_BASE) <= 12; }, 60s);
    ASSERT_LE(distance(seen, OTTOMAN_BASE), 12) << "no tray";
    ASSERT_EQ(branded.key("Tab"), 0);
    ASSERT_EQ(branded.key("space"), 0);
    std::string opened;
    for (auto until = Clock::now() + 20s; opened.empty() && Clock::now() < until; std::this_thread::sleep_for(100ms))
        opened = testkit::slurp(record);
    EXPECT_EQ(opened, std::string(suvo::SITE_LINK) + "\n") << "Space on the focused logo opened nothing";
    // Frames keep coming for a second after any key: time enough for a palette change to show.
    std::this_thread::sleep_for(3s);
    seen = *branded.probe();
    EXPECT_LE(distance(seen, OTTOMAN_BASE), 12) << "Space opened the link and changed the palette too";

    ASSERT_EQ(branded.key("Escape"), 0);
    ASSERT_EQ(branded.key("space"), 0);
    seen = branded.wait_for([](const Rgb& c) { return distance(c, ROSE_BASE) <= 12; }, 30s);
    EXPECT_LE(distance(seen, ROSE_BASE), 12) << "Space after Escape left the palette";
    ASSERT_EQ(branded.key("ctrl+q"), 0);
    EXPECT_EQ(branded.ended(20s), std::optional<int>(0)) << "Ctrl+Q did not end the program with status 0";
}

// The window tells the window manager the smallest size it may take: the one at which
// the interface still stands apart (see the layout test of the minimum window).
TEST(Window, asks_the_window_manager_for_its_minimum_size) {
    Program p;
    ASSERT_TRUE(p.start({SUVO_BINARY, "--pattern", "stone"})) << "no window titled Suvo";
    const std::string hints = testkit::output_of("xprop -id " + p.wid + " WM_NORMAL_HINTS");
    EXPECT_NE(hints.find("program specified minimum size: 320 by 351"), std::string::npos) << hints;
    testkit::request_close(p.window);
    EXPECT_EQ(p.ended(20s), std::optional<int>(0));
}
