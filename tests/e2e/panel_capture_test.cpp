// The controls panel and the brand block in the program's own captures: the default run
// shows both, a clean run keeps the panel without the logo and the e-mail item, and the
// dark palette (Ember) turns the interface white.
#include "vesmarin/offscreen/images.hpp"
#include "vesmarin/overlay/geometry.hpp"

#include <gtest/gtest.h>

#include "program.hpp"

#include <unistd.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using vesmarin::overlay::Rect;

class PanelCapture : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("suvo-panel-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // A 480 x 380 capture of frame 0 (no ink yet) with these extra options: a little more
    // than the smallest window, so the legend stands clear of the logo as in a window.
    std::optional<vesmarin::Image> capture(std::vector<std::string> extra) {
        std::vector<std::string> args{"--capture", "out.png", "--size", "480x380", "--scale", "1", "--at", "0",
                                      "--pattern", "stone"};
        args.insert(args.end(), extra.begin(), extra.end());
        const testkit::Outcome r = testkit::run_suvo(dir, args, "capture", 300);
        EXPECT_EQ(r.status, 0) << r.err;
        return vesmarin::read_image((dir / "out.png").string());
    }
    // Pixels of a box that differ from the tray's base by more than `by` in some channel,
    // darker (`darker`) or lighter.
    static size_t marked(const vesmarin::Image& image, std::array<int, 3> base, Rect box, bool darker, int by = 60) {
        size_t n = 0;
        for (int y = int(box.y); y < int(box.y + box.height); ++y)
            for (int x = int(box.x); x < int(box.x + box.width); ++x) {
                const uint8_t* p = &image.rgba[(size_t(y) * image.width + size_t(x)) * 4];
                for (int c = 0; c < 3; ++c)
                    if ((darker ? base[c] - p[c] : p[c] - base[c]) > by) {
                        ++n;
                        break;
                    }
            }
        return n;
    }

    std::filesystem::path dir;
};

// Boxes of a 480 x 380 frame (margin 16): the legend's title, its "Colors" row (the fifth),
// the logo in the top-left corner and the e-mail item in the top-right one.
constexpr float PANEL_TOP = 380.0f - 16.0f - 254.0f;
constexpr Rect TITLE_BOX{16.0f, PANEL_TOP, 70.0f, 22.0f};
constexpr Rect COLORS_BOX{16.0f, PANEL_TOP + 32.0f + 4 * 25.0f, 200.0f, 22.0f};
constexpr Rect LOGO_BOX{16.0f, 16.0f, 114.0f, 22.0f};
constexpr Rect EMAIL_BOX{280.0f, 16.0f, 184.0f, 22.0f};
constexpr std::array<int, 3> OTTOMAN{0xec, 0xe3, 0xcf};
constexpr std::array<int, 3> EMBER{0x2a, 0x1d, 0x2c};

TEST_F(PanelCapture, the_default_capture_shows_the_panel_and_the_brand_block) {
    const auto image = capture({});
    ASSERT_TRUE(image);
    EXPECT_GT(marked(*image, OTTOMAN, TITLE_BOX, true), 40u) << "no legend title";
    EXPECT_GT(marked(*image, OTTOMAN, COLORS_BOX, true), 60u) << "no Colors row";
    EXPECT_GT(marked(*image, OTTOMAN, LOGO_BOX, true), 200u) << "no logo";
    EXPECT_GT(marked(*image, OTTOMAN, EMAIL_BOX, true), 40u) << "no e-mail item";
    // Nothing of the interface on the open tray.
    EXPECT_EQ(marked(*image, OTTOMAN, {260.0f, 60.0f, 200.0f, 200.0f}, true), 0u);
}

TEST_F(PanelCapture, a_clean_capture_keeps_the_panel_without_logo_and_email) {
    const auto image = capture({"--clean"});
    ASSERT_TRUE(image);
    EXPECT_GT(marked(*image, OTTOMAN, TITLE_BOX, true), 40u) << "no legend title";
    EXPECT_GT(marked(*image, OTTOMAN, COLORS_BOX, true), 60u) << "no Colors row";
    EXPECT_EQ(marked(*image, OTTOMAN, LOGO_BOX, true), 0u) << "a logo in a clean run";
    EXPECT_EQ(marked(*image, OTTOMAN, EMAIL_BOX, true), 0u) << "an e-mail item in a clean run";
}

// Ember is the dark palette: the legend, the logo and the e-mail item are white on it.
TEST_F(PanelCapture, ember_shows_white_text) {
    const auto image = capture({"--palette", "4"});
    ASSERT_TRUE(image);
    EXPECT_GT(marked(*image, EMBER, TITLE_BOX, false, 120), 40u) << "no white legend title";
    EXPECT_GT(marked(*image, EMBER, COLORS_BOX, false, 120), 60u) << "no white Colors row";
    EXPECT_GT(marked(*image, EMBER, LOGO_BOX, false, 120), 200u) << "no white logo";
    EXPECT_GT(marked(*image, EMBER, EMAIL_BOX, false, 120), 40u) << "no white e-mail item";
    EXPECT_EQ(marked(*image, EMBER, TITLE_BOX, true, 20), 0u) << "dark text on the dark palette";
}

}  // namespace
