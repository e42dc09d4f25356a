// The overlay renderer on the GPU: rectangles (snapping, the one-pixel minimum, rings,
// the radius limit), the exclusion and difference blends, sRGB and plain targets,
// discarded fragments, and the batching and upload rules as tables.
#include "overlay_fixture.hpp"

#include <cmath>
#include <limits>

using namespace testkit;

namespace {

// Opaque white makes the stored bytes easy to judge: drawn over a transparent clear, a pixel's
// alpha is its coverage, so 255 means fully covered and 0 means untouched.
constexpr Color WHITE{1.0f, 1.0f, 1.0f, 1.0f};

// A small picture for batches that carry one.
constexpr char SQUARE_SVG[] =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 10 10'><rect width='10' height='10' fill='#f00'/></svg>";
// The span covers the characters of the static array without the terminating zero byte, hence the
// minus one. The array lives as long as the program, so the span never dangles.
std::span<const unsigned char> square_svg() {
    return {reinterpret_cast<const unsigned char*>(SQUARE_SVG), sizeof SQUARE_SVG - 1};
}

// The pixels of an image whose alpha is above `threshold`, as a string of '#' and '.',
// one row per line: easy to read when a case fails.
std::string mask(const Image& image, uint8_t threshold = 0) {
    // The comparison is strict, so the default threshold of 0 marks a pixel with even the faintest
    // coverage, while 250 keeps only pixels that are practically full. Comparing both masks with
    // one expected shape rules out half-covered edges.
    std::string out;
    for (uint32_t y = 0; y < image.height; ++y) {
        for (uint32_t x = 0; x < image.width; ++x) out += pixel(image, x, y)[3] > threshold ? '#' : '.';
        out += '\n';
    }
    return out;
}

// The mask of whole pixels x0..x1 - 1, y0..y1 - 1 in a width x height frame.
std::string box_mask(uint32_t width, uint32_t height, int x0, int y0, int x1, int y1) {
    // The ends x1 and y1 are exclusive. The layout, one character per pixel and a newline per row,
    // is the same as that of mask(), so two strings for the same frame size can be compared or
    // combined index by index.
    std::string out;
    for (int y = 0; y < int(height); ++y) {
        for (int x = 0; x < int(width); ++x) out += (x >= x0 && x < x1 && y >= y0 && y < y1) ? '#' : '.';
        out += '\n';
    }
    return out;
}

// Common ground for the GPU tests here. SetUp uses a fatal assertion, so without a device the test
// body does not run and cannot touch a null handle; gpu() hands the bodies the same object that
// SetUp checked.
class OverlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(test_gpu().device) << "no GPU";
    }
    Gpu& gpu() { return test_gpu(); }
};

}  // namespace

TEST_F(OverlayTest, builds_its_gpu_objects_for_plain_and_srgb_targets) {
    // Only construction is checked in this loop. It includes the BGRA format, which no other test
    // in this group draws into, so a pipeline that cannot be built for it would show up here.
    for (auto format : {WGPUTextureFormat_RGBA8Unorm, WGPUTextureFormat_RGBA8UnormSrgb, WGPUTextureFormat_BGRA8Unorm}) {
        Overlay overlay(gpu(), format);
        EXPECT_EQ(overlay.failure(), "") << format_name(format);
    }
}

// ---- rectangles ----

struct SnapCase {
    const char* name;
    // Given in logical units; the overlay multiplies by the scale before it rounds.
    Rect rect;
    float scale;
    // The right and bottom values are exclusive, so the width in pixels is x1 - x0.
    int x0, y0, x1, y1;  // expected whole device pixels
};

