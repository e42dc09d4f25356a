// The window's picture drawn part by part: the box of pixels a step's operations can
// change (on the host, against the operations' own mirror), and the picture drawn where
// the ink moved against the same tray drawn whole (on the GPU).
#include "render/moved_region.hpp"
#include "simulation/operations.hpp"

#include "app_frames.hpp"
#include "tray_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace suvo;

namespace {

constexpr uint32_t W = 640, H = 400;

struct Stroke {
    const char* name;
    Vec2 start, motion;
    double sigma, spacing, reach;
    Vec2 normal;  // the comb's line (ignored by a stylus)
};

std::vector<Operation> staged(const Stroke& s) {
    std::vector<Operation> ops;
    tine_path(s.start, s.motion, s.sigma, s.spacing, s.reach, 1.0, s.normal, 1e9, [&](const Operation& op) {
        ops.push_back(op);
        return true;
    });
    return ops;
}

// Pixel position of a world point in the W x H frame.
Vec2 pixel_of(Vec2 p) {
    const double scale = std::min(W, H);
    return {p.x * scale + W / 2.0, H / 2.0 - p.y * scale};
}

bool inside(const PixelBox& box, Vec2 pixel) {
    return pixel.x >= box.x0 && pixel.x <= box.x1 && pixel.y >= box.y0 && pixel.y <= box.y1;
}

}  // namespace

// Every point a stroke moves, where it was and where it went, lies in the box; and the
// box of a stylus is small against the frame, that of a comb a band across it.
TEST(MovedPixels, every_point_a_stroke_moves_lies_in_its_box) {
    const Stroke strokes[] = {
        {"stylus across the middle", {-0.3, 0.0}, {0.05, 0.0}, 0.01, 0.0, 0.05, {}},
        {"stylus near a corner, diagonally", {0.7, 0.4}, {0.04, 0.03}, 0.012, 0.0, 0.06, {}},
        {"wide stylus leaving the frame", {0.78, -0.1}, {0.06, -0.02}, 0.03, 0.0, 0.15, {}},
        {"comb with an upright line, pulled sideways", {0.1, 0.0}, {0.03, 0.0}, 0.006, 0.04, 0.03, {0.0, 1.0}},
        {"comb on a slant, pulled along it", {0.0, 0.1}, {0.02, 0.03}, 0.006, 0.05, 0.03, {0.8, -0.6}},
    };
    for (const Stroke& s : strokes) {
        SCOPED_TRACE(s.name);
        const std::vector<Operation> ops = staged(s);
        ASSERT_FALSE(ops.empty());
        const auto box = moved_pixels(ops, W, H);
        ASSERT_TRUE(box);
        ASSERT_FALSE(box->empty());
        size_t moved = 0;
        for (double y = -0.6; y <= 0.6; y += 0.002)
            for (double x = -0.95; x <= 0.95; x += 0.002) {
                const Vec2 p{x, y};
                const Vec2 q = transform_point(p, ops, 0, static_cast<uint32_t>(ops.size()));
                if (q == p) continue;
                ++moved;
                const Vec2 a = pixel_of(p), b = pixel_of(q);
                const bool in_frame = a.x >= 0 && a.x <= W && a.y >= 0 && a.y <= H;
                if (in_frame) ASSERT_TRUE(inside(*box, a)) << "a point that moved at " << a.x << ", " << a.y;
                if (b.x >= 0 && b.x <= W && b.y >= 0 && b.y <= H)
                    ASSERT_TRUE(inside(*box, b)) << "a point moved to " << b.x << ", " << b.y;
            }
        EXPECT_GT(moved, 0u);
        if (s.spacing <= 0.0) EXPECT_LT(box->area() * 4, int64_t{W} * H) << "a stylus's box is most of the frame";
    }
    // The upright comb's band runs the frame's height and no wider than its pull and reach.
    const auto band = moved_pixels(staged(strokes[3]), W, H);
    EXPECT_EQ(band->y0, 0);
    EXPECT_EQ(band->y1, static_cast<int32_t>(H));
    EXPECT_LT(band->x1 - band->x0, 120);
}

