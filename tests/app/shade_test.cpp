// The shade pass on the GPU: the paper look of the bare tray against the formulas
// evaluated here, anti-aliased and rimmed ink edges, the far-side ink, drop tones and
// contour lines. Frames are a few dozen pixels.
#include "tray_fixture.hpp"

#include <bit>

namespace testkit {
namespace {

struct Rgb {
    double r, g, b;
};

// Renders the tray with the shade pass's own helper and returns sRGB bytes (r, g, b).
std::vector<std::array<uint8_t, 3>> shade(vesmarin::Gpu& gpu, Tray& tray, uint32_t width, uint32_t height,
                                          uint32_t ping = 0) {
    vesmarin::Texture target = vesmarin::create_texture(gpu.device.get(), nullptr, width, height, gpu.format,
                                                        WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc);
    vesmarin::TextureView view{wgpuTextureCreateView(target.get(), nullptr)};
    tray.submit([&](WGPUCommandEncoder encoder) {
        auto pass = tray.renderer().begin_shade_pass(encoder, view.get(), nullptr, ping);
        wgpuRenderPassEncoderEnd(pass.get());
    });
    auto texels = read_texels(gpu, target.get(), width, height);
    const bool bgra = gpu.format == WGPUTextureFormat_BGRA8Unorm;
    std::vector<std::array<uint8_t, 3>> pixels;
    for (uint32_t t : texels) {
        uint8_t c0 = t & 0xff, c1 = (t >> 8) & 0xff, c2 = (t >> 16) & 0xff;
        pixels.push_back(bgra ? std::array<uint8_t, 3>{c2, c1, c0} : std::array<uint8_t, 3>{c0, c1, c2});
    }
    return pixels;
}

double decode(uint8_t channel) { return srgb_to_linear(channel); }

// ---- The paper look, evaluated in single precision as the shader does ----

float fract(float x) { return x - std::floor(x); }

float hash(float px, float py) {
    float vx = fract(px * 443.897f), vy = fract(py * 441.423f);
    float d = vx * (vy + 19.19f) + vy * (vx + 19.19f);
    float mx = vx + d, my = vy + d;
    return fract((mx + my) * mx);
}

float noise(float px, float py) {
    float cx = std::floor(px), cy = std::floor(py);
    float tx = fract(px), ty = fract(py);
    float ex = tx * tx * (3.0f - 2.0f * tx), ey = ty * ty * (3.0f - 2.0f * ty);
    float a = hash(cx, cy), b = hash(cx + 1.0f, cy), c = hash(cx, cy + 1.0f), d = hash(cx + 1.0f, cy + 1.0f);
    float top = a + (b - a) * ex, bottom = c + (d - c) * ex;
    return top + (bottom - top) * ey;
}

float fractal(float px, float py) {
    float total = 0.0f, amplitude = 0.5f;
    for (int i = 0; i < 4; ++i) {
        total += noise(px, py) * amplitude;
        px = px * 2.07f + 13.1f;
        py = py * 2.07f + 7.7f;
        amplitude *= 0.5f;
    }
    return total;
}

double encode(double linear) {
    double c = std::clamp(linear, 0.0, 1.0);
    return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}

// A bare-tray pixel: the base colour under speckle, mottle, vignette and sheen, dithered.
std::array<double, 3> bare_pixel(uint32_t column, uint32_t row, uint32_t width, uint32_t height, Srgb8 base) {
    const float fx = column + 0.5f, fy = row + 0.5f;
    const float scale = float(std::min(width, height));
    const float x = (fx - width * 0.5f) / scale, y = (height * 0.5f - fy) / scale;
    const float speckle = noise(x * 2400.0f, y * 2400.0f) - 0.5f;
    const float mottle = fractal(x * 38.0f, y * 38.0f) - 0.5f;
    const float texture = 1.0f + speckle * 0.05f + mottle * 0.07f;
    const float cx = fx / width - 0.5f, cy = fy / height - 0.5f;
    const float vignette = 1.0f - 0.1f * (cx * cx + cy * cy) * 2.0f;
    const float across = (cy + 0.32f + cx * 0.35f) * 3.2f;
    const float ux = x * scale / 1800.0f, uy = y * scale / 1800.0f;
    const float sheen = 0.06f * std::exp(-(across * across)) * (0.6f + 0.4f * fractal(ux * 3.0f, uy * 9.0f));
    const float dither = (hash(fx, fy) - 0.5f) / 255.0f;
    std::array<double, 3> out;
    for (int k = 0; k < 3; ++k)
        out[k] = 255.0 * (encode(srgb_to_linear(base[k]) * texture * vignette + sheen) + dither);
    return out;
}

class Shade : public ::testing::Test {
protected:
    vesmarin::Gpu& gpu = test_gpu();
};

TEST_F(Shade, bare_tray_is_the_base_under_the_paper_look_only) {
    const uint32_t w = 40, h = 26;
    const Srgb8 base{0xec, 0xe3, 0xcf};
    for (bool lines : {false, true}) {
        SCOPED_TRACE(lines ? "lines on" : "lines off");
        vesmarin::ErrorScope errors(gpu);
        Tray tray(gpu);
        tray.renderer().write_view(TrayLook{base, {{0x2f, 0x47, 0x66}}, lines}, 0.0);
        tray.renderer().resize(w, h, 0.0);
        tray.upload(Scene(w, h));
        tray.raster();
        auto pixels = shade(gpu, tray, w, h);
        EXPECT_EQ(errors.close().describe("out of memory: ", ""), "");

        double worst = 0.0, spread_low = 255.0, spread_high = 0.0;
        for (uint32_t row = 0; row < h; ++row)
            for (uint32_t column = 0; column < w; ++column) {
                auto expected = bare_pixel(column, row, w, h, base);
                for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(pixels[row * w + column][k] - expected[k]));
                spread_low = std::min<double>(spread_low, pixels[row * w + column][0]);
                spread_high = std::max<double>(spread_high, pixels[row * w + column][0]);
            }
        // Within rounding of the 8-bit target.
        EXPECT_LE(worst, 1.0);
        // And the look is really there: the paper is not flat.
        EXPECT_GE(spread_high - spread_low, 3.0);
    }
}

// The ink-independent paper look is kept between frames; it must follow every new frame
// size and every view write, whether or not the tray is rasterized in between.
TEST_F(Shade, the_paper_look_follows_each_new_size_and_view) {
    const Srgb8 base{0xec, 0xe3, 0xcf};
    struct Step {
        uint32_t w, h;
        bool raster;  // rasterize before shading (the shade pass alone otherwise)
    };
    const Step steps[] = {{40, 26, true}, {26, 40, true}, {26, 40, false}, {31, 17, true}, {31, 17, false}};
    vesmarin::ErrorScope errors(gpu);
    Tray tray(gpu);
    tray.renderer().write_view(TrayLook{base, {{0x2f, 0x47, 0x66}}}, 0.0);
    for (const Step& s : steps) {
        SCOPED_TRACE(::testing::Message() << s.w << "x" << s.h << (s.raster ? " rasterized" : " shaded only"));
        if (s.raster) {
            tray.renderer().resize(s.w, s.h, 0.0);
            tray.upload(Scene(s.w, s.h));
            tray.raster();
        } else {
            tray.renderer().write_view(TrayLook{base, {{0x66, 0x47, 0x2f}}}, 1.0);
        }
        auto pixels = shade(gpu, tray, s.w, s.h);
        double worst = 0.0;
        for (uint32_t row = 0; row < s.h; ++row)
            for (uint32_t column = 0; column < s.w; ++column) {
                auto expected = bare_pixel(column, row, s.w, s.h, base);
                for (int k = 0; k < 3; ++k)
                    worst = std::max(worst, std::abs(pixels[row * s.w + column][k] - expected[k]));
            }
        EXPECT_LE(worst, 1.0);
    }
    EXPECT_EQ(errors.close().describe("out of memory: ", ""), "");
}

TEST_F(Shade, nothing_is_drawn_before_the_first_resize) {
    Tray tray(gpu);
    auto pixels = shade(gpu, tray, 5, 3);
    for (const auto& p : pixels) EXPECT_EQ(p, (std::array<uint8_t, 3>{0, 0, 0}));
}

// ---- Edges: a record with the paper look switched off, so colours can be read back ----

struct Flat {
    bool rim = false;     // rim darkening of 0.16 over 2.2 pixels
    bool tone = false;    // tone variation of 0.05 between drops
    float streak = 0.0f;  // the streak term's weight, alone of the paper look
};

void write_flat_view(vesmarin::Gpu& gpu, Tray& tray, uint32_t w, uint32_t h, const TrayLook& look, Flat flat) {
    auto view = std::bit_cast<ViewRecord>(view_record(w, h, 0.0, look));
    view.look = {flat.tone ? 0.05f : 0.0f, flat.rim ? 0.16f : 0.0f, 2.2f, 0.0f};
    view.surface = {0, 0, 0, 0};
    view.texture = {0, 0, flat.streak, 0};
    wgpuQueueWriteBuffer(gpu.queue.get(), tray.renderer().view_buffer(), 0, &view, sizeof view);
}

// Signed distance in pixels from a pixel centre to a stored contour, positive inside.
double signed_distance(const Scene& scene, uint32_t contour, double x, double y) {
    const auto& c = scene.contours()[contour];
    const double scale = std::min(scene.width(), scene.height());
    std::vector<Point> polygon;
    for (uint32_t i = 0; i < c.count; ++i) {
        const auto& v = scene.vertices()[c.start + i];
        polygon.push_back({v[0] * scale + scene.width() / 2.0, scene.height() / 2.0 - v[1] * scale});
    }
    double best = 1e30;
    for (size_t i = 0; i < polygon.size(); ++i) {
        Point a = polygon[i], b = polygon[(i + 1) % polygon.size()];
        double ex = b.x - a.x, ey = b.y - a.y, rx = x - a.x, ry = y - a.y;
        double t = std::clamp((rx * ex + ry * ey) / (ex * ex + ey * ey), 0.0, 1.0);
        best = std::min(best, std::hypot(rx - ex * t, ry - ey * t));
    }
    return inside_polygon(polygon, x, y) ? best : -best;
}

const Srgb8 WHITE{255, 255, 255};
const Srgb8 BLUE{0, 0, 255};
const Srgb8 RED{255, 0, 0};

TEST_F(Shade, a_drop_is_a_disc_of_its_ink_with_an_anti_aliased_edge) {
    const uint32_t w = 26, h = 24;
    vesmarin::ErrorScope errors(gpu);
    Tray tray(gpu);
    tray.renderer().resize(w, h, 0.0);
    write_flat_view(gpu, tray, w, h, TrayLook{WHITE, {BLUE}}, {});
    Scene scene(w, h);
    scene.add_circle(12.7, 11.4, 7.3, 56);
    tray.upload(scene);
    tray.raster();
    auto pixels = shade(gpu, tray, w, h);
    EXPECT_EQ(errors.close().describe("out of memory: ", ""), "");

    // Red is 1 on the bare tray and 0 in the ink: 1 - red is the ink's share.
    int partial = 0;
    for (uint32_t row = 0; row < h; ++row)
        for (uint32_t column = 0; column < w; ++column) {
            double s = signed_distance(scene, 0, column + 0.5, row + 0.5);
            double share = 1.0 - decode(pixels[row * w + column][0]);
            SCOPED_TRACE(::testing::Message() << "pixel " << column << "," << row << " at " << s);
            EXPECT_NEAR(share, std::clamp(0.5 + s, 0.0, 1.0), 0.02);
            if (share > 0.02 && share < 0.98) {
                ++partial;
                EXPECT_LT(std::abs(s), 0.55);  // blending only within about a pixel of the edge
            }
            EXPECT_EQ(pixels[row * w + column][2], 255);  // both colours are full blue
        }
    EXPECT_GT(partial, 20);  // the edge is really anti-aliased, all around
}

TEST_F(Shade, rim_darkens_towards_edges_between_different_inks_only) {
    struct Case {
        const char* name;
        Srgb8 ink;
        double strength;  // expected darkening at the edge
    };
    const Case cases[] = {{"ink_unlike_the_tray", {0, 0, 255}, 0.16}, {"ink_like_the_tray", WHITE, 0.0}};
    const uint32_t w = 26, h = 24;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tray tray(gpu);
        tray.renderer().resize(w, h, 0.0);
        write_flat_view(gpu, tray, w, h, TrayLook{WHITE, {c.ink}}, {.rim = true});
        Scene scene(w, h);
        scene.add_circle(12.7, 11.4, 8.3, 64);
        tray.upload(scene);
        tray.raster();
        auto pixels = shade(gpu, tray, w, h);
        int checked = 0;
        for (uint32_t row = 0; row < h; ++row)
            for (uint32_t column = 0; column < w; ++column) {
                double s = signed_distance(scene, 0, column + 0.5, row + 0.5);
                if (s < 0.6) continue;  // wholly the drop's own ink from half a pixel in
                double rim = 1.0 - c.strength * std::exp(-s / 2.2);
                EXPECT_NEAR(decode(pixels[row * w + column][2]), rim, 0.012) << column << "," << row << " at " << s;
                ++checked;
            }
        EXPECT_GT(checked, 100);
    }
}