// Each edge is rounded, not the size. In the first case the left edge 2.3 becomes 2 and the right
// edge 2.3 + 3.4 = 5.7 becomes 6, giving width 4, where rounding 3.4 alone would give 3. In the
// thin case 3.2 and 3.4 both become 3, and the empty result is widened to one pixel. At scale 2,
// 1.25 turns into 2.5 and then 3, and the right edge 3.25 into 6.5 and then 7.
TEST_F(OverlayTest, plain_rectangles_cover_whole_device_pixels_and_at_least_one) {
    const SnapCase cases[] = {
        {"fractional position and size", {2.3f, 1.6f, 3.4f, 2.2f}, 1.0f, 2, 2, 6, 4},
        {"halves round away from zero", {0.5f, 2.5f, 2.0f, 1.0f}, 1.0f, 1, 3, 3, 4},
        {"too thin to round to a pixel", {3.2f, 3.2f, 0.2f, 0.1f}, 1.0f, 3, 3, 4, 4},
        {"scaled by two", {1.25f, 1.0f, 2.0f, 1.0f}, 2.0f, 3, 2, 7, 4},
        {"hairline at scale two", {4.0f, 1.0f, 0.1f, 3.0f}, 2.0f, 8, 2, 9, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Target target(gpu(), 12, 10);
        Overlay overlay(gpu(), target.format);
        overlay.begin_frame(frame_for(target, c.scale));
        overlay.rect(c.rect, 0.0f, 0.0f, WHITE);
        ASSERT_EQ(overlay.instances().size(), 1u);
        // The queued instance already holds device pixels, as x, y, width and height. Checking it
        // before drawing separates a rounding mistake on the CPU from a coverage mistake in the
        // shader.
        const float* r = overlay.instances()[0].rect;
        EXPECT_EQ(r[0], float(c.x0));
        EXPECT_EQ(r[1], float(c.y0));
        EXPECT_EQ(r[2], float(c.x1 - c.x0));
        EXPECT_EQ(r[3], float(c.y1 - c.y0));
        render(gpu(), overlay, target);
        Image image = target.read(gpu());
        EXPECT_EQ(mask(image), box_mask(12, 10, c.x0, c.y0, c.x1, c.y1));
        // Covered pixels are covered fully: no half-lit edge.
        for (uint32_t y = 0; y < 10; ++y)
            for (uint32_t x = 0; x < 12; ++x)
                if (pixel(image, x, y)[3] != 0) {
                    // render() clears to transparent black by default, so a non-zero alpha can
                    // only come from the rectangle, and it then has to be complete in all four
                    // channels.
                    EXPECT_EQ(pixel(image, x, y), (std::array<uint8_t, 4>{255, 255, 255, 255})) << x << "," << y;
                }
    }
}

// Each call has its own reason to be dropped: zero width, negative height, a colour with alpha 0,
// and an opaque colour under opacity 0. The opacity comes last because it stays in force for
// everything queued after it until the next begin_frame.
TEST_F(OverlayTest, nothing_is_queued_for_empty_or_transparent_rectangles) {
    Target target(gpu(), 8, 8);
    Overlay overlay(gpu(), target.format);
    overlay.begin_frame(frame_for(target));
    overlay.rect({1, 1, 0, 4}, 0, 0, WHITE);
    overlay.rect({1, 1, 4, -1}, 0, 0, WHITE);
    overlay.rect({1, 1, 4, 4}, 0, 0, {1, 1, 1, 0});
    overlay.set_opacity(0.0f);
    overlay.rect({1, 1, 4, 4}, 0, 0, WHITE);
    EXPECT_TRUE(overlay.instances().empty());
    EXPECT_TRUE(overlay.batches().empty());
}

TEST_F(OverlayTest, a_border_covers_only_a_ring_of_its_width_inside_the_edge) {
    Target target(gpu(), 16, 12);
    Overlay overlay(gpu(), target.format);
    overlay.begin_frame(frame_for(target));
    // The third argument is the corner radius and the fourth the border width; a width of 0, as in
    // the tests above, means a filled rectangle.
    overlay.rect({2, 2, 12, 8}, 0.0f, 1.0f, WHITE);
    // The border is not snapped: the instance keeps the rectangle as given.
    EXPECT_EQ(overlay.instances()[0].shape[1], 1.0f);
    render(gpu(), overlay, target);
    Image image = target.read(gpu());
    std::string expected = box_mask(16, 12, 2, 2, 14, 10);
    std::string inside = box_mask(16, 12, 3, 3, 13, 9);
    // Cutting the inner box out of the outer one leaves the ring. With a border of 1, the box
    // 2..14 by 2..10 loses 3..13 by 3..9.
    for (size_t i = 0; i < expected.size(); ++i)
        if (inside[i] == '#') expected[i] = '.';
    // The two thresholds together demand that ring pixels are above 250 and all others exactly 0,
    // so a blurred edge on either side of the ring fails one of them.
    EXPECT_EQ(mask(image, 250), expected);
    EXPECT_EQ(mask(image, 0), expected) << "the interior must stay untouched";

    // A border of 2 at scale 2 is four device pixels wide.
    Target big(gpu(), 32, 24);
    Overlay scaled(gpu(), big.format);
    scaled.begin_frame(frame_for(big, 2.0f));
    scaled.rect({2, 2, 12, 8}, 0.0f, 2.0f, WHITE);
    render(gpu(), scaled, big);
    Image ring = big.read(gpu());
    // The left edge lies at 2 * 2 = 4 and the border is 2 * 2 = 4 pixels wide, so it covers
    // columns 4 to 7; 8 is the interior and 3 is outside. Row 12 is halfway down the rectangle's
    // rows 4 to 19, clear of the top and bottom borders.
    for (uint32_t x = 4; x < 8; ++x) EXPECT_EQ(pixel(ring, x, 12)[3], 255) << x;
    EXPECT_EQ(pixel(ring, 8, 12)[3], 0);
    EXPECT_EQ(pixel(ring, 3, 12)[3], 0);
}

TEST_F(OverlayTest, a_radius_beyond_half_the_shorter_side_makes_a_pill) {
    // Every call uses a fresh target and overlay, so the radius is the only thing that differs
    // between the images. The read-back owns its bytes and outlives the target it came from.
    auto draw = [&](float radius) {
        Target target(gpu(), 20, 10);
        Overlay overlay(gpu(), target.format);
        overlay.begin_frame(frame_for(target));
        overlay.rect({2, 1, 16, 8}, radius, 0.0f, WHITE);
        render(gpu(), overlay, target);
        return target.read(gpu());
    };
    Image pill = draw(100.0f);
    Image half = draw(4.0f);
    EXPECT_EQ(pill.rgba, half.rgba) << "a radius of 100 is limited to 4";
    EXPECT_EQ(pixel(pill, 10, 5)[3], 255);  // the middle
    // Worked for this corner: the pixel centre (2.5, 1.5) is (3.5, 3.5) away from the centre of
    // the round end at (6, 5). That is a length of 4.95, so d = 0.95 and the coverage 0.5 - d is
    // negative, clamped to 0.
    EXPECT_EQ(pixel(pill, 2, 1)[3], 0);     // a corner is cut away
    EXPECT_EQ(pixel(pill, 17, 8)[3], 0);
    // The middle of the round end: d = |(3.5, 0.5)| - 4, coverage 0.5 - d = 0.965.
    EXPECT_NEAR(pixel(pill, 2, 5)[3], 0.965 * 255, 2.0);
    // A smaller radius keeps more of the corner.
    Image rounder = draw(2.0f);
    // Pixel (2, 2) lies on the curve of both shapes. With radius 4 its centre is 4.30 from the
    // arc's centre, a coverage of about 0.20; with radius 2 it is 1.58 away, a coverage of about
    // 0.92.
    EXPECT_GT(pixel(rounder, 2, 2)[3], pixel(pill, 2, 2)[3]);
}

// ---- blends ----

TEST_F(OverlayTest, exclusion_blends_by_fixed_function) {
    Target target(gpu(), 4, 4);
    // The formula needs a known colour beneath, so the target is filled first and render() gets an
    // empty clear, which loads the content. Without that the rectangles would blend with
    // transparent black. No backdrop is set, since this blend needs only the target itself.
    target.fill(gpu(), {200, 100, 50, 255});
    Overlay overlay(gpu(), target.format);
    overlay.begin_frame(frame_for(target));
    overlay.set_blend(Blend::Exclusion);
    overlay.rect({0, 0, 2, 4}, 0, 0, {0.2f, 0.6f, 1.0f, 1.0f});
    overlay.rect({2, 0, 2, 4}, 0, 0, {0.2f, 0.6f, 1.0f, 0.5f});
    render(gpu(), overlay, target, std::nullopt);
    Image image = target.read(gpu());
    // S(1 - D) + D(1 - S), S premultiplied.
    auto expect = [](float s, float a, uint8_t d) {
        float dn = d / 255.0f, sp = s * a;
        // For red at full alpha, s = 0.2 over 200 gives 0.2 * 0.216 + 0.784 * 0.8 = 0.671, about
        // 171. At half alpha sp is 0.1 and the result is 0.728, about 185, closer to the original
        // 200.
        return sp * (1.0f - dn) + dn * (1.0f - sp);
    };
    const float rgb[3] = {0.2f, 0.6f, 1.0f};
    const uint8_t below[3] = {200, 100, 50};
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(pixel(image, 0, 0)[c], 255 * expect(rgb[c], 1.0f, below[c]), 1.0) << c;
        EXPECT_NEAR(pixel(image, 3, 3)[c], 255 * expect(rgb[c], 0.5f, below[c]), 1.0) << c;
    }
    // Alpha must not follow the colour formula: for an opaque source over an opaque target that
    // gives 1 * (1 - 1) + 1 * (1 - 1) = 0, which would punch a hole in the target.
    EXPECT_EQ(pixel(image, 0, 0)[3], 255);
}

