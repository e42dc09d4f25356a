/*
 * Exercises picture comparison, resampling, PNG files and the naming of difference pictures on
 * tiny images whose results can be worked out by hand. Pictures are flat RGBA arrays, four bytes a
 * pixel row by row, so p * 4 + c is channel c of pixel p. The comparison and resize tests stay in
 * memory, while the file test writes into a directory of its own and removes it as its last step.
 */
#include "vesmarin/images.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace vesmarin;

namespace {

Image solid(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
    Image im;
    im.width = w;
    im.height = h;
    for (uint32_t i = 0; i < w * h; ++i) im.rgba.insert(im.rgba.end(), {r, g, b, 255});
    return im;
}

// The process id keeps test programs running at the same time out of each other's files. Within
// one process each call gives the same path, and the caller has to remove it.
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

// Two of the four pixels exceed the tolerance, hence 50 percent. The mean covers three colour
// channels of all four pixels, 45 / 12 = 3.75, so differences within the tolerance still count
// there and still show in the difference picture.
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
    // 8 x 40 = 320 is held at 255 rather than wrapping round to 64.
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
    // Each target pixel's weights must be divided by their own sum, or the edges, where part of
    // the filter has no source, would come out darker than 8.
    for (size_t p = 0; p < 35; ++p) EXPECT_EQ(big.rgba[p * 4 + 1], 8);
}

TEST(Images, png_round_trip_and_bad_files) {
    auto dir = temp_dir();
    Image a = solid(5, 4, 1, 2, 3);
    // Byte 6 is the blue of pixel 1. One odd value in a uniform picture makes a swapped channel or
    // a shifted pixel show.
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

    // The unnamed stream closes at the end of the statement, so the text is on disk before the
    // read.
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
    // A failed write must not create the missing directory either.
    EXPECT_FALSE(std::filesystem::exists(dir / "no-such-dir"));
    std::filesystem::remove_all(dir);
}

TEST(Images, difference_picture_sits_beside_the_capture) {
    EXPECT_EQ(diff_path("shot.png"), "shot.diff.png");
    EXPECT_EQ(diff_path("out/shot.png"), "out/shot.diff.png");
    EXPECT_EQ(diff_path("shot"), "shot.diff.png");
    // A dot in a directory name does not start an extension.
    EXPECT_EQ(diff_path("a.b/shot"), "a.b/shot.diff.png");
}
