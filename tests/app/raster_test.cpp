// Contour rasterization on the GPU: regions by the scanline sweep, the segment lists of
// "cells" and the seed image, checked on tiny frames.
#include "tray_fixture.hpp"

#include <set>

namespace testkit {
namespace {

struct Shape {
    std::vector<Point> corners;
    int32_t parent = -1;
};

std::vector<Point> rectangle(double x0, double y0, double x1, double y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

std::vector<Point> star(double cx, double cy, double outer, double inner, int points) {
    std::vector<Point> corners;
    for (int i = 0; i < 2 * points; ++i) {
        double r = i % 2 ? inner : outer;
        double a = M_PI * i / points + 0.1;
        corners.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    return corners;
}

// The expected regions: per pixel centre, the highest contour whose interior holds it by
// the even-odd rule, counting the crossings of the row's centre line strictly left of
// the centre (a crossing on a centre belongs to the pixels right of it). Computed from
// the stored vertices, so it sees the same float coordinates as the GPU.
std::vector<uint32_t> expected_regions(const Scene& scene) {
    const uint32_t w = scene.width(), h = scene.height();
    const double scale = std::min(w, h);
    std::vector<uint32_t> regions(size_t(w) * h, 0);
    const auto& v = scene.vertices();
    for (size_t c = 0; c < scene.contours().size(); ++c) {
        const auto& contour = scene.contours()[c];
        std::vector<Point> pixels;
        for (uint32_t i = 0; i < contour.count; ++i) {
            const auto& p = v[contour.start + i];
            pixels.push_back({double(p[0] * float(scale) + float(w) / 2), double(float(h) / 2 - p[1] * float(scale))});
        }
        for (uint32_t row = 0; row < h; ++row) {
            double y = row + 0.5;
            std::vector<double> crossings;
            for (size_t i = 0; i < pixels.size(); ++i) {
                Point a = pixels[i], b = pixels[(i + 1) % pixels.size()];
                if (std::min(a.y, b.y) <= y && y < std::max(a.y, b.y))
                    crossings.push_back(a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y));
            }
            for (uint32_t column = 0; column < w; ++column) {
                double x = column + 0.5;
                size_t left = std::count_if(crossings.begin(), crossings.end(), [&](double cx) { return cx < x; });
                if (left % 2) regions[row * w + column] = uint32_t(c) + 1;
            }
        }
    }
    return regions;
}

// Groups of six overlapping rectangles every three columns, their left edges in one
// pixel and their right edges in the next: every such pixel holds six crossings of six
// contours, two more than a pixel's slots, so a row spills four crossings per group,
// 640 in all, far more than a row once could keep. (Ink combed into filaments thinner than
// a pixel crowds rows of a window in just this way.)
std::vector<Shape> crowded_row(int groups) {
    std::vector<Shape> shapes;
    for (int g = 0; g < groups; ++g)
        for (int i = 0; i < 6; ++i)
            shapes.push_back({rectangle(3.0 * g + 0.1 + 0.12 * i, 0.6, 3.0 * g + 1.1 + 0.12 * i, 2.4)});
    return shapes;
}

struct RegionCase {
    const char* name;
    uint32_t width, height;
    std::vector<Shape> shapes;
    const char* picture;  // the expected regions; empty to use only the reference
};

void PrintTo(const RegionCase& c, std::ostream* os) { *os << c.name; }

class Regions : public ::testing::TestWithParam<RegionCase> {};

TEST_P(Regions, sweep_gives_the_newest_enclosing_contour_at_every_pixel_centre) {
    const auto& c = GetParam();
    auto& gpu = test_gpu();
    vesmarin::ErrorScope errors(gpu);
    Tray tray(gpu);
    Scene scene(c.width, c.height);
    for (const auto& s : c.shapes) scene.add(s.corners, s.parent);
    tray.renderer().resize(c.width, c.height, 0.0);
    tray.upload(scene);
    tray.raster();
    auto regions = tray.regions();
    EXPECT_EQ(errors.close().describe("out of memory: ", ""), "");

    auto expected = expected_regions(scene);
    EXPECT_EQ(region_picture(regions, c.width), region_picture(expected, c.width));
    if (*c.picture) {
        EXPECT_EQ(region_picture(regions, c.width), c.picture);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Contours, Regions,
    ::testing::Values(
        // Centres of columns 2 to 5 in rows 2 and 3.
        RegionCase{"square", 10, 6, {{rectangle(1.7, 1.7, 5.6, 3.6)}},
                   "..........\n"
                   "..........\n"
                   "..1111....\n"
                   "..1111....\n"
                   "..........\n"
                   "..........\n"},
        RegionCase{"nested",
                   12,
                   8,
                   {{rectangle(1.2, 0.8, 10.7, 7.3)}, {rectangle(3.6, 2.7, 7.4, 5.2), 0}},
                   "............\n"
                   ".1111111111.\n"
                   ".1111111111.\n"
                   ".1112221111.\n"
                   ".1112221111.\n"
                   ".1111111111.\n"
                   ".1111111111.\n"
                   "............\n"},
        // Both crossings of each row land in the margin and cancel.
        RegionCase{"wholly_left", 10, 6, {{rectangle(-9.0, 1.2, -2.0, 4.8)}}, ""},
        RegionCase{"wholly_right", 10, 6, {{rectangle(10.2, 1.2, 14.0, 4.8)}}, ""},
        RegionCase{"wholly_above_and_below", 10, 6, {{rectangle(1.2, -5.0, 8.0, -0.6)}, {rectangle(1.2, 6.6, 8.0, 9.0)}},
                   ""},
        // The left crossings are in the margin: column 0 up to the right edge.
        RegionCase{"entering_from_the_left", 10, 6, {{rectangle(-6.0, 1.2, 4.3, 4.8)}},
                   "..........\n"
                   "1111......\n"
                   "1111......\n"
                   "1111......\n"
                   "1111......\n"
                   "..........\n"},
        // A crossing on pixel 0's centre belongs to pixel 1; one on the last centre is
        // dropped, so the last pixel stays inside.
        RegionCase{"crossings_on_the_first_and_last_centre", 16, 8, {{rectangle(0.5, 2.2, 15.5, 5.8)}},
                   "................\n"
                   "................\n"
                   ".111111111111111\n"
                   ".111111111111111\n"
                   ".111111111111111\n"
                   ".111111111111111\n"
                   "................\n"
                   "................\n"},
        RegionCase{"concave_star", 24, 20, {{star(11.3, 9.7, 9.2, 3.1, 7)}}, ""},
        // Six contours cross one pixel in every row: two crossings spill to "overflow".
        RegionCase{"crowded_pixel",
                   14,
                   6,
                   {{rectangle(3.05, 0.7, 12.6, 5.3)},
                    {rectangle(3.15, 0.7, 11.6, 5.3), 0},
                    {rectangle(3.25, 0.7, 10.6, 5.3), 1},
                    {rectangle(3.35, 0.7, 9.6, 5.3), 2},
                    {rectangle(3.45, 0.7, 8.6, 5.3), 3},
                    {rectangle(3.40, 1.7, 6.6, 4.3), 4}},
                   ""},
        RegionCase{"rows_crowded_past_hundreds_of_spills", 480, 3, crowded_row(160), ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Raster, empty_tray_clears_what_the_previous_rasterization_left) {
    auto& gpu = test_gpu();
    vesmarin::ErrorScope errors(gpu);
    Tray tray(gpu);
    tray.renderer().resize(9, 7, 0.0);
    Scene ink(9, 7);
    ink.add(rectangle(1.3, 1.3, 6.6, 5.4));
    tray.upload(ink);
    tray.raster();
    ASSERT_NE(tray.regions(), std::vector<uint32_t>(63, 0));

    tray.upload(Scene(9, 7));
    tray.raster();
    EXPECT_EQ(tray.regions(), std::vector<uint32_t>(63, 0));
    EXPECT_EQ(tray.cells(), std::vector<uint32_t>(63 * CELL_WORDS, 0));
    EXPECT_EQ(tray.seeds(), std::vector<uint32_t>(63, NO_SEED));
    EXPECT_EQ(errors.close().describe("out of memory: ", ""), "");
}

// A frame drawn at a part of the targets lays its pixels out at the part's size, and
// only that much of each buffer is cleared: what a full-size frame left beyond it must
// not reach the smaller frame. The part must match a tray made at that size.
TEST(Raster, a_smaller_part_after_a_full_frame_matches_a_tray_of_that_size) {
    auto& gpu = test_gpu();
    vesmarin::ErrorScope errors(gpu);
    Tray big(gpu);
    big.renderer().resize(24, 20, 0.0);
    Scene crowded(24, 20);
    crowded.add(rectangle(0.6, 0.4, 23.3, 19.6));
    crowded.add(star(11.3, 9.7, 9.2, 3.1, 7), 0);
    for (int i = 0; i < 6; ++i) crowded.add(rectangle(1.1 + 0.1 * i, 1.2, 22.4 - i, 18.7), i + 1);
    big.upload(crowded);
    big.raster();

    Scene square(10, 6);
    square.add(rectangle(1.7, 1.7, 5.6, 3.6));
    square.add(star(5.0, 3.0, 2.9, 1.1, 5), 0);
    ASSERT_TRUE(big.renderer().set_active_size(10, 6, 0.0));
    big.upload(square);
    big.raster();

    Tray small(gpu);
    small.renderer().resize(10, 6, 0.0);
    small.upload(square);
    small.raster();

    auto corner = [](const std::vector<uint32_t>& texels, uint32_t stride) {
        std::vector<uint32_t> part;
        for (uint32_t y = 0; y < 6; ++y)
            part.insert(part.end(), texels.begin() + y * stride, texels.begin() + y * stride + 10);
        return part;
    };
    const auto& t = big.targets();
    EXPECT_EQ(region_picture(read_buffer<uint32_t>(gpu, t.regions.get(), 0, 60), 10), region_picture(small.regions(), 10));
    EXPECT_EQ(read_buffer<uint32_t>(gpu, t.cells.get(), 0, 60 * CELL_WORDS), small.cells());
    EXPECT_EQ(corner(big.seeds(), 24), small.seeds());
    EXPECT_EQ(errors.close().describe("out of memory: ", ""), "");
}

TEST(Raster, reads_the_vertex_store_that_ping_selects) {
    auto& gpu = test_gpu();
    Tray tray(gpu);
    tray.renderer().resize(8, 4, 0.0);
    Scene left(8, 4), right(8, 4);
    left.add(rectangle(0.2, 0.2, 3.8, 3.8));
    right.add(rectangle(4.2, 0.2, 7.8, 3.8));
    tray.upload(left, 0);
    tray.upload(right, 1);
    tray.raster(1);
    EXPECT_EQ(region_picture(tray.regions(), 8), "....1111\n....1111\n....1111\n....1111\n");
    tray.raster(0);
    EXPECT_EQ(region_picture(tray.regions(), 8), "1111....\n1111....\n1111....\n1111....\n");
}

// Which contours' segments a cell holds, by slot: the deepest in slot 2, the shallowest in
// slot 3, and in slots 4 and 5 the first and the last of the other contours' segments in
// the order of the writes (slot_key): two other contours when there are two or more,
// else the one other contour. The slots are settled by atomic maxima, so rasterizing the
// same contours again gives the same cells.
struct CrowdCase {
    uint32_t contours;
};

void PrintTo(const CrowdCase& c, std::ostream* os) { *os << c.contours << " contours"; }

class CrowdedCell : public ::testing::TestWithParam<CrowdCase> {};

TEST_P(CrowdedCell, keeps_deepest_shallowest_and_two_others) {
    const uint32_t n = GetParam().contours;
    auto& gpu = test_gpu();
    vesmarin::ErrorScope errors(gpu);
    Tray tray(gpu);
    tray.renderer().resize(6, 5, 0.0);
    Scene scene(6, 5);
    for (uint32_t i = 0; i < n; ++i) scene.add_speck(3, 2);
    tray.upload(scene);
    tray.raster();
    auto cells = tray.cells();
    EXPECT_EQ(errors.close().describe("out of memory: ", ""), "");
    tray.raster();
    EXPECT_EQ(tray.cells(), cells) << "a second rasterization of the same contours";

    auto label_of_slot = [&](const uint32_t* cell, uint32_t slot) -> int {
        uint32_t s = slot_segment(cell[slot], slot);
        return s == 0 ? -1 : int(scene.vertices()[s - 1][3]);
    };
    const uint32_t* cell = &cells[(2 * 6 + 3) * CELL_WORDS];
    EXPECT_EQ(cell[0], n);                 // deepest + 1
    EXPECT_EQ(cell[1], 0xfffffffeu - 0);  // shallowest is contour 0
    EXPECT_EQ(label_of_slot(cell, 2), int(n - 1));
    EXPECT_EQ(label_of_slot(cell, 3), 0);
    if (n <= 2) {
        EXPECT_EQ(cell[4], 0u);
        EXPECT_EQ(cell[5], 0u);
    } else {
        // The specks follow one another in the vertex store, so the first other segment
        // written is contour 1's and the last is contour n - 2's.
        EXPECT_EQ(label_of_slot(cell, 4), 1);
        EXPECT_EQ(label_of_slot(cell, 5), int(n - 2));
    }

    // Nothing else is marked.
    for (size_t p = 0; p < 30; ++p) {
        if (p == 2 * 6 + 3) continue;
        for (uint32_t k = 0; k < CELL_WORDS; ++k) {
            ASSERT_EQ(cells[p * CELL_WORDS + k], 0u) << "pixel " << p;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Slots, CrowdedCell, ::testing::Values(CrowdCase{1}, CrowdCase{2}, CrowdCase{3}, CrowdCase{5}),
                         [](const auto& info) { return std::to_string(info.param.contours) + "_contours"; });

// The pixels a segment passes through, sampled finely (pixel coordinates).
std::set<uint32_t> pixels_along(Point a, Point b, uint32_t width, uint32_t height) {
    std::set<uint32_t> found;
    for (int k = 0; k <= 64; ++k) {
        double t = k / 64.0;
        double x = a.x + (b.x - a.x) * t, y = a.y + (b.y - a.y) * t;
        if (x >= 0 && y >= 0 && x < width && y < height) found.insert(uint32_t(y) * width + uint32_t(x));
    }
    return found;
}

// Each segment is sampled at its start, middle and end, so a short segment that clips
// a pixel's corner may leave that pixel unmarked (shading looks at the neighbouring
// cells too); but every marked pixel is one the ring passes through, and every vertex's
// pixel is marked.
TEST(Raster, cells_and_seeds_mark_only_pixels_the_ring_passes_through) {
    auto& gpu = test_gpu();
    Tray tray(gpu);
    const uint32_t w = 20, h = 16;
    tray.renderer().resize(w, h, 0.0);
    Scene scene(w, h);
    scene.add_circle(9.3, 7.6, 5.2, 40);  // segments of 0.8 pixel, as refinement keeps them
    tray.upload(scene);
    tray.raster();
    auto cells = tray.cells();
    auto seeds = tray.seeds();

    const auto& v = scene.vertices();
    auto to_pixels = [&](const std::array<float, 4>& p) {
        return Point{p[0] * double(h) + w / 2.0, h / 2.0 - p[1] * double(h)};
    };
    std::set<uint32_t> touched, corners;
    std::vector<std::set<uint32_t>> segment_pixels(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
        Point a = to_pixels(v[i]);
        segment_pixels[i] = pixels_along(a, to_pixels(v[(i + 1) % v.size()]), w, h);
        touched.insert(segment_pixels[i].begin(), segment_pixels[i].end());
        corners.insert(uint32_t(a.y) * w + uint32_t(a.x));
    }
    for (uint32_t p = 0; p < w * h; ++p) {
        const uint32_t* cell = &cells[p * CELL_WORDS];
        if (corners.count(p)) {
            EXPECT_EQ(cell[0], 1u) << "a vertex's pixel " << p << " is unmarked";
        }
        if (cell[0] == 0) {
            for (uint32_t k = 1; k < CELL_WORDS; ++k) EXPECT_EQ(cell[k], 0u) << "pixel " << p;
            EXPECT_NE(seeds[p], NO_SEED) << "the flood reaches every pixel of so small a frame";
            continue;
        }
        EXPECT_TRUE(touched.count(p)) << "pixel " << p << " is marked but the ring misses it";
        EXPECT_EQ(cell[0], 1u) << "pixel " << p;
        EXPECT_EQ(cell[1], 0xfffffffeu) << "pixel " << p;
        ASSERT_NE(cell[2], 0u) << "pixel " << p;
        ASSERT_NE(cell[3], 0u) << "pixel " << p;
        EXPECT_TRUE(segment_pixels[slot_segment(cell[2], 2) - 1].count(p))
            << "slot 2 of pixel " << p << " names a segment elsewhere";
        EXPECT_TRUE(segment_pixels[slot_segment(cell[3], 3) - 1].count(p)) << "slot 3 of pixel " << p;
        EXPECT_EQ(cell[4], 0u);  // one contour only
        EXPECT_EQ(seeds[p], (p % w) | ((p / w) << 16)) << "a marked pixel keeps its own seed";
    }
}

TEST(Raster, one_pixel_frame) {
    struct Case {
        const char* name;
        std::vector<std::vector<Point>> shapes;
        uint32_t region, deepest, seed;
    };
    const Case cases[] = {
        {"empty", {}, 0, 0, NO_SEED},
        {"surrounded", {rectangle(-3.0, -2.0, 4.0, 3.0)}, 1, 0, NO_SEED},
        {"speck_on_the_centre", {{{0.3, 0.7}, {0.7, 0.7}, {0.5, 0.3}}}, 1, 1, 0},
    };
    auto& gpu = test_gpu();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vesmarin::ErrorScope errors(gpu);
        Tray tray(gpu);
        EXPECT_TRUE(tray.renderer().resize(0, 0, 0.0));  // below 1 becomes 1
        EXPECT_EQ(tray.targets().width, 1u);
        EXPECT_EQ(tray.targets().height, 1u);
        Scene scene(1, 1);
        for (const auto& s : c.shapes) scene.add(s, -1, 0, 1e9);
        tray.upload(scene);
        tray.raster();
        EXPECT_EQ(tray.regions(), std::vector<uint32_t>{c.region});
        EXPECT_EQ(tray.cells()[0], c.deepest);
        EXPECT_EQ(tray.seeds(), std::vector<uint32_t>{c.seed});
        EXPECT_EQ(errors.close().describe("out of memory: ", ""), "");
    }
}

TEST(Raster, resize_rebuilds_targets_only_when_the_size_changes) {
    auto& gpu = test_gpu();
    Tray tray(gpu);
    auto& r = tray.renderer();
    EXPECT_EQ(r.targets(), nullptr);
    EXPECT_TRUE(r.resize(12, 5, 0.0));
    const RasterTargets* first = r.targets();
    WGPUBuffer regions = first->regions.get();
    EXPECT_FALSE(r.resize(12, 5, 1.0));
    EXPECT_EQ(r.targets()->regions.get(), regions);
    EXPECT_TRUE(r.resize(5, 12, 2.0));
    EXPECT_EQ(r.targets()->width, 5u);
    EXPECT_EQ(r.targets()->height, 12u);

    // And the new size is the one rasterized.
    Scene scene(5, 12);
    scene.add(rectangle(1.2, 8.2, 3.8, 11.8));
    tray.upload(scene);
    tray.raster();
    EXPECT_EQ(region_picture(tray.regions(), 5), region_picture(expected_regions(scene), 5));
}

// The per-vertex dispatches are sized on the GPU from the vertex count of "state": whole
// workgroups of 256 over the live vertices, growing and shrinking with them, never more
// than the capacity. The last vertices of each count are a speck of their own, so a
// size one workgroup short would leave its pixel unmarked.
TEST(Raster, per_vertex_dispatches_follow_the_live_vertex_count) {
    vesmarin::Gpu& gpu = test_gpu();
    const uint32_t w = 16, h = 12;
    const uint32_t speck_x = 1, speck_y = 1;
    vesmarin::ErrorScope errors(gpu);
    Tray tray(gpu);
    tray.renderer().resize(w, h, 0.0);
    for (uint32_t count : {TEST_CAPACITY, 257u, 0u, 256u, 3u, 4000u, 259u}) {
        SCOPED_TRACE(::testing::Message() << count << " vertices");
        Scene scene(w, h);
        if (count >= 6) scene.add_circle(9.0, 6.0, 3.5, int(count - 3));
        if (count >= 3) scene.add_speck(speck_x, speck_y);
        ASSERT_EQ(scene.vertices().size(), count);
        tray.upload(scene);
        tray.raster();
        auto arguments = read_buffer<uint32_t>(gpu, tray.renderer().raster_arguments(), 0, 4);
        EXPECT_EQ(arguments, (std::vector<uint32_t>{(count + 255) / 256, 1, 1, TEST_CAPACITY}));
        auto cells = tray.cells();
        const uint32_t deepest = cells[(speck_y * w + speck_x) * CELL_WORDS];
        EXPECT_EQ(deepest, count >= 3 ? uint32_t(scene.contours().size()) : 0u);
    }
    // A count beyond the stores (which the simulation never writes) launches no more
    // than the capacity.
    tray.set_vertex_count(TEST_CAPACITY + 1000);
    tray.raster();
    auto arguments = read_buffer<uint32_t>(gpu, tray.renderer().raster_arguments(), 0, 4);
    EXPECT_EQ(arguments[0], TEST_CAPACITY / 256);
    EXPECT_EQ(errors.close().describe("out of memory: ", ""), "");
}

}  // namespace
}  // namespace testkit
