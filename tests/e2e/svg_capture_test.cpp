// --svg in capture runs: the captured state's contours beside the PNG, or one line and
// status 1 before the run when the SVG could never be written.
#include <gtest/gtest.h>

#include "program.hpp"
#include "scoped.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Counts by plain text search, not XML parsing: each search resumes one character past the last
// hit, and a text without the tag, even an empty one, gives 0.
size_t paths_in(const std::string& svg) {
    size_t n = 0;
    for (size_t at = svg.find("<path"); at != std::string::npos; at = svg.find("<path", at + 1)) ++n;
    return n;
}

TEST(SvgCapture, a_capture_run_writes_the_svg_of_its_captured_state) {
    testkit::TempDir dir("suvo-svg-capture");
    ASSERT_FALSE(dir.path.empty());
    struct Case {
        const char* name;
        const char* at;
        bool ink;  // the stone pattern played to that time has ink
    };
    // Both runs share one folder, so every file takes its case's name: "bare" gives bare.png and
    // bare.svg.
    for (Case c : {Case{"bare", "0", false}, Case{"played", "1", true}}) {
        SCOPED_TRACE(c.name);
        const std::string svg = std::string(c.name) + ".svg";
        auto r = testkit::run_suvo(dir.path, {"--capture", std::string(c.name) + ".png", "--svg", svg, "--size",
                                              "320x200", "--scale", "1", "--pattern", "stone", "--at", c.at},
                                   c.name);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("[capture] " + svg + "\n"), std::string::npos) << r.out;
        const std::string text = testkit::slurp(dir.path / svg);
        // At scale 1 the view box equals --size, so 320x200 must give "0 0 320 200"; an empty or
        // missing SVG fails here, even in the bare case, where zero paths is right.
        EXPECT_NE(text.find("viewBox=\"0 0 320 200\""), std::string::npos) << text.substr(0, 300);
        // Compares two booleans, so ink at time 0 fails just as missing ink at time 1 does.
        EXPECT_EQ(paths_in(text) > 0, c.ink) << paths_in(text);
        if (std::system("command -v rsvg-convert > /dev/null 2>&1") == 0) {
            // The drawing goes to bare.svg.png, which leaves the run's own bare.png untouched.
            const std::string command = "rsvg-convert -o '" + (dir.path / (svg + ".png")).string() + "' '" +
                                        (dir.path / svg).string() + "'";
            EXPECT_EQ(std::system(command.c_str()), 0) << "librsvg doesn't open the SVG";
        }
    }
}

TEST(SvgCapture, an_svg_that_could_never_be_written_stops_the_run_before_it_starts) {
    testkit::TempDir dir("suvo-svg-capture");
    ASSERT_FALSE(dir.path.empty());
    // Nothing creates the folder "missing" in the fresh directory, while x.png could be written
    // there, so its absence below shows that the run stopped before capturing.
    auto r = testkit::run_suvo(dir.path, {"--capture", "x.png", "--svg", "missing/x.svg", "--size", "64x40", "--scale",
                                          "1", "--pattern", "stone", "--at", "0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("[vesmarin-native] the SVG can't be saved as missing/x.svg: "), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.path / "x.png"));
}

}  // namespace
