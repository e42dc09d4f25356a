// Pictures: comparison, the triangle resize, and decoding and encoding with bad files.
#include "vesmarin/offscreen/headless.hpp"
#include "vesmarin/offscreen/images.hpp"

#include <gtest/gtest.h>

#include "scoped.hpp"

#include <stb/stb_image_write.h>
#include <webp/encode.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vesmarin;

namespace {

Image solid(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
    Image im;
    im.width = w;
    im.height = h;
    for (uint32_t i = 0; i < w * h; ++i) im.rgba.insert(im.rgba.end(), {r, g, b, 255});
    return im;
}

std::filesystem::path temp_dir() {
    auto dir = std::filesystem::temp_directory_path() / ("suvo-images-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace

TEST(Compare, identical_pictures_differ_nowhere) {
    Image a = solid(4, 3, 10, 20, 30);
    auto r = compare_pixels(a, a, 2.0);
    EXPECT_EQ(r.mean, 0.0);
    EXPECT_EQ(r.max, 0u);
    EXPECT_EQ(r.percent, 0.0);
    for (size_t p = 0; p < 12; ++p) {
        EXPECT_EQ(r.diff.rgba[p * 4], 0);
        EXPECT_EQ(r.diff.rgba[p * 4 + 3], 255);
    }
}

TEST(Compare, counts_pixels_beyond_the_tolerance_by_their_largest_channel) {
    Image a = solid(2, 2, 100, 100, 100);
    Image b = a;
    b.rgba[0] = 103;           // pixel 0: off by 3 in red -> differs at tolerance 2
    b.rgba[4 + 1] = 102;       // pixel 1: off by 2 in green -> does not
    b.rgba[8 + 2] = 140;       // pixel 2: off by 40 -> grey 255
    b.rgba[12 + 3] = 0;        // pixel 3: alpha is not compared
    auto r = compare_pixels(a, b, 2.0);
    EXPECT_EQ(r.max, 40u);
    EXPECT_DOUBLE_EQ(r.percent, 50.0);
    EXPECT_DOUBLE_EQ(r.mean, (3.0 + 2.0 + 40.0) / (3.0 * 4.0));
    EXPECT_EQ(r.diff.rgba[0], 24);   // 8 x 3
    EXPECT_EQ(r.diff.rgba[4], 16);
    EXPECT_EQ(r.diff.rgba[8], 255);
    EXPECT_EQ(r.diff.rgba[12], 0);
}

TEST(Resize, triangle_filter_matches_hand_computed_weights) {
    // Halving 4 pixels to 2: r = 2, target centres at 1 and 3 in source units; source
    // centres 0.5, 1.5, 2.5, 3.5 weigh 0.75, 0.75, 0.25 (and 0.25 beyond the edge, absent).
    Image row;
    row.width = 4;
    row.height = 1;
    for (uint8_t v : {0, 100, 200, 40}) row.rgba.insert(row.rgba.end(), {v, v, v, 255});
    Image half = resize_triangle(row, 2, 1);
    ASSERT_EQ(half.width, 2u);
    // pixel 0: (0.75*0 + 0.75*100 + 0.25*200) / 1.75 = 71.43 -> 71
    EXPECT_EQ(half.rgba[0], 71);
    // pixel 1: (0.25*100 + 0.75*200 + 0.75*40) / 1.75 = 117.14 -> 117
    EXPECT_EQ(half.rgba[4], 117);
    EXPECT_EQ(half.rgba[7], 255);
    // Enlarging keeps the filter one source pixel wide: a uniform picture stays uniform.
    Image big = resize_triangle(solid(3, 2, 7, 8, 9), 7, 5);
    for (size_t p = 0; p < 35; ++p) EXPECT_EQ(big.rgba[p * 4 + 1], 8);
}

TEST(Images, png_round_trip_and_bad_files) {
    auto dir = temp_dir();
    Image a = solid(5, 4, 1, 2, 3);
    a.rgba[6] = 250;
    std::string error;
    ASSERT_TRUE(write_png((dir / "a.png").string(), a, error)) << error;
    auto back = read_image((dir / "a.png").string());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, 5u);
    EXPECT_EQ(back->rgba, a.rgba);
    // Upper-case extensions decode the same way.
    std::filesystem::copy_file(dir / "a.png", dir / "A.PNG", std::filesystem::copy_options::overwrite_existing);
    EXPECT_TRUE(read_image((dir / "A.PNG").string()));

    std::ofstream(dir / "garbage.png") << "definitely not a picture";
    EXPECT_FALSE(read_image((dir / "garbage.png").string()));
    {
        std::ifstream in(dir / "a.png", std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        std::ofstream(dir / "truncated.png", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    }
    EXPECT_FALSE(read_image((dir / "truncated.png").string()));
    EXPECT_FALSE(read_image((dir / "missing.png").string()));
    EXPECT_FALSE(read_image((dir / "a.txt").string()));

    EXPECT_FALSE(write_png((dir / "no-such-dir" / "x.png").string(), a, error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "no-such-dir"));
    std::filesystem::remove_all(dir);
}

TEST(Images, the_file_name_chooses_the_format) {
    const struct {
        const char* path;
        ImageFormat format;
    } cases[] = {
        {"shot.png", ImageFormat::Png},          {"shot.jpg", ImageFormat::Jpeg},
        {"shot.JPEG", ImageFormat::Jpeg},        {"out/shot.webp", ImageFormat::WebpLossless},
        {"shot.WebP", ImageFormat::WebpLossless}, {"shot", ImageFormat::Png},
        {"shot.gif", ImageFormat::Png},          {"a.jpg/shot", ImageFormat::Png},
        {".webp", ImageFormat::Png},  // a hidden file's name, not an extension
    };
    for (const auto& c : cases) EXPECT_EQ(image_format_for(c.path), c.format) << c.path;
    // Asked strictly, a name that names another format has none.
    for (const char* other : {"shot.gif", "shot.BMP", "a.png.tiff"}) EXPECT_FALSE(image_format_named(other)) << other;
    for (const char* png : {"shot.png", "shot.PNG", "shot", ".webp", "a.jpg/shot"})
        EXPECT_EQ(image_format_named(png), ImageFormat::Png) << png;
    EXPECT_EQ(image_format_named("shot.jpeg"), ImageFormat::Jpeg);
}

// Each format's bytes are what its name says and decode back: PNG and lossless WebP to the
// very pixels, JPEG at quality 92 to within a few levels of a smooth picture.
TEST(Images, each_format_writes_its_own_bytes_and_reads_back) {
    Image gradient;
    gradient.width = 48;
    gradient.height = 32;
    for (uint32_t y = 0; y < gradient.height; ++y)
        for (uint32_t x = 0; x < gradient.width; ++x)
            gradient.rgba.insert(gradient.rgba.end(),
                                 {uint8_t(x * 5), uint8_t(y * 7), uint8_t(200 - x - y), uint8_t(255)});
    const struct {
        ImageFormat format;
        const char* file;
        std::string magic;
        size_t magic_at;
        int tolerance;
    } cases[] = {
        {ImageFormat::Png, "g.png", "\x89PNG\r\n\x1a\n", 0, 0},
        {ImageFormat::Jpeg, "g.jpg", "\xff\xd8\xff", 0, 6},
        {ImageFormat::WebpLossless, "g.webp", "WEBPVP8L", 8, 0},  // VP8L: the lossless bitstream
    };
    auto dir = temp_dir();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::string error;
        ASSERT_TRUE(write_image((dir / c.file).string(), gradient, c.format, error)) << error;
        std::ifstream in(dir / c.file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        ASSERT_GE(bytes.size(), c.magic_at + c.magic.size());
        EXPECT_EQ(bytes.substr(c.magic_at, c.magic.size()), c.magic);
        const auto back = read_image((dir / c.file).string());
        ASSERT_TRUE(back);
        ASSERT_EQ(back->width, gradient.width);
        ASSERT_EQ(back->height, gradient.height);
        int worst = 0;
        for (size_t i = 0; i < gradient.rgba.size(); ++i)
            worst = std::max(worst, std::abs(int(back->rgba[i]) - int(gradient.rgba[i])));
        EXPECT_LE(worst, c.tolerance);
    }
    // A picture with no pixels is refused by every encoder, with a reason and no file.
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(write_image((dir / ("empty-" + std::string(c.file))).string(), Image{}, c.format, error));
        EXPECT_FALSE(error.empty());
        EXPECT_FALSE(std::filesystem::exists(dir / ("empty-" + std::string(c.file))));
    }
    std::filesystem::remove_all(dir);
}

TEST(Images, difference_picture_sits_beside_the_capture) {
    EXPECT_EQ(diff_path("shot.png"), "shot.diff.png");
    EXPECT_EQ(diff_path("out/shot.png"), "out/shot.diff.png");
    EXPECT_EQ(diff_path("shot"), "shot.diff.png");
    EXPECT_EQ(diff_path("a.b/shot"), "a.b/shot.diff.png");
}

TEST(Images, a_directory_is_no_picture_and_throws_nothing) {
    auto dir = temp_dir();
    std::string error;
    std::optional<Image> image;
    EXPECT_NO_THROW(image = read_image(dir.string(), &error));
    EXPECT_FALSE(image);
    EXPECT_EQ(error, "Is a directory");
    std::filesystem::remove_all(dir);
}

namespace {

namespace fs = std::filesystem;

// A picture with detail in every channel, so a swapped channel or a wrong decoder shows.
Image gradient(uint32_t w, uint32_t h) {
    Image im;
    im.width = w;
    im.height = h;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            im.rgba.insert(im.rgba.end(), {static_cast<uint8_t>(x * 255 / (w - 1)), static_cast<uint8_t>(y * 255 / (h - 1)),
                                           static_cast<uint8_t>(128 + (x + y) % 2 * 16), 255});
    return im;
}

std::vector<uint8_t> bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void sink(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

std::vector<uint8_t> jpeg_of(const Image& im) {
    std::vector<uint8_t> out;
    stbi_write_jpg_to_func(sink, &out, static_cast<int>(im.width), static_cast<int>(im.height), 4, im.rgba.data(), 100);
    return out;
}

std::vector<uint8_t> png_of(const Image& im) {
    std::vector<uint8_t> out;
    stbi_write_png_to_func(sink, &out, static_cast<int>(im.width), static_cast<int>(im.height), 4, im.rgba.data(),
                           static_cast<int>(im.width * 4));
    return out;
}

std::vector<uint8_t> webp_of(const Image& im, bool lossless) {
    uint8_t* encoded = nullptr;
    int w = static_cast<int>(im.width), h = static_cast<int>(im.height);
    size_t size = lossless ? WebPEncodeLosslessRGBA(im.rgba.data(), w, h, w * 4, &encoded)
                           : WebPEncodeRGBA(im.rgba.data(), w, h, w * 4, 50.0f, &encoded);
    std::vector<uint8_t> out(encoded, encoded + size);
    WebPFree(encoded);
    return out;
}

// Everything in `dir` and below, as paths relative to it.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir)) names.push_back(e.path().lexically_relative(dir).string());
    std::sort(names.begin(), names.end());
    return names;
}

class Scratch : public testing::Test {
protected:
    void SetUp() override {
        dir = testkit::fresh_test_folder("suvo-images");
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

using SavePng = Scratch;
using CompareReference = Scratch;

}  // namespace

TEST_F(SavePng, replaces_a_regular_file_whole_and_keeps_its_mode) {
    Image image = gradient(9, 5);
    put(dir / "shot.png", std::vector<uint8_t>(100000, 'x'));  // longer than the picture
    fs::permissions(dir / "shot.png", fs::perms(0640));
    std::string error;
    ASSERT_TRUE(write_png((dir / "shot.png").string(), image, error)) << error;
    auto back = read_image((dir / "shot.png").string());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->rgba, image.rgba);
    EXPECT_EQ(fs::status(dir / "shot.png").permissions() & fs::perms::all, fs::perms(0640));
    EXPECT_EQ(listing(dir), std::vector<std::string>{"shot.png"});
}

// The link stays a link; the file it names (at the end of a chain, relative to the
// link's own directory, or not there yet) gets the picture.
TEST_F(SavePng, writes_the_file_a_link_names_and_keeps_the_link) {
    struct Case {
        const char* path;
        const char* holder;
    };
    fs::create_directories(dir / "sub");
    put(dir / "real.png", {'o', 'l', 'd'});
    fs::create_symlink("real.png", dir / "link.png");
    fs::create_symlink("../link.png", dir / "sub" / "chain.png");
    fs::create_symlink(dir / "real.png", dir / "absolute.png");
    fs::create_symlink("made.png", dir / "dangling.png");
    const Case cases[] = {
        {"link.png", "real.png"},
        {"sub/chain.png", "real.png"},
        {"absolute.png", "real.png"},
        {"dangling.png", "made.png"},
    };
    Image image = gradient(7, 3);
    for (const auto& c : cases) {
        fs::remove(dir / "made.png");
        put(dir / "real.png", {'o', 'l', 'd'});
        std::string error;
        ASSERT_TRUE(write_png((dir / c.path).string(), image, error)) << c.path << ": " << error;
        EXPECT_TRUE(fs::is_symlink(dir / c.path)) << c.path;
        auto back = read_image((dir / c.holder).string());
        ASSERT_TRUE(back) << c.path;
        EXPECT_EQ(back->rgba, image.rgba) << c.path;
    }
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"absolute.png", "dangling.png", "link.png", "made.png", "real.png",
                                                      "sub", "sub/chain.png"}));
}

// A pipe or a descriptor has nothing to rename over: the bytes go straight in, and the
// node stays what it was.
TEST_F(SavePng, writes_straight_into_a_fifo_and_a_descriptor) {
    Image image = gradient(6, 4);
    auto drain = [](int fd) {
        std::vector<uint8_t> bytes;
        uint8_t chunk[4096];
        for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
        return bytes;
    };
    std::string error;

    fs::path fifo = dir / "fifo.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // so the writer's open does not wait
    ASSERT_GE(reader, 0);
    EXPECT_TRUE(write_png(fifo.string(), image, error)) << error;
    auto through_fifo = decode_image(drain(reader), "png");
    ::close(reader);
    ASSERT_TRUE(through_fifo);
    EXPECT_EQ(through_fifo->rgba, image.rgba);
    EXPECT_TRUE(fs::is_fifo(fifo));

    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::string descriptor = "/proc/self/fd/" + std::to_string(ends[1]);
    EXPECT_TRUE(write_png(descriptor, image, error)) << error;
    ::close(ends[1]);
    auto through_pipe = decode_image(drain(ends[0]), "png");
    ::close(ends[0]);
    ASSERT_TRUE(through_pipe);
    EXPECT_EQ(through_pipe->rgba, image.rgba);
    EXPECT_EQ(listing(dir), std::vector<std::string>{"fifo.png"});
}

// A write that fails part way (here the file-size limit) leaves the old file as it was
// and no temporary file beside it; so does a path that names a directory.
TEST_F(SavePng, a_failure_leaves_the_old_file_and_nothing_beside_it) {
    put(dir / "keep.png", {'o', 'l', 'd'});
    Image big = gradient(64, 64);
    uint32_t noise = 2463534242u;  // xorshift: pixels no encoder can squeeze under the limit
    for (auto& byte : big.rgba) {
        noise ^= noise << 13;
        noise ^= noise >> 17;
        noise ^= noise << 5;
        byte = static_cast<uint8_t>(noise);
    }

    auto previous_signal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error;
    bool saved_big = write_png((dir / "keep.png").string(), big, error);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous_signal);
    EXPECT_FALSE(saved_big);
    EXPECT_EQ(error, "File too large");
    EXPECT_EQ(bytes_of(dir / "keep.png"), (std::vector<uint8_t>{'o', 'l', 'd'}));