// Lighten and Darken keep, channel by channel, the larger or the smaller of the colour and
// what lies beneath; a soft rectangle is whole inside its edge, fades out over its feather
// and changes nothing beyond it, and runs from its top colour to its bottom one. Beneath
// anything lighter (Lighten) or darker (Darken) than the colour, nothing changes at all.
TEST_F(OverlayTest, lighten_and_darken_keep_the_larger_or_smaller_value_under_a_soft_edge) {
    const std::array<uint8_t, 4> below{200, 100, 50, 255};
    const Color colour{0.5f, 0.5f, 0.5f, 1.0f};  // 127.5: above 100 and 50, below 200
    const struct {
        Blend blend;
        // Per channel this is the maximum or minimum of 127.5 and the value beneath. Lighten
        // leaves 200 alone and lifts 100 and 50; Darken lowers 200 and leaves the other two. The
        // stored 127.5 may round either way, hence the tolerance of 1.
        std::array<int, 3> inside;  // the core
    } cases[] = {
        {Blend::Lighten, {200, 128, 128}},
        {Blend::Darken, {128, 100, 50}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blend == Blend::Lighten ? "Lighten" : "Darken");
        Target target(gpu(), 40, 8);
        target.fill(gpu(), below);
        Overlay overlay(gpu(), target.format);
        overlay.begin_frame(frame_for(target));
        // The soft rectangle queued next runs from y -20 to 28 while the target shows only rows 0
        // to 7. Its top and bottom feathers, 8 wide, fall outside the picture, so the brightness
        // varies along x alone and one row is enough to examine.
        overlay.set_blend(c.blend);
        // Core x 10..20, fading out to x 2 and x 28.
        overlay.soft_rect({10, -20, 10, 48}, 0.0f, 8.0f, colour);
        render(gpu(), overlay, target, std::nullopt);
        const Image image = target.read(gpu());
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(pixel(image, 15, 4)[k], c.inside[k], 1.0) << "core, channel " << k;
            // Exact equality, with no tolerance: where the coverage has reached zero the blend
            // must leave the stored byte as it was.
            EXPECT_EQ(pixel(image, 0, 4)[k], below[k]) << "beyond the feather, channel " << k;
            EXPECT_EQ(pixel(image, 39, 4)[k], below[k]) << "beyond the feather, channel " << k;
        }
        // The channel the colour changes moves monotonically from the core to nothing.
        const int k = c.blend == Blend::Lighten ? 1 : 0;
        int last = pixel(image, 19, 4)[k];
        // The walk starts from the core value at column 19 and goes past the end of the fade at x
        // = 28. The final value, at column 29, must therefore equal the untouched colour, which is
        // checked after the loop.
        for (uint32_t x = 20; x < 30; ++x) {
            const int v = pixel(image, x, 4)[k];
            if (c.blend == Blend::Lighten) EXPECT_LE(v, last) << x;
            else EXPECT_GE(v, last) << x;
            last = v;
        }
        EXPECT_EQ(last, below[k]);
        EXPECT_EQ(pixel(image, 15, 4)[3], 255);
    }

    // Top to bottom: a red veil at the top of its fading band, a blue one at the bottom.
    Target target(gpu(), 8, 40);
    // Over black, Lighten keeps the veil's own colour, so the bytes show the gradient directly.
    // The rows sampled, 9, 20 and 31, lie in the core between 4 and 36, and the sides reach beyond
    // the target, so no feather dims them.
    target.fill(gpu(), {0, 0, 0, 255});
    Overlay overlay(gpu(), target.format);
    overlay.begin_frame(frame_for(target));
    overlay.set_blend(Blend::Lighten);
    overlay.soft_rect({-20, 4, 48, 32}, 0.0f, 4.0f, {1.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f, 1.0f});
    render(gpu(), overlay, target, std::nullopt);
    const Image image = target.read(gpu());
    EXPECT_GT(pixel(image, 4, 9)[0], 180);   // near the top: mostly red
    EXPECT_LT(pixel(image, 4, 9)[2], 75);
    EXPECT_NEAR(pixel(image, 4, 20)[0], 128, 8);  // half-way: half of each
    EXPECT_NEAR(pixel(image, 4, 20)[2], 128, 8);
    EXPECT_LT(pixel(image, 4, 31)[0], 75);   // near the bottom: mostly blue
    EXPECT_GT(pixel(image, 4, 31)[2], 180);
}

