// The runtime's chrome in the overlay, on the GPU: where the logo and the items go in
// narrow and wide windows, the fade-in, the hover underline and fade, the focus ring
// drawn into a texture, links opened through a stand-in opener found on PATH, which
// records its arguments, without the frame waiting for it, and the chrome in the runtime's
// frame loop.
#include "overlay_fixture.hpp"

#include "vesmarin/run/assets.hpp"
#include "vesmarin/run/runtime.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace testkit;
namespace fs = std::filesystem;

namespace {

// The space, semicolon, command substitution and quotes would all be altered or acted on by a
// shell, so the link arrives unchanged only if it is passed as a plain argument. The links also
// serve as the keys of the control ids.
const std::string LOGO_LINK = "https://suvo.example/?from=chrome&q=a b;$(touch pwned)'\"";
const std::string MAIL_LINK = "mailto:hello@suvo.example";
const std::string SITE_LINK = "https://suvo.example/about";

// The focus ring is red, the text blue and the logo green, so a test can tell from one colour
// channel which part it is looking at. Tests change single fields of this spec before installing
// it.
ChromeSpec test_brand() {
    ChromeSpec brand;
    brand.font = asset("fonts/Inter.ttf");
    brand.font_weight = 400.0f;
    brand.logo = ChromeLogo{asset("images/hollent.svg"), LOGO_LINK};
    brand.items = {{"hello@suvo.example", MAIL_LINK}, {"About", SITE_LINK}};
    brand.item_tracking = -0.1f;
    brand.item_line_height = 20.0f;
    brand.hover = HoverUnderline{0.6f, 0.01f};
    brand.focus_ring_color = {1.0f, 0.0f, 0.0f, 1.0f};
    brand.focus_ring_offset = 2.0f;
    brand.text_color = {0.0f, 0.0f, 1.0f, 0.86f};
    brand.logo_tint = {0.0f, 1.0f, 0.0f, 1.0f};
    return brand;
}

class ChromeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(test_gpu().device) << "no GPU"; }
    Gpu& gpu() { return test_gpu(); }

    // One frame of a window `w` x `h` logical pixels at scale 1: begin, then the chrome.
    static void frame(Overlay& overlay, double time, float w, float h, const Input* input = nullptr,
                      bool reduced_motion = false) {
        OverlayFrame f;
        f.time = time;
        f.device_width = static_cast<uint32_t>(w);
        f.device_height = static_cast<uint32_t>(h);
        f.logical_width = w;
        f.logical_height = h;
        f.reduced_motion = reduced_motion;
        f.input = input;
        overlay.begin_frame(f);
        overlay.draw_chrome();
    }

    // Returns copies, so a region taken from one frame can still be used to place the pointer in
    // later frames.
    static std::vector<HitRegion> regions_of(const Overlay& overlay, Id id) {
        std::vector<HitRegion> out;
        for (const HitRegion& r : overlay.interaction().regions())
            if (r.id == id) out.push_back(r);
        return out;
    }

    // Filters on the kind stored in data[0] and keeps the draw order, which the tests rely on when
    // they index the result.
    static std::vector<vesmarin::overlay::Instance> of_kind(const Overlay& overlay, uint32_t kind) {
        std::vector<vesmarin::overlay::Instance> out;
        for (const vesmarin::overlay::Instance& i : overlay.instances())
            if (i.data[0] == kind) out.push_back(i);
        return out;
    }

    static Input pointer_at(float x, float y) {
        Input in;
        in.inside = true;
        in.pointer_x = x;
        in.pointer_y = y;
        return in;
    }
    // One key press with the pointer left at its defaults. A press lasts for the single frame that
    // is given this input.
    static Input key(NamedKey k) {
        Input in;
        in.keys_pressed = {Key::named_key(k)};
        return in;
    }
};