    fs::create_directories(dir / "folder");
    EXPECT_FALSE(write_png((dir / "folder").string(), big, error));
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"folder", "keep.png"}));
}

// References in every supported format: the format follows the extension in any case;
// JPEG is close, lossless WebP exact, a reference of another size is resized first.
TEST_F(CompareReference, jpeg_and_webp_references_are_decoded_and_compared) {
    Image capture = gradient(16, 8);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int status;
        bool exact;         // mean 0 and max 0
        double mean_below;  // otherwise the mean difference is under this
        bool resized;
    };
    const Case cases[] = {
        {"ref.webp", webp_of(capture, true), 0, true, 0.0, false},
        {"REF.WEBP", webp_of(capture, true), 0, true, 0.0, false},
        {"ref.jpg", jpeg_of(capture), 0, false, 2.0, false},
        {"ref.JPEG", jpeg_of(capture), 0, false, 2.0, false},
        {"half.jpeg", jpeg_of(gradient(8, 4)), 0, false, 12.0, true},
        {"lossy.webp", webp_of(gradient(32, 16), false), 0, false, 12.0, true},
        {"png-inside.webp", png_of(capture), 1, false, 0.0, false},
        {"webp-inside.jpg", webp_of(capture, true), 1, false, 0.0, false},
    };
    std::string shot = (dir / "shot.png").string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put(dir / c.name, c.bytes);
        fs::remove(dir / "shot.diff.png");
        std::string reference = (dir / c.name).string();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int status = compare(shot, reference, capture, 2.0);
        std::string out = testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, c.status);
        if (c.status != 0) {
            const std::string format = fs::path(c.name).extension() == ".webp" ? "WebP" : "JPEG";
            EXPECT_EQ(err, "[compare] " + reference + " doesn't open: it doesn't decode as " + format + "\n");
            EXPECT_EQ(out, "");
            continue;
        }
        EXPECT_EQ(err.find("resizing the reference") != std::string::npos, c.resized) << err;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(out, m, std::regex(R"(\[compare\] mean (\d+\.\d{3}) / 255, max (\d+), \d+\.\d{3}% of pixels differ by more than 2 \| diff: (.*)\n)")))
            << out;
        if (c.exact) {
            EXPECT_EQ(m[1].str(), "0.000");
            EXPECT_EQ(m[2].str(), "0");
        } else {
            EXPECT_LT(std::stod(m[1].str()), c.mean_below);
        }
        EXPECT_EQ(m[3].str(), (dir / "shot.diff.png").string());
        EXPECT_TRUE(fs::exists(dir / "shot.diff.png"));
    }
}

