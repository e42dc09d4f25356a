// Pictures: the linear-light mip chain, SVG documents parsed (plain and gzip) and
// rasterized with the letterbox fit, the logo drawn by the overlay against librsvg's own
// rendering, and rasterization only when the device size changes.
#include "overlay_fixture.hpp"

#include "vesmarin/run/assets.hpp"
#include "vesmarin/overlay/pictures.hpp"

#include <cairo.h>
#include <gio/gio.h>
#include <librsvg/rsvg.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <fstream>

using namespace testkit;

namespace {

// Lets this process map only `more` bytes beyond what it maps now (a death test's child).
void limit_memory_to(size_t more) {
    size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t now = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE));
    const rlimit limit{now + more, now + more};
    setrlimit(RLIMIT_AS, &limit);
}

std::span<const unsigned char> bytes_of(std::string_view text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// A red square, 10 x 10 user units.
constexpr std::string_view RED_SQUARE =
    "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'>"
    "<rect width='10' height='10' fill='#ff0000'/></svg>";

std::vector<unsigned char> gzip(std::span<const unsigned char> data) {
    GZlibCompressor* compressor = g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP, -1);
    GInputStream* plain = g_memory_input_stream_new_from_data(data.data(), gssize(data.size()), nullptr);
    GInputStream* packed = g_converter_input_stream_new(plain, G_CONVERTER(compressor));
    std::vector<unsigned char> out;
    unsigned char chunk[4096];
    gssize n;
    while ((n = g_input_stream_read(packed, chunk, sizeof chunk, nullptr, nullptr)) > 0) out.insert(out.end(), chunk, chunk + n);
    g_object_unref(packed);
    g_object_unref(plain);
    g_object_unref(compressor);
    return out;
}

// librsvg's own rendering of the whole document into a width x height viewport (it keeps
// the aspect ratio and centres by itself), as premultiplied RGBA bytes.
Image librsvg_rendering(std::span<const unsigned char> data, uint32_t width, uint32_t height) {
    RsvgHandle* handle = rsvg_handle_new_from_data(data.data(), data.size(), nullptr);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(width), int(height));
    cairo_t* cr = cairo_create(surface);
    RsvgRectangle viewport{0, 0, double(width), double(height)};
    rsvg_handle_render_document(handle, cr, &viewport, nullptr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    Image image;
    image.width = width;
    image.height = height;
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* pixels = cairo_image_surface_get_data(surface);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t p = reinterpret_cast<const uint32_t*>(pixels + y * stride)[x];
            image.rgba.insert(image.rgba.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), uint8_t(p >> 24)});
        }
    cairo_surface_destroy(surface);
    g_object_unref(handle);
    return image;
}

