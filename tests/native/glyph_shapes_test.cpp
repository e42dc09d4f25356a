// Glyphs drawn by the overlay from their bands, on the GPU, against the exact coverage of
// shapes whose inside is known in closed form (boxes, discs, rings, a grid of squares
// that needs several bands each way), in both windings; and the glyph store's appending
// and incremental upload, with the bands and curves buffers growing by powers of two.
#include "overlay_fixture.hpp"

#include <cmath>
#include <functional>

using namespace testkit;
using vesmarin::glyphs::GlyphBuilder;
using vesmarin::glyphs::GlyphData;

namespace {

constexpr float UNITS = 1000.0f;  // units per em of the shapes below

// A closed polygon in font units, in the given winding.
void polygon(GlyphBuilder& b, std::vector<std::pair<float, float>> points, bool reversed) {
    if (reversed) std::reverse(points.begin(), points.end());
    b.move_to(points[0].first, points[0].second);
    for (size_t i = 1; i < points.size(); ++i) b.line_to(points[i].first, points[i].second);
    b.close();
}

void box(GlyphBuilder& b, float x0, float y0, float x1, float y1, bool reversed) {
    polygon(b, {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}, reversed);
}

// A circle of four cubic arcs (the usual 0.5523 handle length), counter-clockwise unless
// reversed.
void circle(GlyphBuilder& b, float cx, float cy, float r, bool reversed) {
    const float k = 0.5522847f * r;
    const float s = reversed ? -1.0f : 1.0f;
    b.move_to(cx + r, cy);
    b.curve_to(cx + r, cy + s * k, cx + k, cy + s * r, cx, cy + s * r);
    b.curve_to(cx - k, cy + s * r, cx - r, cy + s * k, cx - r, cy);
    b.curve_to(cx - r, cy - s * k, cx - k, cy - s * r, cx, cy - s * r);
    b.curve_to(cx + k, cy - s * r, cx + r, cy - s * k, cx + r, cy);
    b.close();
}

struct Shape {
    const char* name;
    std::function<void(GlyphBuilder&)> outline;
    std::function<bool(double, double)> inside;  // em coordinates, y up
    // Bounds on the mean difference (of 255) at 13 px and at 61 px. The rays measure a
    // pixel's coverage along two lines through its centre, so corners and slanted edges
    // come out approximate, and features thinner than a pixel (the grid at 13 px: squares
    // 1.2 px wide, gaps of 0.3 px) worst of all; each bound is about 1.5 times what the
    // shader gives, far below what a wrong band or root code or a flipped axis gives.
    double small_bound, large_bound;
};

std::vector<Shape> shapes() {
    auto in_box = [](double x, double y, double x0, double y0, double x1, double y1) {
        return x >= x0 && x < x1 && y >= y0 && y < y1;
    };
    return {
        {"box", [](GlyphBuilder& b) { box(b, 100, 0, 900, 800, false); },
         [=](double x, double y) { return in_box(x, y, 0.1, 0.0, 0.9, 0.8); }, 2.0, 1.0},
        {"box, clockwise", [](GlyphBuilder& b) { box(b, 100, 0, 900, 800, true); },
         [=](double x, double y) { return in_box(x, y, 0.1, 0.0, 0.9, 0.8); }, 2.0, 1.0},
        {"disc", [](GlyphBuilder& b) { circle(b, 500, 400, 400, false); },
         [](double x, double y) { return std::hypot(x - 0.5, y - 0.4) < 0.4; }, 4.0, 1.5},
        {"ring", [](GlyphBuilder& b) {
             circle(b, 500, 400, 400, true);
             circle(b, 500, 400, 220, false);
         },
         [](double x, double y) {
             double d = std::hypot(x - 0.5, y - 0.4);
             return d < 0.4 && d >= 0.22;
         }, 6.5, 2.5},
        {"grid of squares", [](GlyphBuilder& b) {
             for (int j = 0; j < 6; ++j)
                 for (int i = 0; i < 6; ++i) box(b, 40 + i * 150.0f, 20 + j * 130.0f, 130 + i * 150.0f, 110 + j * 130.0f, (i + j) % 2);
         },
         [=](double x, double y) {
             for (int j = 0; j < 6; ++j)
                 for (int i = 0; i < 6; ++i)
                     if (in_box(x, y, (40 + i * 150) / 1000.0, (20 + j * 130) / 1000.0, (130 + i * 150) / 1000.0,
                                (110 + j * 130) / 1000.0))
                         return true;
             return false;
         }, 32.0, 6.0},
        {"slanted stroke", [](GlyphBuilder& b) { polygon(b, {{100, 0}, {300, 0}, {900, 800}, {700, 800}}, false); },
         [](double x, double y) {
             if (y < 0 || y >= 0.8) return false;
             double left = 0.1 + y * 0.75;
             return x >= left && x < left + 0.2;
         }, 12.0, 3.5},
    };
}

// The exact coverage of each device pixel, from 16 x 16 samples.
std::vector<double> expected_coverage(const Shape& shape, uint32_t width, uint32_t height, double pen_x, double baseline,
                                      double size) {
    std::vector<double> coverage(size_t(width) * height, 0.0);
    constexpr int N = 16;
    for (uint32_t py = 0; py < height; ++py)
        for (uint32_t px = 0; px < width; ++px) {
            int hits = 0;
            for (int j = 0; j < N; ++j)
                for (int i = 0; i < N; ++i) {
                    double sx = px + (i + 0.5) / N, sy = py + (j + 0.5) / N;
                    hits += shape.inside((sx - pen_x) / size, (baseline - sy) / size);
                }
            coverage[size_t(py) * width + px] = hits / double(N * N);
        }
    return coverage;
}

struct Difference {
    double mean = 0.0;  // over the pixels the shape or the drawing touches, 0..255
    int worst = 0;
};

Difference compare(const Image& drawn, const std::vector<double>& expected) {
    Difference d;
    double sum = 0.0;
    size_t count = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        int ours = drawn.rgba[i * 4 + 3];
        int theirs = int(std::lround(expected[i] * 255.0));
        if (ours == 0 && theirs == 0) continue;
        int diff = std::abs(ours - theirs);
        sum += diff;
        ++count;
        d.worst = std::max(d.worst, diff);
    }
    d.mean = count ? sum / count : 0.0;
    return d;
}