TEST_F(OverlayTest, difference_reads_the_backdrop_and_lays_the_result_over_the_target) {
    Target backdrop(gpu(), 6, 4);
    backdrop.fill(gpu(), {200, 100, 50, 255});
    Target target(gpu(), 6, 4);
    // The target gets a different colour from the backdrop so that the two inputs can be told
    // apart. The difference is taken against the backdrop, while the part a translucent rectangle
    // lets through comes from the target.
    target.fill(gpu(), {0, 0, 255, 255});
    Overlay overlay(gpu(), target.format);
    ASSERT_TRUE(overlay.set_backdrop(backdrop.view.get()));
    overlay.begin_frame(frame_for(target));
    overlay.set_blend(Blend::Difference);
    overlay.rect({0, 0, 3, 4}, 0, 0, {0.2f, 0.6f, 1.0f, 1.0f});
    overlay.rect({3, 0, 3, 4}, 0, 0, {0.2f, 0.6f, 1.0f, 0.5f});
    testing::internal::CaptureStderr();
    render(gpu(), overlay, target, std::nullopt);
    // A silent run shows that the backdrop was really used, because falling back to exclusion
    // would print a line.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    Image image = target.read(gpu());
    const float rgb[3] = {0.2f, 0.6f, 1.0f};
    const uint8_t below[3] = {200, 100, 50};
    const uint8_t under[3] = {0, 0, 255};
    for (int c = 0; c < 3; ++c) {
        float difference = std::abs(below[c] / 255.0f - rgb[c]);
        EXPECT_NEAR(pixel(image, 1, 1)[c], 255 * difference, 1.0) << c;
        // For blue the difference is |50/255 - 1| = 0.804. At half alpha that gives 0.402, plus
        // half of the target's full blue, 0.5, so 0.902 or about 230. Reading the target instead
        // of the backdrop would give a different value.
        EXPECT_NEAR(pixel(image, 4, 1)[c], 255 * (0.5f * difference + 0.5f * under[c] / 255.0f), 1.0) << c;
    }
}

TEST_F(OverlayTest, difference_without_a_backdrop_draws_exclusion_and_says_so_once) {
    Target target(gpu(), 4, 4);
    auto frame = [&](Overlay& overlay) {
        // Refilled for each frame, since render() keeps the content here; otherwise the second
        // frame would blend over the result of the first and the expected colours would not hold.
        target.fill(gpu(), {200, 100, 50, 255});
        overlay.begin_frame(frame_for(target));
        overlay.set_blend(Blend::Difference);
        overlay.rect({0, 0, 4, 4}, 0, 0, {0.2f, 0.6f, 1.0f, 1.0f});
        // The Normal rectangle in the middle splits the Difference ones into two batches. With two
        // frames that makes four occasions to warn, of which only the first may print. Both small
        // rectangles stay clear of pixel (1, 1), which is sampled later.
        overlay.set_blend(Blend::Normal);
        overlay.rect({0, 0, 1, 1}, 0, 0, {0.0f, 0.0f, 0.0f, 1.0f});
        overlay.set_blend(Blend::Difference);
        overlay.rect({3, 3, 1, 1}, 0, 0, {0.2f, 0.6f, 1.0f, 1.0f});
        render(gpu(), overlay, target, std::nullopt);
    };
    Overlay overlay(gpu(), target.format);
    testing::internal::CaptureStderr();
    frame(overlay);
    frame(overlay);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, std::string(DIFFERENCE_FALLBACK_LINE) + "\n") << "once per overlay, not per batch or frame";
    Image image = target.read(gpu());
    // The exclusion of (0.2, 0.6, 1.0) over (200, 100, 50).
    EXPECT_NEAR(pixel(image, 1, 1)[0], 255 * (0.2f * (55 / 255.0f) + (200 / 255.0f) * 0.8f), 1.0);
    EXPECT_NEAR(pixel(image, 1, 1)[2], 255 * (1.0f * (205 / 255.0f)), 1.0);

    // A new overlay warns again.
    Overlay another(gpu(), target.format);
    testing::internal::CaptureStderr();
    frame(another);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(DIFFERENCE_FALLBACK_LINE) + "\n");
}

