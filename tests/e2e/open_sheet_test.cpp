// Opening a saved sheet from the command line: a capture of the opened sheet is the
// capture it was saved from, and a file that is no sheet ends the run before it starts.
#include "sheet/sheet_reader.hpp"
#include "vesmarin/offscreen/images.hpp"

#include <gtest/gtest.h>

#include "program.hpp"
#include "scoped.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The mean difference of two pictures' colour channels, in 255ths; 255 when their sizes differ.
double mean_difference(const vesmarin::Image& a, const vesmarin::Image& b) {
    if (a.width != b.width || a.height != b.height || a.rgba.empty()) return 255.0;
    double sum = 0.0;
    for (size_t i = 0; i < a.rgba.size(); i += 4)
        for (size_t k = 0; k < 3; ++k) sum += std::abs(int(a.rgba[i + k]) - int(b.rgba[i + k]));
    return sum / (3.0 * double(a.rgba.size() / 4));
}

}  // namespace

// A capture saved with --svg, opened again and captured: the same picture within a 255th
// on average (the SVG keeps positions to a hundredth of a pixel), at the size it was
// saved at without --size, and its SVG the same text: save, open, save gives the same
// paths. The sheet keeps its palette, and marbling goes on over it (a scripted drag).
// librsvg draws the sheet as it draws it without Suvo's own attributes.
TEST(OpenSheet, an_opened_sheet_captures_as_the_capture_it_was_saved_from) {
    testkit::TempDir dir("suvo-open-sheet");
    ASSERT_FALSE(dir.path.empty());
    auto saved = testkit::run_suvo(dir.path, {"--capture", "saved.png", "--svg", "saved.svg", "--size", "320x200",
                                              "--scale", "1", "--pattern", "stone", "--palette", "3", "--at", "1"},
                                   "saved", 300);
    ASSERT_EQ(saved.status, 0) << saved.err;
    // The legend names the pattern: the same name keeps the picture's text the same.
    auto opened = testkit::run_suvo(
        dir.path, {"saved.svg", "--capture", "opened.png", "--svg", "opened.svg", "--scale", "1", "--pattern", "stone"},
        "opened", 300);
    ASSERT_EQ(opened.status, 0) << opened.err;
    EXPECT_EQ(testkit::slurp(dir.path / "opened.svg"), testkit::slurp(dir.path / "saved.svg"));
    auto before = vesmarin::read_image((dir.path / "saved.png").string());
    auto after = vesmarin::read_image((dir.path / "opened.png").string());
    ASSERT_TRUE(before && after);
    EXPECT_EQ(after->width, 320u);
    EXPECT_EQ(after->height, 200u);
    EXPECT_LE(mean_difference(*before, *after), 1.0);

    auto combed = testkit::run_suvo(dir.path, {"saved.svg", "--capture", "combed.png", "--svg", "combed.svg", "--scale",
                                               "1", "--pattern", "stone", "--stroke", "0.95,0.1,0.75,0.9"},
                                    "combed", 300);
    ASSERT_EQ(combed.status, 0) << combed.err;
    EXPECT_NE(testkit::slurp(dir.path / "combed.svg"), testkit::slurp(dir.path / "saved.svg"))
        << "a drag over the opened sheet moved no ink";

    if (std::system("command -v rsvg-convert > /dev/null 2>&1") != 0) return;
    const std::string svg = testkit::slurp(dir.path / "saved.svg");
    std::ofstream(dir.path / "plain.svg") << std::regex_replace(svg, std::regex(" (xmlns:)?suvo(:[a-z]+)?=\"[^\"]*\""), "");
    ASSERT_EQ(testkit::slurp(dir.path / "plain.svg").find("suvo:"), std::string::npos);
    for (const char* name : {"saved", "plain"}) {
        const std::string command = "rsvg-convert -o '" + (dir.path / (std::string(name) + ".rsvg.png")).string() +
                                    "' '" + (dir.path / (std::string(name) + ".svg")).string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << name;
    }
    auto drawn = vesmarin::read_image((dir.path / "saved.rsvg.png").string());
    auto plain = vesmarin::read_image((dir.path / "plain.rsvg.png").string());
    ASSERT_TRUE(drawn && plain);
    EXPECT_EQ(drawn->rgba, plain->rgba) << "librsvg draws the sheet differently with Suvo's attributes";
}

// A command line naming a file that is no sheet, a damaged sheet, a folder, or more than
// one sheet: one line on standard error, status 1, and no capture.
TEST(OpenSheet, a_sheet_that_cant_be_opened_ends_the_run_with_one_line) {
    testkit::TempDir dir("suvo-open-refused");
    ASSERT_FALSE(dir.path.empty());
    std::ofstream(dir.path / "photo.svg") << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/>";
    std::ofstream(dir.path / "notes.txt") << "not a picture\n";
    std::ofstream(dir.path / "cut.svg")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
           "xmlns:suvo=\"https://suvo.example/sheet/1\" width=\"320\" height=\"200\" viewBox=\"0 0 320 200\" "
           "suvo:palette=\"Ottoman\" suvo:world=\"1.6 1\">\n<path fill=\"#2f4766\" d=\"M4.83,-27.22L4.5,";
    fs::create_directories(dir.path / "folder.svg");
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    const std::string p = "[vesmarin-native] ";
    const Case cases[] = {
        {{"missing.svg"}, p + "Can't open missing.svg: there is no such file\n"},
        {{"photo.svg"}, p + "Can't open photo.svg: it is not a sheet Suvo saved\n"},
        {{"notes.txt"}, p + "Can't open notes.txt: it is not an SVG file\n"},
        {{"cut.svg"}, p + "Can't open cut.svg: the sheet is damaged: an attribute of <path> doesn't end\n"},
        {{"folder.svg"}, p + "Can't open folder.svg: it is a folder\n"},
        {{"photo.svg", "cut.svg"}, p + "one sheet at a time: photo.svg and cut.svg were both named\n"},
        {{"--resume", "photo.svg"},
         p + "--resume opens the tray kept at the last quit, not photo.svg: name one or the other\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--capture", "shot.png", "--size", "64x40", "--scale", "1"});
        auto r = testkit::run_suvo(dir.path, args, "refused", 120);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.line);
        EXPECT_FALSE(fs::exists(dir.path / "shot.png"));
    }
}
