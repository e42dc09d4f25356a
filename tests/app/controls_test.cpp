// The controls panel: its layout as a function of the window's logical size and the
// measured text widths, its grey, the buttons' hover ramps and the rectangle that keeps
// presses away from the tray.
#include "ui/controls.hpp"
#include "render/palettes.hpp"
#include "app/suvo.hpp"

#include "vesmarin/run/assets.hpp"
#include "vesmarin/window/input.hpp"
#include "vesmarin/overlay/fonts.hpp"
#include "vesmarin/overlay/overlay.hpp"
#include "vesmarin/overlay/text_layout.hpp"

#include <gtest/gtest.h>

#include "test_gpu.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace suvo {
namespace {

using vesmarin::overlay::Rect;
// The "Fresh Tray" row.
constexpr size_t FRESH_ROW = 6;
static_assert(CONTROL_ROWS[FRESH_ROW].button == FRESH_TRAY_BUTTON);

::testing::AssertionResult same_rect(const Rect& got, const Rect& want) {
    const float e = 1e-4f;
    if (std::abs(got.x - want.x) < e && std::abs(got.y - want.y) < e && std::abs(got.width - want.width) < e &&
        std::abs(got.height - want.height) < e)
        return ::testing::AssertionSuccess();
    auto str = [](const Rect& r) {
        return "(" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.width) + ", " +
               std::to_string(r.height) + ")";
    };
    return ::testing::AssertionFailure() << "got " << str(got) << ", want " << str(want);
}

// Made-up widths whose sums are easy to follow: chips 44, 40, 46, 34, 46, 22, 22, 50 and 22
// wide, so the widest chip K = 50 ("Ctrl+Z") and the action texts start 50 + 17 = 67 right
// of the margin. Pills hold values 34 (the size), 48 (the palette) and 40 (the pattern)
// wide; five swatches follow "Ink".
const PanelWidths WIDTHS{{30.0f, 26.0f, 32.0f, 20.0f, 32.0f, 8.0f, 8.0f, 36.0f, 8.0f},
                         {50.0f, 28.0f, 26.0f, 22.0f, 40.0f, 46.0f, 64.0f, 30.0f, 36.0f},
                         {0.0f, 0.0f, 34.0f, 0.0f, 48.0f, 40.0f, 0.0f, 0.0f, 0.0f},
                         5};

TEST(PanelLayout, margin_is_16_up_to_640_logical_pixels_and_24_beyond) {
    struct Case {
        float width;
        float margin;
    } cases[] = {{320.0f, 16.0f}, {600.0f, 16.0f}, {640.0f, 16.0f}, {640.5f, 24.0f}, {641.0f, 24.0f}, {1440.0f, 24.0f}};
    for (const auto& c : cases) {
        const PanelLayout l = layout_panel(c.width, 900.0f, WIDTHS);
        EXPECT_EQ(l.margin, c.margin) << c.width;
        EXPECT_EQ(l.title_x, c.margin) << c.width;
        EXPECT_EQ(l.top, 900.0f - c.margin - 254.0f) << c.width;
        EXPECT_EQ(l.panel.x, c.margin) << c.width;
        EXPECT_EQ(l.rows[0].chip.x, c.margin) << c.width;
    }
}

// Every rectangle of the panel in a 641 x 500 window (margin 24, top 500 - 24 - 254 = 222)
// and in a 640 x 400 one (margin 16, top 130): rows 25 apart from 32 below the top, each
// chip as wide as its own label + 14, the action texts in one column after the widest chip,
// the values in pills 8 after their action text and the swatches likewise.
TEST(PanelLayout, rows_chips_pills_swatches_and_panel_rectangles) {
    struct Case {
        float width, height;
        float m, top;
    } cases[] = {{641.0f, 500.0f, 24.0f, 222.0f}, {640.0f, 400.0f, 16.0f, 130.0f}};
    const float chips[] = {44.0f, 40.0f, 46.0f, 34.0f, 46.0f, 22.0f, 22.0f, 50.0f, 22.0f};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const PanelLayout l = layout_panel(c.width, c.height, WIDTHS);
        const float m = c.m;
        EXPECT_EQ(l.top, c.top);
        EXPECT_EQ(l.chip_width, 50.0f);
        EXPECT_EQ(l.title_y, c.top);
        for (size_t i = 0; i < ROW_COUNT; ++i) {
            SCOPED_TRACE("row " + std::to_string(i));
            const float y = c.top + 32.0f + 25.0f * float(i);
            const PanelRowLayout& row = l.rows[i];
            EXPECT_EQ(row.top, y);
            EXPECT_TRUE(same_rect(row.shadow, {m + 5.0f, y + 21.0f, chips[i] - 10.0f, 1.0f}));
            EXPECT_TRUE(same_rect(row.chip, {m, y + 1.0f, chips[i], 20.0f}));
            EXPECT_EQ(row.key_x, m + 7.0f);
            EXPECT_EQ(row.key_y, y + 2.0f);
            EXPECT_EQ(row.action_x, m + 67.0f);
            EXPECT_EQ(row.action_y, y);
            EXPECT_TRUE(same_rect(row.region, {m, y, row.width, 22.0f}));
            const bool pill = WIDTHS.values[i] > 0.0f;
            EXPECT_EQ(row.pill.width > 0.0f, pill);
            if (pill) {
                // 8 after the action text, the value's width + 16 wide, 18 high, 2 below the
                // row's top; the value 8 inside it and 3 below the row's top. The row ends
                // with the pill.
                const float x = m + 67.0f + WIDTHS.actions[i] + 8.0f;
                EXPECT_TRUE(same_rect(row.pill, {x, y + 2.0f, WIDTHS.values[i] + 16.0f, 18.0f}));
                EXPECT_EQ(row.value_x, x + 8.0f);
                EXPECT_EQ(row.value_y, y + 3.0f);
                EXPECT_EQ(row.width, x + WIDTHS.values[i] + 16.0f - m);
            } else if (i != INK_ROW) {
                EXPECT_EQ(row.width, 67.0f + WIDTHS.actions[i]) << "a row without a value ends with its action";
            }
        }
        // The swatches: 14 square, 5 apart, from 8 after "Ink", centred on the row.
        const float ink_row = c.top + 32.0f + 25.0f * float(INK_ROW);
        for (size_t n = 0; n < 5; ++n)
            EXPECT_TRUE(same_rect(l.swatches[n], {m + 67.0f + 22.0f + 8.0f + 19.0f * n, ink_row + 4.0f, 14.0f, 14.0f}));
        EXPECT_EQ(l.rows[INK_ROW].width, 67.0f + 22.0f + 8.0f + 5 * 14.0f + 4 * 5.0f);
        // The panel: from the title's top, as wide as the widest row (the swatches'), exactly
        // as high as the rows reach (the last one ends 22 below its top).
        EXPECT_TRUE(same_rect(l.panel, {m, c.top, 187.0f, 254.0f}));
        EXPECT_EQ(l.rows[ROW_COUNT - 1].top + 22.0f, l.panel.y + l.panel.height);
    }
}