// ---- targets ----

struct EncodingCase {
    WGPUTextureFormat format;
    Color color;
    uint8_t stored;  // the byte the target holds afterwards (over transparent black)
};

TEST_F(OverlayTest, srgb_targets_get_linear_light_and_plain_targets_the_colour_as_authored) {
    const EncodingCase cases[] = {
        // Mid grey displays as 0.5 on both: the sRGB target gets 0.214 and encodes it.
        {WGPUTextureFormat_RGBA8Unorm, {0.5f, 0.5f, 0.5f, 1.0f}, 128},
        {WGPUTextureFormat_RGBA8UnormSrgb, {0.5f, 0.5f, 0.5f, 1.0f}, 128},
        // Half-transparent white over black: half the light, which sRGB encodes as 188.
        {WGPUTextureFormat_RGBA8Unorm, {1.0f, 1.0f, 1.0f, 0.5f}, 128},
        {WGPUTextureFormat_RGBA8UnormSrgb, {1.0f, 1.0f, 1.0f, 0.5f}, 188},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(format_name(c.format) + " alpha " + std::to_string(c.color.a));
        Target target(gpu(), 4, 4, c.format);
        Overlay overlay(gpu(), target.format);
        overlay.begin_frame(frame_for(target));
        overlay.rect({0, 0, 4, 4}, 0, 0, c.color);
        // The clear is black, so the stored byte is the rectangle's contribution alone. The blend
        // on an sRGB target happens in linear light and is encoded on write, which is why
        // half-transparent white ends brighter there than on a plain target.
        render(gpu(), overlay, target, WGPUColor{0, 0, 0, 1});
        auto p = pixel(target.read(gpu()), 2, 2);
        for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(p[ch], c.stored, 1) << ch;
    }
}