std::vector<uint8_t> pixels(std::initializer_list<std::array<uint8_t, 4>> list) {
    std::vector<uint8_t> out;
    for (auto& p : list) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

// ---- the mip chain ----

TEST(MipChain, halves_each_side_down_to_one_by_one) {
    const struct {
        uint32_t w, h;
        std::vector<std::pair<uint32_t, uint32_t>> levels;
    } cases[] = {
        {5, 3, {{5, 3}, {2, 1}, {1, 1}}},
        {1, 1, {{1, 1}}},
        {8, 1, {{8, 1}, {4, 1}, {2, 1}, {1, 1}}},
        {114, 22, {{114, 22}, {57, 11}, {28, 5}, {14, 2}, {7, 1}, {3, 1}, {1, 1}}},
    };
    for (const auto& c : cases) {
        auto levels = mip_chain(std::vector<uint8_t>(size_t(c.w) * c.h * 4, 255), c.w, c.h);
        std::vector<std::pair<uint32_t, uint32_t>> sizes;
        for (auto& l : levels) {
            sizes.emplace_back(l.width, l.height);
            EXPECT_EQ(l.rgba.size(), size_t(l.width) * l.height * 4);
        }
        EXPECT_EQ(sizes, c.levels) << c.w << "x" << c.h;
    }
}

TEST(MipChain, averages_in_linear_light_weighted_by_alpha) {
    const struct {
        const char* name;
        uint32_t w, h;
        std::vector<uint8_t> level0;  // premultiplied
        std::array<uint8_t, 4> next;  // level 1, pixel 0, premultiplied
    } cases[] = {
        // Black beside transparent white, twice: transparent pixels do not bleed.
        {"black beside transparent white", 2, 2,
         pixels({{0, 0, 0, 255}, {255, 255, 255, 0}, {0, 0, 0, 255}, {255, 255, 255, 0}}), {0, 0, 0, 128}},
        // Red and blue: half the light of each, encoded (0.5 linear is 188).
        {"red and blue", 2, 1, pixels({{255, 0, 0, 255}, {0, 0, 255, 255}}), {188, 0, 188, 255}},
        // Fully transparent: alpha 0, so nothing survives premultiplication.
        {"transparent block", 2, 2, pixels({{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}), {0, 0, 0, 0}},
        // Half-transparent white and opaque black: the colour weighs 128 : 255 in
        // linear light, 0.3342 encoded is 156; premultiplied by (128+255+128+255+2)>>2 = 192
        // it is 117.
        {"half-transparent white and black", 2, 2,
         pixels({{128, 128, 128, 128}, {0, 0, 0, 255}, {128, 128, 128, 128}, {0, 0, 0, 255}}), {117, 117, 117, 192}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto levels = mip_chain(c.level0, c.w, c.h);
        ASSERT_GE(levels.size(), 2u);
        const uint8_t* p = levels[1].rgba.data();
        EXPECT_EQ((std::array<uint8_t, 4>{p[0], p[1], p[2], p[3]}), c.next);
    }
}

TEST(MipChain, level_zero_round_trips_through_straight_alpha) {
    // 64 at alpha 128 is 128 straight ((64 * 255 + 64) / 128) and 64 again premultiplied.
    auto levels = mip_chain(pixels({{64, 32, 0, 128}, {255, 255, 255, 255}}), 2, 1);
    EXPECT_EQ(std::vector<uint8_t>(levels[0].rgba.begin(), levels[0].rgba.begin() + 4), (std::vector<uint8_t>{64, 32, 0, 128}));
    EXPECT_NEAR(srgb_decoding_table()[252], 0.9734, 1e-4);
    EXPECT_NEAR(srgb_decoding_table()[253], 0.9823, 1e-4);
    EXPECT_EQ(srgb_decoding_table()[255], 1.0f);
}

// ---- SVG documents ----

TEST(Svg, parses_plain_and_gzip_documents_and_refuses_the_rest) {
    auto plain = parse_svg(bytes_of(RED_SQUARE));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->width, 10.0f);
    EXPECT_EQ(plain->height, 10.0f);
    auto packed = gzip(bytes_of(RED_SQUARE));
    ASSERT_EQ(packed[0], 0x1F);
    auto unpacked = parse_svg(packed);
    ASSERT_TRUE(unpacked);
    EXPECT_EQ(unpacked->width, 10.0f);
    auto a = rasterize_svg(packed, 6, 6), b = rasterize_svg(bytes_of(RED_SQUARE), 6, 6);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->rgba, b->rgba);

    // The logo has only a viewBox: its size is the viewBox's.
    auto logo = parse_svg(asset("images/hollent.svg"));
    ASSERT_TRUE(logo);
    EXPECT_NEAR(logo->width, 92.6f, 1e-4);
    EXPECT_NEAR(logo->height, 17.7f, 1e-4);

    EXPECT_FALSE(parse_svg(bytes_of("<svg xmlns='http://www.w3.org/2000/svg'")));
    EXPECT_FALSE(parse_svg(bytes_of("not a document")));
    const unsigned char latin1[] = "<svg xmlns='http://www.w3.org/2000/svg' width='1' height='1'><title>\xE9</title></svg>";
    EXPECT_FALSE(parse_svg({latin1, sizeof latin1 - 1})) << "plain documents must be UTF-8";
    const unsigned char broken_gzip[] = {0x1F, 0x8B, 0x08, 0x00, 0x01, 0x02};
    EXPECT_FALSE(parse_svg(broken_gzip));
    EXPECT_FALSE(parse_svg({}));
}

TEST(Svg, fits_the_document_into_its_box_centred_never_stretched) {
    const struct {
        uint32_t w, h;
        int x0, y0, x1, y1;  // the square's pixels
    } cases[] = {
        {20, 10, 5, 0, 15, 10},  // pillarbox
        {8, 16, 0, 4, 8, 12},    // letterbox
        {7, 7, 0, 0, 7, 7},      // same shape
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        auto image = rasterize_svg(bytes_of(RED_SQUARE), c.w, c.h);
        ASSERT_TRUE(image);
        for (uint32_t y = 0; y < c.h; ++y)
            for (uint32_t x = 0; x < c.w; ++x) {
                bool inside = int(x) >= c.x0 && int(x) < c.x1 && int(y) >= c.y0 && int(y) < c.y1;
                auto p = pixel(*image, x, y);
                EXPECT_EQ(p, inside ? (std::array<uint8_t, 4>{255, 0, 0, 255}) : (std::array<uint8_t, 4>{0, 0, 0, 0}))
                    << x << "," << y;
            }
    }
}

// ---- pictures in the overlay ----

class PictureTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(test_gpu().device) << "no GPU"; }
    Gpu& gpu() { return test_gpu(); }
};

