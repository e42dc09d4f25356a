// Glyph coverage on the GPU against an independent rasterizer: a line of Inter drawn by
// the overlay (curves in bands, one horizontal and one vertical ray per fragment) and the
// same unhinted outlines rendered by FreeType's anti-aliasing rasterizer at the same pen
// positions. Each glyph's box is compared; the mean and worst differences are printed.
//
// With VESMARIN_GLYPH_PICTURES=dir the test also writes, per size, the two renderings and
// their difference side by side (dir/inter-<size>.png), for looking at.
#include "overlay_fixture.hpp"

#include "vesmarin/run/assets.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H
#include FT_OUTLINE_H

#include <cmath>
#include <cstdlib>
#include <filesystem>

using namespace testkit;

namespace {

constexpr const char* LINE = "Hamburgefonstiv QRx 0123 &@ ;";

// FreeType's anti-aliased coverage (0..255) of the glyphs of a laid-out line, each
// rendered from its unhinted outline at its pen position and added up.
class FreeTypeLine {
public:
    FreeTypeLine() {
        auto font = asset("fonts/Inter.ttf");
        EXPECT_EQ(FT_Init_FreeType(&library_), 0);
        EXPECT_EQ(FT_New_Memory_Face(library_, font.data(), FT_Long(font.size()), 0, &face_), 0);
        FT_MM_Var* axes = nullptr;
        if (FT_Get_MM_Var(face_, &axes) == 0) {
            std::vector<FT_Fixed> coords(axes->num_axis);
            for (FT_UInt i = 0; i < axes->num_axis; ++i)
                coords[i] = axes->axis[i].tag == FT_MAKE_TAG('w', 'g', 'h', 't') ? 400 << 16 : axes->axis[i].def;
            FT_Set_Var_Design_Coordinates(face_, axes->num_axis, coords.data());
            FT_Done_MM_Var(library_, axes);
        }
    }
    ~FreeTypeLine() {
        FT_Done_Face(face_);
        FT_Done_FreeType(library_);
    }

    // Adds the glyph with its pen at (pen_x, baseline) device pixels (y down) to `canvas`.
    void add(std::vector<uint8_t>& canvas, uint32_t width, uint32_t height, uint16_t glyph, float size, double pen_x,
             double baseline) {
        FT_Set_Pixel_Sizes(face_, 0, FT_UInt(size));
        ASSERT_EQ(FT_Load_Glyph(face_, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP), 0);
        FT_Outline* outline = &face_->glyph->outline;
        FT_Outline_Translate(outline, FT_Pos(std::lround(pen_x * 64.0)), FT_Pos(std::lround((height - baseline) * 64.0)));
        std::vector<uint8_t> one(size_t(width) * height, 0);
        FT_Bitmap bitmap{};
        bitmap.rows = height;
        bitmap.width = width;
        bitmap.pitch = int(width);
        bitmap.buffer = one.data();
        bitmap.num_grays = 256;
        bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
        ASSERT_EQ(FT_Outline_Get_Bitmap(library_, outline, &bitmap), 0);
        for (size_t i = 0; i < one.size(); ++i) canvas[i] = uint8_t(std::min(255, canvas[i] + one[i]));
    }

private:
    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
};

struct Figures {
    double mean = 0.0;  // mean absolute difference over the glyphs' boxes, 0..255
    int worst = 0;      // largest difference of one pixel
    double worst_glyph_mean = 0.0;
};

}  // namespace

class GlyphCoverage : public ::testing::TestWithParam<float> {};