// An edge between a contour and the bare tray or its parent: the far side's ink is the
// parent's when the edge is the pixel's own region's, else the edge's contour's.
TEST_F(Shade, across_an_edge_the_ink_is_the_parents_or_the_neighbours) {
    struct Case {
        const char* name;
        int32_t inner_parent;
        double far_green;  // green just inside the inner drop's edge comes from the far side
    };
    const Case cases[] = {{"parent_is_the_outer_drop", 0, 0.0}, {"parent_is_the_bare_tray", -1, 1.0}};
    const uint32_t w = 30, h = 28;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tray tray(gpu);
        tray.renderer().resize(w, h, 0.0);
        // Base white; ink 0 red (outer drop), ink 1 blue (inner drop).
        write_flat_view(gpu, tray, w, h, TrayLook{WHITE, {RED, BLUE}}, {});
        Scene scene(w, h);
        scene.add_circle(15.2, 13.6, 12.4, 96, -1, 0);
        scene.add_circle(15.2, 13.6, 5.3, 48, c.inner_parent, 1);
        tray.upload(scene);
        tray.raster();
        auto pixels = shade(gpu, tray, w, h);
        int inner_edge = 0, outer_side = 0;
        for (uint32_t row = 0; row < h; ++row)
            for (uint32_t column = 0; column < w; ++column) {
                double s = signed_distance(scene, 1, column + 0.5, row + 0.5);
                const auto& p = pixels[row * w + column];
                const double green = decode(p[1]);
                if (s > 0.05 && s < 0.4) {
                    // In the inner drop: its blue mixed with the far side by 0.5 - s.
                    EXPECT_NEAR(green, c.far_green * (0.5 - s), 0.02) << column << "," << row;
                    ++inner_edge;
                }
                if (s < -0.05 && s > -0.4) {
                    // In the outer drop, next to the inner one: red mixed with blue, never white.
                    EXPECT_LE(p[1], 1) << column << "," << row;
                    EXPECT_NEAR(decode(p[2]), 0.5 + s, 0.02) << column << "," << row;
                    ++outer_side;
                }
            }
        EXPECT_GT(inner_edge, 5);
        EXPECT_GT(outer_side, 5);
    }
}