// The widest row decides the panel's width whichever row it is, and the chip column
// follows the widest key label whichever row holds it.
TEST(PanelLayout, widest_row_and_widest_chip_decide) {
    PanelWidths long_action = WIDTHS;
    long_action.actions[1] = 300.0f;
    EXPECT_EQ(layout_panel(1000.0f, 800.0f, long_action).panel.width, 67.0f + 300.0f);

    PanelWidths long_name = WIDTHS;
    long_name.values[PALETTE_ROW] = 200.0f;
    EXPECT_EQ(layout_panel(1000.0f, 800.0f, long_name).panel.width, 67.0f + 40.0f + 8.0f + 216.0f);

    PanelWidths many_inks = WIDTHS;
    many_inks.swatches = 20;  // no more than MAXIMUM_SWATCHES are laid out
    EXPECT_EQ(layout_panel(1000.0f, 800.0f, many_inks).panel.width, 67.0f + 22.0f + 8.0f + 8 * 19.0f - 5.0f);

    PanelWidths wide_key = WIDTHS;
    wide_key.key_labels[FRESH_ROW] = 60.0f;  // "D" made wide: its chip is 74 and sets K
    const PanelLayout l = layout_panel(1000.0f, 800.0f, wide_key);
    EXPECT_EQ(l.chip_width, 74.0f);
    EXPECT_EQ(l.rows[0].chip.width, 44.0f);  // the other chips keep their own widths
    EXPECT_EQ(l.rows[0].action_x, 24.0f + 74.0f + 17.0f);
    EXPECT_EQ(l.rows[PALETTE_ROW].pill.x, 24.0f + 74.0f + 17.0f + 40.0f + 8.0f);

    // No text at all (no font): the chips are their padding, nothing is negative.
    const PanelLayout empty = layout_panel(1000.0f, 800.0f, PanelWidths{});
    EXPECT_EQ(empty.chip_width, 14.0f);
    EXPECT_EQ(empty.rows[0].shadow.width, 4.0f);
    EXPECT_EQ(empty.panel.width, 14.0f + 17.0f + 8.0f + 16.0f);
}

// A window lower than the panel and its margins puts the panel's top above the window's
// top edge; nothing is moved or clipped.
TEST(PanelLayout, a_low_window_puts_the_top_above_the_edge) {
    const PanelLayout l = layout_panel(600.0f, 100.0f, WIDTHS);
    EXPECT_EQ(l.top, 100.0f - 16.0f - 254.0f);
    EXPECT_EQ(l.rows[ROW_COUNT - 1].top + 22.0f, 100.0f - 16.0f);
}

TEST(PanelTheme, grey_of_the_light_and_the_dark_palettes) {
    struct Case {
        float theme;
        float grey;
    } cases[] = {
        {0.0f, 28.0f / 255.0f},                    // light palettes: dark grey text
        {1.0f, 1.0f},                              // the dark palette: white text
        {0.5f, (113.5f + 28.0f) / 255.0f},         // half way
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(theme_grey(c.theme), c.grey, 1e-6f) << c.theme;
        const Color col = theme_colour(c.theme, 0.22f);
        EXPECT_NEAR(col.r, c.grey, 1e-6f);
        EXPECT_EQ(col.r, col.g);
        EXPECT_EQ(col.g, col.b);
        EXPECT_EQ(col.a, 0.22f);
    }
}