namespace {

// Draws what the overlay queued into `target` (keeping its content) inside an occlusion
// query and returns the number of samples that were written: discarded fragments do not
// count.
uint64_t samples_written(Gpu& gpu, Overlay& overlay, Target& target) {
    // The count travels from the query set into a resolve buffer, from there into a mappable one,
    // and then to the CPU. The function calls prepare() itself, so callers only queue between
    // begin_frame and this call.
    WGPUDevice device = gpu.device.get();
    WGPUQuerySetDescriptor qd = WGPU_QUERY_SET_DESCRIPTOR_INIT;
    qd.type = WGPUQueryType_Occlusion;
    qd.count = 1;
    QuerySet queries{wgpuDeviceCreateQuerySet(device, &qd)};
    // Two buffers are needed because WebGPU lets a MapRead buffer be combined only with CopyDst,
    // never with QueryResolve. One occlusion result is a 64-bit integer, hence 8 bytes.
    auto resolved = create_buffer(device, "occlusion", 8, WGPUBufferUsage_QueryResolve | WGPUBufferUsage_CopySrc);
    auto staging = create_buffer(device, "readback", 8, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
    overlay.prepare();
    auto encoder = make_encoder(gpu);
    WGPURenderPassColorAttachment color = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
    color.view = target.view.get();
    color.loadOp = WGPULoadOp_Load;
    color.storeOp = WGPUStoreOp_Store;
    WGPURenderPassDescriptor pd = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
    pd.colorAttachmentCount = 1;
    pd.colorAttachments = &color;
    // The pass must name the query set when it begins, or BeginOcclusionQuery is invalid inside
    // it. The query also has to be ended before the pass is.
    pd.occlusionQuerySet = queries.get();
    RenderPass pass{wgpuCommandEncoderBeginRenderPass(encoder.get(), &pd)};
    wgpuRenderPassEncoderBeginOcclusionQuery(pass.get(), 0);
    overlay.draw(pass.get());
    wgpuRenderPassEncoderEndOcclusionQuery(pass.get());
    wgpuRenderPassEncoderEnd(pass.get());
    wgpuCommandEncoderResolveQuerySet(encoder.get(), queries.get(), 0, 1, resolved.get(), 0);
    wgpuCommandEncoderCopyBufferToBuffer(encoder.get(), resolved.get(), 0, staging.get(), 0, 8);
    submit(gpu, encoder.get());
    bool done = false;
    WGPUBufferMapCallbackInfo info = WGPU_BUFFER_MAP_CALLBACK_INFO_INIT;
    info.mode = WGPUCallbackMode_AllowProcessEvents;
    info.callback = [](WGPUMapAsyncStatus, WGPUStringView, void* f, void*) { *static_cast<bool*>(f) = true; };
    // The callback writes through this pointer to a local variable, so the function must not
    // return before it has run; the loop below guarantees that.
    info.userdata1 = &done;
    wgpuBufferMapAsync(staging.get(), WGPUMapMode_Read, 0, 8, info);
    while (!done) {
        // The poll waits for the GPU to finish its work, and processing the instance's events lets
        // a callback registered as AllowProcessEvents run. The loop repeats both until the flag is
        // set.
        wgpuDevicePoll(device, true, nullptr);
        wgpuInstanceProcessEvents(gpu.instance.get());
    }
    uint64_t count = 0;
    // The mapped pointer is valid only until the unmap, so the value is copied out first.
    std::memcpy(&count, wgpuBufferGetConstMappedRange(staging.get(), 0, 8), 8);
    wgpuBufferUnmap(staging.get());
    return count;
}

}  // namespace

TEST_F(OverlayTest, fragments_whose_alpha_ends_at_zero_are_discarded) {
    Target target(gpu(), 16, 12);
    target.fill(gpu(), {200, 100, 50, 255});
    Overlay overlay(gpu(), target.format);
    overlay.begin_frame(frame_for(target));
    // A one-pixel ring around a 16 x 12 quad: 52 pixels of its 192 are drawn.
    overlay.rect({0, 0, 16, 12}, 0.0f, 1.0f, WHITE);
    // The ring is the whole quad minus its interior: 16 * 12 - 14 * 10 = 192 - 140 = 52. Were the
    // interior merely blended with zero alpha, the picture would look the same but the count would
    // be 192.
    EXPECT_EQ(samples_written(gpu(), overlay, target), 52u);
    Image image = target.read(gpu());
    EXPECT_EQ(pixel(image, 8, 6), (std::array<uint8_t, 4>{200, 100, 50, 255}));
    EXPECT_EQ(pixel(image, 0, 6), (std::array<uint8_t, 4>{255, 255, 255, 255}));

    // Pill ends: the corners outside the curve are not drawn either; a fully covered
    // rectangle draws every pixel.
    overlay.begin_frame(frame_for(target));
    overlay.rect({0, 0, 16, 12}, 0.0f, 0.0f, WHITE);
    EXPECT_EQ(samples_written(gpu(), overlay, target), 192u);
    overlay.begin_frame(frame_for(target));
    overlay.rect({0, 0, 16, 12}, 6.0f, 0.0f, WHITE);
    EXPECT_LT(samples_written(gpu(), overlay, target), 192u);
}

// ---- batching ----

struct BatchCase {
    const char* name;
    // A plain function pointer, so the lambdas below cannot capture: the picture's id arrives as
    // an argument, and the shared colour in the test is static.
    void (*queue)(Overlay&, uint32_t picture);
    // In the expected values the flag tells whether the batch carries a picture, the third entry
    // is one past its last instance and the fourth its first. For example, {true, 0, 2, 1, Normal}
    // draws instance 1 alone.
    std::vector<DrawBatch> batches;
};

// A batch grows as long as the next instance fits its picture and blend. A rectangle after a
// picture opens a new batch and does not join the earlier one, which would change what lies on
// top. Changing the blend alone has no effect: only an instance actually queued under another
// blend splits, so a switch there and back, or a skipped rectangle, leaves one batch.
TEST_F(OverlayTest, batches_follow_picture_and_blend_changes_in_queue_order) {
    static const Color color{0.3f, 0.3f, 0.3f, 1.0f};
    const BatchCase cases[] = {
        {"two rectangles", [](Overlay& o, uint32_t) {
             o.rect({0, 0, 2, 2}, 0, 0, color);
             o.rect({3, 0, 2, 2}, 0, 0, color);
         },
         {{false, 0, 2, 0, Blend::Normal}}},
        {"a picture between two rectangles", [](Overlay& o, uint32_t p) {
             o.rect({0, 0, 2, 2}, 0, 0, color);
             o.picture(p, {2, 2, 4, 4}, 0, color, true);
             o.rect({3, 0, 2, 2}, 0, 0, color);
         },
         {{false, 0, 1, 0, Blend::Normal}, {true, 0, 2, 1, Blend::Normal}, {false, 0, 3, 2, Blend::Normal}}},
        {"the same picture twice", [](Overlay& o, uint32_t p) {
             o.picture(p, {2, 2, 4, 4}, 0, color, true);
             o.picture(p, {2, 2, 4, 4}, 0, color, false);
         },
         {{true, 0, 2, 0, Blend::Normal}}},
        {"a blend switch", [](Overlay& o, uint32_t) {
             o.rect({0, 0, 2, 2}, 0, 0, color);
             o.set_blend(Blend::Exclusion);
             o.rect({3, 0, 2, 2}, 0, 0, color);
             o.rect({3, 3, 2, 2}, 0, 0, color);
         },
         {{false, 0, 1, 0, Blend::Normal}, {false, 0, 3, 1, Blend::Exclusion}}},
        {"a blend set and unset with nothing between", [](Overlay& o, uint32_t) {
             o.rect({0, 0, 2, 2}, 0, 0, color);
             o.set_blend(Blend::Difference);
             o.set_blend(Blend::Normal);
             o.rect({3, 0, 2, 2}, 0, 0, color);
         },
         {{false, 0, 2, 0, Blend::Normal}}},
        {"a skipped rectangle does not split", [](Overlay& o, uint32_t) {
             o.rect({0, 0, 2, 2}, 0, 0, color);
             o.rect({0, 0, 0, 2}, 0, 0, color);
             o.rect({3, 0, 2, 2}, 0, 0, color);
         },
         {{false, 0, 2, 0, Blend::Normal}}},
    };
    Target target(gpu(), 8, 8);
    Overlay overlay(gpu(), target.format);
    // Added once, before the frames: the id must stay usable across the begin_frame calls in the
    // loop.
    const uint32_t picture = overlay.add_svg(square_svg());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        overlay.begin_frame(frame_for(target));
        c.queue(overlay, picture);
        EXPECT_EQ(std::vector<DrawBatch>(overlay.batches().begin(), overlay.batches().end()), c.batches);
        render(gpu(), overlay, target);  // every case draws without a GPU error
    }
    // begin_frame puts the blend and the opacity back.
    overlay.set_blend(Blend::Exclusion);
    overlay.set_opacity(0.5f);
    overlay.begin_frame(frame_for(target));
    EXPECT_EQ(overlay.blend(), Blend::Normal);
    EXPECT_EQ(overlay.opacity(), 1.0f);
    EXPECT_TRUE(overlay.instances().empty());
}