// Streaks run along the ink edges: near an edge the paper's brightness varies with the
// arc coordinate of the edge's nearest point and fades with the distance from it. With
// the streak alone switched on, every pixel is its plain colour times
// 1 + weight * (noise(arc * 900, distance * 0.35) - 0.5) * exp(-distance / 9).
// The edge is straight and runs across the whole frame, so each pixel's nearest point
// is the foot of its perpendicular: arc and distance are known exactly.
TEST_F(Shade, streaks_follow_the_arc_of_the_nearest_edge_and_fade_away_from_it) {
    const uint32_t w = 24, h = 24;
    const double edge_y = 12.3, left = -10.0;  // the ink below edge_y; the contour starts at `left`
    const float weight = 1.0f;
    // Greys a little apart, dark enough that brightening by half stays below white.
    const TrayLook look{{188, 188, 188}, {{150, 150, 150}}};
    Scene scene(w, h);
    scene.add({{left, edge_y}, {w + 10.0, edge_y}, {w + 10.0, h + 10.0}, {left, h + 10.0}});
    std::vector<std::array<uint8_t, 3>> plain, streaked;
    for (float streak : {0.0f, weight}) {
        vesmarin::ErrorScope errors(gpu);
        Tray tray(gpu);
        tray.renderer().resize(w, h, 0.0);
        write_flat_view(gpu, tray, w, h, look, {.streak = streak});
        tray.upload(scene);
        tray.raster();
        (streak == 0.0f ? plain : streaked) = shade(gpu, tray, w, h);
        EXPECT_EQ(errors.close().describe("out of memory: ", ""), "");
    }

    const double scale = std::min(w, h);
    int strong = 0, strong_far = 0;
    double low = 1.0, high = -1.0;
    for (uint32_t row = 0; row < h; ++row)
        for (uint32_t column = 0; column < w; ++column) {
            const double distance = std::abs(row + 0.5 - edge_y);  // pixels
            const double arc = (column + 0.5 - left) / scale;      // world units along the edge
            const double expected = weight * (noise(float(arc * 900.0), float(distance * 0.35)) - 0.5) *
                                    std::exp(-distance / 9.0);
            const size_t i = size_t(row) * w + column;
            // Equal channels: each gives the same factor, to within 8-bit rounding.
            for (int k = 0; k < 3; ++k) {
                const double factor = decode(streaked[i][k]) / decode(plain[i][k]);
                EXPECT_NEAR(factor - 1.0, expected, 0.02) << column << "," << row << " at " << distance << " px";
            }
            if (std::abs(expected) > 0.15) ++strong;
            if (std::abs(expected) > 0.1 && distance > 6.0) ++strong_far;
            low = std::min(low, expected);
            high = std::max(high, expected);
        }
    // The streaks are really there, brightening some pixels and darkening others, on
    // both sides of the edge and still some way from it.
    EXPECT_GT(strong, 50);
    EXPECT_GT(strong_far, 10);
    EXPECT_LT(low, -0.2);
    EXPECT_GT(high, 0.2);
}

