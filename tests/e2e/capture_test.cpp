// End-to-end offscreen runs of the program on the machine's GPU (lavapipe in CI).
#include "vesmarin/offscreen/images.hpp"

#include <gtest/gtest.h>

#include "program.hpp"
#include "scoped.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

using testkit::Outcome;
using testkit::slurp;

class Capture : public testing::Test {
protected:
    void SetUp() override {
        dir = testkit::fresh_test_folder("suvo-capture");
    }
    void TearDown() override { fs::remove_all(dir); }

    Outcome run(const std::vector<std::string>& args) { return testkit::run_suvo(dir, args); }

    fs::path dir;
};

}  // namespace

// Frame 0 of a named pattern holds no ink yet: the capture shows the bare tray, its base
// colour under the paper look (speckle, mottle, vignette and sheen stay within a few
// levels of it).
TEST_F(Capture, small_capture_shows_the_bare_tray) {
    Outcome r = run({"--capture", "out.png", "--size", "32x20", "--scale", "1", "--at", "0", "--pattern", "stone"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "[capture] out.png\n");
    EXPECT_NE(r.err.find("[vesmarin-native] capture 32x20 at 1x (32x20), 1 frames at 60 fps on "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(", Bgra8Unorm\n"), std::string::npos) << r.err;
    auto image = vesmarin::read_image((dir / "out.png").string());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 32u);
    EXPECT_EQ(image->height, 20u);
    // The interface keeps 16 pixels from the edges it hangs on: the legend and the logo
    // begin at x = 16 and the e-mail item at y = 16, so the 16 x 16 top-left block is tray.
    const int base[3] = {236, 227, 207};
    double mean[3] = {0, 0, 0};
    for (size_t y = 0; y < 16; ++y)
        for (size_t x = 0; x < 16; ++x) {
            const size_t p = y * 32 + x;
            for (int c = 0; c < 3; ++c) {
                ASSERT_NEAR(image->rgba[p * 4 + c], base[c], 30) << "pixel " << x << "," << y;
                mean[c] += image->rgba[p * 4 + c] / 256.0;
            }
        }
    for (size_t p = 0; p < 32 * 20; ++p) ASSERT_EQ(image->rgba[p * 4 + 3], 255);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(mean[c], base[c], 12);
}

TEST_F(Capture, scale_caps_at_two_and_at_zero_still_renders_one_frame) {
    Outcome r = run({"--capture", "o.png", "--size", "10x6", "--scale", "3", "--at", "0", "--pattern", "stone"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("capture 10x6 at 2x (20x12), 1 frames at 60 fps"), std::string::npos) << r.err;
    auto image = vesmarin::read_image((dir / "o.png").string());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 20u);
    EXPECT_EQ(image->height, 12u);
}

TEST_F(Capture, compare_with_itself_and_with_a_resized_reference) {
    ASSERT_EQ(run({"--capture", "ref.png", "--size", "16x8", "--scale", "1", "--at", "0", "--pattern", "stone"}).status, 0);
    Outcome same = run({"--capture", "shot.png", "--size", "16x8", "--scale", "1", "--at", "0", "--pattern", "stone", "--compare", "ref.png"});
    ASSERT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(same.out,
              "[capture] shot.png\n"
              "[compare] mean 0.000 / 255, max 0, 0.000% of pixels differ by more than 2 | diff: shot.diff.png\n");
    auto diff = vesmarin::read_image((dir / "shot.diff.png").string());
    ASSERT_TRUE(diff);
    for (size_t p = 0; p < 16 * 8; ++p) ASSERT_EQ(diff->rgba[p * 4], 0);

    Outcome resized = run({"--capture", "big.png", "--size", "32x16", "--scale", "1", "--at", "0", "--pattern", "stone", "--compare", "ref.png",
                       "--tolerance", "0.5"});
    ASSERT_EQ(resized.status, 0) << resized.err;
    EXPECT_NE(resized.err.find("[compare] the reference is (16, 8), the capture 32x16: resizing the reference\n"),
              std::string::npos)
        << resized.err;
    // The paper's fine grain differs between sizes; the picture as a whole does not.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(resized.out, m,
                                  std::regex(R"(\[compare\] mean (\d+\.\d{3}) / 255, max (\d+), \d+\.\d{3}% of pixels differ by more than 0\.5 \| diff: big\.diff\.png\n)")))
        << resized.out;
    EXPECT_LT(std::stod(m[1].str()), 4.0);
    EXPECT_TRUE(fs::exists(dir / "big.diff.png"));
}