// ---- uploads ----

namespace {

// The same index and shade always give the same instance, so a longer run begins with the exact
// contents of a shorter one; the upload steps rely on this. Positions wrap on a 16 x 16 grid, so
// instance 256 lands on (0, 0) again.
void rects(Overlay& overlay, int count, float shade = 0.5f) {
    for (int i = 0; i < count; ++i)
        overlay.rect({float(i % 16), float(i / 16 % 16), 1, 1}, 0, 0, {shade, float(i % 7) / 7.0f, 0.25f, 1.0f});
}

}  // namespace

TEST_F(OverlayTest, uploads_write_only_what_changed) {
    Target target(gpu(), 16, 16);
    Overlay overlay(gpu(), target.format);
    struct Step {
        const char* name;
        void (*queue)(Overlay&);
        // A half-open range of instance indices; equal ends mean that nothing was written.
        uint32_t first, end;  // the instance range written
        bool uniforms;
        // Counted in instances, not bytes. It stays at 512 for the last step, which shows that the
        // buffer is kept between frames.
        uint32_t capacity;
    };
    // The steps share one overlay and depend on their order, as each range is relative to what
    // earlier frames left in the buffer. Going from 2 to 5 instances writes 2 to 5, because only
    // the first two still match. At 257 the first five also match, but the grown buffer is new and
    // holds nothing, so everything goes up.
    const Step steps[] = {
        {"first frame: everything", [](Overlay& o) { rects(o, 10); }, 0, 10, true, 256},
        {"the same frame again: nothing", [](Overlay& o) { rects(o, 10); }, 0, 0, false, 256},
        {"only the last instance changed", [](Overlay& o) {
             rects(o, 9);
             o.rect({9, 0, 1, 1}, 0, 0, {1, 1, 1, 1});
         },
         9, 10, false, 256},
        {"only the fifth changed, same count", [](Overlay& o) {
             rects(o, 4);
             o.rect({4, 0, 1, 1}, 0, 0, {0, 1, 0, 1});
             rects(o, 0);
             // Repeats the formula of rects() for indices 5 to 8, so these instances equal the
             // previous frame's and the change stays confined to index 4.
             for (int i = 5; i < 9; ++i) o.rect({float(i), 0, 1, 1}, 0, 0, {0.5f, float(i % 7) / 7.0f, 0.25f, 1.0f});
             o.rect({9, 0, 1, 1}, 0, 0, {1, 1, 1, 1});
         },
         4, 5, false, 256},
        {"only the third changed", [](Overlay& o) {
             rects(o, 2);
             o.rect({2, 0, 1, 1}, 0, 0, {0, 0, 1, 1});
             o.rect({3, 0, 1, 1}, 0, 0, {1, 1, 1, 1});  // the count differs: written to the end
         },
         2, 4, false, 256},
        {"fewer instances, a prefix of the last ones: nothing", [](Overlay& o) { rects(o, 2); }, 0, 0, false, 256},
        {"more instances: from the first new one", [](Overlay& o) { rects(o, 5); }, 2, 5, false, 256},
        {"257 instances grow the buffer to 512 and go up whole", [](Overlay& o) { rects(o, 257); }, 0, 257, false, 512},
        {"then nothing again", [](Overlay& o) { rects(o, 257); }, 0, 0, false, 512},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        overlay.begin_frame(frame_for(target));
        s.queue(overlay);
        render(gpu(), overlay, target);
        const UploadReport& r = overlay.last_upload();
        EXPECT_EQ(r.instances_first, s.first);
        EXPECT_EQ(r.instances_end, s.end);
        EXPECT_EQ(r.uniforms_written, s.uniforms);
        EXPECT_EQ(overlay.instance_capacity(), s.capacity);
        // The expectation is tied to the step's name: exactly the step whose name begins with 257
        // must report growth, so renaming a step can break this check.
        EXPECT_EQ(r.instance_buffer_grown, std::string(s.name).starts_with("257"));
        // Whatever was written, the GPU now holds exactly this frame's instances: the
        // picture equals that of a fresh overlay that uploads them all.
        Overlay fresh(gpu(), target.format);
        fresh.begin_frame(frame_for(target));
        s.queue(fresh);
        Target reference(gpu(), 16, 16);
        render(gpu(), fresh, reference);
        EXPECT_EQ(target.read(gpu()).rgba, reference.read(gpu()).rgba);
    }
}