TEST_F(PictureTest, the_logo_matches_librsvgs_own_rendering) {
    const uint32_t W = 228, H = 44;  // the chrome's 114 x 22 box at scale 2
    auto logo = asset("images/hollent.svg");
    Target target(gpu(), W, H);
    Overlay overlay(gpu(), target.format);
    const uint32_t index = overlay.add_svg(logo);
    overlay.begin_frame(frame_for(target, 2.0f));
    overlay.picture(index, {0, 0, 114, 22}, 0, {1, 1, 1, 1}, false);
    render(gpu(), overlay, target);
    Image drawn = target.read(gpu());
    // The overlay draws its raster exactly, up to the rounding of taking the
    // premultiplication off and putting it back.
    auto raster = rasterize_svg(logo, W, H);
    ASSERT_TRUE(raster);
    int worst_raster = 0;
    for (size_t i = 0; i < drawn.rgba.size(); ++i)
        worst_raster = std::max(worst_raster, std::abs(int(drawn.rgba[i]) - int(raster->rgba[i])));
    EXPECT_LE(worst_raster, 1);

    // Against librsvg fitting the document into the box by itself (both premultiplied,
    // over transparent black).
    Image reference = librsvg_rendering(logo, W, H);
    double sum = 0.0, ink = 0.0;
    int worst = 0;
    for (size_t i = 0; i < drawn.rgba.size(); ++i) {
        int d = std::abs(int(drawn.rgba[i]) - int(reference.rgba[i]));
        sum += d;
        worst = std::max(worst, d);
        if (i % 4 == 3) ink += reference.rgba[i];
    }
    const double mean = sum / drawn.rgba.size();
    std::printf("logo at %ux%u: mean difference %.3f, worst %d (of 255); against our own raster worst %d\n", W, H,
                mean, worst, worst_raster);
    EXPECT_GT(ink / (W * H * 255.0), 0.15) << "the reference shows the logo";
    EXPECT_LT(mean, 0.25);
    // librsvg draws the two semi-transparent bars through an intermediate surface whose
    // anti-aliased top row comes out differently under the fit's fractional translation
    // (18 of 255 there, the largest difference).
    EXPECT_LE(worst, 24);
}