// A JPEG whose Huffman table declares more than 256 codes (found by the fuzzer) would have
// the decoder write past its tables; it is refused before decoding, and tables that fit,
// or bytes that only look like a table inside another segment, are not.
TEST(Images, a_jpeg_huffman_table_of_more_than_256_codes_is_refused) {
    // SOI, then one DHT segment holding a table whose sixteen counts sum to `codes`
    // (symbols follow), then EOI.
    auto dht = [](size_t codes, uint8_t segment = 0xC4) {
        std::vector<uint8_t> b = {0xFF, 0xD8, 0xFF, segment};
        const size_t length = 2 + 17 + codes;
        b.push_back(uint8_t(length >> 8));
        b.push_back(uint8_t(length));
        b.push_back(0x00);  // class 0, table 0
        size_t left = codes;
        for (int k = 0; k < 16; ++k) {
            const size_t n = std::min<size_t>(left, 255);
            b.push_back(uint8_t(n));
            left -= n;
        }
        b.insert(b.end(), codes, 0x00);
        b.insert(b.end(), {0xFF, 0xD9});
        return b;
    };
    EXPECT_TRUE(jpeg_tables_fit(dht(256)));
    EXPECT_FALSE(jpeg_tables_fit(dht(257)));
    EXPECT_FALSE(jpeg_tables_fit(dht(16 * 255)));
    EXPECT_FALSE(decode_image(dht(257), "jpg"));
    EXPECT_FALSE(decode_image(dht(257), "png")) << "the decoder is chosen by the bytes, not the name";
    // The same bytes as the payload of an APP1 segment are data, not a table.
    std::vector<uint8_t> hidden = {0xFF, 0xD8, 0xFF, 0xE1, 0x01, 0x20};
    const std::vector<uint8_t> inner = dht(257);
    hidden.insert(hidden.end(), inner.begin() + 2, inner.end());
    hidden.resize(6 + 0x120 - 2, 0x00);
    hidden.insert(hidden.end(), {0xFF, 0xD9});
    EXPECT_TRUE(jpeg_tables_fit(hidden));

    // The fuzzer's input (its first byte chose the JPEG decoder).
    std::ifstream in(std::string(SUVO_SOURCE_DIR) + "/tests/fuzz/regressions/images/jpeg-huffman-table-of-257-codes",
                     std::ios::binary);
    std::vector<uint8_t> found((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(found.size(), 1u);
    found.erase(found.begin());
    EXPECT_FALSE(jpeg_tables_fit(found));
    EXPECT_FALSE(decode_image(found, "jpg"));
    // A JPEG as encoders write it still decodes.
    std::string error;
    auto encoded = encode_image(solid(9, 7, 200, 100, 50), ImageFormat::Jpeg, error);
    ASSERT_TRUE(encoded) << error;
    EXPECT_TRUE(jpeg_tables_fit(*encoded));
    EXPECT_TRUE(decode_image(*encoded, "jpg"));

    // A PNG goes to the PNG decoder whatever its bytes hold: one whose text chunk holds
    // a "table" of 4080 codes (as compressed data does by chance) still decodes.
    auto png = encode_image(solid(9, 7, 200, 100, 50), ImageFormat::Png, error);
    ASSERT_TRUE(png) << error;
    std::vector<uint8_t> text = {'t', 'E', 'X', 't', 0xFF, 0xC4, 0x01, 0x20, 0x00};
    text.insert(text.end(), 16, 0xFF);
    text.resize(4 + 0x120, 0x00);
    const uint32_t length = uint32_t(text.size() - 4);
    std::vector<uint8_t> chunk = {uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length)};
    chunk.insert(chunk.end(), text.begin(), text.end());
    chunk.insert(chunk.end(), 4, 0x00);  // the CRC, which the decoder does not check
    png->insert(png->end() - 12, chunk.begin(), chunk.end());  // before IEND
    EXPECT_FALSE(jpeg_tables_fit(*png));
    auto decoded = decode_image(*png, "png");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 9u);
    EXPECT_EQ(decoded->rgba[0], 200);
}