// What a capture will write and read is checked before anything is made: a folder that
// doesn't exist, can't be written or is named as the file, a name asking for a format no
// encoder here writes (.gif), and a reference that doesn't
// open or decode, each end the run at once with one line naming the path and the reason,
// status 1, no header line, no frame and no file.
TEST_F(Capture, unusable_files_fail_before_rendering_with_the_reason) {
    std::ofstream(dir / "garbage.png") << "not a png";
    std::ofstream(dir / "notes.txt") << "a file, no folder";
    std::ofstream(dir / "picture.gif") << "GIF89a";
    fs::create_directories(dir / "pictures.png");
    fs::create_directories(dir / "locked");
    fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    // Permissions bind everyone but root; sysfs refuses new files to root as well.
    const std::string locked = ::geteuid() == 0 ? "/sys/c.png" : "locked/c.png";
    const struct {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{"--capture", "no-such-dir/sub/c.png"},
         "[vesmarin-native] the capture can't be saved as no-such-dir/sub/c.png: No such file or directory\n"},
        {{"--capture", "notes.txt/c.png"}, "[vesmarin-native] the capture can't be saved as notes.txt/c.png: Not a directory\n"},
        {{"--capture", "pictures.png"}, "[vesmarin-native] the capture can't be saved as pictures.png: Is a directory\n"},
        {{"--capture", "c.gif"},
         "[vesmarin-native] the capture can't be saved as c.gif: pictures are written as PNG (.png), JPEG (.jpg, "
         ".jpeg) or WebP (.webp)\n"},
        {{"--capture", locked}, "[vesmarin-native] the capture can't be saved as " + locked + ": Permission denied\n"},
        {{"--capture", "c.png", "--compare", "missing.png"}, "[compare] missing.png doesn't open: No such file or directory\n"},
        {{"--capture", "c.png", "--compare", "garbage.png"}, "[compare] garbage.png doesn't open: it doesn't decode as PNG\n"},
        {{"--capture", "c.png", "--compare", "."}, "[compare] . doesn't open: Is a directory\n"},
        {{"--capture", "c.png", "--compare", "pictures.png"}, "[compare] pictures.png doesn't open: Is a directory\n"},
        {{"--capture", "c.png", "--compare", "picture.gif"},
         "[compare] picture.gif doesn't open: its name doesn't end in .png, .jpg, .jpeg or .webp\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::string> args = c.args;
        // A whole second of frames: time enough to render, if the run went that far.
        args.insert(args.end(), {"--size", "8x8", "--scale", "1", "--at", "1", "--pattern", "stone"});
        Outcome r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.line);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(fs::exists(dir / "c.png"));
        EXPECT_FALSE(fs::exists(dir / "c.gif"));
    }
    // Nothing was left in the folders that were looked at.
    EXPECT_TRUE(fs::is_empty(dir / "pictures.png"));
    EXPECT_TRUE(fs::is_empty(dir / "locked"));
    EXPECT_FALSE(fs::exists(dir / "no-such-dir"));
    fs::permissions(dir / "locked", fs::perms::owner_all);

    // A save that fails only when it is made still ends with its line and status 1.
    Outcome full = run({"--capture", "/dev/full", "--size", "8x8", "--scale", "1", "--at", "0", "--pattern", "stone"});
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.err.find("[vesmarin-native] the capture didn't save: No space left on device\n"), std::string::npos)
        << full.err;
    EXPECT_EQ(full.out, "");
}

