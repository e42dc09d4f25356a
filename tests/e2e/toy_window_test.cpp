// The toy as a user meets it: the real program in its 1440x900 window on a virtual X
// display (Xvfb), on the GPU (lavapipe), driven by real X input from xdotool and watched
// through the window's own pixels. D empties the tray, a click drops ink, a held press
// grows a bigger drop, a drag combs, Space recolours, and the close button ends the
// program with status 0.
//
// On lavapipe a frame of this size takes about a second or two, and the app clock
// advances at most 0.05 s a frame, so every wait below polls the pixels with a generous
// limit instead of counting on a frame rate.
#include "ui/controls.hpp"
#include "app/suvo.hpp"

#include "vesmarin/run/assets.hpp"
#include "vesmarin/offscreen/images.hpp"
#include "vesmarin/overlay/fonts.hpp"
#include "vesmarin/overlay/text_layout.hpp"

#include <gtest/gtest.h>

#include "program.hpp"
#include "x_display.hpp"

// After gtest, whose own names Xlib's macros would clobber.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef None
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

using Rgb = std::array<int, 3>;

int distance(const Rgb& a, const Rgb& b) {
    return std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
}

// The first two palettes, as the program's table gives them.
constexpr Rgb OTTOMAN_BASE{0xec, 0xe3, 0xcf};
constexpr std::array<Rgb, 5> OTTOMAN_INKS{{
    {0x2f, 0x47, 0x66},
    {0xb5, 0x67, 0x5b},
    {0x87, 0x97, 0x6b},
    {0x5d, 0x45, 0x35},
    {0xd3, 0xa4, 0x47},
}};
constexpr Rgb ROSE_BASE{0xf2, 0xef, 0xe8};
constexpr Rgb ROSE_INK_1{0xe4, 0x8f, 0x98};

// Ink is this far from the tray's base; the paper look stays within about a dozen levels.
constexpr int INK_DISTANCE = 40;
// The paper's sheen and rims shift a drop's colour by up to this much.
constexpr int INK_TOLERANCE = 35;

using testkit::output_of;
using testkit::run;
using testkit::spawn;
using testkit::VirtualDisplay;

const auto* display_env = ::testing::AddGlobalTestEnvironment(new VirtualDisplay);

// --- the window's pixels through Xlib, loaded at run time (the tests link no X library) ---

// Ink is counted between these rows only: the corners and the bottom edge of the window
// belong to the overlay (legend, logo, links), whose text is as dark as ink.
constexpr int TRAY_TOP = 120, TRAY_BOTTOM = 580;

struct Shot {
    int width = 0, height = 0;
    std::vector<Rgb> pixels;

    Rgb at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    bool empty() const { return pixels.empty(); }
    // Pixels of the tray that are ink on a tray of the given base.
    size_t ink(const Rgb& base) const {
        size_t n = 0;
        for (int y = TRAY_TOP; y < TRAY_BOTTOM; ++y)
            for (int x = 0; x < width; ++x) n += distance(at(x, y), base) > INK_DISTANCE;
        return n;
    }
    // Ink pixels of the tray whose nearest colour of the first palette is ink `slot`.
    size_t ink_of_slot(size_t slot) const {
        size_t n = 0;
        for (int y = TRAY_TOP; y < TRAY_BOTTOM; ++y)
            for (int x = 0; x < width; ++x)
                if (distance(at(x, y), OTTOMAN_BASE) > INK_DISTANCE && nearest_slot(at(x, y)) == slot) ++n;
        return n;
    }
    // Pixels of the tray within `tolerance` of a colour.
    size_t near(const Rgb& colour, int tolerance) const {
        size_t n = 0;
        for (int y = TRAY_TOP; y < TRAY_BOTTOM; ++y)
            for (int x = 0; x < width; ++x) n += distance(at(x, y), colour) <= tolerance;
        return n;
    }
    // The rightmost pixel of ink `slot` in the rows [y0, y1], or -1.
    int rightmost_of_slot(size_t slot, int y0, int y1) const {
        int right = -1;
        for (int y = y0; y <= y1; ++y)
            for (int x = 0; x < width; ++x)
                if (distance(at(x, y), OTTOMAN_BASE) > INK_DISTANCE && nearest_slot(at(x, y)) == slot) right = std::max(right, x);
        return right;
    }
    static size_t nearest_slot(const Rgb& p) {
        size_t best = 0;
        for (size_t k = 1; k < OTTOMAN_INKS.size(); ++k)
            if (distance(p, OTTOMAN_INKS[k]) < distance(p, OTTOMAN_INKS[best])) best = k;
        return best;
    }
    bool save(const std::string& path) const {
        vesmarin::Image image;
        image.width = static_cast<uint32_t>(width);
        image.height = static_cast<uint32_t>(height);
        image.rgba.reserve(pixels.size() * 4);
        for (const Rgb& p : pixels) image.rgba.insert(image.rgba.end(), {uint8_t(p[0]), uint8_t(p[1]), uint8_t(p[2]), 255});
        std::string error;
        return vesmarin::write_png(path, image, error);
    }
};