// An empty IDAT chunk is legal PNG, but stb_image 2.27 hands memcpy a null buffer for one
// that comes first (undefined behaviour, found by the fuzzer): such chunks are taken out
// before decoding, and the picture is the one without them.
TEST(Images, empty_png_data_chunks_are_taken_out_and_the_picture_is_unchanged) {
    std::string error;
    const Image picture = solid(6, 5, 10, 120, 230);
    auto encoded = encode_image(picture, ImageFormat::Png, error);
    ASSERT_TRUE(encoded) << error;
    EXPECT_FALSE(without_empty_png_data(*encoded)) << "nothing to take out";
    // An empty IDAT (length 0, its CRC) before the first one, and another before IEND.
    const std::vector<uint8_t> empty = {0, 0, 0, 0, 'I', 'D', 'A', 'T', 0x35, 0xAF, 0x06, 0x1E};
    auto find = [&](const char* type) {
        const std::string t(type);
        auto it = std::search(encoded->begin(), encoded->end(), t.begin(), t.end());
        return size_t(it - encoded->begin()) - 4;  // the chunk starts with its length
    };
    std::vector<uint8_t> padded = *encoded;
    padded.insert(padded.begin() + find("IEND"), empty.begin(), empty.end());
    padded.insert(padded.begin() + find("IDAT"), empty.begin(), empty.end());
    auto cleaned = without_empty_png_data(padded);
    ASSERT_TRUE(cleaned);
    EXPECT_EQ(*cleaned, *encoded);
    auto decoded = decode_image(padded, "png");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->rgba, picture.rgba);

    std::ifstream in(std::string(SUVO_SOURCE_DIR) + "/tests/fuzz/regressions/images/png-empty-first-data-chunk",
                     std::ios::binary);
    std::vector<uint8_t> found((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(found.size(), 1u);
    found.erase(found.begin());  // the byte that chose the decoder
    auto found_cleaned = without_empty_png_data(found);
    ASSERT_TRUE(found_cleaned);
    EXPECT_EQ(found_cleaned->size(), found.size() - 12);
    decode_image(found, "png");  // decodes or not; under the sanitizers, without a report
}
