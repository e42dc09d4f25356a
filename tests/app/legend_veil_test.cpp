// The legend over ink, on the GPU: the real shade pass paints the tray (bare, or all of it
// one ink of the palette) and the panel and the chrome (the logo, the e-mail link) are
// drawn over it through the overlay in the same pass, as a run draws them. Over any ink
// their texts keep a contrast near the one they have on bare paper; over bare paper the
// veils behind them change no pixel.
#include "app/suvo.hpp"
#include "ui/controls.hpp"
#include "render/palettes.hpp"
#include "tray_fixture.hpp"

#include "vesmarin/overlay/overlay.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace testkit {
namespace {

using vesmarin::overlay::Overlay;
using vesmarin::overlay::OverlayFrame;
using vesmarin::overlay::Rect;
using Pixels = std::vector<std::array<uint8_t, 3>>;

TrayLook look_of(const Palette& p) {
    TrayLook look;
    look.base = parse_colour(p.base);
    for (auto ink : p.inks) look.inks.push_back(parse_colour(ink));
    return look;
}

// One frame: the tray (bare, or all of it ink `ink`), the panel over it, read back as
// sRGB bytes. `veil`: the panel is given the paper look (as the app gives it), or not.
struct Frame {
    Pixels pixels;
    Rect panel;  // the panel's rectangle as drawn
    std::vector<Rect> chrome;  // the logo's and the e-mail's
};

class LegendVeil : public ::testing::Test {
protected:
    // `w` x `h` device pixels at `scale` device pixels per logical one.
    Frame render(const Palette& palette, uint32_t w, uint32_t h, std::optional<uint32_t> ink, bool veil,
                 float scale = 1.0f) {
        vesmarin::Gpu& gpu = test_gpu();
        // One tray and one overlay serve every frame of a test, as they serve every frame
        // of a run: building their pipelines again for each frame is most of the time.
        if (!tray_) tray_ = std::make_unique<Tray>(gpu);
        if (!overlay_) {
            overlay_ = std::make_unique<Overlay>(gpu, gpu.format);
            overlay_->install_chrome(suvo::brand_block(false));
        }
        Tray& tray = *tray_;
        Overlay& overlay = *overlay_;
        const TrayLook look = look_of(palette);
        tray.renderer().write_view(look, 0.0);
        tray.renderer().resize(w, h, 0.0);
        Scene scene(w, h);
        if (ink) scene.add({{-4.0, -4.0}, {w + 4.0, -4.0}, {w + 4.0, h + 4.0}, {-4.0, h + 4.0}}, -1, *ink);
        tray.upload(scene);
        tray.raster();

        EXPECT_EQ(overlay.failure(), "");
        std::vector<Rect> out_chrome;
        suvo::ControlsPanel panel(palette.dark);
        OverlayFrame f;
        f.device_width = w;
        f.device_height = h;
        f.logical_width = float(w) / scale;
        f.logical_height = float(h) / scale;
        f.scale = scale;
        overlay.begin_frame(f);
        suvo::PanelFrame pf{0.0, 0.0f, f.logical_width, f.logical_height, palette.name};
        if (veil) pf.paper = suvo::paper_look_of(suvo::view_record(w, h, 0.0, look), scale);
        pf.dark = palette.dark;
        panel.draw(overlay, pf);
        overlay.draw_chrome();
        out_chrome = overlay.chrome_areas();
        overlay.prepare();

        vesmarin::Texture target = vesmarin::create_texture(gpu.device.get(), nullptr, w, h, gpu.format,
                                                            WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc);
        vesmarin::TextureView view{wgpuTextureCreateView(target.get(), nullptr)};
        tray.submit([&](WGPUCommandEncoder encoder) {
            auto pass = tray.renderer().begin_shade_pass(encoder, view.get(), nullptr, 0);
            overlay.draw(pass.get());
            wgpuRenderPassEncoderEnd(pass.get());
        });
        Frame out;
        const bool bgra = gpu.format == WGPUTextureFormat_BGRA8Unorm;
        for (uint32_t t : read_texels(gpu, target.get(), w, h)) {
            const uint8_t c0 = t & 0xff, c1 = (t >> 8) & 0xff, c2 = (t >> 16) & 0xff;
            out.pixels.push_back(bgra ? std::array<uint8_t, 3>{c2, c1, c0} : std::array<uint8_t, 3>{c0, c1, c2});
        }
        out.panel = *panel.rect();
        out.chrome = out_chrome;
        return out;
    }