struct Xlib {
    void request_close(uint64_t window) { testkit::request_close(window); }
    // The whole window as shown; empty when it cannot be read.
    Shot grab(uint64_t window, int width, int height) {
        Shot shot;
        if (auto pixels = testkit::grab_window(window, 0, 0, width, height)) {
            shot.width = pixels->width;
            shot.height = pixels->height;
            shot.pixels = std::move(pixels->rgb);
        }
        return shot;
    }
};

// --- the program under test ---

constexpr int WIDTH = 1440, HEIGHT = 900;

struct Toy {
    pid_t pid = -1;
    uint64_t window = 0;
    std::string wid;

    ~Toy() {
        if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    // Waits for the program's window to appear and takes its id.
    bool find_window() {
        const auto found = testkit::find_suvo_window(20s);
        if (!found) return false;
        window = *found;
        wid = std::to_string(window);
        return true;
    }
    int width = WIDTH, height = HEIGHT;  // what a shot grabs: the window's size
    Shot shot() const { return Xlib().grab(window, width, height); }
    // Grabs the window until `done` holds for a grab or the time is up; the last grab.
    Shot wait_for(const std::function<bool(const Shot&)>& done, std::chrono::seconds limit) const {
        Shot s;
        for (auto until = Clock::now() + limit; Clock::now() < until; std::this_thread::sleep_for(250ms)) {
            s = shot();
            if (!s.empty() && done(s)) return s;
        }
        return s;
    }
    // Real X input: xdotool's commands, run against the toy's window.
    int input(const std::vector<std::string>& commands) const {
        std::vector<std::string> args{"xdotool"};
        args.insert(args.end(), commands.begin(), commands.end());
        return run(args);
    }
    int key(const std::string& name) const { return input({"windowfocus", "--sync", wid, "key", name}); }
};

std::string str(const Rgb& c) {
    return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]);
}

}  // namespace