// A button's hover rises linearly from 0 to 1 over 0.15 s of frames and falls back the
// same way; a long frame never overshoots.
TEST(PanelHover, ramps_linearly_over_0_15_s_and_clamps) {
    struct Case {
        float hover, target, dt, want;
    } cases[] = {
        {0.0f, 1.0f, 0.05f, 1.0f / 3.0f}, {0.5f, 1.0f, 0.03f, 0.7f}, {0.9f, 1.0f, 0.05f, 1.0f},
        {1.0f, 0.0f, 0.05f, 2.0f / 3.0f}, {0.1f, 0.0f, 0.05f, 0.0f}, {0.0f, 1.0f, 2.0f, 1.0f},
        {0.4f, 1.0f, 0.0f, 0.4f},         {0.4f, 0.0f, -1.0f, 0.4f}, {0.4f, 1.0f, NAN, 0.4f},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(ramp_hover(c.hover, c.target, c.dt), c.want, 1e-6f) << c.hover << " -> " << c.target << " dt " << c.dt;

    // Frames of 1/60 s: 0.6 + 0.26 x hover climbs from 0.6 to 0.86 in 9 frames (0.15 s).
    float h = 0.0f;
    for (int i = 0; i < 8; ++i) h = ramp_hover(h, 1.0f, 1.0f / 60.0f);
    EXPECT_NEAR(h, 8.0f / 9.0f, 1e-5f);
    for (int i = 0; i < 2; ++i) h = ramp_hover(h, 1.0f, 1.0f / 60.0f);
    EXPECT_EQ(PLAIN_ACTION_ALPHA + HOVER_ALPHA * h, PLAIN_ACTION_ALPHA + HOVER_ALPHA);
}

// The panel's rectangle holds all of its edges (unlike a hit region, whose right and
// bottom edges are outside), so a press on its very border is not ink.
TEST(PanelRect, every_edge_is_inside) {
    const Rect r{24.0f, 333.0f, 175.0f, 143.0f};
    struct Case {
        float x, y;
        bool inside;
    } cases[] = {
        {24.0f, 333.0f, true},  {199.0f, 476.0f, true},  {199.0f, 333.0f, true}, {24.0f, 476.0f, true},
        {100.0f, 400.0f, true}, {23.9f, 400.0f, false},  {199.1f, 400.0f, false}, {100.0f, 332.9f, false},
        {100.0f, 476.1f, false}, {NAN, 400.0f, false},
    };
    for (const auto& c : cases) EXPECT_EQ(inside_panel(r, c.x, c.y), c.inside) << c.x << ", " << c.y;
}

// ---- the panel drawn through a real overlay (lavapipe), driven by synthetic input ----

using vesmarin::Input;
using vesmarin::Key;
using vesmarin::NamedKey;
using vesmarin::PointerEvent;
using vesmarin::PointerKind;
using vesmarin::overlay::Id;
using vesmarin::overlay::Instance;
using vesmarin::overlay::KIND_GLYPH;
using vesmarin::overlay::KIND_RECT;
using vesmarin::overlay::Overlay;
using vesmarin::overlay::OverlayFrame;

// Widths measured apart from the overlay: the same embedded face laid out in the panel's
// text styles.
struct Measured {
    vesmarin::overlay::Fonts fonts;
    Measured() { fonts.add(vesmarin::asset("fonts/Inter.ttf"), 400.0f); }
    float width(std::string text, const PanelText& t) {
        vesmarin::overlay::TextStyle style;
        style.size = t.size;
        style.line_height = t.line_height;
        style.tracking = t.tracking;
        return vesmarin::overlay::lay_out(fonts, vesmarin::overlay::TextSpec{.text = std::move(text)}, style).width;
    }
};

class PanelOnOverlay : public ::testing::Test {
protected:
    PanelOnOverlay() : overlay(testkit::test_gpu(), WGPUTextureFormat_BGRA8Unorm) {}
    void SetUp() override { ASSERT_EQ(overlay.failure(), ""); }

    // One update of a `width` x `height` window: the overlay's frame with the input so far,
    // then the panel (drawn, or only its regions kept) and the chrome.
    void frame(bool drawn = true, const std::string& palette = "Ottoman", const std::string& notice = "",
               const std::string& notice_link = "") {
        OverlayFrame f;
        f.time = time;
        f.dt = dt;
        f.device_width = uint32_t(width);
        f.device_height = uint32_t(height);
        f.logical_width = width;
        f.logical_height = height;
        f.input = &input;
        overlay.begin_frame(f);
        clicked = panel.clicked(overlay);
        if (drawn) {
            PanelFrame pf{time, dt, width, height, palette, std::nullopt, false, notice};
            pf.notice_link = notice_link;
            pf.tool = "Drop";
            pf.size = "0.065";
            pf.pattern = "stone";
            pf.inks = INKS;
            pf.next_ink = next_ink;
            panel.draw(overlay, pf);
        } else {
            panel.keep_regions(overlay);
        }
        panel_instances.assign(overlay.instances().begin(), overlay.instances().end());
        overlay.draw_chrome();
        input.clear_frame();
        time += dt;
    }
    void point_at(float x, float y) {
        input.pointer_x = x;
        input.pointer_y = y;
        input.inside = true;
        input.pointer_events.push_back(PointerEvent{time, x, y, PointerKind::Move});
    }
    void press_at(float x, float y, PointerKind kind) {
        point_at(x, y);
        input.pointer_events.push_back(PointerEvent{time, x, y, kind});
    }
    // The panel's layout for this window, from the widths measured apart.
    PanelLayout expected_layout(const std::string& palette_name) {
        PanelWidths w;
        for (size_t i = 0; i < ROW_COUNT; ++i) {
            w.key_labels[i] = measured.width(std::string(CONTROL_ROWS[i].key_label), KEY_TEXT);
            w.actions[i] = measured.width(std::string(CONTROL_ROWS[i].action), ACTION_TEXT);
        }
        w.values[2] = measured.width("0.065", PALETTE_NAME_TEXT);
        w.values[PALETTE_ROW] = measured.width(palette_name, PALETTE_NAME_TEXT);
        w.values[5] = measured.width("STONE", PALETTE_NAME_TEXT);
        w.swatches = INKS.size();
        return layout_panel(width, height, w);
    }
    // Rectangles the panel queued with this corner radius (device pixels at scale 1).
    std::vector<Instance> rects_with_radius(float radius) const {
        std::vector<Instance> out;
        for (const Instance& i : panel_instances)
            if (i.data[0] == KIND_RECT && i.shape[0] == radius) out.push_back(i);
        return out;
    }

    Overlay overlay;
    ControlsPanel panel;
    Input input;
    Measured measured;
    double time = 5.0;
    float dt = 1.0f / 60.0f;
    float width = 800.0f, height = 500.0f;
    std::optional<uint32_t> clicked;
    std::vector<Instance> panel_instances;
    size_t next_ink = 0;
    const std::vector<Color> INKS{{0.2f, 0.3f, 0.4f, 1.0f}, {0.7f, 0.4f, 0.35f, 1.0f}, {0.5f, 0.6f, 0.4f, 1.0f},
                                  {0.35f, 0.27f, 0.2f, 1.0f}, {0.8f, 0.64f, 0.28f, 1.0f}};
};

// The chips, the pills, the swatches and the shadow lines land where the layout puts them
// for the text widths of the embedded font, in a wide and a narrow window.
TEST_F(PanelOnOverlay, chips_pills_and_swatches_sit_after_the_measured_texts) {
    overlay.install_chrome(brand_block(false));
    for (float w : {800.0f, 600.0f}) {
        SCOPED_TRACE(w);
        width = w;
        frame();
        const PanelLayout l = expected_layout("OTTOMAN");
        const auto chips = rects_with_radius(5.0f);
        ASSERT_EQ(chips.size(), ROW_COUNT);
        for (size_t i = 0; i < ROW_COUNT; ++i) {
            EXPECT_NEAR(chips[i].rect[0], l.rows[i].chip.x, 1e-3f);
            EXPECT_NEAR(chips[i].rect[1], l.rows[i].chip.y, 1e-3f);
            EXPECT_NEAR(chips[i].rect[2], l.rows[i].chip.width, 1e-3f);
            EXPECT_EQ(chips[i].shape[1], 1.0f);                 // an outline
            EXPECT_NEAR(chips[i].color[3], OUTLINE_ALPHA, 1e-6f);
        }
        // The pills of the size, the palette and the pattern, in that order.
        const auto pills = rects_with_radius(9.0f);
        ASSERT_EQ(pills.size(), 3u);
        const size_t pill_rows[] = {2, PALETTE_ROW, 5};
        for (size_t n = 0; n < 3; ++n) {
            const Rect& want = l.rows[pill_rows[n]].pill;
            EXPECT_NEAR(pills[n].rect[0], want.x, 1e-3f);
            EXPECT_NEAR(pills[n].rect[1], want.y, 1e-3f);
            EXPECT_NEAR(pills[n].rect[2], want.width, 1e-3f);
            EXPECT_NEAR(pills[n].rect[3], 18.0f, 1e-3f);
        }
        // The palette's pill follows "Colors" by 8 pixels, whatever the margin.
        EXPECT_NEAR(l.rows[PALETTE_ROW].pill.x,
                    l.margin + l.chip_width + 17.0f + measured.width("Colors", ACTION_TEXT) + 8.0f, 1e-3f);
        // The swatches: each filled with its ink and outlined; the next ink's ring around it.
        std::vector<Instance> fills, outlines;
        for (const Instance& i : rects_with_radius(4.0f)) (i.shape[1] == 0.0f ? fills : outlines).push_back(i);
        ASSERT_EQ(fills.size(), INKS.size());
        ASSERT_EQ(outlines.size(), INKS.size());
        for (size_t n = 0; n < INKS.size(); ++n) {
            EXPECT_NEAR(fills[n].rect[0], l.swatches[n].x, 1e-3f);
            EXPECT_NEAR(fills[n].rect[1], l.swatches[n].y, 1e-3f);
            EXPECT_NEAR(fills[n].color[0], INKS[n].r, 1e-6f);
            EXPECT_NEAR(fills[n].color[2], INKS[n].b, 1e-6f);
        }
        const auto marks = rects_with_radius(5.0f + SWATCH_MARK);
        ASSERT_EQ(marks.size(), 1u);
        EXPECT_NEAR(marks[0].rect[0], l.swatches[0].x - SWATCH_MARK, 1e-3f);
        EXPECT_EQ(panel.rect()->x, panel_margin(w));
        EXPECT_NEAR(panel.rect()->width, l.panel.width, 1e-3f);
        // Shadow lines: radius 0, one pixel high, under each chip.
        size_t shadows = 0;
        for (const Instance& i : rects_with_radius(0.0f)) shadows += i.rect[3] == 1.0f;
        EXPECT_EQ(shadows, ROW_COUNT);
    }
}

// The alpha of every glyph the panel queued, in drawing order, grouped by distinct value.
std::vector<float> glyph_alphas(const std::vector<Instance>& instances) {
    std::vector<float> out;
    for (const Instance& i : instances)
        if (i.data[0] == KIND_GLYPH) out.push_back(i.color[3]);
    return out;
}

// Hovering "Fresh Tray" raises its text from 0.6 to 0.86 over 0.15 s; leaving lowers it
// again. "Colors" stays as it was, and the other action texts never move.
TEST_F(PanelOnOverlay, hovering_fresh_tray_brightens_it_over_0_15_s) {
    overlay.install_chrome(brand_block(false));
    frame();
    const PanelLayout l = expected_layout("OTTOMAN");
    const Rect fresh = l.rows[FRESH_ROW].region;
    point_at(fresh.x + fresh.width - 2.0f, fresh.y + 11.0f);
    frame();
    EXPECT_EQ(overlay.hovered(), Id::from_number(FRESH_TRAY_BUTTON));
    EXPECT_NEAR(panel.hover(FRESH_ROW), 1.0f / 9.0f, 1e-5f);
    for (int i = 0; i < 8; ++i) frame();
    EXPECT_NEAR(panel.hover(FRESH_ROW), 1.0f, 1e-5f);
    EXPECT_EQ(panel.hover(PALETTE_ROW), 0.0f);
    // The last rows ("Ctrl+Z", "Undo" and "S", "Save") follow Fresh Tray's: their key
    // labels' seven glyphs and their actions' eight.
    constexpr size_t AFTER_FRESH_TRAY = 15;
    const auto bright = glyph_alphas(panel_instances);
    EXPECT_NEAR(bright[bright.size() - 1 - AFTER_FRESH_TRAY], 0.86f, 1e-5f) << "Fresh Tray's last glyph";
    EXPECT_NEAR(bright.back(), 0.6f, 1e-5f) << "Save stays as it was";
    EXPECT_EQ(std::count_if(bright.begin(), bright.end(), [](float a) { return std::abs(a - 0.86f) < 1e-5f; }),
              std::count_if(bright.begin(), bright.end(), [](float a) { return a > 0.7f; }));

    point_at(fresh.x + fresh.width + 40.0f, fresh.y + 11.0f);  // off the row, still on nothing
    for (int i = 0; i < 4; ++i) frame();
    EXPECT_NEAR(panel.hover(FRESH_ROW), 1.0f - 4.0f / 9.0f, 1e-5f);
    for (int i = 0; i < 6; ++i) frame();
    EXPECT_EQ(panel.hover(FRESH_ROW), 0.0f);
    const auto plain = glyph_alphas(panel_instances);
    EXPECT_NEAR(plain[plain.size() - 1 - AFTER_FRESH_TRAY], 0.6f, 1e-5f);
}

// A save's notice sits above the legend's title, in the text's alpha, and goes with it.
TEST_F(PanelOnOverlay, a_save_notice_sits_above_the_title) {
    overlay.install_chrome(brand_block(false));
    const PanelLayout l = expected_layout("OTTOMAN");
    auto glyphs_above_title = [&] {
        size_t n = 0;
        for (const Instance& i : panel_instances)
            if (i.data[0] == KIND_GLYPH && i.rect[1] + i.rect[3] <= l.title_y && i.rect[1] >= l.title_y - NOTICE_RISE - 4.0f) {
                EXPECT_NEAR(i.color[3], TEXT_ALPHA, 1e-5f);
                EXPECT_GE(i.rect[0], l.margin - 1.0f);
                ++n;
            }
        return n;
    };
    frame(true, "Ottoman", "Saved suvo-20261215-101500.png");
    EXPECT_GE(glyphs_above_title(), 20u);
    frame(true, "Ottoman", "");
    EXPECT_EQ(glyphs_above_title(), 0u);
}

// A notice with a link (a saved sheet's folder) opens it on a click, through the opener
// links go to, as the one argument; the click is neither a button nor ink. A notice
// without one opens nothing.
TEST_F(PanelOnOverlay, a_click_on_a_save_notice_opens_its_folder) {
    overlay.install_chrome(brand_block(false));
    std::vector<std::string> opened;
    overlay.interaction().set_link_opener([&](const std::string& link) { opened.push_back(link); });
    const PanelLayout l = expected_layout("OTTOMAN");
    const float x = l.title_x + 20.0f, y = l.title_y - NOTICE_RISE + 8.0f;
    const std::string text = "Saved suvo-20261215-101500.png and .svg in ~/Pictures";
    for (const std::string link : {"", "/home/ada/Pictures"}) {
        SCOPED_TRACE(link);
        opened.clear();
        frame(true, "Ottoman", text, link);
        press_at(x, y, PointerKind::Down);
        press_at(x, y, PointerKind::Up);
        frame(true, "Ottoman", text, link);
        EXPECT_EQ(clicked, std::nullopt);
        EXPECT_EQ(opened, link.empty() ? std::vector<std::string>{} : std::vector<std::string>{link});
        if (!link.empty()) EXPECT_TRUE(panel.covers(overlay, x, y)) << "a press on the notice would drop ink";
    }
}

// Clicks: press and release on a button activates it once; pressing on one button and
// releasing on the other activates nothing; a press on the "Drop Ink" line is no button but lies on the
// panel, so it is kept from the tray.
TEST_F(PanelOnOverlay, clicks_reach_the_buttons_and_presses_on_the_panel_stay_off_the_tray) {
    overlay.install_chrome(brand_block(false));
    frame();
    const PanelLayout l = expected_layout("OTTOMAN");
    const Rect colors = l.rows[PALETTE_ROW].region, fresh = l.rows[FRESH_ROW].region, draw = l.rows[0].region;

    press_at(colors.x + 30.0f, colors.y + 5.0f, PointerKind::Down);
    press_at(colors.x + 30.0f, colors.y + 5.0f, PointerKind::Up);
    frame();
    EXPECT_EQ(clicked, COLORS_BUTTON);
    frame();
    EXPECT_EQ(clicked, std::nullopt) << "a click lasts one frame";

    press_at(fresh.x + 10.0f, fresh.y + 10.0f, PointerKind::Down);
    frame();
    press_at(fresh.x + 10.0f, fresh.y + 10.0f, PointerKind::Up);
    frame();
    EXPECT_EQ(clicked, FRESH_TRAY_BUTTON);

    press_at(colors.x + 10.0f, colors.y + 10.0f, PointerKind::Down);
    frame();
    press_at(fresh.x + 10.0f, fresh.y + 10.0f, PointerKind::Up);
    frame();
    EXPECT_EQ(clicked, std::nullopt);

    // What a press at each point is: interface or tray.
    const Rect& p = *panel.rect();
    struct Case {
        float x, y;
        bool interface;
    } cases[] = {
        {draw.x + draw.width / 2, draw.y + 10.0f, true},       // "Drop Ink": no button, on the panel
        {l.title_x + 5.0f, l.title_y + 5.0f, true},            // the title
        {p.x + p.width, p.y + p.height, true},                 // the panel's far corner, inside
        {p.x + p.width + 1.0f, p.y + 50.0f, false},            // just right of it
        {p.x, p.y - 1.0f, false},                              // just above it
        {40.0f, 30.0f, true},                                  // the chrome's logo
        {width / 2, height / 2, false},                        // the tray
    };
    for (const auto& c : cases) EXPECT_EQ(panel.covers(overlay, c.x, c.y), c.interface) << c.x << ", " << c.y;
}

// A frame that is not drawn keeps the buttons' regions: a click right after an idle frame
// (no pointer motion first) still reaches "Colors".
TEST_F(PanelOnOverlay, a_click_after_an_undrawn_frame_still_counts) {
    overlay.install_chrome(brand_block(false));
    frame();
    const Rect colors = expected_layout("OTTOMAN").rows[PALETTE_ROW].region;
    frame(false);
    press_at(colors.x + 30.0f, colors.y + 5.0f, PointerKind::Down);
    press_at(colors.x + 30.0f, colors.y + 5.0f, PointerKind::Up);
    frame();
    EXPECT_EQ(clicked, COLORS_BUTTON);
}

// Tab moves the focus through the chrome's logo and e-mail item and the ink swatches, never
// onto the rows' buttons, which answer only to the pointer (their keys do the same); Enter
// on a swatch chooses its ink, as a click on it does.
TEST_F(PanelOnOverlay, tab_reaches_the_swatches_and_never_the_buttons) {
    overlay.install_chrome(brand_block(false));
    frame();
    std::vector<Id> seen;
    for (int i = 0; i < 9; ++i) {
        input.keys_pressed.push_back(Key::named_key(NamedKey::Tab));
        frame();
        ASSERT_TRUE(overlay.focused());
        seen.push_back(*overlay.focused());
    }
    EXPECT_EQ(seen[0], Id::from_key(SITE_LINK)) << "the logo comes first";
    EXPECT_EQ(seen[1], Id::from_key("mailto:" + std::string(EMAIL_ADDRESS)));
    size_t swatches = 0;
    for (const Id& id : seen) {
        for (const ControlRow& row : CONTROL_ROWS)
            if (row.button) EXPECT_NE(id, Id::from_number(*row.button));
        for (uint32_t n = 0; n < INKS.size(); ++n) swatches += id == Id::from_number(INK_BUTTON + n);
    }
    EXPECT_GE(swatches, INKS.size()) << "every swatch is reached";
    // Tab on to the third swatch and Enter: its ink is chosen.
    while (overlay.focused() != Id::from_number(INK_BUTTON + 2)) {
        input.keys_pressed.push_back(Key::named_key(NamedKey::Tab));
        frame();
    }
    input.keys_pressed.push_back(Key::named_key(NamedKey::Enter));
    frame();
    EXPECT_EQ(clicked, INK_BUTTON + 2);
    // And the pointer on the fifth.
    const Rect fifth = expected_layout("OTTOMAN").swatches[4];
    press_at(fifth.x + 7.0f, fifth.y + 7.0f, PointerKind::Down);
    press_at(fifth.x + 7.0f, fifth.y + 7.0f, PointerKind::Up);
    frame();
    EXPECT_EQ(clicked, INK_BUTTON + 4);
}

// The smallest window the app asks for keeps the logo (top left), the e-mail item (top
// right) and the legend (bottom left) at least 40 pixels apart and inside the window, in
// every palette; the 220 x 140 window a newcomer could once make runs them together.
TEST_F(PanelOnOverlay, at_the_minimum_window_size_the_interface_stands_apart) {
    const vesmarin::AppConfig config = app_config({"suvo"});
    EXPECT_EQ(config.min_window_width, MIN_WINDOW_WIDTH);
    EXPECT_EQ(config.min_window_height, MIN_WINDOW_HEIGHT);
    overlay.install_chrome(brand_block(false));
    struct Box {
        float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
        void add(float x, float y, float w, float h) {
            x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + w), y1 = std::max(y1, y + h);
        }
        // The gap between two boxes along the axis that separates them most (negative: overlap).
        float gap(const Box& o) const { return std::max({o.x0 - x1, x0 - o.x1, o.y0 - y1, y0 - o.y1}); }
    };
    // The three blocks as drawn: the legend's rectangle, the logo's picture and the e-mail
    // item's glyphs (those the chrome queued after the panel).
    auto blocks = [&](const std::string& palette) {
        frame(true, palette);
        Box legend, logo, email;
        legend.add(panel.rect()->x, panel.rect()->y, panel.rect()->width, panel.rect()->height);
        const auto all = overlay.instances();
        for (size_t i = panel_instances.size(); i < all.size(); ++i) {
            const Instance& n = all[i];
            if (n.data[0] == vesmarin::overlay::KIND_TINTED_IMAGE || n.data[0] == vesmarin::overlay::KIND_IMAGE)
                logo.add(n.rect[0], n.rect[1], n.rect[2], n.rect[3]);
            else if (n.data[0] == KIND_GLYPH)
                email.add(n.rect[0], n.rect[1], n.rect[2], n.rect[3]);
        }
        return std::array<Box, 3>{legend, logo, email};
    };
    for (const Palette& p : PALETTES) {
        SCOPED_TRACE(p.name);
        width = MIN_WINDOW_WIDTH;
        height = MIN_WINDOW_HEIGHT;
        const auto [legend, logo, email] = blocks(std::string(p.name));
        ASSERT_LT(logo.x0, logo.x1) << "no logo";
        ASSERT_LT(email.x0, email.x1) << "no e-mail item";
        EXPECT_GE(legend.gap(logo), 40.0f);
        EXPECT_GE(legend.gap(email), 40.0f);
        EXPECT_GE(logo.gap(email), 40.0f);
        for (const Box& b : {legend, logo, email}) {
            EXPECT_GE(b.x0, 0.0f);
            EXPECT_GE(b.y0, 0.0f);
            EXPECT_LE(b.x1, width);
            EXPECT_LE(b.y1, height);
        }
    }
    width = 220.0f;
    height = 140.0f;
    const auto [legend, logo, email] = blocks("Ottoman");
    EXPECT_LT(std::min({legend.gap(logo), legend.gap(email), logo.gap(email)}), 0.0f) << "220 x 140 should be too small";
}