TEST_F(ChromeTest, narrow_windows_get_margin_16_and_size_13_wide_ones_24_and_14) {
    Overlay overlay(gpu(), WGPUTextureFormat_RGBA8Unorm);
    ASSERT_EQ(overlay.failure(), "");
    overlay.install_chrome(test_brand());
    const Chrome* chrome = overlay.chrome();
    ASSERT_NE(chrome, nullptr);
    ASSERT_EQ(chrome->wide_items.size(), 2u);
    ASSERT_EQ(chrome->narrow_items.size(), 2u);
    // A control's id is derived from its link, so the regions can be found without asking the
    // chrome for them.
    const Id logo = Id::from_key(LOGO_LINK), mail = Id::from_key(MAIL_LINK), site = Id::from_key(SITE_LINK);
    const Picture& picture = overlay.picture_at(*chrome->logo_picture);

    // 640 is the last narrow width and 641 the first wide one; the outer two check that nothing
    // else changes further away.
    const struct {
        float width;
        float margin;
        float size;
    } cases[] = {{600, 16, 13}, {640, 16, 13}, {641, 24, 14}, {1440, 24, 14}};
    for (const auto& c : cases) {
        frame(overlay, 10.0, c.width, 500);
        const std::string at = "window " + std::to_string(int(c.width));
        const float m = c.margin;
        // The chrome holds every item laid out at both sizes, and the window's width picks the set
        // that is drawn.
        const auto& items = c.size == 13 ? chrome->narrow_items : chrome->wide_items;
        for (LayoutId item : items) EXPECT_FLOAT_EQ(overlay.layout_at(item).size, c.size) << at;

        // The logo's region is the whole 114 x 22 box; the picture keeps its shape inside.
        const auto logo_regions = regions_of(overlay, logo);
        ASSERT_EQ(logo_regions.size(), 1u) << at;
        EXPECT_EQ((Rect{logo_regions[0].x, logo_regions[0].y, logo_regions[0].width, logo_regions[0].height}),
                  (Rect{m, m, 114, 22}))
            << at;
        const auto logos = of_kind(overlay, KIND_TINTED_IMAGE);
        ASSERT_EQ(logos.size(), 1u) << at;
        // The picture fills the box's width and is centred in its height. At margin 16 the box
        // runs from y 16 to 38, so the middle must be at 27.
        const Rect fitted = fit_into(picture.width, picture.height, Rect{m, m, 114, 22});
        EXPECT_FLOAT_EQ(fitted.width, 114.0f) << at;  // the wordmark is wider than the box's shape
        EXPECT_NEAR(fitted.y + fitted.height / 2, m + 11, 1e-4) << at;
        // Instances hold rectangles already rounded to whole device pixels, so the fitted box goes
        // through the same rounding and can then be compared exactly.
        const DeviceBox box = snap_to_pixels(fitted, 1.0f);
        EXPECT_EQ(logos[0].rect[0], box.x0) << at;
        EXPECT_EQ(logos[0].rect[1], box.y0) << at;
        EXPECT_EQ(logos[0].rect[2], box.x1 - box.x0) << at;
        EXPECT_EQ(logos[0].color[1], 1.0f) << at;  // the logo tint

        // The first item ends at the right margin, the next one 16 px left of it; both
        // start their line at the top margin.
        const auto mail_regions = regions_of(overlay, mail), site_regions = regions_of(overlay, site);
        ASSERT_EQ(mail_regions.size(), 1u) << at;
        ASSERT_EQ(site_regions.size(), 1u) << at;
        const TextLayout& mail_layout = overlay.layout_at(items[0]);
        // Items are laid out from the right. In a 600 px window the first ends at 600 - 16 = 584,
        // and the second ends 16 px before the first one starts.
        EXPECT_NEAR(mail_regions[0].x + mail_regions[0].width, c.width - m, 1e-3) << at;
        EXPECT_NEAR(mail_regions[0].width, mail_layout.width, 1e-3) << at;
        // The region covers the line's ascent and descent, not the full 20 px line height, so its
        // top lies at the run's own offset below the margin.
        EXPECT_NEAR(mail_regions[0].y, m + mail_layout.runs[0].top, 1e-4) << at;
        EXPECT_NEAR(site_regions[0].x + site_regions[0].width, mail_regions[0].x - 16, 1e-3) << at;
        EXPECT_NEAR(mail_regions[0].height, mail_layout.ascent + mail_layout.descent, 1e-4) << at;
    }
    // The two sizes really differ in the drawn text.
    EXPECT_GT(overlay.layout_width(chrome->wide_items[0]), overlay.layout_width(chrome->narrow_items[0]));
}