TEST_F(PictureTest, a_tinted_picture_is_an_alpha_mask_for_its_colour) {
    Target target(gpu(), 20, 10);
    Overlay overlay(gpu(), target.format);
    const uint32_t index = overlay.add_svg(bytes_of(RED_SQUARE));
    overlay.begin_frame(frame_for(target));
    overlay.picture(index, {0, 0, 20, 10}, 0, {0.0f, 0.0f, 1.0f, 1.0f}, true);
    render(gpu(), overlay, target);
    Image image = target.read(gpu());
    EXPECT_EQ(pixel(image, 10, 5), (std::array<uint8_t, 4>{0, 0, 255, 255}));
    EXPECT_EQ(pixel(image, 2, 5), (std::array<uint8_t, 4>{0, 0, 0, 0})) << "letterboxed, not stretched";
    EXPECT_EQ(pixel(image, 17, 5), (std::array<uint8_t, 4>{0, 0, 0, 0}));
    // Untinted, its own colour.
    overlay.begin_frame(frame_for(target));
    overlay.picture(index, {0, 0, 20, 10}, 0, {0.0f, 0.0f, 1.0f, 1.0f}, false);
    render(gpu(), overlay, target);
    EXPECT_EQ(pixel(target.read(gpu()), 10, 5), (std::array<uint8_t, 4>{255, 0, 0, 255}));
}

TEST_F(PictureTest, rasterizes_once_per_device_size) {
    Target target(gpu(), 64, 32);
    Overlay overlay(gpu(), target.format);
    const uint32_t index = overlay.add_svg(asset("images/hollent.svg"));
    EXPECT_EQ(overlay.picture_at(index).rasterizations, 0u) << "lazily";
    const struct {
        const char* name;
        float scale;
        Rect rect;
        uint32_t rasterizations, width, height;
    } steps[] = {
        {"first frame", 1.0f, {2, 2, 30.4f, 6}, 1, 30, 6},
        {"same place", 1.0f, {2, 2, 30.4f, 6}, 1, 30, 6},
        {"moved by a pixel, same size", 1.0f, {3, 2, 30.4f, 6}, 1, 30, 6},
        {"double scale", 2.0f, {2, 2, 30.4f, 6}, 2, 61, 12},
        {"a degenerate box still gets a pixel", 2.0f, {2, 2, 0, -3}, 3, 1, 1},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        overlay.begin_frame(frame_for(target, s.scale));
        overlay.picture(index, s.rect, 0, {1, 1, 1, 1}, true);
        render(gpu(), overlay, target);
        const Picture& p = overlay.picture_at(index);
        EXPECT_EQ(p.rasterizations, s.rasterizations);
        EXPECT_EQ(p.raster_width, s.width);
        EXPECT_EQ(p.raster_height, s.height);
    }
}

TEST_F(PictureTest, a_picture_larger_than_the_device_allows_is_rasterized_smaller_and_drawn_whole) {
    Target target(gpu(), 16, 16);
    Overlay overlay(gpu(), target.format);
    const uint32_t index = overlay.add_svg(bytes_of(RED_SQUARE));
    const float side = float(gpu().limits.maxTextureDimension2D) * 2.0f;
    overlay.begin_frame(frame_for(target));
    overlay.picture(index, {0, 0, side, 16}, 0, {1, 1, 1, 1}, false);
    render(gpu(), overlay, target);  // would abort on a texture past the limit
    EXPECT_EQ(overlay.picture_at(index).raster_width, uint32_t(side));
    EXPECT_LE(overlay.picture_at(index).texture ? wgpuTextureGetWidth(overlay.picture_at(index).texture.get()) : 0,
              gpu().limits.maxTextureDimension2D);
}

TEST(PictureDeath, a_document_that_does_not_parse_stops_the_program) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Overlay overlay(test_gpu(), WGPUTextureFormat_RGBA8Unorm);
            overlay.add_svg(bytes_of("<svg"));
        },
        ::testing::ExitedWithCode(1), "the SVG doesn't parse");
    EXPECT_EXIT(
        {
            Overlay overlay(test_gpu(), WGPUTextureFormat_RGBA8Unorm);
            uint32_t index = overlay.add_svg(bytes_of(RED_SQUARE));
            OverlayFrame frame;
            overlay.begin_frame(frame);
            overlay.picture(index, {0, 0, float(1u << 29), 10}, 0, {1, 1, 1, 1}, true);
        },
        ::testing::ExitedWithCode(1), "the SVG doesn't rasterise: the SVG has no area");
}