TEST_F(OverlayTest, uniforms_are_written_when_the_size_changes_only) {
    Target target(gpu(), 16, 16);
    Overlay overlay(gpu(), target.format);
    OverlayFrame frame = frame_for(target);
    const struct {
        uint32_t width, height;
        bool written;
    } steps[] = {{16, 16, true}, {16, 16, false}, {16, 8, true}, {16, 8, false}, {16, 16, true}};
    for (const auto& s : steps) {
        frame.device_width = s.width;
        frame.device_height = s.height;
        overlay.begin_frame(frame);
        overlay.prepare();
        EXPECT_EQ(overlay.last_upload().uniforms_written, s.written) << s.width << "x" << s.height;
        // Nothing is queued, so the total consists of the uniforms alone: 16 bytes when they are
        // written and none otherwise.
        EXPECT_EQ(overlay.last_upload().bytes(), s.written ? 16u : 0u);
    }
}

TEST_F(OverlayTest, an_empty_frame_records_nothing_and_a_nan_always_differs) {
    Target target(gpu(), 4, 4);
    target.fill(gpu(), {1, 2, 3, 4});
    Overlay overlay(gpu(), target.format);
    overlay.begin_frame(frame_for(target));
    // The empty clear makes the pass load the target, so the filled bytes survive only if the
    // overlay adds nothing.
    render(gpu(), overlay, target, std::nullopt);
    EXPECT_EQ(pixel(target.read(gpu()), 0, 0), (std::array<uint8_t, 4>{1, 2, 3, 4}));

    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int frame = 0; frame < 2; ++frame) {
        overlay.begin_frame(frame_for(target));
        overlay.rect({0, 0, 1, 1}, 0, 0, {nan, 0, 0, 1});
        overlay.prepare();
        // NaN is unequal to itself, so comparing the instances as floats finds a change even in an
        // identical second frame. The rule errs towards uploading again rather than keeping stale
        // data.
        EXPECT_EQ(overlay.last_upload().instances_end, 1u) << "frame " << frame;
    }
}

TEST_F(OverlayTest, draws_only_what_prepare_uploaded) {
    Target target(gpu(), 16, 16);
    Overlay overlay(gpu(), target.format);
    overlay.begin_frame(frame_for(target));
    overlay.rect({0, 0, 4, 4}, 0, 0, WHITE);
    overlay.prepare();
    // Queued after the upload: 300 instances would reach past the 256 the buffer holds.
    rects(overlay, 300);
    auto encoder = make_encoder(gpu());
    RenderPass pass = begin_color_pass(encoder.get(), target.view.get(), nullptr, WGPUColor{0, 0, 0, 0});
    overlay.draw(pass.get());
    wgpuRenderPassEncoderEnd(pass.get());
    submit(gpu(), encoder.get());
    EXPECT_EQ(mask(target.read(gpu())), box_mask(16, 16, 0, 0, 4, 4));
}

TEST_F(OverlayTest, a_backdrop_it_cannot_read_is_refused_and_difference_falls_back) {
    // A texture made without texture binding: a bind group of it would abort the process
    // at the first submission that used it.
    WGPUTextureDescriptor d = WGPU_TEXTURE_DESCRIPTOR_INIT;
    // Only the TextureBinding usage is absent here; size and format match an ordinary target, so
    // the refusal can come from nothing else.
    d.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
    d.dimension = WGPUTextureDimension_2D;
    d.size = {4, 4, 1};
    d.format = WGPUTextureFormat_RGBA8Unorm;
    d.mipLevelCount = 1;
    d.sampleCount = 1;
    Texture unreadable{wgpuDeviceCreateTexture(gpu().device.get(), &d)};
    TextureView view{wgpuTextureCreateView(unreadable.get(), nullptr)};

    Target target(gpu(), 4, 4);
    target.fill(gpu(), {200, 100, 50, 255});
    Overlay overlay(gpu(), target.format);
    // The capture starts before set_backdrop because the refusal is printed there, while the
    // fallback line follows during render(). Both must appear in the one captured text.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(overlay.set_backdrop(view.get()));
    EXPECT_FALSE(overlay.has_backdrop());
    overlay.begin_frame(frame_for(target));
    overlay.set_blend(Blend::Difference);
    overlay.rect({0, 0, 4, 4}, 0, 0, {0.2f, 0.6f, 1.0f, 1.0f});
    render(gpu(), overlay, target, std::nullopt);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.starts_with("[vesmarin-native] the overlay can't read that backdrop: ")) << err;
    EXPECT_NE(err.find(DIFFERENCE_FALLBACK_LINE), std::string::npos) << err;
    EXPECT_NEAR(pixel(target.read(gpu()), 1, 1)[2], 205, 1) << "drawn as exclusion";

    // A readable backdrop set later replaces nothing broken and is used.
    Target backdrop(gpu(), 4, 4);
    // A Target's texture is created with TextureBinding usage, so this view is accepted, and the
    // earlier refusal must not stick.
    EXPECT_TRUE(overlay.set_backdrop(backdrop.view.get()));
    EXPECT_TRUE(overlay.has_backdrop());
}
