// A lost GPU keeps the sheet: the real program in a small window on a virtual X display,
// its device destroyed as a driver reset destroys it (the test-only switch
// VESMARIN_TEST_LOSE_DEVICE), and the window watched through its own pixels: the rebuilt
// app shows the tray it had, says so, and quitting still keeps what was never saved.
#include "app/suvo.hpp"

#include <gtest/gtest.h>

#include "program.hpp"
#include "scoped.hpp"
#include "x_display.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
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

// Small, so that lavapipe draws its frames quickly, and wide enough that the comb below
// starts clear of the legend.
constexpr int W = 800, H = 500;

using Pixels = std::vector<std::array<int, 3>>;

// The mean difference of two grabs, per channel, in levels of 255.
double mean_difference(const Pixels& a, const Pixels& b) {
    if (a.size() != b.size() || a.empty()) return 255.0;
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        for (int c = 0; c < 3; ++c) sum += std::abs(a[i][c] - b[i][c]);
    return sum / (3.0 * double(a.size()));
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

struct LossRun {
    testkit::WindowProgram p;
    fs::path err;

    Pixels grab() const {
        auto g = testkit::grab_window(p.window, 0, 0, W, H);
        return g ? g->rgb : Pixels{};
    }
    // The window unchanged over a second and `ready` true of it; empty when that never comes.
    template <typename Ready>
    Pixels at_rest(Ready ready, std::chrono::seconds limit = 120s) const {
        Pixels last = grab();
        for (auto until = Clock::now() + limit; Clock::now() < until;) {
            std::this_thread::sleep_for(1s);
            Pixels next = grab();
            if (!next.empty() && next == last && ready(next)) return next;
            last = std::move(next);
        }
        return {};
    }
    std::string log() const { return testkit::slurp(err); }
};

}  // namespace

// A combed tray at rest, the device destroyed: the window rebuilds, says "The GPU was
// reset: the sheet was kept" over the tray, and at rest again shows the tray it showed
// before (mean difference at most 1/255). The tray, changed and never saved, is still
// kept at the quit.
TEST(DeviceLossWindow, the_tray_outlives_a_lost_device) {
    testkit::TempDir dir("suvo-lost");
    ASSERT_FALSE(dir.path.empty());
    const fs::path trigger = dir.path / "lose-device";
    testkit::ScopedEnv env{{"XDG_STATE_HOME", (dir.path / "state").string()},
                           {"XDG_PICTURES_DIR", dir.path.string()},
                           {"VESMARIN_TEST_LOSE_DEVICE", trigger.string()}};
    LossRun run;
    run.err = dir.path / "run.err";
    std::vector<std::string> shell{"sh", "-c", "exec \"$0\" \"$@\" 2>'" + run.err.string() + "'", SUVO_BINARY,
                                   "--pattern", "stone", "--settle", "--stats"};
    ASSERT_TRUE(run.p.start(shell)) << "no window";
    ASSERT_EQ(testkit::run({"xdotool", "windowsize", "--sync", run.p.wid, std::to_string(W), std::to_string(H)}), 0);

    // Ready: the settled pattern drawn at rest and its first copy kept.
    const auto ready = [&](const Pixels& px) {
        return testkit::shows_tray(px) && count_of(run.log(), "[stats] kept tray:") >= 1;
    };
    ASSERT_FALSE(run.at_rest(ready).empty()) << "the window shows no tray\n" << run.log();
    // A comb across the tray: ink the opening pattern never had.
    ASSERT_EQ(run.p.focused({"mousemove", "--window", run.p.wid, "420", "160", "mousedown", "1", "mousemove", "--window",
                             run.p.wid, "560", "260", "mousemove", "--window", run.p.wid, "760", "330", "mouseup", "1"}),
              0);
    // At rest with the comb's ink copied to the host.
    const Pixels before = run.at_rest([&](const Pixels&) { return count_of(run.log(), "[stats] kept tray:") >= 2; });
    ASSERT_FALSE(before.empty()) << "the combed tray never rested with its copy kept\n" << run.log();

    std::ofstream(trigger) << "now\n";
    // The notice shows over the tray: the window differs from the tray it showed.
    bool noticed = false;
    for (auto until = Clock::now() + 120s; !noticed && Clock::now() < until; std::this_thread::sleep_for(200ms)) {
        if (run.log().find(suvo::Suvo::GPU_RESET_KEPT) == std::string::npos) continue;
        const Pixels now = run.grab();
        noticed = !now.empty() && testkit::shows_tray(now) && now != before;
    }
    const std::string log = run.log();
    EXPECT_FALSE(fs::exists(trigger));
    EXPECT_NE(log.find("[vesmarin-native] the GPU was lost: destroyed for a test"), std::string::npos) << log;
    EXPECT_NE(log.find("[vesmarin-native] rebuilding the GPU device, the surface and the app"), std::string::npos) << log;
    ASSERT_NE(log.find(std::string("[vesmarin-native] ") + suvo::Suvo::GPU_RESET_KEPT), std::string::npos) << log;
    EXPECT_TRUE(noticed) << "no notice on screen after the reset";

    // Once the notice has gone, the window rests on the tray it had.
    Pixels after;
    double difference = 255.0;
    for (auto until = Clock::now() + 120s; Clock::now() < until && difference > 1.0;) {
        after = run.at_rest([](const Pixels&) { return true; }, 30s);
        difference = mean_difference(before, after);
    }
    EXPECT_LE(difference, 1.0) << "the tray after the reset is not the tray before it";

    ASSERT_EQ(run.p.key("ctrl+q"), 0);
    EXPECT_EQ(run.p.ended(60s), 0);
    EXPECT_TRUE(fs::exists(dir.path / "state" / "suvo" / "last.svg")) << run.log();
}