class GlyphShapes : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(test_gpu().device) << "no GPU"; }
    Gpu& gpu() { return test_gpu(); }
};

GlyphData build(const Shape& shape) {
    GlyphBuilder builder(UNITS);
    shape.outline(builder);
    auto data = vesmarin::glyphs::build_glyph(builder);
    EXPECT_TRUE(data.has_value()) << shape.name;
    return data.value_or(GlyphData{});
}

}  // namespace

TEST_F(GlyphShapes, coverage_matches_the_exact_area_at_small_and_large_sizes) {
    for (const Shape& shape : shapes()) {
        const GlyphData data = build(shape);
        for (float size : {13.0f, 61.0f}) {
            SCOPED_TRACE(std::string(shape.name) + " at " + std::to_string(int(size)) + " px");
            const uint32_t side = uint32_t(size) + 8;
            Target target(gpu(), side, side);
            Overlay overlay(gpu(), target.format);
            const GlyphEntry entry = overlay.glyphs().append(data);
            overlay.begin_frame(frame_for(target));
            // A fractional pen position; the baseline is rounded to whole pixels.
            const float pen_x = 3.37f, baseline = size + 2.0f;
            overlay.draw_glyph(entry, pen_x, baseline, size, {1, 1, 1, 1});
            render(gpu(), overlay, target);
            const Image drawn = target.read(gpu());
            const std::vector<double> expected = expected_coverage(shape, side, side, pen_x, baseline, size);
            Difference d = compare(drawn, expected);
            std::vector<uint8_t> ours, theirs;
            for (size_t p = 0; p < expected.size(); ++p) {
                ours.push_back(drawn.rgba[p * 4 + 3]);
                theirs.push_back(uint8_t(std::lround(expected[p] * 255.0)));
            }
            save_comparison(std::string("shape-") + shape.name + "-" + std::to_string(int(size)), ours, theirs, side, side,
                            size < 20 ? 12 : 4);
            std::printf("%-16s %2d px: mean %.2f, worst %d (of 255); %u x %u bands\n", shape.name, int(size), d.mean,
                        d.worst, data.vertical_bands, data.horizontal_bands);
            EXPECT_LT(d.mean, size < 20 ? shape.small_bound : shape.large_bound);
            // A corner pixel reads as the lesser of the two rays' coverages or more.
            EXPECT_LE(d.worst, shape.small_bound > 20 ? 128 : 64);
        }
    }
}

TEST_F(GlyphShapes, the_grid_is_split_into_several_bands_each_way) {
    const GlyphData grid = build(shapes()[4]);
    EXPECT_GT(grid.horizontal_bands, 1u);
    EXPECT_GT(grid.vertical_bands, 1u);
}