// The optional parts: a title standing on the bottom margin at the left, and the sound
// indicator's four bars with their numbered region at the bottom-right.
TEST_F(ChromeTest, the_title_stands_on_the_bottom_margin_and_the_sound_bars_in_the_corner) {
    for (const float width : {600.0f, 900.0f}) {
        Overlay overlay(gpu(), WGPUTextureFormat_RGBA8Unorm);
        ChromeSpec brand = test_brand();
        // Without logo and items the frame holds just the title's glyphs and the bars, so the
        // checks below can find them by position: glyphs from the front, bars as the last four.
        brand.logo.reset();
        brand.items.clear();
        brand.title = "Marbling";
        brand.sound_indicator = true;
        overlay.install_chrome(brand);
        const float m = chrome_margin(width), h = 300.0f;
        frame(overlay, 5.0, width, h, nullptr, true);
        // Copied because the same overlay draws another frame below, which replaces its instance
        // list.
        const std::vector<vesmarin::overlay::Instance> drawn(overlay.instances().begin(), overlay.instances().end());

        const Chrome& chrome = *overlay.chrome();
        const LayoutId title = width <= 640 ? *chrome.narrow_title : *chrome.wide_title;
        EXPECT_FLOAT_EQ(overlay.layout_at(title).size, width <= 640 ? 13.0f : 14.0f);
        OverlayFrame f;
        f.time = 5.0;
        f.device_width = static_cast<uint32_t>(width);
        f.device_height = static_cast<uint32_t>(h);
        f.logical_width = width;
        f.logical_height = h;
        overlay.begin_frame(f);
        // Draws the title by hand where it should stand, as a reference. Its top is the window
        // height less the margin and the layout's height, so in a 300 px window with margin 16 its
        // bottom edge is at 284.
        overlay.text(title, m, h - m - overlay.layout_at(title).height, brand.text_color);
        const auto glyphs = of_kind(overlay, KIND_GLYPH);
        ASSERT_FALSE(glyphs.empty());
        ASSERT_GE(drawn.size(), glyphs.size() + 4);
        // Whole instances are compared byte by byte, so position, colour and glyph data must all
        // match the reference.
        for (size_t i = 0; i < glyphs.size(); ++i)
            EXPECT_EQ(std::memcmp(&drawn[i], &glyphs[i], sizeof glyphs[i]), 0) << "title glyph " << i << " at " << width;

        // With reduced motion the four bars stand still at 0.7 of 12 px on the bottom margin.
        const auto bars = std::vector<vesmarin::overlay::Instance>(drawn.end() - 4, drawn.end());
        // 0.7 of 12 px is 8.4, and the tolerance leaves room for pixel rounding: a bar of 8 px
        // passes, one of 9 does not. The lower edge is compared exactly, since it must sit on the
        // margin whatever the height.
        for (const auto& bar : bars) {
            EXPECT_EQ(bar.data[0], KIND_RECT);
            EXPECT_EQ(bar.rect[1] + bar.rect[3], h - m) << width;
            EXPECT_NEAR(bar.rect[3], 8.4f, 0.51f) << width;
            EXPECT_EQ(bar.rect[2], 2.0f) << width;
        }
        EXPECT_LE(bars.back().rect[0] + bars.back().rect[2], width - m) << width;
        const auto sound = Id::from_number(SOUND_INDICATOR_NUMBER);
        ASSERT_EQ(sound.value, 0x7FFFFFF0u);
        // The reference frame drew no chrome and so registered no region for the indicator; a
        // further chrome frame brings it back.
        frame(overlay, 5.1, width, h);
        const auto regions = regions_of(overlay, sound);
        ASSERT_EQ(regions.size(), 1u);
        EXPECT_LE(regions[0].x, bars.front().rect[0]);
        EXPECT_EQ(regions[0].y + regions[0].height, h - m);
    }
}

TEST_F(ChromeTest, fades_in_after_its_delay_at_once_offscreen_and_not_again_after_a_rebuild) {
    // The delay lasts until 1.6 s and the fade takes 1.2 s more, so the halfway point is 2.2 s and
    // the end 2.8 s. Opacity starts at 0.01, not zero, which makes the halfway value 0.01 plus
    // 0.99 times the eased half.
    const FadeIn window_fade{1.6f, 1.2f, FADE_CURVE, 0.01f};
    // With no delay and no duration the fade is already over at time 0, so the first offscreen
    // frame shows the chrome in full.
    const FadeIn offscreen_fade{0.0f, 0.0f, FADE_CURVE, 0.01f};
    const struct {
        const char* name;
        std::optional<FadeIn> fade;
        bool intro_played;
        double time;
        float opacity;
    } cases[] = {
        {"window, first frame", window_fade, false, 0.0, 0.01f},
        {"window, at the end of the delay", window_fade, false, 1.6, 0.01f},
        {"window, halfway", window_fade, false, 2.2, 0.01f + 0.99f * ease(FADE_CURVE, 0.5f)},
        {"window, done", window_fade, false, 2.8, 1.0f},
        {"window, later", window_fade, false, 60.0, 1.0f},
        {"offscreen, first frame", offscreen_fade, false, 0.0, 1.0f},
        {"no fade-in", std::nullopt, false, 0.0, 1.0f},
        {"rebuilt after the intro", window_fade, true, 0.5, 1.0f},
    };
    for (const auto& c : cases) {
        Overlay overlay(gpu(), WGPUTextureFormat_RGBA8Unorm);
        ChromeSpec brand = test_brand();
        brand.fade_in = c.fade;
        // The flag overrides the clock: at 0.5 s a first install would still be waiting in the
        // delay, but one told that the intro has played is opaque.
        overlay.install_chrome(brand, c.intro_played);
        OverlayFrame f;
        f.time = c.time;
        overlay.begin_frame(f);
        // Stands for state an app left behind. If the chrome multiplied its fade by this 0.5, the
        // finished cases would give the logo an alpha of 0.5 where 1.0 is expected.
        overlay.set_opacity(0.5f);
        overlay.set_blend(Blend::Exclusion);
        overlay.draw_chrome();
        EXPECT_NEAR(overlay.chrome_opacity(), c.opacity, 1e-5) << c.name;
        // The flag must turn true exactly when the opacity reaches 1, not when the delay ends.
        EXPECT_EQ(overlay.chrome_faded_in(), c.opacity >= 1.0f) << c.name;
        const auto logos = of_kind(overlay, KIND_TINTED_IMAGE);
        ASSERT_EQ(logos.size(), 1u) << c.name;
        EXPECT_NEAR(logos[0].color[3], c.opacity, 1e-5) << c.name << ": the logo is drawn at the fade's opacity";
        // What the app had set is back after the chrome.
        EXPECT_EQ(overlay.opacity(), 0.5f) << c.name;
        EXPECT_EQ(overlay.blend(), Blend::Exclusion) << c.name;
    }
}