TEST(Toy, drops_holds_drags_recolours_empties_and_closes) {
    Toy toy;
    toy.pid = spawn({SUVO_BINARY, "--pattern", "stone"});
    ASSERT_GT(toy.pid, 0);
    ASSERT_TRUE(toy.find_window()) << "no window titled Suvo";

    // The pattern plays: its drops appear on the tray.
    Shot s = toy.wait_for([](const Shot& s) { return s.ink(OTTOMAN_BASE) > 2000; }, 40s);
    ASSERT_GT(s.ink(OTTOMAN_BASE), 2000u) << "the stone pattern laid no ink";

    // D empties the tray and stops the pattern: bare paper, and it stays bare. (The pointer
    // rests on the legend's title meanwhile, where it shows no tool over the tray.)
    ASSERT_EQ(toy.input({"mousemove", "--window", toy.wid, "34", "630"}), 0);
    ASSERT_EQ(toy.key("d"), 0);
    s = toy.wait_for([](const Shot& s) { return s.ink(OTTOMAN_BASE) == 0; }, 20s);
    ASSERT_EQ(s.ink(OTTOMAN_BASE), 0u) << "D left ink on the tray";
    std::this_thread::sleep_for(3s);
    ASSERT_EQ(toy.shot().ink(OTTOMAN_BASE), 0u) << "the pattern went on after D";

    // A click drops the palette's first ink at the pointer.
    const int ax = 300, ay = 450;
    ASSERT_EQ(toy.input({"mousemove", "--window", toy.wid, std::to_string(ax), std::to_string(ay), "click", "1"}), 0);
    s = toy.wait_for([&](const Shot& s) { return distance(s.at(ax, ay), OTTOMAN_INKS[0]) <= INK_TOLERANCE; }, 20s);
    ASSERT_LE(distance(s.at(ax, ay), OTTOMAN_INKS[0]), INK_TOLERANCE) << "at the click: " << str(s.at(ax, ay));

    // A held press grows a drop of the next ink while the button stays down: it starts
    // after 0.14 s of app time (a few frames here) and keeps growing as long as it is held.
    const int bx = 1100, by = 250;
    ASSERT_EQ(toy.input({"mousemove", "--window", toy.wid, std::to_string(bx), std::to_string(by), "mousedown", "1"}), 0);
    s = toy.wait_for([&](const Shot& s) { return distance(s.at(bx, by), OTTOMAN_INKS[1]) <= INK_TOLERANCE; }, 30s);
    const bool held_drop_appeared = distance(s.at(bx, by), OTTOMAN_INKS[1]) <= INK_TOLERANCE;
    if (held_drop_appeared) std::this_thread::sleep_for(12s);
    ASSERT_EQ(toy.input({"mouseup", "1"}), 0);
    ASSERT_TRUE(held_drop_appeared) << "no drop under the held press: " << str(s.at(bx, by));

    // A drag through the first drop combs it along the pointer's path: its ink is drawn
    // out to the right, well past the widest the drop grows by itself (0.065 world units,
    // 58 pixels), and the drag drops no ink of its own.
    const int reach = ax + 58 + 25;
    s = toy.shot();
    ASSERT_LT(s.rightmost_of_slot(0, ay - 3, ay + 3), reach);
    // The first move follows the press at once: a press that stays put for 0.14 s of app
    // time is a hold, and a window that keeps its frame rate gets there in 0.14 s.
    std::vector<std::string> drag{"mousemove", "--window", toy.wid, "150", std::to_string(ay), "mousedown", "1",
                                  "mousemove", "--window", toy.wid, "200", std::to_string(ay)};
    for (int x = 250; x <= 650; x += 50)
        drag.insert(drag.end(), {"sleep", "0.3", "mousemove", "--window", toy.wid, std::to_string(x), std::to_string(ay)});
    drag.insert(drag.end(), {"sleep", "0.3", "mouseup", "1"});
    ASSERT_EQ(toy.input(drag), 0);
    s = toy.wait_for([&](const Shot& s) { return s.rightmost_of_slot(0, ay - 3, ay + 3) > reach; }, 40s);
    EXPECT_GT(s.rightmost_of_slot(0, ay - 3, ay + 3), reach) << "the drag did not comb the drop";
    // A drop of the next ink would have grown to thousands of pixels by now; a few
    // pixels of that colour are the blue drop's darkened soft edge.
    EXPECT_LT(s.near(OTTOMAN_INKS[2], 25), 100u) << "the drag dropped ink";

    // The held drop outgrew the click's drop, though it came later.
    const size_t clicked = s.ink_of_slot(0), held = s.ink_of_slot(1);
    EXPECT_GT(held, clicked * 3 / 2) << "held " << held << " pixels, clicked " << clicked;
    const std::string screenshot = (std::filesystem::temp_directory_path() / "suvo-toy-window.png").string();
    if (s.save(screenshot)) std::printf("screenshot after the click, the held press and the drag: %s\n", screenshot.c_str());

    // Space selects the next palette (Rose), which recolours the tray and every drop.
    ASSERT_EQ(toy.key("space"), 0);
    s = toy.wait_for([&](const Shot& s) { return distance(s.at(bx, by), ROSE_INK_1) <= INK_TOLERANCE; }, 20s);
    EXPECT_LE(distance(s.at(bx, by), ROSE_INK_1), INK_TOLERANCE) << "held drop after Space: " << str(s.at(bx, by));
    EXPECT_LE(distance(s.at(WIDTH / 2, 600), ROSE_BASE), 20) << "tray after Space: " << str(s.at(WIDTH / 2, 600));

    // D again: every drop is gone, the tray is the Rose base where they were (the pointer
    // back on the legend's title, so no tool's ring is drawn over the tray).
    ASSERT_EQ(toy.input({"mousemove", "--window", toy.wid, "34", "630"}), 0);
    ASSERT_EQ(toy.key("d"), 0);
    s = toy.wait_for([](const Shot& s) { return s.ink(ROSE_BASE) == 0; }, 20s);
    EXPECT_EQ(s.ink(ROSE_BASE), 0u);
    EXPECT_LE(distance(s.at(ax, ay), ROSE_BASE), 20) << str(s.at(ax, ay));
    EXPECT_LE(distance(s.at(bx, by), ROSE_BASE), 20) << str(s.at(bx, by));

    // The window's close button ends the program with status 0.
    Xlib().request_close(toy.window);
    int status = -1;
    for (auto end = Clock::now() + 20s; Clock::now() < end; std::this_thread::sleep_for(50ms))
        if (waitpid(toy.pid, &status, WNOHANG) == toy.pid) {
            toy.pid = -1;
            break;
        }
    ASSERT_EQ(toy.pid, -1) << "suvo did not end after the close request";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---- the interface in a small window: the legend, its buttons, the logo and its link ----

namespace {

constexpr int SMALL_WIDTH = 800, SMALL_HEIGHT = 500;

// The panel's layout in the small window, from the embedded font's own widths.
suvo::PanelLayout small_panel_layout(const std::string& palette_name) {
    vesmarin::overlay::Fonts fonts;
    fonts.add(vesmarin::asset("fonts/Inter.ttf"), 400.0f);
    auto width = [&](std::string_view text, const suvo::PanelText& t) {
        vesmarin::overlay::TextStyle style;
        style.size = t.size;
        style.line_height = t.line_height;
        style.tracking = t.tracking;
        return vesmarin::overlay::lay_out(fonts, vesmarin::overlay::TextSpec{.text = std::string(text)}, style).width;
    };
    suvo::PanelWidths w;
    for (size_t i = 0; i < suvo::ROW_COUNT; ++i) {
        w.key_labels[i] = width(suvo::CONTROL_ROWS[i].key_label, suvo::KEY_TEXT);
        w.actions[i] = width(suvo::CONTROL_ROWS[i].action, suvo::ACTION_TEXT);
    }
    // The values as a run that has not changed its tool shows them.
    w.values[2] = width("0.065", suvo::PALETTE_NAME_TEXT);
    w.values[suvo::PALETTE_ROW] = width(palette_name, suvo::PALETTE_NAME_TEXT);
    w.values[5] = width("STONE", suvo::PALETTE_NAME_TEXT);
    w.swatches = 5;
    return suvo::layout_panel(float(SMALL_WIDTH), float(SMALL_HEIGHT), w);
}

// How much darker than `base` a box of the window is: the sum over its pixels of the
// largest channel drop, so text that is more opaque (or more of it) weighs more.
long darkness(const Shot& s, const Rgb& base, int x0, int y0, int x1, int y1) {
    long sum = 0;
    for (int y = std::max(y0, 0); y < std::min(y1, s.height); ++y)
        for (int x = std::max(x0, 0); x < std::min(x1, s.width); ++x)
            sum += std::max({0, base[0] - s.at(x, y)[0], base[1] - s.at(x, y)[1], base[2] - s.at(x, y)[2]});
    return sum;
}

// Pixels of a box that are ink of the first ink of either light palette: bluish, where the
// legend's text is a neutral grey.
size_t bluish(const Shot& s, int x0, int y0, int x1, int y1) {
    size_t n = 0;
    for (int y = std::max(y0, 0); y < std::min(y1, s.height); ++y)
        for (int x = std::max(x0, 0); x < std::min(x1, s.width); ++x) n += s.at(x, y)[2] - s.at(x, y)[0] > 30;
    return n;
}

}  // namespace

namespace {

// The file the stand-in opener writes, in its directory.
constexpr const char* OPENED = "opened";

// The stand-in opener in a new directory `dir`: an xdg-open that writes its arguments,
// one a line, to OPENED beside it.
void make_stand_in_opener(std::filesystem::path& dir) {
    char dir_template[] = "/tmp/suvo-opener-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    dir = dir_template;
    const std::filesystem::path record = dir / OPENED;
    {
        std::ofstream script(dir / "xdg-open");
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << record.string() << ".tmp'\n"
               << "mv '" << record.string() << ".tmp' '" << record.string() << "'\n";
    }
    std::filesystem::permissions(dir / "xdg-open", std::filesystem::perms::owner_all);
}

// Starts the toy with `dir` first on PATH, so that the links it opens go to the stand-in;
// the test's own PATH is as it was once the toy runs.
pid_t spawn_with_opener(const std::filesystem::path& dir) {
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (dir.string() + ":" + old_path).c_str(), 1);
    const pid_t pid = spawn({SUVO_BINARY, "--pattern", "stone"});
    setenv("PATH", old_path.c_str(), 1);
    return pid;
}

// The toy in the small window: its grabs and pointer input, and the panel's layout with
// each light palette's name in the pill.
struct SmallToy {
    const Toy& toy;
    const suvo::PanelLayout ottoman = small_panel_layout("OTTOMAN");
    const suvo::PanelLayout rose = small_panel_layout("ROSE");
    // The tray away from the corners and the legend.
    const int tray_top = 60, tray_bottom = int(ottoman.top) - 10;

    Shot shot() const { return Xlib().grab(toy.window, SMALL_WIDTH, SMALL_HEIGHT); }
    Shot wait_for(const std::function<bool(const Shot&)>& done, std::chrono::seconds limit) const {
        Shot s;
        for (auto until = Clock::now() + limit; Clock::now() < until; std::this_thread::sleep_for(250ms)) {
            s = shot();
            if (!s.empty() && done(s)) return s;
        }
        return s;
    }
    std::vector<std::string> at(float x, float y) const {
        return {"mousemove", "--window", toy.wid, std::to_string(int(std::lround(x))), std::to_string(int(std::lround(y)))};
    }
    int input(std::vector<std::string> a, std::vector<std::string> b = {}) const {
        a.insert(a.end(), b.begin(), b.end());
        return toy.input(a);
    }
    // Bluish pixels of the window but for the legend's ink swatches (the first ink is blue).
    size_t off_swatches(const Shot& s) const {
        const suvo::PanelRowLayout& inks = ottoman.rows[suvo::INK_ROW];
        return bluish(s, 0, 0, SMALL_WIDTH, SMALL_HEIGHT) -
               bluish(s, 0, int(inks.top) - 4, int(inks.width + ottoman.margin) + 4, int(inks.top) + 26);
    }
    size_t tray_ink(const Shot& s) const {
        return bluish(s, 0, tray_top, SMALL_WIDTH, tray_bottom) + bluish(s, 300, 0, SMALL_WIDTH, SMALL_HEIGHT);
    }
    // "Fresh Tray", and the point its checks press and hover.
    const suvo::PanelRowLayout& fresh() const { return ottoman.rows[6]; }
    float fresh_x() const { return fresh().action_x + 10.0f; }
    float fresh_y() const { return fresh().top + 11.0f; }
};

// The pattern's ink appears; a click on "Fresh Tray" empties the tray.
void the_pattern_lays_ink_and_fresh_tray_empties_the_tray(const SmallToy& ui) {
    Shot s = ui.wait_for([&](const Shot& s) { return ui.tray_ink(s) > 500; }, 60s);
    ASSERT_GT(ui.tray_ink(s), 500u) << "the stone pattern laid no ink";

    ASSERT_EQ(ui.input(ui.at(ui.fresh_x(), ui.fresh_y()), {"sleep", "0.5", "click", "1"}), 0);
    s = ui.wait_for([&](const Shot& s) { return ui.tray_ink(s) == 0; }, 30s);
    ASSERT_EQ(ui.tray_ink(s), 0u) << "Fresh Tray left ink on the tray";
}

// The legend and the logo are there, in the light palettes' dark grey (the fade-in is
// over by now: 1.6 + 1.2 s).
void the_legend_and_the_logo_fade_in(const SmallToy& ui) {
    const suvo::PanelLayout& ottoman = ui.ottoman;
    // The fade-in is over once the logo stops darkening.
    auto logo = [&](const Shot& s) { return darkness(s, OTTOMAN_BASE, 24, 24, 138, 46); };
    long last_logo = -1;
    const Shot s = ui.wait_for(
        [&](const Shot& s) {
            const long now = logo(s), before = std::exchange(last_logo, now);
            return now > 20000 && std::abs(now - before) <= now / 50;
        },
        30s);
    const long title = darkness(s, OTTOMAN_BASE, int(ottoman.title_x), int(ottoman.title_y), int(ottoman.title_x) + 70,
                                int(ottoman.title_y) + 22);
    EXPECT_GT(title, 10000) << "no legend title";
    EXPECT_GT(logo(s), 20000) << "no logo";
    EXPECT_GT(darkness(s, OTTOMAN_BASE, 500, 24, SMALL_WIDTH - 24, 46), 5000) << "no e-mail item";
    const std::string screenshot = (std::filesystem::temp_directory_path() / "suvo-toy-legend.png").string();
    if (s.save(screenshot)) std::printf("the legend in a small window: %s\n", screenshot.c_str());
}

// Hovering "Fresh Tray" brightens it (its text alpha climbs from 0.6 to 0.86).
void hovering_fresh_tray_brightens_it(const SmallToy& ui) {
    const suvo::PanelRowLayout& fresh = ui.fresh();
    auto fresh_text = [&](const Shot& s) {
        return darkness(s, OTTOMAN_BASE, int(fresh.action_x), int(fresh.top), int(fresh.action_x + fresh.width), int(fresh.top + 22));
    };
    ASSERT_EQ(ui.input(ui.at(SMALL_WIDTH / 2, 200)), 0);
    std::this_thread::sleep_for(2s);
    const long resting = fresh_text(ui.shot());
    ASSERT_EQ(ui.input(ui.at(ui.fresh_x(), ui.fresh_y())), 0);
    const Shot s = ui.wait_for([&](const Shot& s) { return fresh_text(s) > resting * 6 / 5; }, 20s);
    EXPECT_GT(fresh_text(s), resting * 6 / 5) << "hovered " << fresh_text(s) << ", resting " << resting;
}

// A press on the "Drop Ink" line (no button), held and moved along it, neither drops nor combs.
void a_press_on_draw_neither_drops_nor_combs(const SmallToy& ui) {
    const suvo::PanelRowLayout& draw = ui.ottoman.rows[0];
    const float draw_x = draw.action_x + 8.0f, draw_y = draw.top + 11.0f;
    ASSERT_EQ(ui.input(ui.at(draw_x, draw_y), {"mousedown", "1", "sleep", "0.6", "mousemove", "--window", ui.toy.wid,
                                               std::to_string(int(draw_x) + 60), std::to_string(int(draw_y)), "sleep",
                                               "0.6", "mouseup", "1"}),
              0);
    std::this_thread::sleep_for(4s);
    const Shot s = ui.shot();
    EXPECT_EQ(ui.off_swatches(s), 0u) << "the press on the Drop Ink line dropped ink";
}

// A click on "Colors": the next palette (Rose) recolours the tray, and the pill names it:
// the end of "OTTOMAN", past where the shorter "ROSE" and its pill end, goes bare.
void a_click_on_colors_recolours_the_tray_and_renames_the_pill(const SmallToy& ui) {
    const suvo::PanelLayout& ottoman = ui.ottoman;
    const suvo::PanelLayout& rose = ui.rose;
    const suvo::PanelRowLayout& colors = ottoman.rows[suvo::PALETTE_ROW];
    auto name_tail = [&](const Shot& s, const Rgb& base) {
        return darkness(s, base, int(rose.rows[suvo::PALETTE_ROW].pill.x + rose.rows[suvo::PALETTE_ROW].pill.width) + 2, int(ottoman.rows[suvo::PALETTE_ROW].pill.y) + 2,
                        int(ottoman.rows[suvo::PALETTE_ROW].pill.x + ottoman.rows[suvo::PALETTE_ROW].pill.width) - 2, int(ottoman.rows[suvo::PALETTE_ROW].pill.y) + 16);
    };
    const long tail_before = name_tail(ui.shot(), OTTOMAN_BASE);
    ASSERT_GT(tail_before, 2000) << "no palette name in the pill";
    ASSERT_EQ(ui.input(ui.at(colors.action_x + 10.0f, colors.top + 11.0f), {"sleep", "0.5", "click", "1"}), 0);
    const int probe_x = SMALL_WIDTH / 2, probe_y = 200;
    Shot s = ui.wait_for([&](const Shot& s) { return distance(s.at(probe_x, probe_y), ROSE_BASE) <= 12; }, 20s);
    EXPECT_LE(distance(s.at(probe_x, probe_y), ROSE_BASE), 12) << "tray after Colors: " << str(s.at(probe_x, probe_y));
    s = ui.wait_for([&](const Shot& s) { return name_tail(s, ROSE_BASE) < tail_before / 5; }, 20s);
    EXPECT_LT(name_tail(s, ROSE_BASE), tail_before / 5) << "the pill still names OTTOMAN";
    EXPECT_EQ(ui.off_swatches(s), 0u) << "the click on Colors dropped ink";
}

// Tab focuses the logo and draws the ring 5 pixels around it (offset 4 + 1); Enter
// opens its link, and only its link: the stand-in opener records it in `record`.
void tab_focuses_the_logo_and_enter_opens_its_link(const SmallToy& ui, const std::filesystem::path& record) {
    const int ring_x = 24 - 5;
    auto ring = [&](const Shot& s) { return darkness(s, ROSE_BASE, ring_x, 26, ring_x + 1, 44); };
    ASSERT_LT(ring(ui.shot()), 18 * 40) << "a ring before Tab";
    ASSERT_EQ(ui.toy.key("Tab"), 0);
    const Shot s = ui.wait_for([&](const Shot& s) { return ring(s) > 18 * 100; }, 20s);
    EXPECT_GT(ring(s), 18 * 100) << "no focus ring left of the logo";
    ASSERT_EQ(ui.toy.key("Return"), 0);
    std::string opened;
    for (auto until = Clock::now() + 20s; opened.empty() && Clock::now() < until; std::this_thread::sleep_for(100ms))
        opened = testkit::slurp(record);
    EXPECT_EQ(opened, std::string(suvo::SITE_LINK) + "\n");
}

}  // namespace

