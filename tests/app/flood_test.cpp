// The jump flood on the GPU. Seeds are made through the real rasterization: a speck (a
// tiny contour inside one pixel) seeds exactly that pixel.
#include "tray_fixture.hpp"

namespace testkit {
namespace {

uint32_t packed(uint32_t column, uint32_t row) { return column | (row << 16); }

struct Seeded {
    uint32_t width, height;
    std::vector<std::pair<uint32_t, uint32_t>> seeds;  // (column, row), in contour order
};

std::vector<uint32_t> flood_on_gpu(const Seeded& s) {
    auto& gpu = test_gpu();
    vesmarin::ErrorScope errors(gpu);
    Tray tray(gpu);
    tray.renderer().resize(s.width, s.height, 0.0);
    Scene scene(s.width, s.height);
    for (auto [x, y] : s.seeds) scene.add_speck(x, y);
    tray.upload(scene);
    tray.raster();
    auto result = tray.seeds();
    EXPECT_EQ(errors.close().describe("out of memory: ", ""), "");
    return result;
}

TEST(Flood, without_seeds_every_pixel_stays_empty) {
    EXPECT_EQ(flood_on_gpu({23, 17, {}}), std::vector<uint32_t>(23 * 17, NO_SEED));
}

// The strides 16, 8, 4, 2, 1, 1 add up to 32: a lone seed reaches every pixel within 32
// columns and 32 rows of it, and none farther.
TEST(Flood, a_single_seed_reaches_32_pixels_and_not_33) {
    const uint32_t w = 40, h = 37;
    const uint32_t sx = 2, sy = 1;
    auto seeds = flood_on_gpu({w, h, {{sx, sy}}});
    std::string wrong;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            bool reached = std::max(std::abs(int(x) - int(sx)), std::abs(int(y) - int(sy))) <= 32;
            uint32_t expected = reached ? packed(sx, sy) : NO_SEED;
            if (seeds[y * w + x] != expected) wrong += " (" + std::to_string(x) + "," + std::to_string(y) + ")";
        }
    EXPECT_EQ(wrong, "");
    EXPECT_EQ(seeds[sy * w + 34], packed(sx, sy));  // 32 to the right
    EXPECT_EQ(seeds[sy * w + 35], NO_SEED);         // 33 to the right
    EXPECT_EQ(seeds[33 * w + sx], packed(sx, sy));  // 32 below
    EXPECT_EQ(seeds[34 * w + sx], NO_SEED);         // 33 below
}

// Pixel (10, 10) lies at equal distance from both seeds of each case. The expected
// winners follow pass by pass from the rule; each case turns out differently if ties
// went to the last candidate, or if columns were the outer loop, or both.
TEST(Flood, ties_keep_the_first_candidate_in_loop_order) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> seeds;
        uint32_t expected;
    };
    const Case cases[] = {
        {"diagonal", {{9, 11}, {11, 9}}, packed(9, 11)},     // last-wins or columns-outer: (11, 9)
        {"left_or_right", {{11, 10}, {9, 10}}, packed(9, 10)},  // last-wins: (11, 10)
        {"right_or_below", {{12, 10}, {10, 12}}, packed(12, 10)},  // columns-outer: (10, 12)
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto seeds = flood_on_gpu({21, 20, c.seeds});
        EXPECT_EQ(seeds[10 * 21 + 10], c.expected);
    }
}

// The flood as the host would run it, pass by pass: for comparing whole pictures.
std::vector<uint32_t> flood_on_cpu(const Seeded& s) {
    const int w = int(s.width), h = int(s.height);
    std::vector<uint32_t> image(size_t(w) * h, NO_SEED), next(image.size());
    for (auto [x, y] : s.seeds) image[y * w + x] = packed(x, y);
    for (int stride : FLOOD_STRIDES) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint32_t best = NO_SEED;
                int32_t best_distance = 0x7fffffff;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        int nx = x + dx * stride, ny = y + dy * stride;
                        if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                        uint32_t candidate = image[ny * w + nx];
                        if (candidate == NO_SEED) continue;
                        int ox = int(candidate & 0xffff) - x, oy = int(candidate >> 16) - y;
                        int32_t gap = ox * ox + oy * oy;
                        if (gap < best_distance) {
                            best = candidate;
                            best_distance = gap;
                        }
                    }
                next[y * w + x] = best;
            }
        std::swap(image, next);
    }
    return image;
}

// Scattered seeds with many equal distances between them: every pixel, every pass.
TEST(Flood, matches_the_pass_by_pass_rule_on_scattered_seeds) {
    Seeded s{45, 38, {}};
    uint32_t state = 12345;
    for (int i = 0; i < 14; ++i) {
        state = state * 1664525u + 1013904223u;
        s.seeds.push_back({(state >> 8) % s.width, (state >> 20) % s.height});
    }
    s.seeds.push_back({44, 37});
    s.seeds.push_back({0, 0});
    auto gpu = flood_on_gpu(s);
    auto cpu = flood_on_cpu(s);
    size_t differences = 0;
    for (size_t i = 0; i < gpu.size(); ++i) differences += gpu[i] != cpu[i];
    EXPECT_EQ(differences, 0u);
}

// Frames many 8 x 8 tiles wide with few seeds: most of the frame lies beyond reach, and
// seeds sit on tile borders so that the pixels 32 away fall at the far edge of the
// fourth tile over. Every pixel must still match the pass-by-pass rule.
TEST(Flood, sparse_seeds_far_apart_match_the_pass_by_pass_rule) {
    const std::vector<Seeded> cases = {
        {203, 141, {{100, 70}}},
        {203, 141, {{7, 0}, {8, 140}, {202, 63}, {127, 64}}},
        {130, 97, {{0, 0}, {71, 40}, {72, 48}, {129, 96}}},
        {97, 130, {{48, 31}, {48, 32}, {15, 129}}},
    };
    for (const Seeded& s : cases) {
        SCOPED_TRACE(::testing::Message() << s.width << "x" << s.height << ", " << s.seeds.size() << " seeds");
        auto gpu = flood_on_gpu(s);
        auto cpu = flood_on_cpu(s);
        size_t differences = 0, reached = 0;
        for (size_t i = 0; i < gpu.size(); ++i) {
            differences += gpu[i] != cpu[i];
            reached += cpu[i] != NO_SEED;
        }
        EXPECT_EQ(differences, 0u);
        EXPECT_LT(reached, gpu.size());  // part of the frame is out of reach
    }
}

}  // namespace
}  // namespace testkit
