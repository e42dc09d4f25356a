// What captures of the program show, run in-process on the machine's GPU (lavapipe in CI):
//
// - A capture draws only the frame it saves: the frames before it update and simulate as
//   they always did (the simulated clock, the pattern, the scripted gesture, every step),
//   but nothing is rasterized, flooded or shaded for them. The picture must be the same,
//   byte for byte, as when every frame is drawn.
// - The tray looks as it did before the rendering was made faster: captures compare with
//   reference pictures (tests/data/look) saved by the program as it was then. The settled
//   intro's was saved again when refinement began to split the segments a step bends:
//   its feathers' fine edges now follow the comb where straight segments cut across them.
//   All six were saved again when refinement began to split sharp corners: at the tips of
//   the shells drops press thin, edges moved by up to half a pixel, onto the curves the
//   segments had cut across (a mean difference of 0.11 to 0.14 / 255).
#include "app/suvo.hpp"
#include "vesmarin/offscreen/headless.hpp"
#include "vesmarin/offscreen/images.hpp"
#include "vesmarin/cli/options.hpp"

#include <gtest/gtest.h>

#include "scoped.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace {

struct FramesCase {
    const char* name;
    std::vector<std::string> args;  // besides --capture
};

void PrintTo(const FramesCase& c, std::ostream* os) { *os << c.name; }

class CaptureFrames : public testing::TestWithParam<FramesCase> {};

// Runs a capture into `path` and reads the picture back.
std::optional<vesmarin::Image> capture(const std::vector<std::string>& extra, const std::string& path,
                                       bool every_frame) {
    vesmarin::Args args{"suvo", "--capture", path};
    args.insert(args.end(), extra.begin(), extra.end());
    vesmarin::Options options = vesmarin::read_options(args, false);
    options.draw_every_frame = every_frame;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = vesmarin::run_offscreen(suvo::app_config(args), suvo::make_app, options, args);
    testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 0) << err;
    return vesmarin::read_image(path);
}

TEST_P(CaptureFrames, the_saved_frame_is_the_one_every_frame_drawing_gives) {
    testkit::TempDir dir("suvo-frames");
    const auto& c = GetParam();
    auto only_last = capture(c.args, (dir.path / "last.png").string(), false);
    auto every = capture(c.args, (dir.path / "every.png").string(), true);
    ASSERT_TRUE(only_last && every);
    ASSERT_EQ(only_last->width, every->width);
    ASSERT_EQ(only_last->height, every->height);
    size_t differing = 0;
    for (size_t i = 0; i < every->rgba.size(); ++i) differing += only_last->rgba[i] != every->rgba[i];
    EXPECT_EQ(differing, 0u) << "bytes differ between drawing the last frame only and drawing every frame";
}

// The drop lands on frame 3 of 30 and grows on the undrawn frames; the drag runs over
// frames 2 to 20 of 30; the settled intro (no --pattern) is combed before the first
// frame, and its interface fades in over the frames.
INSTANTIATE_TEST_SUITE_P(
    Captures, CaptureFrames,
    testing::Values(FramesCase{"drop", {"--size", "160x100", "--scale", "1", "--at", "0.5", "--pattern", "stone",
                                        "--drop", "0.4,0.5", "--drop-frame", "3"}},
                    FramesCase{"stroke", {"--size", "160x100", "--scale", "1", "--at", "0.5", "--pattern", "stone",
                                          "--stroke", "0.2,0.3,0.8,0.6", "--stroke-frames", "2,20"}},
                    FramesCase{"settled_intro", {"--size", "160x100", "--scale", "1", "--at", "0.25"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The reference pictures were saved at these settings; the patterns 2 s in (the ground
// of drops, before any combing), the intro settled (the default scene, combed into fine
// feathers). The frames are ten times larger in logical pixels than rendered (scale 0.1),
// so the interface keeps to the corners; the corners of the legend, the logo and the
// e-mail item are left out of the comparison (each now lays a veil over the ink beneath
// it, the legend a 32-pixel square, the logo and the e-mail item 10 rows of 32 pixels). Rendering changes are held to what the eye cannot tell: a mean difference
// within 0.05 / 255 and almost no pixel beyond a difference of 2. The settled scene is
// allowed a few more such pixels (0.05%, about 30 of its 64,000): where many contours
// cross one pixel, which segments its cell keeps was left to the order in which the GPU
// ran the writes before, and runs of the program as it was then differ from each other
// there by as much.
struct LookCase {
    const char* reference;
    std::vector<std::string> args;
    double most_percent;
};

void PrintTo(const LookCase& c, std::ostream* os) { *os << c.reference; }

class Look : public testing::TestWithParam<LookCase> {};

TEST_P(Look, captures_match_the_pictures_from_before) {
    testkit::TempDir dir("suvo-look");
    const auto& c = GetParam();
    auto picture = capture(c.args, (dir.path / "capture.png").string(), false);
    auto reference = vesmarin::read_image(std::string(SUVO_SOURCE_DIR) + "/tests/data/look/" + c.reference);
    ASSERT_TRUE(picture && reference);
    ASSERT_EQ(picture->width, reference->width);
    ASSERT_EQ(picture->height, reference->height);
    const uint32_t corner = 32, top = 10, w = picture->width, h = picture->height;
    const struct {
        uint32_t x0, y0, x1, y1;
    } veiled[] = {{0, h - corner, corner, h}, {0, 0, corner, top}, {w - corner, 0, w, top}};
    for (const auto& r : veiled)
        for (uint32_t y = r.y0; y < r.y1; ++y)
            for (uint32_t x = r.x0; x < r.x1; ++x)
                for (int k = 0; k < 4; ++k) {
                    const size_t i = (static_cast<size_t>(y) * w + x) * 4 + k;
                    picture->rgba[i] = reference->rgba[i];
                }
    vesmarin::CompareResult result = vesmarin::compare_pixels(*picture, *reference, 2.0);
    EXPECT_LE(result.mean, 0.05);
    EXPECT_LE(result.percent, c.most_percent) << "largest difference " << result.max;
}

std::vector<std::string> pattern_at_two_seconds(const char* name) {
    return {"--size", "1600x1000", "--scale", "0.1", "--pattern", name};
}

INSTANTIATE_TEST_SUITE_P(
    Captures, Look,
    testing::Values(LookCase{"intro.png", pattern_at_two_seconds("intro"), 0.01},
                    LookCase{"bouquet.png", pattern_at_two_seconds("bouquet"), 0.01},
                    LookCase{"gel-git.png", pattern_at_two_seconds("gel-git"), 0.01},
                    LookCase{"nonpareil.png", pattern_at_two_seconds("nonpareil"), 0.01},
                    LookCase{"stone.png", pattern_at_two_seconds("stone"), 0.01},
                    LookCase{"settled-intro.png", {"--size", "3200x2000", "--scale", "0.1"}, 0.05}),
    [](const auto& info) {
        std::string name = info.param.reference;
        name = name.substr(0, name.find('.'));
        for (char& ch : name)
            if (ch == '-') ch = '_';
        return name;
    });

}  // namespace