// The legend and the logo fade in; hovering "Fresh Tray" brightens it; a click on it
// empties the tray; a press on the "Drop Ink" line (no button) neither drops nor combs; a click on
// "Colors" changes the palette and the pill's name; Tab puts the focus ring on the logo
// and Enter opens the maker's link with the system's opener (a stand-in that records its
// arguments). One run of the program goes through all of it, step after step, as each
// step starts from where the one before it left the window.
TEST(Toy, the_legend_buttons_logo_and_link_work_with_the_pointer_and_keys) {
    std::filesystem::path dir;
    ASSERT_NO_FATAL_FAILURE(make_stand_in_opener(dir));

    Toy toy;
    toy.pid = spawn_with_opener(dir);
    ASSERT_GT(toy.pid, 0);
    ASSERT_TRUE(toy.find_window()) << "no window titled Suvo";
    ASSERT_EQ(run({"xdotool", "windowsize", "--sync", toy.wid, std::to_string(SMALL_WIDTH), std::to_string(SMALL_HEIGHT)}), 0);
    const SmallToy ui{toy};

    ASSERT_NO_FATAL_FAILURE(the_pattern_lays_ink_and_fresh_tray_empties_the_tray(ui));
    the_legend_and_the_logo_fade_in(ui);
    ASSERT_NO_FATAL_FAILURE(hovering_fresh_tray_brightens_it(ui));
    ASSERT_NO_FATAL_FAILURE(a_press_on_draw_neither_drops_nor_combs(ui));
    ASSERT_NO_FATAL_FAILURE(a_click_on_colors_recolours_the_tray_and_renames_the_pill(ui));
    ASSERT_NO_FATAL_FAILURE(tab_focuses_the_logo_and_enter_opens_its_link(ui, dir / OPENED));

    Xlib().request_close(toy.window);
    int status = -1;
    for (auto end = Clock::now() + 20s; Clock::now() < end; std::this_thread::sleep_for(50ms))
        if (waitpid(toy.pid, &status, WNOHANG) == toy.pid) {
            toy.pid = -1;
            break;
        }
    EXPECT_EQ(toy.pid, -1) << "suvo did not end after the close request";
    std::filesystem::remove_all(dir);
}