// The theme glides from dark grey to white over 0.15 s when the dark palette comes, and the
// chrome's text, focus ring and logo follow; offscreen it changes in one frame.
TEST_F(PanelOnOverlay, the_theme_glides_to_white_and_the_chrome_follows) {
    overlay.install_chrome(brand_block(false));
    frame();
    const float dark_grey = 28.0f / 255.0f;
    EXPECT_NEAR(overlay.chrome()->text_color.r, dark_grey, 1e-6f);
    EXPECT_NEAR(overlay.chrome()->text_color.a, 0.86f, 1e-6f);
    EXPECT_NEAR(overlay.chrome()->logo_tint.r, 0.0f, 1e-6f);
    EXPECT_FALSE(panel.animating(overlay, time));

    const double start = time;
    panel.set_theme(true, start, false);
    std::vector<float> greys;
    while (time < start + 0.2) {
        frame(true, "Ember");
        greys.push_back(overlay.chrome()->text_color.r);
        if (time - dt < start + 0.14) EXPECT_TRUE(panel.animating(overlay, time - dt));
    }
    EXPECT_TRUE(std::is_sorted(greys.begin(), greys.end()));
    EXPECT_GT(greys[1], dark_grey);
    EXPECT_LT(greys[4], 1.0f);
    EXPECT_NEAR(greys.back(), 1.0f, 1e-6f);
    EXPECT_NEAR(overlay.chrome()->logo_tint.r, 1.0f, 1e-6f);
    EXPECT_NEAR(overlay.interaction().focus_ring().color.r, 1.0f, 1e-6f);
    EXPECT_TRUE(overlay.interaction().focus_ring().enabled);
    EXPECT_FALSE(panel.animating(overlay, time));
    // Every queued panel glyph and outline is white now; the swatches keep their inks.
    for (const Instance& i : panel_instances)
        if (!(i.data[0] == KIND_RECT && i.shape[0] == 4.0f && i.shape[1] == 0.0f)) EXPECT_NEAR(i.color[0], 1.0f, 1e-6f);

    panel.set_theme(false, time, true);
    frame();
    EXPECT_NEAR(overlay.chrome()->text_color.r, dark_grey, 1e-6f);
    EXPECT_FALSE(panel.animating(overlay, time));
}