TEST_F(ChromeTest, the_app_sets_the_chrome_colours) {
    Overlay overlay(gpu(), WGPUTextureFormat_RGBA8Unorm);
    overlay.install_chrome(test_brand());
    // One frame with the installed colours comes first, so the next one shows that the setters
    // work on chrome already in use, without installing it again.
    frame(overlay, 0.0, 800, 500);
    overlay.set_chrome_text_color({1.0f, 1.0f, 1.0f, 0.86f});
    overlay.set_chrome_logo_tint({1.0f, 1.0f, 1.0f, 1.0f});
    frame(overlay, 0.1, 800, 500);
    for (const vesmarin::overlay::Instance& i : overlay.instances()) {
        // The old text colour has no red, and the old logo tint neither red nor blue, so an
        // instance still drawn in either would fail here.
        EXPECT_EQ(i.color[0], 1.0f);
        EXPECT_EQ(i.color[2], 1.0f);
    }
    // The loop above would also pass with no text drawn at all; this makes sure some was checked.
    EXPECT_FALSE(of_kind(overlay, KIND_GLYPH).empty());
}

// The underline of a hovered item: grows from the left, withdraws to the right.
TEST_F(ChromeTest, a_hovered_item_grows_an_underline_from_the_left_and_withdraws_it_to_the_right) {
    Overlay overlay(gpu(), WGPUTextureFormat_RGBA8Unorm);
    overlay.install_chrome(test_brand());
    const Id mail = Id::from_key(MAIL_LINK);
    frame(overlay, 0.0, 800, 500);
    // The resting frame supplies the item's position, so the test need not know the text's width.
    // A missing region makes at() throw and ends the test here.
    const HitRegion r = regions_of(overlay, mail).at(0);
    EXPECT_TRUE(of_kind(overlay, KIND_RECT).empty()) << "no underline at rest";

    const Input over = pointer_at(r.x + 2, r.y + 2), away = pointer_at(5, 400);
    // This frame starts the animation, so the times in the table count from 1.0.
    frame(overlay, 1.0, 800, 500, &over);  // the hover begins
    ASSERT_EQ(overlay.hovered(), mail);
    // Time 1.7 appears twice on purpose: the second step changes only the pointer, so the line's
    // anchor switches sides at the moment it starts to withdraw.
    const struct {
        double time;
        const Input* input;
        bool from_left;
    } steps[] = {{1.1, &over, true}, {1.3, &over, true}, {1.7, &over, true}, {1.7, &away, false},
                 {1.8, &away, false}, {2.0, &away, false}};
    for (const auto& s : steps) {
        frame(overlay, s.time, 800, 500, s.input);
        // The expected line is built from the overlay's own animation value, so the test checks
        // geometry and not the easing. For an item 100 px wide at value 0.25, the line covers the
        // first 25 px while growing and the last 25 px while withdrawing.
        const float v = overlay.value(mail);
        const auto lines = of_kind(overlay, KIND_RECT);
        // At value zero no rectangle may be drawn at all, not even an empty one.
        ASSERT_EQ(lines.size(), v > 0.0f ? 1u : 0u) << s.time;
        if (lines.empty()) continue;
        const DeviceBox expected =
            snap_to_pixels(Rect{s.from_left ? r.x : r.x + r.width - r.width * v, r.y + r.height - 1, r.width * v, 1}, 1);
        EXPECT_EQ(lines[0].rect[0], expected.x0) << s.time;
        EXPECT_EQ(lines[0].rect[0] + lines[0].rect[2], expected.x1) << s.time;
        EXPECT_EQ(lines[0].rect[1], expected.y0) << s.time;
        EXPECT_EQ(lines[0].rect[3], 1.0f) << s.time;
        EXPECT_EQ(lines[0].color[2], 1.0f) << s.time << ": in the text's colour";
    }
    // With reduced motion the hover is there within 0.01 s.
    frame(overlay, 10.0, 800, 500, &over, true);
    // 0.011 s after the pointer came back is just past the reduced duration of 0.01 s, so the
    // value must have reached its end.
    frame(overlay, 10.011, 800, 500, &over, true);
    EXPECT_FLOAT_EQ(overlay.value(mail), 1.0f);
}