// While the ink moves a window may draw the tray at part of its size; once it rests the
// screen must hold the sharp frame: the picture an offscreen capture of the same scene
// draws. A frame reaches the screen when the window delivers it, at the latest before
// the loop waits, so a window that kept its last frame back would show nothing at first,
// and after a drop and its undo, the last small frame with the drop still in it.
TEST(Toy, at_rest_the_window_shows_the_frame_a_capture_of_the_scene_draws) {
    // A small window: lavapipe still draws its moving frames smaller, in a fraction of
    // the time the full-size window takes.
    constexpr int W = SMALL_WIDTH, H = SMALL_HEIGHT;
    // The rows compared: the tray below the logo and the e-mail item and their veils (which
    // follow the paper's look of the moment, as the legend's does), above the legend.
    constexpr int TOP = 90, BOTTOM = 180;
    const std::string dir = ::testing::TempDir() + "suvo-rest";
    std::filesystem::create_directories(dir);
    const std::string captured = dir + "/settled.png";
    ASSERT_EQ(run({SUVO_BINARY, "--capture", captured, "--pattern", "stone", "--settle", "--size",
                   std::to_string(W) + "x" + std::to_string(H), "--scale", "1"}),
              0);
    std::string error;
    const auto reference = vesmarin::read_image(captured, &error);
    ASSERT_TRUE(reference) << error;
    ASSERT_EQ(reference->width, uint32_t(W));
    ASSERT_EQ(reference->height, uint32_t(H));

    Toy toy;
    toy.pid = spawn({SUVO_BINARY, "--pattern", "stone", "--settle"});
    ASSERT_GT(toy.pid, 0);
    ASSERT_TRUE(toy.find_window()) << "no window titled Suvo";
    ASSERT_EQ(run({"xdotool", "windowsize", "--sync", toy.wid, std::to_string(W), std::to_string(H)}), 0);
    toy.width = W;
    toy.height = H;

    // The tray away from the overlay's corners: the mean difference per channel.
    auto difference = [&](const Shot& s) {
        double sum = 0.0;
        size_t n = 0;
        for (int y = TOP; y < BOTTOM; ++y)
            for (int x = 0; x < W; ++x) {
                const uint8_t* r = &reference->rgba[(size_t(y) * W + x) * 4];
                const Rgb p = s.at(x, y);
                for (int c = 0; c < 3; ++c) sum += std::abs(p[c] - int(r[c]));
                n += 3;
            }
        return sum / double(n);
    };
    // The same pixels in two grabs a second apart, the first of them with ink.
    auto at_rest = [&](Shot last) {
        bool still = false;
        for (auto until = Clock::now() + 60s; !still && Clock::now() < until;) {
            std::this_thread::sleep_for(1s);
            Shot next = toy.shot();
            still = !next.empty() && next.pixels == last.pixels;
            last = std::move(next);
        }
        EXPECT_TRUE(still) << "the window never came to rest";
        return last;
    };

    // Settling takes a while; until then the window is black, which counts as ink. Drawn:
    // paper and ink both in the compared rows (72,000 pixels).
    auto drawn = [&](const Shot& s) {
        size_t paper = 0, ink = 0;
        for (int y = TOP; y < BOTTOM; ++y)
            for (int x = 0; x < W; ++x) {
                paper += distance(s.at(x, y), OTTOMAN_BASE) <= 12;
                ink += distance(s.at(x, y), OTTOMAN_BASE) > INK_DISTANCE;
            }
        return paper > 4000 && ink > 400;
    };
    Shot s = at_rest(toy.wait_for(drawn, 60s));
    ASSERT_TRUE(drawn(s)) << "the window shows no tray";
    EXPECT_LE(difference(s), 1.5) << "the window's first frame is not the settled scene's";

    // A drop moves the ink (the window draws it small); its undo puts the scene back.
    constexpr int X = W / 2, Y = (TOP + BOTTOM) / 2;
    const Rgb before = s.at(X, Y);
    ASSERT_EQ(toy.input({"mousemove", "--window", toy.wid, std::to_string(X), std::to_string(Y), "click", "1"}), 0);
    s = toy.wait_for([&](const Shot& s) { return distance(s.at(X, Y), before) > INK_DISTANCE; }, 20s);
    ASSERT_GT(distance(s.at(X, Y), before), INK_DISTANCE) << "the click dropped no ink";
    ASSERT_EQ(toy.key("ctrl+z"), 0);
    s = at_rest(toy.wait_for([&](const Shot& s) { return distance(s.at(X, Y), before) <= 12; }, 20s));
    EXPECT_LE(difference(s), 1.5) << "after the undo the resting window is not the settled scene's sharp frame";

    kill(toy.pid, SIGTERM);
    std::filesystem::remove_all(dir);
}