// The glide follows cubic-bezier(0.25, 0.1, 0.25, 1) over 0.15 s exactly: the chrome's
// text grey at points of the way (a linear glide, another curve or another length reads
// differently at every one of them), and the glide is over at 0.15 s.
TEST_F(PanelOnOverlay, the_theme_glides_along_its_curve_in_0_15_s) {
    overlay.install_chrome(brand_block(false));
    frame();
    const double start = time;
    panel.set_theme(true, start, false);
    const vesmarin::overlay::Curve curve{0.25f, 0.1f, 0.25f, 1.0f};
    for (double p : {0.1, 0.3, 0.5, 0.8, 0.99, 1.0, 1.4}) {
        SCOPED_TRACE(p);
        time = start + p * 0.15;
        frame(true, "Ember");
        const float eased = vesmarin::overlay::ease(curve, float(std::min(p, 1.0)));
        EXPECT_NEAR(overlay.chrome()->text_color.r, theme_grey(eased), 2e-6f);
        EXPECT_NEAR(overlay.chrome()->logo_tint.r, eased, 2e-6f);
        // At 1 itself the sum start + 0.15 may round a hair short of the end.
        if (p != 1.0) EXPECT_EQ(panel.animating(overlay, start + p * 0.15), p < 1.0);
    }
}