// look = 3 | (17 << 8): palette slot 3, toned by the hash of serial 17.
TEST_F(Shade, each_drop_takes_its_slot_and_the_tone_of_its_serial) {
    auto hash_unsigned = [](uint32_t u) {
        uint32_t s = u * 747796405u + 2891336453u;
        uint32_t word = ((s >> ((s >> 28u) + 4u)) ^ s) * 277803737u;
        return float((word >> 22u) ^ word) / 4294967295.0f;
    };
    struct Case {
        uint32_t serial;
    };
    const uint32_t w = 20, h = 20;
    const std::vector<Srgb8> inks{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {160, 160, 160}};
    for (Case c : {Case{17}, Case{4}, Case{40000}}) {
        SCOPED_TRACE(c.serial);
        Tray tray(gpu);
        tray.renderer().resize(w, h, 0.0);
        write_flat_view(gpu, tray, w, h, TrayLook{WHITE, inks}, {.tone = true});
        Scene scene(w, h);
        scene.add_circle(10.0, 10.0, 7.0, 48, -1, 3 | (c.serial << 8));
        tray.upload(scene);
        tray.raster();
        auto pixels = shade(gpu, tray, w, h);
        const double tone = (hash_unsigned(c.serial) - 0.5) * 2.0 * 0.05;
        const double expected = srgb_to_linear(uint8_t{160}) * (1.0 + tone);
        const auto& centre = pixels[10 * w + 10];
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(decode(centre[k]), expected, 0.004) << "tone " << tone;
    }
}