TEST(MovedPixels, a_drop_moves_everything_and_a_stroke_far_away_nothing) {
    const Operation drop = drop_operation({0.1, 0.1}, 1e-4);
    const std::vector<Operation> stroke = staged({"", {-0.3, 0.0}, {0.05, 0.0}, 0.01, 0.0, 0.05, {}});
    std::vector<Operation> both = stroke;
    both.push_back(drop);
    EXPECT_FALSE(moved_pixels(both, W, H));
    const std::vector<Operation> far = staged({"", {5.0, 5.0}, {0.05, 0.0}, 0.01, 0.0, 0.05, {}});
    ASSERT_TRUE(moved_pixels(far, W, H));
    EXPECT_TRUE(moved_pixels(far, W, H)->empty());
    EXPECT_TRUE(moved_pixels({}, W, H)->empty());
    // A record that does not read as a number moves the whole frame, not nothing.
    Operation broken = stroke.front();
    broken.motion[0] = NAN;
    EXPECT_EQ(*moved_pixels(std::vector<Operation>{broken}, W, H), (PixelBox{0, 0, int32_t(W), int32_t(H)}));
}

// One contour of a tray of many moved a little, at the middle, by an edge and in a corner:
// the picture redrawn in the part its move can change is the picture drawn whole again
// (the store keeps its order, so every pixel sees the same segments). The part's margins
// matter: the flood carries a contour's edge 32 pixels into bare paper, and which edge a
// pixel finds depends on its neighbours as far again.
TEST(PictureParts, a_part_redrawn_where_a_contour_moved_is_the_picture_drawn_whole) {
    vesmarin::Gpu& gpu = testkit::test_gpu();
    constexpr uint32_t w = 400, h = 300;
    struct Move {
        const char* name;
        double x, y, dx, dy;  // the moving contour's centre and its move, in pixels
    };
    const Move moves[] = {{"in the middle", 200, 150, 9, 4}, {"by the left edge", 18, 140, -6, 3},
                          {"in the bottom-right corner", 385, 288, 5, 5}};
    for (const Move& m : moves) {
        SCOPED_TRACE(m.name);
        testkit::Tray tray(gpu);
        TrayRenderer& r = tray.renderer();
        r.allow_parts(1.0);  // with its margins the part is most of so small a frame
        r.resize(w, h, 0.0);
        TrayLook look;
        look.base = {240, 235, 220};
        look.inks = {{40, 60, 140}, {180, 40, 40}, {30, 120, 60}, {210, 170, 40}};
        r.write_view(look, 0.0);
        const auto scene = [&](double dx, double dy) {
            testkit::Scene s(w, h);
            // Rings about the moving one, some nested, some crowded together.
            for (int i = 0; i < 6; ++i) s.add_circle(60 + 55 * i, 60 + 30 * (i % 3), 18, 48, -1, uint32_t(i % 4));
            s.add_circle(200, 150, 60, 160, -1, 1);
            s.add_circle(200, 150, 40, 120, 6, 2);
            s.add_circle(m.x + dx, m.y + dy, 12, 40, -1, 3);
            s.add_circle(m.x + 30, m.y - 10, 8, 32, -1, 0);
            return s;
        };
        const auto draw = [&] { tray.submit([&](WGPUCommandEncoder e) { r.encode_picture(e, nullptr, 0); }); };
        tray.upload(scene(0, 0));
        draw();
        const uint64_t parts = r.parts_drawn();
        tray.upload(scene(m.dx, m.dy));
        // The ring's box before and after its move.
        const auto x0 = int32_t(std::floor(m.x - 13 + std::min(m.dx, 0.0))), x1 = int32_t(std::ceil(m.x + 13 + std::max(m.dx, 0.0)));
        const auto y0 = int32_t(std::floor(m.y - 13 + std::min(m.dy, 0.0))), y1 = int32_t(std::ceil(m.y + 13 + std::max(m.dy, 0.0)));
        r.ink_moved_in(PixelBox{x0, y0, x1, y1}.clamped(int32_t(w), int32_t(h)));
        draw();
        ASSERT_EQ(r.parts_drawn(), parts + 1) << "drawn whole";
        const std::vector<uint32_t> part = testkit::read_texels(gpu, r.targets()->picture.get(), w, h);
        r.resize(w, h, 0.0);  // the same size: drawn whole again
        draw();
        const std::vector<uint32_t> whole = testkit::read_texels(gpu, r.targets()->picture.get(), w, h);
        // A pixel exactly the flood's reach (32 pixels) from an edge can end with that edge
        // in one and with none in the other: seen once, a level apart. A part whose
        // margins fall short leaves hundreds of pixels of the old picture.
        EXPECT_LE(testkit::differing(part, whole), 4u);
        EXPECT_LE(testkit::mean_difference(part, whole), 0.01);
    }
}

