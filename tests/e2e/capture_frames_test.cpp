// A capture draws only the frame it saves: the frames before it update and simulate as
// they always did (the simulated clock, the pattern, the scripted gesture, every step),
// but nothing is rasterized, flooded or shaded for them. The picture must be the same,
// byte for byte, as when every frame is drawn. Runs the program's app in-process on the
// machine's GPU (lavapipe in CI), twice per case.
#include "suvo.hpp"
#include "vesmarin/headless.hpp"
#include "vesmarin/images.hpp"
#include "vesmarin/options.hpp"

#include <gtest/gtest.h>

#include "scoped.hpp"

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

}  // namespace