TEST_F(GlyphShapes, glyph_data_is_appended_once_and_uploaded_incrementally) {
    Target target(gpu(), 40, 40);
    Overlay overlay(gpu(), target.format);
    const auto all = shapes();
    const GlyphData disc = build(all[2]), grid = build(all[4]);

    const GlyphEntry first = overlay.glyphs().append(disc);
    const GlyphEntry second = overlay.glyphs().append(grid);
    EXPECT_EQ(first.location, 0u);
    EXPECT_EQ(second.location, disc.bands.size());
    // The second glyph's list entries point at its own texels, after the first's.
    const auto& bands = overlay.glyphs().bands();
    const size_t header = 2 * (grid.horizontal_bands + grid.vertical_bands);
    for (size_t i = 0; i < grid.bands.size(); ++i)
        EXPECT_EQ(bands[second.location + i], i < header ? grid.bands[i] : grid.bands[i] + disc.texels.size()) << i;
    EXPECT_EQ(overlay.glyphs().curves().size(), disc.texels.size() + grid.texels.size());

    overlay.begin_frame(frame_for(target));
    overlay.prepare();
    EXPECT_EQ(overlay.last_upload().bands_written, bands.size());
    EXPECT_EQ(overlay.last_upload().curves_written, overlay.glyphs().curves().size());
    EXPECT_FALSE(overlay.last_upload().globals_rebuilt);
    overlay.begin_frame(frame_for(target));
    overlay.prepare();
    EXPECT_EQ(overlay.last_upload().bands_written, 0u);
    EXPECT_EQ(overlay.last_upload().curves_written, 0u);
    const size_t before = bands.size();
    overlay.glyphs().append(disc);
    overlay.begin_frame(frame_for(target));
    overlay.prepare();
    EXPECT_EQ(overlay.last_upload().bands_written, bands.size() - before) << "only the new glyph";

    // Past the first 16,384 band words and 4,096 texels both buffers grow to the next
    // power of two, are uploaded whole, and the first glyph still draws from them.
    while (overlay.glyphs().bands().size() <= Overlay::INITIAL_BAND_WORDS ||
           overlay.glyphs().curves().size() <= Overlay::INITIAL_CURVE_TEXELS)
        overlay.glyphs().append(grid);
    const GlyphEntry last = overlay.glyphs().append(disc);
    overlay.begin_frame(frame_for(target));
    overlay.draw_glyph(first, 2.0f, 34.0f, 32.0f, {1, 1, 1, 1});
    render(gpu(), overlay, target);
    const UploadReport report = overlay.last_upload();
    EXPECT_TRUE(report.globals_rebuilt);
    EXPECT_EQ(report.bands_written, overlay.glyphs().bands().size());
    EXPECT_EQ(report.curves_written, overlay.glyphs().curves().size());
    EXPECT_EQ(overlay.band_capacity(), std::bit_ceil(uint32_t(overlay.glyphs().bands().size())));
    EXPECT_EQ(overlay.curve_capacity(), std::bit_ceil(uint32_t(overlay.glyphs().curves().size())));
    Image early = target.read(gpu());
    Difference d = compare(early, expected_coverage(all[2], 40, 40, 2.0, 34.0, 32.0));
    EXPECT_LT(d.mean, 3.0);

    // A glyph appended after the growth draws from the new buffers as well.
    overlay.begin_frame(frame_for(target));
    overlay.draw_glyph(last, 2.0f, 34.0f, 32.0f, {1, 1, 1, 1});
    render(gpu(), overlay, target);
    EXPECT_EQ(target.read(gpu()).rgba, early.rgba);
}

TEST_F(GlyphShapes, glyph_instances_cover_the_box_grown_by_a_pixel) {
    Target target(gpu(), 40, 40);
    Overlay overlay(gpu(), target.format);
    const GlyphData data = build(shapes()[0]);  // box 0.1..0.9 x 0..0.8 em
    const GlyphEntry entry = overlay.glyphs().append(data);
    OverlayFrame frame = frame_for(target, 2.0f);
    overlay.begin_frame(frame);
    overlay.draw_glyph(entry, 1.25f, 15.3f, 10.0f, {0.2f, 0.4f, 0.6f, 0.5f});
    overlay.set_opacity(0.0f);
    overlay.draw_glyph(entry, 1.25f, 15.3f, 10.0f, {1, 1, 1, 1});  // invisible: not queued
    ASSERT_EQ(overlay.instances().size(), 1u);
    const vesmarin::overlay::Instance& i = overlay.instances()[0];
    // Pen x 2.5, baseline round(30.6) = 31, 20 device pixels per em.
    EXPECT_FLOAT_EQ(i.rect[0], 2.5f + 0.1f * 20.0f - 1.0f);
    EXPECT_FLOAT_EQ(i.rect[1], 31.0f - 0.8f * 20.0f - 1.0f);
    EXPECT_FLOAT_EQ(i.rect[2], 0.8f * 20.0f + 2.0f);
    EXPECT_FLOAT_EQ(i.rect[3], 0.8f * 20.0f + 2.0f);
    EXPECT_FLOAT_EQ(i.uv[0], 0.1f - 0.05f);
    EXPECT_FLOAT_EQ(i.uv[1], 0.8f + 0.05f);
    EXPECT_FLOAT_EQ(i.uv[2], 0.9f + 0.05f);
    EXPECT_FLOAT_EQ(i.uv[3], 0.0f - 0.05f);
    EXPECT_EQ(i.data[0], KIND_GLYPH);
    EXPECT_EQ(i.data[1], entry.location);
    EXPECT_EQ(i.data[2], uint32_t(entry.last_vertical));
    EXPECT_EQ(i.data[3], uint32_t(entry.last_horizontal));
    EXPECT_EQ(i.color[3], 0.5f);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(i.bands[k], entry.band_transform[k]);
}
