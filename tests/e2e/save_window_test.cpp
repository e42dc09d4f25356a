// Saving the sheet as a user does it: the real program on a virtual X display (Xvfb), key
// presses and a drag from xdotool, the files in a pictures folder of the test's own.
#include "vesmarin/offscreen/images.hpp"

#include <gtest/gtest.h>

#include "program.hpp"
#include "scoped.hpp"
#include "x_display.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

const auto* display_env = ::testing::AddGlobalTestEnvironment(new testkit::VirtualDisplay);

constexpr int WIDTH = 480, HEIGHT = 360;

using Program = testkit::WindowProgram;

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code none;  // the folder is made by the first save
    for (const auto& e : fs::directory_iterator(dir, none)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Waits until the folder holds `count` finished files and nothing half-written.
std::vector<std::string> wait_for_files(const fs::path& dir, size_t count, std::chrono::seconds limit) {
    std::vector<std::string> names;
    for (auto until = Clock::now() + limit; Clock::now() < until; std::this_thread::sleep_for(250ms)) {
        names = names_in(dir);
        const bool partial = std::any_of(names.begin(), names.end(), [](auto& n) { return n.starts_with("."); });
        if (names.size() >= count && !partial) break;
    }
    return names;
}

size_t paths_in(const std::string& svg) {
    size_t n = 0;
    for (size_t at = svg.find("<path"); at != std::string::npos; at = svg.find("<path", at + 1)) ++n;
    return n;
}

// How far a picture of the window's size strays from the window in the part of the tray
// that no interface covers: the share of pixels off by more than `tolerance`.
double stray_share(const testkit::WindowPixels& window, const vesmarin::Image& picture, int tolerance) {
    size_t off = 0, all = 0;
    for (int y = 60; y < HEIGHT - 20; ++y)
        for (int x = 270; x < WIDTH - 10; ++x) {
            const auto& w = window.rgb[size_t(y) * window.width + x];
            const uint8_t* p = &picture.rgba[(size_t(y) * picture.width + x) * 4];
            int d = 0;
            for (int k = 0; k < 3; ++k) d = std::max(d, std::abs(w[k] - int(p[k])));
            off += d > tolerance;
            ++all;
        }
    return double(off) / double(all);
}

}  // namespace

// S saves a PNG four times the window's size that, scaled down, is the window's tray, and
// an SVG that librsvg draws with the same ink in the same places. S and Ctrl+S at once,
// during a drag, give two pairs of files, and S on an empty tray saves a bare sheet. The
// stone pattern rests once settled, so the window is still from its first frames.
TEST(SaveWindow, s_saves_the_sheet_as_png_and_svg_in_the_pictures_folder) {
    if (std::system("command -v rsvg-convert > /dev/null 2>&1") != 0) GTEST_SKIP() << "rsvg-convert is missing";
    testkit::TempDir dir("suvo-save");
    ASSERT_FALSE(dir.path.empty());
    const fs::path pictures = dir.path / "Pictures";
    testkit::ScopedEnv env{{"XDG_PICTURES_DIR", pictures.string()}};

    Program p;
    ASSERT_TRUE(p.start({SUVO_BINARY, "--pattern", "stone", "--settle"})) << "no window titled Suvo";
    ASSERT_EQ(testkit::run({"xdotool", "windowsize", "--sync", p.wid, std::to_string(WIDTH), std::to_string(HEIGHT)}), 0);
    // Frames settle after the resize: wait until the tray shows (the window starts black)
    // and two grabs a second and a half apart agree.
    std::optional<testkit::WindowPixels> window;
    for (auto until = Clock::now() + 90s; Clock::now() < until;) {
        std::this_thread::sleep_for(1500ms);
        auto grab = testkit::grab_window(p.window, 0, 0, WIDTH, HEIGHT);
        if (grab && window && testkit::shows_tray(grab->rgb) && grab->rgb == window->rgb) break;
        window = grab;
    }
    ASSERT_TRUE(window && testkit::shows_tray(window->rgb)) << "no tray in the window";
    ASSERT_TRUE(window && window->width == WIDTH && window->height == HEIGHT);

    ASSERT_EQ(p.focused({"key", "s"}), 0);
    auto names = wait_for_files(pictures, 2, 120s);
    ASSERT_EQ(names.size(), 2u) << "the folder holds " << names.size() << " files";
    ASSERT_TRUE(names[0].ends_with(".png") && names[1].ends_with(".svg")) << names[0] << " " << names[1];
    EXPECT_EQ(names[0].substr(0, names[0].size() - 4), names[1].substr(0, names[1].size() - 4));
    EXPECT_TRUE(names[0].starts_with("suvo-")) << names[0];

    std::string unread;
    auto png = vesmarin::read_image((pictures / names[0]).string(), &unread);
    ASSERT_TRUE(png) << names[0] << ": " << unread;
    EXPECT_EQ(png->width, 4u * WIDTH);
    EXPECT_EQ(png->height, 4u * HEIGHT);
    const auto small = vesmarin::resize_triangle(*png, WIDTH, HEIGHT);

    EXPECT_LT(stray_share(*window, small, 40), 0.03) << "the PNG scaled down is not the window's tray";

    const fs::path drawn = dir.path / "svg.png";
    const std::string command = "rsvg-convert -w " + std::to_string(WIDTH) + " -h " + std::to_string(HEIGHT) +
                                " -o '" + drawn.string() + "' '" + (pictures / names[1]).string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << "librsvg doesn't open the SVG";
    auto svg = vesmarin::read_image(drawn.string());
    ASSERT_TRUE(svg);
    EXPECT_LT(stray_share(*window, *svg, 48), 0.06) << "the SVG drawn by librsvg is not the window's tray";
    EXPECT_GT(paths_in(testkit::slurp(pictures / names[1])), 10u);

    // During a drag, S and Ctrl+S at once: two pairs, under names of their own.
    ASSERT_EQ(p.focused({"mousemove", "--window", p.wid, "300", "150", "mousedown", "1", "mousemove", "--window",
                         p.wid, "340", "170"}),
              0);
    ASSERT_EQ(p.focused({"key", "s", "ctrl+s"}), 0);
    ASSERT_EQ(p.focused({"mousemove", "--window", p.wid, "360", "180", "mouseup", "1"}), 0);
    names = wait_for_files(pictures, 6, 180s);
    EXPECT_EQ(names.size(), 6u);

    // An empty tray saves the bare sheet: an SVG with no path.
    ASSERT_EQ(p.focused({"key", "d"}), 0);
    std::this_thread::sleep_for(1s);
    ASSERT_EQ(p.focused({"key", "s"}), 0);
    names = wait_for_files(pictures, 8, 120s);
    ASSERT_EQ(names.size(), 8u);
    std::vector<fs::path> svgs;
    for (const auto& n : names)
        if (n.ends_with(".svg")) svgs.push_back(pictures / n);
    std::sort(svgs.begin(), svgs.end(), [](const fs::path& a, const fs::path& b) {
        return fs::last_write_time(a) < fs::last_write_time(b);
    });
    EXPECT_EQ(paths_in(testkit::slurp(svgs.back())), 0u) << svgs.back();

    testkit::request_close(p.window);
    int status = 0;
    for (auto until = Clock::now() + 30s; Clock::now() < until; std::this_thread::sleep_for(100ms))
        if (waitpid(p.pid, &status, WNOHANG) == p.pid) {
            p.pid = -1;
            break;
        }
    EXPECT_EQ(p.pid, -1) << "the window did not close";
}