// Each part of a row in its alpha at theme 0: the shadow line under a chip 0.14, the
// chip's outline 0.22, the key label inside the chip 0.86, all in the light grey.
TEST_F(PanelOnOverlay, shadow_outline_and_key_label_alphas) {
    overlay.install_chrome(brand_block(false));
    frame();
    const float grey = 28.0f / 255.0f;
    const auto chips = rects_with_radius(5.0f);
    ASSERT_EQ(chips.size(), ROW_COUNT);  // a chip per row
    size_t shadows = 0, labels = 0;
    for (const Instance& chip : chips) {
        EXPECT_NEAR(chip.color[3], 0.22f, 1e-6f) << "outline";
        EXPECT_NEAR(chip.color[0], grey, 1e-6f);
        for (const Instance& i : panel_instances) {
            const float cx = i.rect[0] + i.rect[2] * 0.5f, cy = i.rect[1] + i.rect[3] * 0.5f;
            const bool in_chip = cx > chip.rect[0] && cx < chip.rect[0] + chip.rect[2] && cy > chip.rect[1] &&
                                 cy < chip.rect[1] + chip.rect[3];
            if (i.data[0] == KIND_GLYPH && in_chip) {
                ++labels;
                EXPECT_NEAR(i.color[3], 0.86f, 1e-6f) << "key label";
                EXPECT_NEAR(i.color[0], grey, 1e-6f);
            }
            // The shadow: a line one pixel high, 5 in from each side, a pixel under the chip.
            if (i.data[0] == KIND_RECT && i.shape[0] == 0.0f && i.rect[3] == 1.0f &&
                i.rect[0] == chip.rect[0] + 5.0f && i.rect[1] == chip.rect[1] + 20.0f) {
                ++shadows;
                EXPECT_NEAR(i.rect[2], chip.rect[2] - 10.0f, 1.0f) << "snapped to whole pixels";
                EXPECT_NEAR(i.color[3], 0.14f, 1e-6f) << "shadow";
                EXPECT_NEAR(i.color[0], grey, 1e-6f);
            }
        }
    }
    EXPECT_EQ(shadows, ROW_COUNT);
    EXPECT_GE(labels, ROW_COUNT) << "every chip holds its key label's glyphs";
}