TEST_P(GlyphCoverage, matches_freetypes_antialiased_outlines) {
    Gpu& gpu = test_gpu();
    ASSERT_TRUE(gpu.device);
    const float size = GetParam();
    const uint32_t width = uint32_t(size * 18.0f) + 16, height = uint32_t(size * 1.6f) + 8;
    Target target(gpu, width, height);
    Overlay overlay(gpu, target.format);
    const uint32_t font = overlay.add_font(asset("fonts/Inter.ttf"), 400.0f);
    TextStyle style;
    style.font = font;
    style.size = size;
    style.line_height = std::ceil(size * 1.25f);
    const LayoutId id = overlay.layout(TextSpec{LINE}, style);
    const float ox = 4.3f, oy = 3.0f;  // a fractional pen start: glyphs are not snapped across
    overlay.begin_frame(frame_for(target));
    overlay.text(id, ox, oy, Color{1.0f, 1.0f, 1.0f, 1.0f});
    render(gpu, overlay, target);
    Image drawn = target.read(gpu);

    FreeTypeLine freetype;
    std::vector<uint8_t> reference(size_t(width) * height, 0);
    const TextLayout& layout = overlay.layout_at(id);
    struct Box {
        int x0, y0, x1, y1;
    };
    std::vector<Box> boxes;
    for (const PlacedGlyph& g : layout.glyphs) {
        const GlyphEntry& entry = overlay.glyph(g.font, g.glyph);
        if (!entry.has_outline) continue;
        const double pen_x = double(ox + g.x);
        const double baseline = std::round(double(oy + g.baseline));
        freetype.add(reference, width, height, g.glyph, size, pen_x, baseline);
        boxes.push_back({int(std::floor(pen_x + entry.box[0] * size)) - 1, int(std::floor(baseline - entry.box[3] * size)) - 1,
                         int(std::ceil(pen_x + entry.box[2] * size)) + 1, int(std::ceil(baseline - entry.box[1] * size)) + 1});
    }
    ASSERT_GT(boxes.size(), 20u);

    Figures figures;
    double sum = 0.0;
    size_t count = 0;
    for (const Box& b : boxes) {
        double glyph_sum = 0.0;
        size_t glyph_count = 0;
        for (int y = std::max(b.y0, 0); y < std::min(b.y1, int(height)); ++y)
            for (int x = std::max(b.x0, 0); x < std::min(b.x1, int(width)); ++x) {
                int d = std::abs(int(pixel(drawn, x, y)[3]) - int(reference[size_t(y) * width + x]));
                glyph_sum += d;
                ++glyph_count;
                figures.worst = std::max(figures.worst, d);
            }
        sum += glyph_sum;
        count += glyph_count;
        figures.worst_glyph_mean = std::max(figures.worst_glyph_mean, glyph_sum / std::max<size_t>(glyph_count, 1));
    }
    figures.mean = sum / double(count);
    std::printf("Inter at %g px: mean difference %.2f, worst glyph's mean %.2f, worst pixel %d (of 255) over %zu glyphs\n",
                size, figures.mean, figures.worst_glyph_mean, figures.worst, boxes.size());

    std::vector<uint8_t> ours(size_t(width) * height);
    for (size_t p = 0; p < ours.size(); ++p) ours[p] = drawn.rgba[p * 4 + 3];
    save_comparison("inter-" + std::to_string(int(size)), ours, reference, width, height, size < 20 ? 6 : 1);

    // Measured on lavapipe: means 4.5, 4.4, 4.4 and 0.9; worst glyph means 6.7 to 7.0 at
    // the small sizes and 1.2 at 80 px; worst pixels 55 to 92, at concave corners (where
    // the bar of an "e" meets its bowl), which the two rays see as less covered than they
    // are. A wrong band, a wrong root code or a flipped axis gives means of 18 and more
    // at the small sizes and 46 and more at 80 px, and worst pixels of 251 and more.
    const bool small = size < 20.0f;
    EXPECT_LT(figures.mean, small ? 6.5 : 1.5);
    EXPECT_LT(figures.worst_glyph_mean, small ? 10.0 : 2.5);
    EXPECT_LE(figures.worst, 128);
}

INSTANTIATE_TEST_SUITE_P(Sizes, GlyphCoverage, ::testing::Values(11.0f, 13.0f, 14.0f, 80.0f),
                         [](const auto& info) { return std::to_string(int(info.param)) + "px"; });

TEST(OverlayText, queues_one_glyph_instance_per_visible_glyph_in_the_layouts_colour) {
    Gpu& gpu = test_gpu();
    ASSERT_TRUE(gpu.device);
    Target target(gpu, 64, 32);
    Overlay overlay(gpu, target.format);
    const uint32_t font = overlay.add_font(asset("fonts/Inter.ttf"), 400.0f);
    TextStyle style;
    style.font = font;
    style.size = 14.0f;
    style.line_height = 18.0f;
    // A no-break space is a glyph of its own (without an outline), unlike a space.
    const LayoutId plain = overlay.layout(TextSpec{"a\u00A0b"}, style);
    EXPECT_EQ(overlay.layout(TextSpec{"a\u00A0b"}, style), plain) << "laid out once";
    TextSpec red{"a\u00A0b"};
    red.color = Color{1.0f, 0.0f, 0.0f, 1.0f};
    const LayoutId coloured = overlay.layout(red, style);

    // Invisible text outlines nothing.
    overlay.begin_frame(frame_for(target));
    overlay.set_opacity(0.0f);
    overlay.text(plain, 2, 2, Color{1, 1, 1, 1});
    EXPECT_TRUE(overlay.instances().empty());
    EXPECT_EQ(overlay.glyphs().size(), 0u);

    overlay.begin_frame(frame_for(target));
    overlay.text(plain, 2, 2, Color{0, 0, 1, 0.5f});
    overlay.text(coloured, 2, 12, Color{0, 0, 1, 0.5f});
    // "a", "b" twice; the no-break space has no outline and is remembered as such.
    ASSERT_EQ(overlay.instances().size(), 4u);
    EXPECT_EQ(overlay.glyphs().size(), 3u);
    ASSERT_EQ(overlay.layout_at(plain).glyphs.size(), 3u);
    const uint16_t space = overlay.layout_at(plain).glyphs[1].glyph;
    ASSERT_NE(overlay.glyphs().find({font, space}), nullptr);
    EXPECT_FALSE(overlay.glyphs().find({font, space})->has_outline);
    EXPECT_EQ(overlay.batches().size(), 1u);
    const auto& first = overlay.instances()[0];
    EXPECT_EQ(first.color[2], 1.0f);
    EXPECT_EQ(first.color[3], 0.5f);
    EXPECT_EQ(overlay.instances()[2].color[0], 1.0f) << "the text's own colour wins";
    EXPECT_EQ(overlay.instances()[2].color[3], 1.0f);
    // The same glyph in both blocks shares its band data.
    EXPECT_EQ(first.data[1], overlay.instances()[2].data[1]);
    EXPECT_EQ(first.data[0], KIND_GLYPH);
}