TEST_F(ChromeTest, fade_hover_moves_the_text_alpha_toward_the_fade_alpha) {
    Overlay overlay(gpu(), WGPUTextureFormat_RGBA8Unorm);
    ChromeSpec brand = test_brand();
    brand.hover = HoverFade{0.2f, 1.0f, 0.01f};
    // Starting at 0.5 with a target of 1.0 leaves a visible range: at a hover value of 0.4 the
    // alpha is 0.5 + 0.5 * 0.4 = 0.7.
    brand.text_color.a = 0.5f;
    overlay.install_chrome(brand);
    const Id mail = Id::from_key(MAIL_LINK);
    frame(overlay, 0.0, 800, 500);
    const HitRegion r = regions_of(overlay, mail).at(0);
    const Input over = pointer_at(r.x + 2, r.y + 2);
    frame(overlay, 1.0, 800, 500, &over);
    // A frame in the middle of the fade. The two assertions on the value make sure of that,
    // because at 0 or 1 the formula would not show that the alpha is blended.
    frame(overlay, 1.1, 800, 500, &over);
    const float v = overlay.value(mail);
    ASSERT_GT(v, 0.0f);
    ASSERT_LT(v, 1.0f);
    float hovered = 0.0f, other = 0.0f;
    const auto glyphs = of_kind(overlay, KIND_GLYPH);
    for (const vesmarin::overlay::Instance& g : glyphs) {
        // Glyph boxes can begin slightly left of their region, hence the 2 px allowance. The
        // neighbouring item ends 16 px away, so its glyphs are not taken for hovered ones.
        if (g.rect[0] >= r.x - 2 && g.rect[0] < r.x + r.width) hovered = g.color[3];
        else other = g.color[3];
    }
    EXPECT_NEAR(hovered, 0.5f + 0.5f * v, 1e-5);
    EXPECT_NEAR(other, 0.5f, 1e-6) << "the other item stays";
    EXPECT_TRUE(of_kind(overlay, KIND_RECT).empty()) << "no underline in the fade style";
}

// Tab focuses the logo first and the ring is drawn around it; it moves to the items.
TEST_F(ChromeTest, tab_draws_the_focus_ring_around_the_logo_then_the_items) {
    Overlay overlay(gpu(), WGPUTextureFormat_RGBA8Unorm);
    overlay.install_chrome(test_brand());
    std::vector<std::string> opened;
    // Replaces the opener that would start a program, so that Enter below only records the link.
    overlay.interaction().set_link_opener([&](const std::string& link) { opened.push_back(link); });
    Target target(gpu(), 320, 80);
    const float m = 16;  // 320 is narrow
    // A frame without input comes first, so the controls are registered before Tab looks for
    // something to focus.
    frame(overlay, 10.0, 320, 80);
    const Input tab = key(NamedKey::Tab);
    frame(overlay, 10.1, 320, 80, &tab);
    ASSERT_EQ(overlay.focused(), Id::from_key(LOGO_LINK));
    render(gpu(), overlay, target);
    const Image image = target.read(gpu());
    // The ring: one pixel wide, offset 2 + 1 outside the 114 x 22 box, red, opaque.
    const int left = int(m - 3), top = int(m - 3), right = int(m + 114 + 2), bottom = int(m + 22 + 2);
    const std::array<uint8_t, 4> red{255, 0, 0, 255};
    // With margin 16 the ring's sides lie at x 13 and 132 and at y 13 and 40, which makes it 120
    // px wide, 6 more than the logo's box. Row 27 is the middle of the box, well away from the
    // corners.
    EXPECT_EQ(pixel(image, left, 27), red);
    EXPECT_EQ(pixel(image, right, 27), red);
    EXPECT_EQ(pixel(image, 60, top), red);
    EXPECT_EQ(pixel(image, 60, bottom), red);
    // The pixels on either side of the line are fully transparent, which shows that the ring is
    // one pixel wide and not filled.
    EXPECT_EQ(pixel(image, left - 1, 27)[3], 0);
    EXPECT_EQ(pixel(image, left + 1, 27)[3], 0);

    // Enter opens the logo's link, exactly.
    const Input enter = key(NamedKey::Enter);
    frame(overlay, 10.2, 320, 80, &enter);
    EXPECT_EQ(opened, std::vector<std::string>{LOGO_LINK});
    // Activating a chrome link is handled by the overlay itself and is not reported to the app as
    // a click.
    EXPECT_EQ(overlay.clicked(), std::nullopt);

    frame(overlay, 10.3, 320, 80, &tab);
    EXPECT_EQ(overlay.focused(), Id::from_key(MAIL_LINK));
    const HitRegion item = regions_of(overlay, Id::from_key(MAIL_LINK)).at(0);
    // A ring is told from other rectangles by shape[1] being 1. It must also start 3 px left of
    // the item and be 6 px wider; an underline has the item's own edges and doesn't count.
    int rings = 0;
    for (const vesmarin::overlay::Instance& i : of_kind(overlay, KIND_RECT))
        if (i.shape[1] == 1.0f && std::abs(i.rect[0] - (item.x - 3)) < 1e-3 && std::abs(i.rect[2] - (item.width + 6)) < 1e-3)
            ++rings;
    EXPECT_EQ(rings, 1);

    // Escape: no ring.
    const Input escape = key(NamedKey::Escape);
    frame(overlay, 10.4, 320, 80, &escape);
    // Other rectangles may remain as long as none has a ring's outline width.
    for (const vesmarin::overlay::Instance& i : of_kind(overlay, KIND_RECT)) EXPECT_EQ(i.shape[1], 0.0f);
}