// The panel fades in with the chrome of a window run, and the idle check waits for it.
TEST_F(PanelOnOverlay, fades_in_with_the_chrome) {
    overlay.install_chrome(brand_block(true));
    time = 0.5;  // before the fade-in's delay
    frame();
    for (const Instance& i : panel_instances) EXPECT_LE(i.color[3], 0.01f);
    EXPECT_TRUE(panel.animating(overlay, time));
    time = 3.0;  // after 1.6 + 1.2 s
    frame();
    EXPECT_FALSE(panel.animating(overlay, time));
    EXPECT_NEAR(glyph_alphas(panel_instances).front(), TEXT_ALPHA, 1e-6f);
}

// Without the brand block (a clean run) there is no chrome: the panel still draws its text
// in the embedded face it registers itself, once, and appears at once.
TEST_F(PanelOnOverlay, a_clean_run_still_has_the_panel) {
    frame();
    const uint32_t fonts = overlay.fonts().count();
    EXPECT_EQ(fonts, 1u);
    EXPECT_GT(glyph_alphas(panel_instances).size(), 20u);
    frame();
    EXPECT_EQ(overlay.fonts().count(), fonts);
    EXPECT_NEAR(glyph_alphas(panel_instances).front(), TEXT_ALPHA, 1e-6f);
    EXPECT_FALSE(panel.animating(overlay, time));
}