TEST_F(Shade, lines_darken_every_edge_and_nothing_else) {
    const uint32_t w = 26, h = 24;
    const TrayLook look{{0xec, 0xe3, 0xcf}, {{0x2f, 0x47, 0x66}}};
    Scene scene(w, h);
    scene.add_circle(12.7, 11.4, 7.3, 56);
    std::vector<std::array<uint8_t, 3>> plain, lined;
    for (bool lines : {false, true}) {
        Tray tray(gpu);
        TrayLook l = look;
        l.lines = lines;
        tray.renderer().write_view(l, 0.0);
        tray.renderer().resize(w, h, 0.0);
        tray.upload(scene);
        tray.raster();
        (lines ? lined : plain) = shade(gpu, tray, w, h);
    }
    int black = 0;
    for (uint32_t row = 0; row < h; ++row)
        for (uint32_t column = 0; column < w; ++column) {
            const double d = std::abs(signed_distance(scene, 0, column + 0.5, row + 0.5));
            const auto& p = plain[row * w + column];
            const auto& q = lined[row * w + column];
            SCOPED_TRACE(::testing::Message() << column << "," << row << " at " << d);
            if (d < 0.28) {
                for (int k = 0; k < 3; ++k) EXPECT_LE(q[k], 1);
                ++black;
            } else if (d > 0.92) {
                EXPECT_EQ(p, q);
            } else {
                for (int k = 0; k < 3; ++k) EXPECT_LE(q[k], p[k]);
            }
        }
    EXPECT_GT(black, 5);
}

}  // namespace
}  // namespace testkit