// The capture's name chooses its format: lossless WebP holds the very pixels of the PNG,
// JPEG (quality 92) stays close to them; each file starts with its own format's signature.
TEST_F(Capture, the_name_chooses_png_jpeg_or_lossless_webp) {
    const struct {
        const char* file;
        std::string magic;
        size_t magic_at;
        double mean_tolerance;
    } cases[] = {
        {"shot.png", "\x89PNG", 0, 0.0},
        {"shot.webp", "WEBPVP8L", 8, 0.0},
        {"shot.JPG", "\xff\xd8\xff", 0, 3.0},
        {"shot.jpeg", "\xff\xd8\xff", 0, 3.0},
    };
    std::optional<vesmarin::Image> png;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Outcome r = run({"--capture", c.file, "--size", "64x40", "--scale", "1", "--at", "0.1", "--pattern", "stone"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "[capture] " + std::string(c.file) + "\n");
        const std::string bytes = slurp(dir / c.file);
        ASSERT_GE(bytes.size(), c.magic_at + c.magic.size());
        EXPECT_EQ(bytes.substr(c.magic_at, c.magic.size()), c.magic);
        auto image = vesmarin::read_image((dir / c.file).string());
        ASSERT_TRUE(image);
        ASSERT_EQ(image->width, 64u);
        if (!png) {
            png = image;
            continue;
        }
        const auto diff = vesmarin::compare_pixels(*image, *png, 0.0);
        EXPECT_LE(diff.mean, c.mean_tolerance);
        if (c.mean_tolerance == 0.0) {
            EXPECT_EQ(diff.max, 0u);
        }
    }
}

// A link is followed, not replaced: the capture lands in the file it names.
TEST_F(Capture, a_capture_through_a_link_lands_in_its_target) {
    fs::create_directories(dir / "shots");
    fs::create_symlink("shots/latest.png", dir / "latest.png");
    Outcome r = run({"--capture", "latest.png", "--size", "8x4", "--scale", "1", "--at", "0", "--pattern", "stone"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir / "latest.png"));
    auto image = vesmarin::read_image((dir / "shots" / "latest.png").string());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 8u);
}

// A run that could never finish is refused at once with one line; none is started.
TEST_F(Capture, a_run_of_more_frames_than_can_be_rendered_is_refused) {
    struct Case {
        std::vector<std::string> args;
        std::string count;
    };
    const Case cases[] = {
        {{"--capture", "far.png", "--at", "1e300"}, "6e+301"},
        {{"--capture", "far.png", "--at", "1e8", "--fps", "1000"}, "100000000000"},
        {{"--bench", "4294967295", "--warmup", "2"}, "4294967297"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--size", "8x8", "--scale", "1", "--pattern", "stone"});
        Outcome r = testkit::run_suvo(dir, args, "run", 60);
        EXPECT_EQ(r.status, 1) << c.count;
        EXPECT_NE(r.err.find("[vesmarin-native] " + c.count +
                             " frames are more than an offscreen run can render (at most 4294967296)\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(fs::exists(dir / "far.png"));
    }
}

TEST_F(Capture, a_frame_larger_than_the_gpu_allows_ends_with_a_clear_line) {
    Outcome r = run({"--capture", "huge.png", "--size", "1000000x10", "--scale", "1", "--at", "0", "--pattern", "stone"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("is larger than this GPU can render"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "huge.png"));
    Outcome inf = run({"--capture", "inf.png", "--size", "infx10", "--scale", "1", "--at", "0", "--pattern", "stone"});
    EXPECT_EQ(inf.status, 1);
    EXPECT_NE(inf.err.find("is larger than this GPU can render"), std::string::npos) << inf.err;
}

TEST_F(Capture, synthetic_pointer_options_do_not_disturb_the_run) {
    for (auto extra : {std::vector<std::string>{"--orbit"}, std::vector<std::string>{"--move", "0,0,10,10", "--press"},
                       std::vector<std::string>{"--pointer", "3,4", "--press"}}) {
        std::vector<std::string> args{"--capture", "p.png", "--size", "12x12", "--scale", "1", "--at", "0.05", "--pattern", "stone"};
        args.insert(args.end(), extra.begin(), extra.end());
        Outcome r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
    }
}