    std::unique_ptr<Tray> tray_;
    std::unique_ptr<Overlay> overlay_;
};

double luminance(const std::array<uint8_t, 3>& p) {
    return 0.2126 * srgb_to_linear(p[0]) + 0.7152 * srgb_to_linear(p[1]) + 0.0722 * srgb_to_linear(p[2]);
}

// The contrast of the text in one of the panel's text lines against what lies behind it:
// the background is the line's median luminance (most of its pixels are not glyph), the
// text the 4th-darkest per cent of its pixels (light palettes) or the 4th-lightest (the
// dark one); (lighter + 0.05) / (darker + 0.05), as contrast ratios are reckoned.
double text_contrast(const Frame& f, uint32_t w, Rect line, bool dark) {
    std::vector<double> l;
    for (int y = int(line.y); y < int(line.y + line.height); ++y)
        for (int x = int(line.x); x < int(line.x + line.width); ++x) l.push_back(luminance(f.pixels[size_t(y) * w + x]));
    std::sort(l.begin(), l.end());
    const double background = l[l.size() / 2];
    const double text = dark ? l[l.size() - 1 - l.size() * 4 / 100] : l[l.size() * 4 / 100];
    return (std::max(background, text) + 0.05) / (std::min(background, text) + 0.05);
}

// Five texts' lines of an 800 x 500 frame (margin 24): the title, then the action texts of
// four rows ("Drop Ink…", "Drag to Draw…", "Colors" with its pill, "Fresh Tray"),
// 22 high, from the action column (after the widest chip, "Ctrl+Z") 80 wide.
std::vector<Rect> text_lines(const Frame& f) {
    const float top = f.panel.y, m = f.panel.x;
    std::vector<Rect> lines{{m, top, 80.0f, 22.0f}};
    for (int i : {0, 1, 4, 6})
        lines.push_back({m + 67.0f, top + suvo::FIRST_ROW + suvo::ROW_PITCH * float(i), 80.0f, 22.0f});
    return lines;
}

// Over bare paper the veil changes nothing: the frames with and without it are the same
// to the last bit, in every palette, in a window of the wide margin, of the narrow one, in
// the smallest window the app allows (where the veil reaches furthest into the sheen), and
// at a render scale of 2.
TEST_F(LegendVeil, over_bare_paper_it_changes_no_pixel) {
    const struct {
        uint32_t w, h;
        float scale;
    } sizes[] = {{800, 500, 1.0f}, {400, 300, 1.0f}, {320, 240, 1.0f}, {1280, 800, 2.0f}};
    for (const Palette& p : PALETTES)
        for (const auto& s : sizes) {
            SCOPED_TRACE(std::string(p.name) + " " + std::to_string(s.w) + "x" + std::to_string(s.h) + " at " +
                         std::to_string(s.scale));
            const Frame with = render(p, s.w, s.h, std::nullopt, true, s.scale);
            const Frame without = render(p, s.w, s.h, std::nullopt, false, s.scale);
            size_t differing = 0;
            for (size_t i = 0; i < with.pixels.size(); ++i) differing += with.pixels[i] != without.pixels[i];
            EXPECT_EQ(differing, 0u);
        }
}

// Over a tray all of one ink, each of the five texts stands out from what lies behind it
// nearly as much as it does on bare paper (at least 85% of its contrast there; the dark
// palette's veil is the lightest its paper gets, so its texts keep a little less), for
// every ink of every palette. Without the veil the grey texts lose most of their contrast
// on the saturated blues, reds and browns.
TEST_F(LegendVeil, over_any_ink_the_texts_keep_the_contrast_they_have_on_paper) {
    constexpr uint32_t W = 800, H = 500;
    for (const Palette& p : PALETTES) {
        const Frame bare = render(p, W, H, std::nullopt, true);
        const auto lines = text_lines(bare);
        std::vector<double> on_paper;
        for (const Rect& line : lines) on_paper.push_back(text_contrast(bare, W, line, p.dark));
        for (uint32_t ink = 0; ink < p.inks.size(); ++ink) {
            SCOPED_TRACE(std::string(p.name) + " ink " + std::string(p.inks[ink]));
            const Frame inked = render(p, W, H, ink, true);
            for (size_t i = 0; i < lines.size(); ++i) {
                ASSERT_GT(on_paper[i], 2.0) << "text " << i << " on bare paper";
                EXPECT_GT(text_contrast(inked, W, lines[i], p.dark), 0.85 * on_paper[i]) << "text " << i;
            }
        }
    }
}

// The logo and the e-mail link at the top get the legend's treatment: over a tray all
// of one ink each keeps at least 85% of the contrast it has on bare paper, in every palette
// (the intro's dark drops took the e-mail's away entirely).
TEST_F(LegendVeil, over_any_ink_the_logo_and_the_email_keep_their_contrast) {
    constexpr uint32_t W = 800, H = 500;
    for (const Palette& p : PALETTES) {
        const Frame bare = render(p, W, H, std::nullopt, true);
        ASSERT_EQ(bare.chrome.size(), 2u) << "the logo and the e-mail item";
        std::vector<double> on_paper;
        for (const Rect& area : bare.chrome) on_paper.push_back(text_contrast(bare, W, area, p.dark));
        for (uint32_t ink = 0; ink < p.inks.size(); ++ink) {
            SCOPED_TRACE(std::string(p.name) + " ink " + std::string(p.inks[ink]));
            const Frame inked = render(p, W, H, ink, true);
            for (size_t i = 0; i < bare.chrome.size(); ++i) {
                ASSERT_GT(on_paper[i], 2.0) << (i == 0 ? "the logo" : "the e-mail") << " on bare paper";
                EXPECT_GT(text_contrast(inked, W, bare.chrome[i], p.dark), 0.85 * on_paper[i])
                    << (i == 0 ? "the logo" : "the e-mail");
            }
        }
    }
}

}  // namespace
}  // namespace testkit