// The brand block of this program: the links are the project's own, the fade-in plays in
// a window and not offscreen.
TEST(Brand, block_for_windows_and_offscreen_runs) {
    const auto window = brand_block(true);
    ASSERT_TRUE(window.logo);
    EXPECT_EQ(window.logo->link, SITE_LINK);
    ASSERT_EQ(window.items.size(), 1u);
    EXPECT_EQ(window.items[0].label, EMAIL_ADDRESS);
    EXPECT_EQ(window.items[0].link, "mailto:" + std::string(EMAIL_ADDRESS));
    EXPECT_EQ(window.font_weight, 400.0f);
    ASSERT_TRUE(std::holds_alternative<vesmarin::overlay::HoverUnderline>(window.hover));
    EXPECT_EQ(std::get<vesmarin::overlay::HoverUnderline>(window.hover).duration, 0.6f);
    EXPECT_EQ(std::get<vesmarin::overlay::HoverUnderline>(window.hover).reduced_motion_duration, 0.01f);
    ASSERT_TRUE(window.fade_in);
    EXPECT_EQ(window.fade_in->delay, 1.6f);
    EXPECT_EQ(window.fade_in->duration, 1.2f);
    EXPECT_EQ(window.fade_in->from, 0.01f);
    EXPECT_EQ(window.fade_in->curve, (vesmarin::overlay::Curve{0.25f, 0.1f, 0.25f, 1.0f}));

    const auto offscreen = brand_block(false);
    ASSERT_TRUE(offscreen.fade_in);
    EXPECT_EQ(offscreen.fade_in->delay, 0.0f);
    EXPECT_EQ(offscreen.fade_in->duration, 0.0f);
    EXPECT_EQ(vesmarin::overlay::fade_in_opacity(offscreen.fade_in, 0.0), 1.0f);

    EXPECT_TRUE(app_config({"suvo"}).brand);
    EXPECT_FALSE(app_config({"suvo", "--clean"}).brand);
    EXPECT_EQ(app_config({"suvo", "--capture", "x.png"}).brand->fade_in->duration, 0.0f);
    EXPECT_EQ(app_config({"suvo"}).brand->fade_in->duration, 1.2f);
}

}  // namespace
}  // namespace suvo