// Each frame of a stroke drawn where the ink moved against the same tray drawn whole:
// the part drawn is the whole picture's, pixel for pixel, and the rest of the frame (kept
// from before) differs only in a few crowded pixels, where which segments a cell keeps
// follows their order in the store. Once the ink rests the picture is drawn whole.
TEST(PictureParts, frames_drawn_where_the_ink_moved_are_the_whole_picture) {
    testkit::AppTray t(nullptr, 480, 300);
    // A part as large as the frame is still a part: at this size every one is most of it.
    t.app->renderer().allow_parts(1.0);
    size_t parts = 0;
    const auto compare_with_whole = [&](const std::string& when) {
        SCOPED_TRACE(when);
        const bool part = t.app->renderer().drawn_in_parts() && !t.app->renderer().last_part().empty();
        const PixelBox kept = t.app->renderer().last_part();
        const std::vector<uint32_t> drawn = t.pixels();
        t.app->resize(t.gpu, t.metrics);  // the same size: drawn whole again, with no step
        t.redraw();
        const std::vector<uint32_t> whole = t.pixels();
        EXPECT_LE(testkit::mean_difference(drawn, whole), 0.2);
        if (!part) return;
        ++parts;
        size_t inside = 0;
        for (int32_t y = kept.y0; y < kept.y1; ++y)
            for (int32_t x = kept.x0; x < kept.x1; ++x) inside += drawn[size_t(y) * t.width + x] != whole[size_t(y) * t.width + x];
        EXPECT_EQ(inside, 0u) << "pixels of the part " << kept.x0 << "," << kept.y0 << " to " << kept.x1 << ","
                              << kept.y1 << " differ from the whole picture";
    };
    const auto stroke = [&](const char* name, double x0, double y0, double x1, double y1) {
        t.app->press(x0, y0);
        for (int i = 1; i <= 6; ++i) {
            t.app->move_pointer(x0 + (x1 - x0) * i / 6, y0 + (y1 - y0) * i / 6);
            t.frame();
            compare_with_whole(std::string(name) + ", frame " + std::to_string(i));
        }
        t.app->release();
        t.settle();
        // At rest: the picture was drawn whole, and is the whole picture.
        EXPECT_FALSE(t.app->renderer().drawn_in_parts()) << name;
        const std::vector<uint32_t> rest = t.pixels();
        t.app->resize(t.gpu, t.metrics);
        t.redraw();
        EXPECT_EQ(testkit::differing(rest, t.pixels()), 0u) << name << ": the picture at rest";
    };
    t.click(200, 150);
    t.click(260, 120);
    t.click(300, 190);
    stroke("the stylus across the drops", 120, 150, 340, 160);
    const size_t stylus_parts = parts;
    EXPECT_GT(stylus_parts, 3u) << "the stylus's frames were drawn whole";
    t.app->choose_tool(Tool::Comb);
    stroke("the comb", 150, 60, 190, 60);
    EXPECT_GT(parts, stylus_parts + 3) << "the comb's frames were drawn whole";
    t.key("z");
    t.app->choose_tool(Tool::Drop);
    stroke("the stylus after an undo", 250, 200, 330, 100);
}