// ---------------------------------------------------------------------------------------
// The stand-in opener: a script named xdg-open first on PATH. It records its pid and its
// arguments (NUL-separated) and then waits for a gate file that the test makes only after
// the frame has returned; had the frame waited for the program, the gate would never
// come and the script would record that it gave up.
struct StandInOpener {
    fs::path dir;
    std::string old_path;

    StandInOpener() {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/suvo-opener-XXXXXX";
        dir = mkdtemp(pattern);
        const fs::path script = dir / "xdg-open";
        // The temporary stream is closed at the end of this statement, so the script is complete
        // before anything can run it. The script writes its outcome under another name and renames
        // it, so whoever sees the file sees its full content. It gives up on the gate after 200
        // naps of 0.05 s, about 10 s.
        std::ofstream(script) << "#!/bin/sh\n"
                              << "d='" << dir.string() << "'\n"
                              << "echo $$ > \"$d/pid\"\n"
                              << "printf '%s\\0' \"$@\" > \"$d/args\"\n"
                              << "n=0\n"
                              << "while [ ! -e \"$d/gate\" ] && [ $n -lt 200 ]; do sleep 0.05; n=$((n+1)); done\n"
                              << "if [ -e \"$d/gate\" ]; then echo gate > \"$d/outcome.tmp\"; else echo 'no gate' > "
                                 "\"$d/outcome.tmp\"; fi\n"
                              << "mv \"$d/outcome.tmp\" \"$d/outcome\"\n";
        // The lookup on PATH needs an executable file, and a newly written one has no execute
        // permission.
        fs::permissions(script, fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        old_path = path ? path : "";
        // Placed in front of the old value, so this xdg-open wins over an installed one while sh,
        // sleep and mv are still found.
        setenv("PATH", (dir.string() + ":" + old_path).c_str(), 1);
    }
    ~StandInOpener() {
        setenv("PATH", old_path.c_str(), 1);
        // The overload taking an error code reports a failed removal without throwing, which
        // matters inside a destructor.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    void open_gate() const { std::ofstream(dir / "gate") << "go\n"; }
    // Waits (bounded) for a file to exist.
    bool wait_for(const fs::path& file) const {
        // At most 400 waits of 25 ms, about 10 s. The final check on return tells the file's
        // arrival from a timeout.
        for (int i = 0; i < 400 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        return fs::exists(file);
    }
    std::vector<std::string> arguments() const {
        std::vector<std::string> out;
        std::string all = ptest_slurp(dir / "args"), word;
        for (char ch : all) {
            // A word is stored only when its NUL arrives, so spaces and quotes inside an argument
            // don't split it, and an argument that was split before reaching the script shows up
            // as several entries.
            if (ch == '\0') out.push_back(std::exchange(word, {}));
            else word += ch;
        }
        return out;
    }
    static std::string ptest_slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

// Whether process `pid` is gone (reaped), waiting a bounded time: a program nobody waits
// for would stay behind as a zombie.
bool reaped(pid_t pid) {
    // On Linux an ended child keeps its directory here until its parent waits for it, so the entry
    // disappears only once the process has been reaped.
    const fs::path proc = "/proc/" + std::to_string(pid);
    for (int i = 0; i < 400; ++i) {
        if (!fs::exists(proc)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

TEST_F(ChromeTest, activated_links_go_to_the_system_opener_as_its_one_argument_without_the_frame_waiting) {
    const struct {
        const char* name;
        bool by_keys;
        std::string link;
    } cases[] = {{"Tab and Enter on the logo", true, LOGO_LINK}, {"a click on the e-mail item", false, MAIL_LINK}};
    for (const auto& c : cases) {
        // Made before the frame, because the program is looked up on PATH when the link is
        // activated. Each case gets a new directory, so files from the previous case can't satisfy
        // this one.
        StandInOpener opener;
        Overlay overlay(gpu(), WGPUTextureFormat_RGBA8Unorm);
        overlay.install_chrome(test_brand());
        // Registers the regions: the click below needs the item's position, and Tab needs a
        // control to move to.
        frame(overlay, 10.0, 800, 500);
        if (c.by_keys) {
            const Input tab = key(NamedKey::Tab), enter = key(NamedKey::Enter);
            frame(overlay, 10.1, 800, 500, &tab);
            frame(overlay, 10.2, 800, 500, &enter);
        } else {
            const HitRegion r = regions_of(overlay, Id::from_key(c.link)).at(0);
            Input click = pointer_at(r.x + 1, r.y + 1);
            PointerEvent down;
            down.kind = PointerKind::Down;
            down.x = r.x + 1;
            down.y = r.y + 1;
            PointerEvent up = down;
            up.kind = PointerKind::Up;
            // Press and release arrive in the same frame, and the overlay must still see a
            // complete click.
            click.pointer_events = {down, up};
            frame(overlay, 10.1, 800, 500, &click);
        }
        // The frame is back; only now may the opener end.
        opener.open_gate();
        // The outcome is the last file the script writes, so once it exists the pid and the
        // arguments can be read without waiting for them.
        ASSERT_TRUE(opener.wait_for(opener.dir / "outcome")) << c.name << ": the opener never ran";
        EXPECT_EQ(StandInOpener::ptest_slurp(opener.dir / "outcome"), "gate\n")
            << c.name << ": the frame waited for the opener";
        EXPECT_EQ(opener.arguments(), std::vector<std::string>{c.link}) << c.name;
        // The logo's link holds a command that would create this file in the working directory if
        // a shell expanded it.
        EXPECT_FALSE(fs::exists("pwned")) << c.name << ": no shell saw the link";
        const pid_t pid = std::stoi(StandInOpener::ptest_slurp(opener.dir / "pid"));
        EXPECT_TRUE(reaped(pid)) << c.name << ": the ended opener was left unreaped";
    }
}

TEST_F(ChromeTest, a_font_or_logo_that_does_not_parse_stops_the_program) {
    // This style runs the death test in a freshly started copy of the test program, not in a bare
    // fork, which would carry over only one of the threads a GPU device may have started.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    static const unsigned char junk[] = {'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n', 't'};
    EXPECT_EXIT(
        {
            Overlay overlay(test_gpu(), WGPUTextureFormat_RGBA8Unorm);
            ChromeSpec brand = test_brand();
            brand.font = junk;
            overlay.install_chrome(brand);
        },
        ::testing::ExitedWithCode(1), "the font doesn't parse: ");
    EXPECT_EXIT(
        {
            Overlay overlay(test_gpu(), WGPUTextureFormat_RGBA8Unorm);
            ChromeSpec brand = test_brand();
            brand.logo->svg = junk;
            overlay.install_chrome(brand);
        },
        ::testing::ExitedWithCode(1), "the SVG doesn't parse");
}

// ---------------------------------------------------------------------------------------
// The chrome in the frame loop: the runtime installs the brand block, hands the frame's
// input to the overlay before the app's update, draws the chrome after it, tells the
// window when a control is under the pointer, and installs the chrome again on the
// overlay rebuilt after a device loss, without playing the intro twice.
class Listener final : public App {
public:
    // The number from which the app's own control gets its id; the tests compare reported clicks
    // with it.
    static constexpr uint32_t BUTTON = 7;
    explicit Listener(std::vector<std::optional<Id>>* clicks) : clicks_(clicks) {}
    void resize(Gpu&, const Metrics&) override {}
    void update(FrameContext& frame) override {
        if (!frame.overlay) return;
        // Adds one entry for each update, also when nothing was clicked, so clicks[n] belongs to
        // the n-th update step. The click is read before the region is declared again, so it was
        // matched against the region of the frame before.
        clicks_->push_back(frame.overlay->clicked());
        frame.overlay->region(Id::from_number(BUTTON), Rect{0, 200, 10, 10});
    }
    void render(RenderFrame&) override {}

private:
    std::vector<std::optional<Id>>* clicks_;
};

// Runs the real frame loop without a window. The order of the members matters: clicks is declared
// first and so is destroyed after the runtime, whose app writes to it through a pointer. For the
// same reason a LoopRun must stay at its address.
struct LoopRun {
    std::vector<std::optional<Id>> clicks;
    std::unique_ptr<Runtime> runtime;

    explicit LoopRun(std::optional<ChromeSpec> brand) {
        AppConfig config;
        config.untagged_surface = true;
        config.brand = std::move(brand);
        auto made = create_gpu(nullptr, config);
        if (!made.gpu) {
            // The fatal gtest assertions can't be used in a constructor, so the failure is
            // recorded and runtime stays null, which each test checks before going on.
            ADD_FAILURE() << "no GPU: " << made.error;
            return;
        }
        runtime = std::make_unique<Runtime>(Options{}, Args{"chrome_test"}, config, [this](AppContext&) {
            return std::make_unique<Listener>(&clicks);
        });
        runtime->build(std::move(made.gpu), compute_metrics(800, 500, 1.0f, std::nullopt, std::nullopt));
    }
    // Plays the part of a device loss: the same runtime gets a new GPU made from its own config
    // and keeps its metrics. A failed assertion leaves only this function, not the test that
    // called it.
    void rebuild() {
        auto made = create_gpu(nullptr, runtime->config());
        ASSERT_TRUE(made.gpu) << made.error;
        runtime->rebuild(std::move(made.gpu), runtime->metrics());
    }
    // Appends to the events already waiting, press before release, so the next update step sees
    // one whole click.
    static void click_at(Input& input, float x, float y) {
        PointerEvent e;
        e.x = x;
        e.y = y;
        e.kind = PointerKind::Down;
        input.pointer_events.push_back(e);
        e.kind = PointerKind::Up;
        input.pointer_events.push_back(e);
    }
};

ChromeSpec window_spec() {
    ChromeSpec brand = test_brand();
    brand.fade_in = FadeIn{1.6f, 1.2f, FADE_CURVE, 0.01f};
    return brand;
}

TEST(ChromeInTheFrameLoop, is_installed_and_drawn_after_the_app_with_the_frames_input) {
    LoopRun run(window_spec());
    ASSERT_TRUE(run.runtime);
    ASSERT_EQ(run.runtime->failure(), "");
    overlay::Overlay* overlay = run.runtime->overlay();
    ASSERT_NE(overlay, nullptr);
    ASSERT_NE(overlay->chrome(), nullptr);

    // The first step at time 0 lies inside the 1.6 s delay, so the chrome is already drawn, but at
    // its starting opacity.
    EXPECT_EQ(run.runtime->update_step(0.0, 0.0f), Control::Render);
    EXPECT_NEAR(overlay->chrome_opacity(), 0.01f, 1e-6);
    size_t logos = 0;
    for (const auto& i : overlay->instances()) logos += i.data[0] == KIND_TINTED_IMAGE;
    EXPECT_EQ(logos, 1u) << "the chrome is drawn in the update step";

    // A click on the app's button reaches the app through the overlay in the same frame.
    LoopRun::click_at(run.runtime->input(), 5, 205);
    // The point 5, 205 lies in the app's region, which spans x 0 to 10 and y 200 to 210. The first
    // step declared that region, so it must come before the click.
    run.runtime->update_step(0.1, 0.1f);
    ASSERT_EQ(run.clicks.size(), 2u);
    EXPECT_EQ(run.clicks[1], Id::from_number(Listener::BUTTON));
    EXPECT_TRUE(run.runtime->input().pointer_events.empty()) << "the events were the frame's";
    run.runtime->update_step(0.2, 0.1f);
    // A click is reported for one frame; left standing, it would trigger the app's action again on
    // each following update.
    EXPECT_EQ(run.clicks[2], std::nullopt);

    // The pointer over the logo: a control is under it, so the window shows the hand.
    Input& input = run.runtime->input();
    // Unlike the events, the pointer's position stays in the input from step to step until it is
    // changed. At width 800 the margin is 24, so 30, 30 falls inside the logo's box.
    input.inside = true;
    input.pointer_x = 30;
    input.pointer_y = 30;
    run.runtime->update_step(0.3, 0.1f);
    EXPECT_TRUE(run.runtime->control_hovered());
    input.pointer_x = 400;
    input.pointer_y = 300;
    run.runtime->update_step(0.4, 0.1f);
    EXPECT_FALSE(run.runtime->control_hovered());
    input.pointer_x = 5;
    input.pointer_y = 205;
    run.runtime->update_step(0.5, 0.1f);
    EXPECT_TRUE(run.runtime->control_hovered()) << "the app's own controls count too";
}

TEST(ChromeInTheFrameLoop, a_clean_app_gets_no_chrome) {
    LoopRun run(std::nullopt);
    ASSERT_TRUE(run.runtime);
    EXPECT_EQ(run.runtime->overlay()->chrome(), nullptr);
    run.runtime->update_step(0.0, 0.0f);
    // Neither the chrome nor the Listener, which only declares a region, adds anything to draw.
    EXPECT_TRUE(run.runtime->overlay()->instances().empty());
    // Without chrome there is nothing to fade, and the opacity reads as fully shown.
    EXPECT_FLOAT_EQ(run.runtime->overlay()->chrome_opacity(), 1.0f);
}

TEST(ChromeInTheFrameLoop, a_device_loss_installs_it_again_without_a_second_intro) {
    // The intro ends at 2.8 s. A loss at 5.0 must therefore bring the chrome back opaque, while
    // one at 0.5 must leave it at 0.01, still waiting for the delay to pass.
    const struct {
        const char* name;
        double lost_at;
        double next;
        float opacity;
    } cases[] = {
        {"after the intro", 5.0, 5.1, 1.0f},
        {"during the delay: the intro goes on", 0.5, 0.6, 0.01f},
    };
    for (const auto& c : cases) {
        LoopRun run(window_spec());
        ASSERT_TRUE(run.runtime);
        run.runtime->update_step(c.lost_at, 0.0f);
        run.rebuild();
        ASSERT_EQ(run.runtime->failure(), "") << c.name;
        ASSERT_NE(run.runtime->overlay()->chrome(), nullptr) << c.name;
        // Already before the new overlay's first frame (when the app is built again).
        EXPECT_NEAR(run.runtime->overlay()->chrome_opacity(), c.opacity, 1e-6) << c.name << ", rebuilt";
        // The clock goes on from before the loss. At 0.6 s the delay is still running, so the
        // rebuild has neither skipped the intro nor marked it as played.
        run.runtime->update_step(c.next, 0.1f);
        EXPECT_NEAR(run.runtime->overlay()->chrome_opacity(), c.opacity, 1e-6) << c.name;
        size_t logos = 0;
        for (const auto& i : run.runtime->overlay()->instances()) logos += i.data[0] == KIND_TINTED_IMAGE;
        EXPECT_EQ(logos, 1u) << c.name;
    }
}

}  // namespace