TEST(PictureDeath, a_picture_without_memory_to_rasterize_says_so_not_that_it_does_not_parse) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's own reservations make an address-space limit meaningless";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The device's largest side or 8,000, whichever is smaller: 256 MB at most, 64 MB to
    // spare.
    EXPECT_EXIT(
        {
            Overlay overlay(test_gpu(), WGPUTextureFormat_RGBA8Unorm);
            const uint32_t index = overlay.add_svg(bytes_of(RED_SQUARE));
            const float side = float(std::min<uint32_t>(test_gpu().limits.maxTextureDimension2D, 8000));
            OverlayFrame frame;
            overlay.begin_frame(frame);
            limit_memory_to(size_t(64) << 20);
            overlay.picture(index, {0, 0, side, side}, 0, {1, 1, 1, 1}, true);
            std::fprintf(stderr, "rasterized\n");
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), "\\[vesmarin-native\\] the SVG doesn't rasterise: not enough memory for a [0-9]+ x [0-9]+ picture");
    std::string reason;
    EXPECT_FALSE(rasterize_svg(bytes_of("<svg"), 4, 4, &reason));
    EXPECT_EQ(reason, "the SVG doesn't parse");
}

namespace {

// Two documents with their ink in different places: a left half and a top half, the rest
// transparent. A draw that showed one picture's texture for the other, or none (the
// blank texture: a solid box), paints the wrong half.
constexpr std::string_view LEFT_HALF =
    "<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16'>"
    "<rect width='8' height='16' fill='#ff0000'/></svg>";
constexpr std::string_view TOP_HALF =
    "<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16'>"
    "<rect width='16' height='8' fill='#0000ff'/></svg>";

}  // namespace

TEST_F(PictureTest, each_picture_shows_its_own_texture_after_text_rectangles_and_other_pictures) {
    // Left-half picture at x 0..16, top-half picture at x 24..40; before them, what the
    // frame draws first (the legend's text and boxes come before the logo).
    enum First { Nothing, Rectangle, Text, TextThenOtherPicture };
    const struct {
        const char* name;
        First first;
    } cases[] = {
        {"two pictures alone", Nothing},
        {"after a rectangle", Rectangle},
        {"after text", Text},
        {"after text and the other picture", TextThenOtherPicture},
    };
    const Color white{1, 1, 1, 1};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Target target(gpu(), 48, 32);
        Overlay overlay(gpu(), target.format);
        const uint32_t left = overlay.add_svg(bytes_of(LEFT_HALF));
        const uint32_t top = overlay.add_svg(bytes_of(TOP_HALF));
        const uint32_t font = overlay.add_font(asset("fonts/Inter.ttf"), 400.0f);
        TextStyle style;
        style.font = font;
        style.size = 8.0f;
        style.line_height = 10.0f;
        const LayoutId label = overlay.layout(TextSpec{"Colors"}, style);
        overlay.begin_frame(frame_for(target));
        if (c.first == Rectangle) overlay.rect({0, 20, 40, 10}, 0, 0, {0, 1, 0, 1});
        if (c.first == Text || c.first == TextThenOtherPicture) overlay.text(label, 0, 20, {0, 1, 0, 1});
        if (c.first == TextThenOtherPicture) overlay.picture(top, {24, 0, 16, 16}, 0, white, false);
        overlay.picture(left, {0, 0, 16, 16}, 0, white, false);
        overlay.picture(top, {24, 0, 16, 16}, 0, white, false);
        render(gpu(), overlay, target);
        Image drawn = target.read(gpu());
        const std::array<uint8_t, 4> red{255, 0, 0, 255}, blue{0, 0, 255, 255}, clear{0, 0, 0, 0};
        // Away from the halves' shared edge, where the mip filter mixes them.
        EXPECT_EQ(pixel(drawn, 3, 8), red) << "the left half of the left picture";
        EXPECT_EQ(pixel(drawn, 12, 8), clear) << "the right half of the left picture";
        EXPECT_EQ(pixel(drawn, 32, 3), blue) << "the top half of the top picture";
        EXPECT_EQ(pixel(drawn, 32, 12), clear) << "the bottom half of the top picture";
    }
}
