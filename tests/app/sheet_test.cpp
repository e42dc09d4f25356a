// Saving the sheet: the SVG text, the files in the pictures folder (with the ways a save
// can fail), and the print drawn in tiles on the GPU against the same picture drawn whole.
#include "app/suvo.hpp"

#include "render/palettes.hpp"
#include "sheet/sheet_files.hpp"
#include "sheet/sheet_reader.hpp"
#include "sheet/sheet_render.hpp"
#include "sheet/sheet_saver.hpp"
#include "sheet/sheet_svg.hpp"

#include "program.hpp"
#include "scoped.hpp"
#include "test_gpu.hpp"
#include "vesmarin/offscreen/images.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <set>
#include <filesystem>
#include <fstream>
#include <map>
#include <span>

using namespace suvo;
namespace fs = std::filesystem;

namespace {

TrayLook ottoman() {
    TrayLook look;
    look.base = parse_colour(PALETTES[0].base);
    for (auto ink : PALETTES[0].inks) look.inks.push_back(parse_colour(ink));
    return look;
}

std::vector<std::string> files_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// --- the SVG text ---

TEST(SheetSvg, numbers_keep_two_decimals_and_no_trailing_zeros) {
    const std::pair<double, const char*> cases[] = {
        {0.0, "0"},      {12.0, "12"},     {12.5, "12.5"},   {12.25, "12.25"}, {12.254, "12.25"},
        {12.256, "12.26"}, {-0.004, "0"},  {-3.1, "-3.1"},   {0.05, "0.05"},   {1439.999, "1440"},
    };
    for (auto [value, text] : cases) EXPECT_EQ(svg_number(value), text) << value;
}

// A square of ink 0 with a triangle of ink 1 inside it, in a 200 x 100 window (one world
// unit is 100 logical pixels, the origin at the centre), and two contours nobody can fill.
SheetInk nested_ink() {
    SheetInk ink;
    auto v = [](float x, float y, float slot, float arc = 0.0f) { return VertexRecord{x, y, arc, slot}; };
    ink.vertices = {v(-0.4f, 0.4f, 0), v(0.4f, 0.4f, 0, 0.25f), v(0.4f, -0.4f, 0, 0.5f), v(-0.4f, -0.4f, 0, 0.75f),
                    v(0.0f, 0.2f, 1),  v(0.2f, -0.2f, 1, 0.00001f), v(-0.2f, -0.2f, 1, 1.5f),
                    v(0.1f, 0.1f, 2),  v(0.1f, 0.1f, 2),  v(0.1f, 0.1f, 2)};
    ink.contours = {{0, 4, -1, 0 | (1u << 8)}, {4, 3, 0, 1 | (2u << 8)}, {7, 3, 1, 2}, {8, 5, -1, 3}};
    return ink;
}

TEST(SheetSvg, paths_go_parents_first_in_their_inks_over_the_trays_rectangle) {
    const SheetInk ink = nested_ink();
    const TrayLook look = ottoman();
    const std::string svg = sheet_svg(ink, look, 200, 100);
    EXPECT_NE(svg.find("viewBox=\"0 0 200 100\""), std::string::npos) << svg;
    EXPECT_NE(svg.find("suvo:world=\"2 1\""), std::string::npos) << svg;
    EXPECT_NE(svg.find("<rect width=\"200\" height=\"100\" fill=\"#ece3cf\"/>"), std::string::npos) << svg;
    const PaletteColours colours = colour_slots(look.base, look.inks);
    const size_t square = svg.find("<path fill=\"" + ink_hex(colours, 0 | (1u << 8)) +
                                   "\" d=\"M60,10L140,10 140,90 60,90Z\" suvo:slot=\"0\" suvo:parent=\"-1\" suvo:ink=\"256\" "
                                   "suvo:arc=\"0 0.25 0.5 0.75\"/>");
    const size_t triangle = svg.find("<path fill=\"" + ink_hex(colours, 1 | (2u << 8)) +
                                     "\" d=\"M100,30L120,70 80,70Z\" suvo:slot=\"1\" suvo:parent=\"0\" suvo:ink=\"513\" "
                                     "suvo:arc=\"0 0.00001 1.5\"/>");
    ASSERT_NE(square, std::string::npos) << svg;
    ASSERT_NE(triangle, std::string::npos) << svg;
    EXPECT_LT(square, triangle);
    // A contour of one repeated point and one whose range runs past the vertices draw nothing.
    EXPECT_EQ(sheet_path_count(ink, 200, 100), 2u);
    size_t paths = 0;
    for (size_t at = svg.find("<path"); at != std::string::npos; at = svg.find("<path", at + 1)) ++paths;
    EXPECT_EQ(paths, 2u);
}

TEST(SheetSvg, ink_colour_is_the_shades_without_the_paper) {
    const PaletteColours colours = colour_slots(parse_colour("#ffffff"), std::vector<Srgb8>{{0x2f, 0x47, 0x66}});
    // Drops vary their ink by at most 5 percent in linear light: close to the palette's.
    for (uint32_t serial : {1u, 2u, 17u, 4000u}) {
        const std::string hex = ink_hex(colours, serial << 8);
        const int r = std::stoi(hex.substr(1, 2), nullptr, 16), g = std::stoi(hex.substr(3, 2), nullptr, 16),
                  b = std::stoi(hex.substr(5, 2), nullptr, 16);
        EXPECT_NEAR(r, 0x2f, 4) << hex;
        EXPECT_NEAR(g, 0x47, 4) << hex;
        EXPECT_NEAR(b, 0x66, 4) << hex;
    }
}

TEST(SheetSvg, a_store_read_back_short_is_an_error) {
    uint32_t state[12] = {10, 2};
    std::vector<uint8_t> contours(2 * 16), vertices(9 * 16);
    SheetInk ink;
    std::string why;
    EXPECT_FALSE(sheet_ink_from_bytes({reinterpret_cast<uint8_t*>(state), 48}, contours, vertices, ink, why));
    EXPECT_FALSE(why.empty());
    state[0] = 9;
    EXPECT_TRUE(sheet_ink_from_bytes({reinterpret_cast<uint8_t*>(state), 48}, contours, vertices, ink, why)) << why;
    EXPECT_EQ(ink.vertices.size(), 9u);
    EXPECT_EQ(ink.contours.size(), 2u);
}

// --- opening a sheet ---

TrayLook named_ottoman() {
    TrayLook look = ottoman();
    look.palette = "Ottoman";
    return look;
}

// What sheet_svg writes reads back as the store it was written from: the contours that
// could be drawn, in their slots with their parents, inks and arcs, at the positions two
// decimals of a logical pixel keep; written again, the same text.
TEST(SheetReader, a_written_sheet_reads_back_as_its_store_and_writes_again_the_same) {
    SheetInk ink = nested_ink();
    // Slot 0 too small to draw: slot 1 keeps its number, and 0 comes back empty.
    ink.contours.insert(ink.contours.begin(), {7, 3, -1, 2});
    for (size_t i = 1; i < ink.contours.size(); ++i)
        if (ink.contours[i].parent >= 0) ++ink.contours[i].parent;
    const std::string svg = sheet_svg(ink, named_ottoman(), 200, 100);
    OpenedSheet opened;
    std::string why;
    ASSERT_TRUE(read_sheet(svg, opened, why)) << why << "\n" << svg;
    EXPECT_EQ(opened.width, 200.0);
    EXPECT_EQ(opened.height, 100.0);
    EXPECT_EQ(opened.palette, 0u);
    ASSERT_EQ(opened.ink.contours.size(), 3u);
    EXPECT_EQ(opened.ink.contours[0].count, 0u);
    const ContourRecord square = opened.ink.contours[1], triangle = opened.ink.contours[2];
    EXPECT_EQ(square.start, 0u);
    EXPECT_EQ(square.count, 4u);
    EXPECT_EQ(square.parent, -1);
    EXPECT_EQ(square.look, 0 | (1u << 8));
    EXPECT_EQ(triangle.start, 4u);
    EXPECT_EQ(triangle.count, 3u);
    EXPECT_EQ(triangle.parent, 1);
    EXPECT_EQ(triangle.look, 1 | (2u << 8));
    ASSERT_EQ(opened.ink.vertices.size(), 7u);
    for (size_t i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        const VertexRecord& want = ink.vertices[i];
        const VertexRecord& got = opened.ink.vertices[i];
        EXPECT_NEAR(got.x, want.x, 1e-4);
        EXPECT_NEAR(got.y, want.y, 1e-4);
        EXPECT_NEAR(got.arc, want.arc, 1e-5);
        EXPECT_EQ(got.label, i < 4 ? 1.0f : 2.0f);
    }
    EXPECT_EQ(sheet_svg(opened.ink, named_ottoman(), 200, 100), svg);
}

// Files that are no sheet of Suvo's, or a sheet damaged in any of its parts, open
// nothing: false, one line saying why, and the sheet given left as it was.
TEST(SheetReader, what_is_no_sheet_or_is_damaged_opens_nothing) {
    const std::string good = sheet_svg(nested_ink(), named_ottoman(), 200, 100);
    auto edit = [&](std::string from, std::string to) {
        std::string text = good;
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
        return text;
    };
    const std::string not_svg = "it is not an SVG file", foreign = "it is not a sheet Suvo saved",
                      damaged = "the sheet is damaged: ";
    struct Case {
        const char* name;
        std::string text;
        std::string why;
    };
    const Case cases[] = {
        {"empty", "", not_svg},
        {"png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), not_svg},
        {"html", "<!DOCTYPE html><html><body></body></html>", not_svg},
        {"an svg of another program",
         "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\">"
         "<circle cx=\"5\" cy=\"5\" r=\"4\"/></svg>",
         foreign},
        {"cut short", good.substr(0, good.size() / 2), damaged},
        {"no end", edit("</svg>\n", ""), damaged + "it ends before </svg>"},
        {"a NaN", edit("M60,10", "Mnan,10"), damaged + "path 1 has a point"},
        {"an exponent", edit("M60,10", "M6e1,10"), damaged + "path 1 has a point"},
        {"infinity by digits", edit("M60,10", "M" + std::string(400, '9') + ",10"), damaged + "path 1 has a point"},
        {"no Z", edit("60,90Z", "60,90"), damaged + "path 1 ends without Z"},
        {"two points", edit("M100,30L120,70 80,70Z", "M100,30L120,70Z"), damaged + "path 2 has fewer than three"},
        {"arcs short", edit("suvo:arc=\"0 0.25 0.5 0.75\"", "suvo:arc=\"0 0.25\""), damaged + "path 1 has not one arc"},
        {"an arc NaN", edit("suvo:arc=\"0 0.25 0.5 0.75\"", "suvo:arc=\"0 0.25 NaN 0.75\""),
         damaged + "path 1 has not one arc"},
        {"no ink", edit(" suvo:ink=\"256\"", ""), damaged + "path 1 lacks"},
        {"slots out of order", edit("suvo:slot=\"1\"", "suvo:slot=\"0\""), damaged + "path 2 is out of order"},
        {"a slot past the tray's", edit("suvo:slot=\"1\"", "suvo:slot=\"4096\""), damaged + "path 2 is out of order"},
        {"a parent after", edit("suvo:parent=\"0\"", "suvo:parent=\"1\""), damaged + "path 2 lies in a contour"},
        {"an unknown palette", edit("suvo:palette=\"Ottoman\"", "suvo:palette=\"Plaid\""), damaged + "it names no palette"},
        {"another world", edit("suvo:world=\"2 1\"", "suvo:world=\"3 1\""), damaged + "its world size"},
        {"no size", edit("width=\"200\" height=\"100\" viewBox", "width=\"0\" height=\"100\" viewBox"),
         damaged + "its width and height"},
        {"a script", edit("<rect", "<script/><rect"), damaged + "it holds an element Suvo doesn't write"},
        {"an entity", edit("fill=\"#ece3cf\"", "fill=\"&amp;\""), damaged + "an attribute of <rect> holds markup"},
        {"a repeated attribute", edit("<rect ", "<rect fill=\"#000000\" "), damaged + "<rect> repeats"},
        {"an open attribute", edit("<rect width=\"200\"", "<rect width=\"200"), damaged},
        {"something after", good + "<path/>", damaged + "something follows </svg>"},
        {"a stray close", edit("<rect", "</g><rect"), damaged + "</g> closes nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenedSheet sheet;
        sheet.width = 7.0;
        std::string why;
        EXPECT_FALSE(read_sheet(c.text, sheet, why));
        EXPECT_TRUE(why.starts_with(c.why)) << why;
        EXPECT_EQ(why.find('\n'), std::string::npos) << why;
        EXPECT_EQ(sheet.width, 7.0);
        EXPECT_TRUE(sheet.ink.contours.empty());
    }
    OpenedSheet sheet;
    std::string why;
    EXPECT_TRUE(read_sheet(edit("<rect", "<!-- a comment --><rect"), sheet, why)) << why;
}

TEST(SheetReader, files_that_cant_be_read_say_why) {
    testkit::TempDir dir("suvo-reader");
    ASSERT_FALSE(dir.path.empty());
    ASSERT_EQ(mkfifo((dir.path / "pipe.svg").c_str(), 0600), 0);
    const std::pair<std::string, std::string> cases[] = {
        {"missing.svg", "there is no such file"},
        {".", "it is a folder"},
        {"pipe.svg", "it is not a file"},
    };
    for (const auto& [name, want] : cases) {
        OpenedSheet sheet;
        std::string why;
        EXPECT_FALSE(open_sheet_file((dir.path / name).string(), sheet, why)) << name;
        EXPECT_EQ(why, want) << name;
    }
    EXPECT_EQ(cant_open("/a/b/sheet.svg", "it is a folder"), "Can't open sheet.svg: it is a folder");
}

// --- where the files go ---

TEST(SheetFiles, the_pictures_folder_follows_the_user_dirs_convention) {
    testkit::TempDir home("suvo-home");
    ASSERT_FALSE(home.path.empty());
    const std::string h = home.path.string();
    const passwd* pw = getpwuid(getuid());
    ASSERT_TRUE(pw && pw->pw_dir);
    const std::string passwd_home = pw->pw_dir;
    fs::create_directories(home.path / ".config");
    fs::create_directories(home.path / "alt");
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        const char* user_dirs;  // the content of user-dirs.dirs, or null for none
        std::string expected;
    };
    const Case cases[] = {
        {"environment", {{"HOME", h}, {"XDG_PICTURES_DIR", "/srv/pics"}}, "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n",
         "/srv/pics"},
        {"user_dirs", {{"HOME", h}}, "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n",
         h + "/Bilder"},
        {"absolute", {{"HOME", h}}, "XDG_PICTURES_DIR=\"/data/pictures\"\n", "/data/pictures"},
        {"disabled_is_home_itself", {{"HOME", h}}, "XDG_PICTURES_DIR=\"$HOME/\"\n", h + "/Pictures"},
        {"relative_is_unusable", {{"HOME", h}}, "XDG_PICTURES_DIR=\"Pictures2\"\n", h + "/Pictures"},
        {"no_file", {{"HOME", h}}, nullptr, h + "/Pictures"},
        {"empty_environment", {{"HOME", h}, {"XDG_PICTURES_DIR", ""}}, nullptr, h + "/Pictures"},
        {"config_home", {{"HOME", h}, {"XDG_CONFIG_HOME", h + "/alt"}}, nullptr, h + "/Pictures"},
        // The environment's value only as an absolute path: never a folder under the current one.
        {"relative_environment", {{"HOME", h}, {"XDG_PICTURES_DIR", "Pics"}}, "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n",
         h + "/Bilder"},
        {"tilde_environment", {{"HOME", h}, {"XDG_PICTURES_DIR", "~/Pics"}}, nullptr, h + "/Pictures"},
        {"relative_home", {{"HOME", "home"}, {"XDG_CONFIG_HOME", h + "/alt"}}, nullptr, passwd_home + "/Pictures"},
        // The shell's reading of the file.
        {"escapes", {{"HOME", h}}, "XDG_PICTURES_DIR=\"$HOME/My \\\"Best\\\" \\$5 \\\\ \\`pics\\` \\n\"\n",
         h + "/My \"Best\" $5 \\ `pics` \\n"},
        {"escaped_home_is_not_home", {{"HOME", h}}, "XDG_PICTURES_DIR=\"\\$HOME/Bilder\"\n", h + "/Pictures"},
        {"trailing_comment", {{"HOME", h}}, "XDG_PICTURES_DIR=\"$HOME/Bilder\"  # mine\n", h + "/Bilder"},
        {"home_prefix_of_another_name", {{"HOME", h}}, "XDG_PICTURES_DIR=\"$HOMEX\"\n", h + "/Pictures"},
        {"home_prefix_then_more", {{"HOME", h}}, "XDG_PICTURES_DIR=\"$HOMEX/Bilder\"\n", h + "/Pictures"},
        {"home_alone_is_disabled", {{"HOME", h}}, "XDG_PICTURES_DIR=\"$HOME\"\n", h + "/Pictures"},
        {"other_variable", {{"HOME", h}}, "XDG_PICTURES_DIR=\"$HOME/$USER\"\n", h + "/Pictures"},
        {"unclosed_quote", {{"HOME", h}}, "XDG_PICTURES_DIR=\"$HOME/Bilder\\\"\n", h + "/Pictures"},
        {"text_after_the_quote", {{"HOME", h}}, "XDG_PICTURES_DIR=\"/data\"x\n", h + "/Pictures"},
        {"commented_out", {{"HOME", h}}, "#XDG_PICTURES_DIR=\"/data\"\n", h + "/Pictures"},
        {"last_usable_line_wins", {{"HOME", h}}, "XDG_PICTURES_DIR=\"/data\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\r\n",
         h + "/Bilder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(home.path / ".config" / "user-dirs.dirs");
        if (c.user_dirs) std::ofstream(home.path / ".config" / "user-dirs.dirs") << c.user_dirs;
        auto env = [&](const char* name) -> const char* {
            auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        };
        EXPECT_EQ(pictures_folder_name(env), std::optional<std::string>(c.expected));
    }
    // The fallback is made when missing.
    auto env = [&](const char* name) -> const char* { return std::string(name) == "HOME" ? h.c_str() : nullptr; };
    auto folder = pictures_folder(env);
    ASSERT_TRUE(folder.path) << folder.error;
    EXPECT_TRUE(fs::is_directory(*folder.path));
}

TEST(SheetFiles, names_come_from_the_local_time) {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 15;
    t.tm_hour = 10;
    t.tm_min = 15;
    t.tm_sec = 0;
    t.tm_isdst = -1;
    EXPECT_EQ(sheet_stem(std::mktime(&t)), "suvo-20261215-101500");
}

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

TEST(SheetFiles, a_name_in_use_is_never_taken_and_both_files_share_a_stem) {
    testkit::TempDir dir("suvo-sheet");
    ASSERT_FALSE(dir.path.empty());
    const std::string folder = dir.path.string();
    std::ofstream(dir.path / "suvo-20261215-101500.svg") << "someone else's";
    const auto png = bytes_of("png"), svg = bytes_of("svg");
    const SheetFile files[] = {{".png", png}, {".svg", svg}};
    auto first = write_sheet_files(folder, "suvo-20261215-101500", files);
    auto second = write_sheet_files(folder, "suvo-20261215-101500", files);
    ASSERT_EQ(first.error, "");
    ASSERT_EQ(second.error, "");
    EXPECT_EQ(first.names, (std::vector<std::string>{"suvo-20261215-101500-2.png", "suvo-20261215-101500-2.svg"}));
    EXPECT_EQ(second.names, (std::vector<std::string>{"suvo-20261215-101500-3.png", "suvo-20261215-101500-3.svg"}));
    EXPECT_EQ(files_in(dir.path),
              (std::vector<std::string>{"suvo-20261215-101500-2.png", "suvo-20261215-101500-2.svg",
                                        "suvo-20261215-101500-3.png", "suvo-20261215-101500-3.svg",
                                        "suvo-20261215-101500.svg"}));
    EXPECT_EQ(testkit::slurp(dir.path / "suvo-20261215-101500.svg"), "someone else's");
    EXPECT_EQ(testkit::slurp(dir.path / "suvo-20261215-101500-3.svg"), "svg");
}

// The process's file-mode mask, read and set without the umask function (which this
// program counts calls of), restored at the end of the scope.
struct ScopedUmask {
    mode_t old;
    explicit ScopedUmask(mode_t mask) : old(static_cast<mode_t>(::syscall(SYS_umask, mask))) {}
    ~ScopedUmask() { ::syscall(SYS_umask, old); }
};

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// Another program that takes a name at the worst moment: just before the save's first call
// that would really put a file under `name` (a link, a rename, or an exclusive create), it
// makes its own file there.
struct Rival {
    std::string name;
    bool took = false;
    void act(int dir, const char* to) {
        if (took || name != to) return;
        const int fd = ::openat(dir, to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) return;
        took = ::write(fd, "someone else's", 14) == 14;
        ::close(fd);
    }
};

// A file system played through the calls table: each of these errors, when not 0, is what
// the call answers instead of doing anything; the calls that do run are counted by kind.
struct PlayedFileSystem {
    int tmpfile_error = 0;    // open with O_TMPFILE
    int proc_link_error = 0;  // linking a nameless file through /proc/self/fd
    int fd_link_error = 0;    // linking it by its descriptor (AT_EMPTY_PATH)
    int link_error = 0;       // linking a named file
    int noreplace_error = 0;  // renameat2 with RENAME_NOREPLACE
    Rival* rival = nullptr;
    std::map<std::string, int> placed;  // successful calls that gave a file its name, by kind

    FileCalls calls() {
        FileCalls c;
        auto refuse = [](int error) {
            errno = error;
            return -1;
        };
        c.openat = [this, refuse](int dir, const char* path, int flags, mode_t mode) {
            if ((flags & O_TMPFILE) == O_TMPFILE && tmpfile_error) return refuse(tmpfile_error);
            const bool placeholder = (flags & O_EXCL) && std::string_view(path).rfind(".suvo-sheet-", 0) != 0;
            if (placeholder && rival) rival->act(dir, path);
            const int fd = ::openat(dir, path, flags, mode);
            if (placeholder && fd >= 0) ++placed["placeholder"];
            return fd;
        };
        c.linkat = [this, refuse](int from_dir, const char* from, int to_dir, const char* to, int flags) {
            const std::string kind = flags & AT_EMPTY_PATH       ? "fd-link"
                                     : flags & AT_SYMLINK_FOLLOW ? "proc-link"
                                                                 : "link";
            const int error = kind == "fd-link" ? fd_link_error : kind == "proc-link" ? proc_link_error : link_error;
            if (error) return refuse(error);
            if (rival) rival->act(to_dir, to);
            const int result = ::linkat(from_dir, from, to_dir, to, flags);
            if (result == 0) ++placed[kind];
            return result;
        };
        c.renameat2 = [this, refuse](int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
            if (flags && noreplace_error) return refuse(noreplace_error);
            if (rival) rival->act(to_dir, to);
            const int result = flags ? static_cast<int>(::syscall(SYS_renameat2, from_dir, from, to_dir, to, flags))
                                     : ::renameat(from_dir, from, to_dir, to);
            if (result == 0) ++placed[flags ? "noreplace" : "rename"];
            return result;
        };
        return c;
    }
};

}  // namespace

// Every call of umask in this test program lands here (the program's own definition is
// linked before the C library's), so a test sees whether saving touched the mask that the
// whole process shares: a writer thread that sets it, even for a moment, can leave it
// wrong for every other thread.
std::atomic<int> umask_calls{0};
extern "C" mode_t umask(mode_t mask) noexcept {
    ++umask_calls;
    return static_cast<mode_t>(::syscall(SYS_umask, mask));
}

namespace {

// Each way of putting files in place, on a file system that offers only it: a name that
// another program takes at the last moment is left to it (the save moves on to the next
// stem, all its files together), nothing hidden stays behind, the files get the mode the
// umask gives any new file, and the umask is never touched.
TEST(SheetFiles, every_way_of_placing_files_leaves_others_files_and_the_umask_alone) {
    struct Case {
        const char* name;
        PlayedFileSystem fs;
        const char* way;  // the call that gives each file its name
    };
    const Case cases[] = {
        {"nameless_files", {}, "proc-link"},
        {"nameless_without_proc", {.proc_link_error = ENOENT}, "fd-link"},
        {"nameless_but_no_way_to_link_them", {.proc_link_error = ENOENT, .fd_link_error = ENOENT}, "link"},
        {"no_o_tmpfile", {.tmpfile_error = EOPNOTSUPP}, "link"},
        {"kernel_before_o_tmpfile", {.tmpfile_error = EISDIR}, "link"},
        {"no_hard_links", {.tmpfile_error = EOPNOTSUPP, .link_error = EPERM}, "noreplace"},
        {"no_renameat2", {.tmpfile_error = EOPNOTSUPP, .link_error = EPERM, .noreplace_error = ENOSYS}, "rename"},
        {"no_noreplace_here", {.tmpfile_error = EINVAL, .link_error = EMLINK, .noreplace_error = EINVAL}, "rename"},
    };
    const std::string stem = "suvo-20261215-101500";
    const auto png = bytes_of("png"), svg = bytes_of("svg");
    const SheetFile files[] = {{".png", png}, {".svg", svg}};
    ScopedUmask mask(027);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempDir dir("suvo-sheet");
        ASSERT_FALSE(dir.path.empty());
        PlayedFileSystem played = c.fs;
        Rival rival{stem + ".svg"};
        played.rival = &rival;
        umask_calls = 0;
        auto first = write_sheet_files(dir.path.string(), stem, files, played.calls());
        played.rival = nullptr;
        auto second = write_sheet_files(dir.path.string(), stem, files, played.calls());
        ASSERT_EQ(first.error, "");
        ASSERT_EQ(second.error, "");
        EXPECT_EQ(umask_calls, 0);
        EXPECT_TRUE(rival.took);
        EXPECT_EQ(first.names, (std::vector<std::string>{stem + "-2.png", stem + "-2.svg"}));
        EXPECT_EQ(second.names, (std::vector<std::string>{stem + "-3.png", stem + "-3.svg"}));
        EXPECT_EQ(files_in(dir.path), (std::vector<std::string>{stem + "-2.png", stem + "-2.svg", stem + "-3.png",
                                                                stem + "-3.svg", stem + ".svg"}));
        EXPECT_EQ(testkit::slurp(dir.path / (stem + ".svg")), "someone else's");
        for (const char* name : {"-2.png", "-3.png"}) EXPECT_EQ(testkit::slurp(dir.path / (stem + name)), "png");
        for (const char* name : {"-2.svg", "-3.svg"}) {
            EXPECT_EQ(testkit::slurp(dir.path / (stem + name)), "svg");
            EXPECT_EQ(mode_of(dir.path / (stem + name)), 0640u) << name;
        }
        // Both files of both saves, and the first save's PNG again once its stem was lost.
        EXPECT_EQ(played.placed[c.way], 5) << c.way;
    }
}

// A process that dies while a save writes (here: past its file-size limit, mid-write)
// leaves no hidden temporary behind in the pictures folder.
TEST(SheetFiles, a_process_that_dies_mid_save_leaves_nothing_behind) {
    testkit::TempDir dir("suvo-sheet");
    ASSERT_FALSE(dir.path.empty());
    const std::vector<uint8_t> big(256 * 1024, 7), small = bytes_of("svg");
    const SheetFile files[] = {{".png", big}, {".svg", small}};
    const auto save_past_the_size_limit = [&] {
        const rlimit no_core{0, 0}, small_files{64 * 1024, 64 * 1024};
        ::setrlimit(RLIMIT_CORE, &no_core);
        ::setrlimit(RLIMIT_FSIZE, &small_files);
        std::signal(SIGXFSZ, SIG_DFL);
        write_sheet_files(dir.path.string(), "suvo-20261215-101500", files);
        std::_Exit(0);
    };
    GTEST_FLAG_SET(death_test_style, "fast");  // the child writes into this very folder
    EXPECT_EXIT(save_past_the_size_limit(), testing::KilledBySignal(SIGXFSZ), "");
    EXPECT_TRUE(files_in(dir.path).empty());
}

// A small tmpfs of its own, mounted for one test (root only; the test skips elsewhere).
struct SmallDisk {
    testkit::TempDir dir{"suvo-disk"};
    bool mounted = false;
    SmallDisk(const char* options) {
        if (!dir.path.empty()) mounted = ::mount("tmpfs", dir.path.c_str(), "tmpfs", 0, options) == 0;
    }
    ~SmallDisk() {
        if (mounted) ::umount2(dir.path.c_str(), MNT_DETACH);
    }
};

TEST(SheetFiles, a_failed_save_says_why_and_leaves_nothing_behind) {
    struct Case {
        const char* name;
        const char* options;
        unsigned long flags;
        size_t bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"full_disk", "size=64k", 0, 256 * 1024, "no space left in "},
        {"read_only", "size=64k", MS_RDONLY, 16, "is on a read-only file system"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmallDisk disk(c.options);
        if (!disk.mounted) GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
        if (c.flags) ASSERT_EQ(::mount("tmpfs", disk.dir.path.c_str(), "tmpfs", MS_REMOUNT | c.flags, c.options), 0);
        std::vector<uint8_t> big(c.bytes, 7), small = bytes_of("svg");
        const SheetFile files[] = {{".png", big}, {".svg", small}};
        auto saved = write_sheet_files(disk.dir.path.string(), "suvo-20261215-101500", files);
        EXPECT_NE(saved.error.find(c.reason), std::string::npos) << saved.error;
        EXPECT_TRUE(saved.names.empty());
        EXPECT_TRUE(files_in(disk.dir.path).empty());
    }
}

// --- the notice line ---

// Scripts of saves ending, read back at times: a failure keeps the line for its own time
// whatever ends after it, and the success that came meanwhile follows it.
TEST(SaveNotices, each_outcome_keeps_the_line_for_its_own_time_failures_first) {
    struct Step {
        double time;
        char what;  // F failed, R refused, S saved, N a new save starts, ? what the line says
        const char* text;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const double F = FAILED_NOTICE_SECONDS, S = SAVED_NOTICE_SECONDS, R = REFUSED_NOTICE_SECONDS;
    const Case cases[] = {
        {"a_success_after_a_failure_waits_for_it",
         {{0, 'F', "A"}, {1, 'S', "B"}, {1, '?', "A"}, {F - 0.01, '?', "A"}, {F, '?', "B"}, {F + S - 0.01, '?', "B"},
          {F + S, '?', nullptr}}},
        {"two_failures_take_turns",
         {{0, 'F', "A"}, {2, 'F', "B"}, {2, '?', "A"}, {F, '?', "B"}, {2 * F - 0.01, '?', "B"}, {2 * F, '?', nullptr}}},
        {"a_failure_during_a_success_goes_first_and_the_success_follows",
         {{0, 'S', "A"}, {1, '?', "A"}, {2, 'F', "B"}, {2, '?', "B"}, {2 + F, '?', "A"}, {2 + F + S, '?', nullptr}}},
        {"the_latest_success_replaces_one_still_waiting",
         {{0, 'F', "A"}, {1, 'S', "B"}, {2, 'S', "C"}, {F, '?', "C"}, {F + S, '?', nullptr}}},
        {"the_same_failure_again_is_shown_once_from_its_latest_time",
         {{0, 'R', "A"}, {1, 'R', "A"}, {R + 0.5, '?', "A"}, {1 + R, '?', nullptr}}},
        {"a_refusal_waits_behind_a_failure",
         {{0, 'F', "A"}, {1, 'R', "B"}, {1, '?', "A"}, {F, '?', "B"}, {F + R, '?', nullptr}}},
        {"a_new_save_forgets_a_success_but_never_a_failure",
         {{0, 'S', "A"}, {1, 'N', nullptr}, {1, '?', nullptr}, {2, 'F', "B"}, {3, 'N', nullptr}, {3, '?', "B"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SaveNotices notices;
        for (const Step& step : c.steps) {
            switch (step.what) {
                case 'F': notices.failure(step.text, FAILED_NOTICE_SECONDS, step.time); break;
                case 'R': notices.failure(step.text, REFUSED_NOTICE_SECONDS, step.time); break;
                case 'S': notices.success(step.text, step.time); break;
                case 'N': notices.forget_success(); break;
                default: {
                    // What the line shows does not depend on when the expired ones were let go.
                    for (bool expired : {false, true}) {
                        if (expired) notices.expire(step.time);
                        auto line = notices.failure_at(step.time);
                        if (!line) line = notices.success_at(step.time);
                        EXPECT_EQ(line, step.text ? std::optional<std::string>(step.text) : std::nullopt)
                            << "at " << step.time << (expired ? " (expired)" : "");
                    }
                }
            }
        }
    }
}

// --- on the GPU ---

struct Settled {
    vesmarin::Gpu& gpu = testkit::test_gpu();
    std::vector<std::string> args{"suvo", "--pattern", "gel-git", "--settle"};
    vesmarin::Options options = vesmarin::read_options(args, false);
    vesmarin::AppConfig config;
    vesmarin::SystemInfo system;
    vesmarin::Metrics metrics = vesmarin::compute_metrics(320, 200, 1.0f, 2.0f, std::nullopt);
    std::unique_ptr<Suvo> app;
    Settled() {
        vesmarin::AppContext context{gpu, options, args, config, system, metrics};
        app = std::make_unique<Suvo>(context);
        app->resize(gpu, metrics);
    }
    ~Settled() { vesmarin::wait_idle(gpu.device.get()); }

    SheetRender::Status draw(SheetRender& sheet) { return sheet.advance(true); }
    vesmarin::Image picture(uint32_t width, uint32_t height, uint32_t tile, float detail = 1.0f) {
        SheetRequest r;
        r.width = width;
        r.height = height;
        r.tile = tile;
        r.detail = detail;
        r.look = ottoman();
        SheetRender sheet(gpu, app->engine(), r);
        EXPECT_EQ(sheet.advance(true), SheetRender::Done) << sheet.error();
        return std::move(sheet.picture());
    }
};

size_t differing(const vesmarin::Image& a, const vesmarin::Image& b) {
    size_t n = 0;
    for (size_t i = 0; i < a.rgba.size(); i += 4)
        n += a.rgba[i] != b.rgba[i] || a.rgba[i + 1] != b.rgba[i + 1] || a.rgba[i + 2] != b.rgba[i + 2];
    return n;
}

// Tiles of 40 pixels with their margins of 64 draw the picture the one whole tile draws,
// pixel for pixel: the seams would show as differences along every 40th row and column.
TEST(SheetTiles, a_picture_drawn_in_tiles_is_the_picture_drawn_whole) {
    Settled s;
    const auto whole = s.picture(400, 250, 1024);
    const auto tiled = s.picture(400, 250, 40);
    ASSERT_EQ(whole.rgba.size(), size_t{400} * 250 * 4);
    ASSERT_EQ(tiled.rgba.size(), whole.rgba.size());
    EXPECT_EQ(differing(whole, tiled), 0u);
    // And the picture has ink in it: not all one colour.
    std::set<uint32_t> colours;
    for (size_t i = 0; i < whole.rgba.size(); i += 4 * 97)
        colours.insert(whole.rgba[i] | whole.rgba[i + 1] << 8 | whole.rgba[i + 2] << 16);
    EXPECT_GT(colours.size(), 20u);
}

// The SVG drawn by librsvg puts the same ink in the same places as the raster picture:
// apart from the paper's grain, rims and the edges' anti-aliasing, the colours agree.
TEST(SheetTiles, the_svg_drawn_by_librsvg_matches_the_picture) {
    if (std::system("command -v rsvg-convert > /dev/null 2>&1") != 0) GTEST_SKIP() << "rsvg-convert is missing";
    Settled s;
    SheetRequest r;
    r.look = ottoman();
    SheetRender sheet(s.gpu, s.app->engine(), r);
    ASSERT_EQ(sheet.advance(true), SheetRender::Done) << sheet.error();
    testkit::TempDir dir("suvo-svg");
    const std::string svg = sheet_svg(sheet.ink(), r.look, 320, 200);
    std::ofstream(dir.path / "sheet.svg") << svg;
    const std::string command = "rsvg-convert -w 320 -h 200 -o '" + (dir.path / "svg.png").string() + "' '" +
                                (dir.path / "sheet.svg").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << "librsvg doesn't open the SVG";
    auto drawn = vesmarin::read_image((dir.path / "svg.png").string());
    ASSERT_TRUE(drawn);
    const auto picture = s.picture(320, 200, 1024);
    size_t far = 0;
    for (size_t i = 0; i < picture.rgba.size(); i += 4) {
        int d = 0;
        for (int k = 0; k < 3; ++k) d = std::max(d, std::abs(int(picture.rgba[i + k]) - int(drawn->rgba[i + k])));
        far += d > 48;
    }
    EXPECT_LT(far, picture.rgba.size() / 4 / 20) << "more than 5% of the pixels show another ink";
}

// The folder as the notice names it: under the home folder with "~", elsewhere whole.
TEST(SaveNotices, the_folder_is_named_from_home) {
    const struct {
        const char* folder;
        const char* home;
        const char* shown;
    } cases[] = {
        {"/home/ada/Pictures", "/home/ada", "~/Pictures"},
        {"/home/ada/Pictures", "/home/ada/", "~/Pictures"},
        {"/home/ada", "/home/ada", "~"},
        {"/home/adam/Pictures", "/home/ada", "/home/adam/Pictures"},  // not under it
        {"/srv/pictures", "/home/ada", "/srv/pictures"},
        {"/home/ada/Pictures", nullptr, "/home/ada/Pictures"},
        {"/home/ada/Pictures", "", "/home/ada/Pictures"},
        {"/home/ada/Pictures", "/", "/home/ada/Pictures"},                // the root is no home to shorten
        {"/home/ada/Pictures", "home/ada", "/home/ada/Pictures"},         // nor a relative one
    };
    for (const auto& c : cases) EXPECT_EQ(folder_for_people(c.folder, c.home), c.shown) << c.folder << " " << (c.home ? c.home : "(unset)");
}

// The saver's whole way on an empty tray and on a settled one: a PNG of the print's size
// and an SVG in the pictures folder, the notice from "Saving…" to "Saved <name>.png".
TEST(SheetTiles, the_saver_writes_both_files_and_says_so) {
    Settled s;
    testkit::TempDir pictures("suvo-pictures");
    const std::string folder = pictures.path.string();
    SheetSaver saver([&](const char* name) -> const char* {
        return std::string(name) == "XDG_PICTURES_DIR" ? folder.c_str() : nullptr;
    });
    SheetRequest r;
    r.width = 160;
    r.height = 100;
    r.tile = 64;
    r.look = ottoman();
    saver.start(s.gpu, s.app->engine(), r, 320, 200, 0.0);
    s.app->clear_tray();
    vesmarin::wait_idle(s.gpu.device.get());
    saver.start(s.gpu, s.app->engine(), r, 320, 200, 0.0);  // the tray emptied meanwhile
    EXPECT_EQ(saver.notice(0.0), std::optional<std::string>("Saving…"));
    saver.finish(1.0);
    ASSERT_TRUE(saver.last_saved());
    auto notice = saver.notice(1.0);
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->rfind("Saved suvo-", 0), 0u) << *notice;
    // It names both files and the folder they are in, and a click on it opens that folder.
    EXPECT_NE(notice->find(".png and .svg in " + folder), std::string::npos) << *notice;
    EXPECT_EQ(saver.notice_folder(1.0), std::optional<std::string>(folder));
    EXPECT_GE(SAVED_NOTICE_SECONDS, 8.0) << "too short to read the names and reach for the notice";
    EXPECT_FALSE(saver.notice(1.0 + SAVED_NOTICE_SECONDS + 0.1));
    EXPECT_FALSE(saver.notice_folder(1.0 + SAVED_NOTICE_SECONDS + 0.1));
    const auto names = files_in(pictures.path);
    ASSERT_EQ(names.size(), 4u);
    size_t empty_paths = std::string::npos;
    for (const auto& name : names) {
        if (name.ends_with(".png")) {
            auto image = vesmarin::read_image((pictures.path / name).string());
            ASSERT_TRUE(image) << name;
            EXPECT_EQ(image->width, 160u);
            EXPECT_EQ(image->height, 100u);
        } else {
            const std::string text = testkit::slurp(pictures.path / name);
            size_t paths = 0;
            for (size_t at = text.find("<path"); at != std::string::npos; at = text.find("<path", at + 1)) ++paths;
            empty_paths = std::min(empty_paths, paths);
        }
    }
    // The second save, of the empty tray, has no path at all; the first has the pattern's.
    EXPECT_EQ(empty_paths, 0u);
}

// A save into a folder that can't take it says why on screen (and on standard error),
// and leaves nothing behind.
TEST(SheetTiles, a_save_that_fails_says_why_on_screen) {
    SmallDisk disk("size=64k");
    if (!disk.mounted) GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
    ASSERT_EQ(::mount("tmpfs", disk.dir.path.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k"), 0);
    Settled s;
    const std::string folder = disk.dir.path.string();
    SheetSaver saver([&](const char* name) -> const char* {
        return std::string(name) == "XDG_PICTURES_DIR" ? folder.c_str() : nullptr;
    });
    SheetRequest r;
    r.width = 64;
    r.height = 40;
    r.look = ottoman();
    testing::internal::CaptureStderr();
    saver.start(s.gpu, s.app->engine(), r, 320, 200, 0.0);
    saver.finish(2.0);
    const std::string err = testing::internal::GetCapturedStderr();
    auto notice = saver.notice(2.0);
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->rfind("Not saved: ", 0), 0u) << *notice;
    EXPECT_NE(notice->find("read-only"), std::string::npos) << *notice;
    EXPECT_NE(err.find("[vesmarin-native] the sheet didn't save: "), std::string::npos) << err;
    EXPECT_FALSE(saver.last_saved());
    EXPECT_TRUE(files_in(disk.dir.path).empty());
}

// Only the live part of the store comes back to the host, not the store's capacity.
TEST(SheetTiles, only_the_live_part_of_the_store_is_read_back) {
    Settled s;
    SheetRequest r;
    r.look = ottoman();
    SheetRender sheet(s.gpu, s.app->engine(), r);
    ASSERT_EQ(sheet.advance(true), SheetRender::Done) << sheet.error();
    ASSERT_GT(sheet.ink().vertices.size(), 0u);
    EXPECT_EQ(sheet.read_back_bytes(), sizeof(StateRecord) + sheet.ink().contours.size() * sizeof(ContourRecord) +
                                           sheet.ink().vertices.size() * sizeof(VertexRecord));
}

// Copies that share a cache (the window's copy at every rest) read the tray as a copy
// of its own does, through one store and one read buffer: the buffer is taken again while
// the tray fits it and made larger only when it doesn't.
TEST(SheetTiles, copies_sharing_a_cache_read_the_tray_through_one_buffer) {
    Settled s;
    SheetRequest r;
    r.look = ottoman();
    SheetRender alone(s.gpu, s.app->engine(), r);
    ASSERT_EQ(alone.advance(true), SheetRender::Done) << alone.error();
    const SheetInk whole = alone.ink();
    ASSERT_GT(whole.contours.size(), 2u);

    SheetCopyCache cache;
    const auto copy = [&] {
        SheetRender sheet(s.gpu, s.app->engine(), r, &cache);
        EXPECT_EQ(sheet.advance(true), SheetRender::Done) << sheet.error();
        return sheet.ink();
    };
    const auto same = [](const SheetInk& a, const SheetInk& b) {
        return a.contours.size() == b.contours.size() && a.vertices.size() == b.vertices.size() &&
               std::memcmp(a.contours.data(), b.contours.data(), a.contours.size() * sizeof(ContourRecord)) == 0 &&
               std::memcmp(a.vertices.data(), b.vertices.data(), a.vertices.size() * sizeof(VertexRecord)) == 0;
    };
    EXPECT_TRUE(same(copy(), whole));
    const SnapshotStore* store = cache.store.get();
    const WGPUBuffer buffer = cache.read.get();
    const uint64_t capacity = cache.read_capacity;
    ASSERT_NE(store, nullptr);
    ASSERT_NE(buffer, nullptr);
    EXPECT_GE(capacity, alone.read_back_bytes());

    // A smaller tray: the first contour alone, read through the same buffer.
    ASSERT_EQ(whole.contours[0].start, 0u);
    const uint32_t first_vertices = whole.contours[0].count;
    WGPUQueue queue = s.gpu.queue.get();
    ASSERT_TRUE(s.app->engine().load_tray(queue, std::span(whole.contours).first(1),
                                          std::span(whole.vertices).first(first_vertices)));
    const SheetInk small = copy();
    EXPECT_EQ(small.contours.size(), 1u);
    EXPECT_EQ(small.vertices.size(), first_vertices);
    EXPECT_EQ(cache.store.get(), store);
    EXPECT_EQ(cache.read.get(), buffer);
    EXPECT_EQ(cache.read_capacity, capacity);

    // The whole tray twice over: a larger buffer, and the tray read whole through it.
    std::vector<ContourRecord> contours = whole.contours;
    std::vector<VertexRecord> vertices = whole.vertices;
    for (ContourRecord c : whole.contours) {
        c.start += static_cast<uint32_t>(whole.vertices.size());
        if (c.parent >= 0) c.parent += static_cast<int32_t>(whole.contours.size());
        contours.push_back(c);
    }
    vertices.insert(vertices.end(), whole.vertices.begin(), whole.vertices.end());
    for (size_t i = whole.vertices.size(); i < vertices.size(); ++i)
        vertices[i].label += static_cast<float>(whole.contours.size());
    ASSERT_TRUE(s.app->engine().load_tray(queue, contours, vertices));
    const SheetInk doubled = copy();
    EXPECT_EQ(doubled.vertices.size(), vertices.size());
    EXPECT_GT(cache.read_capacity, capacity);
    EXPECT_EQ(cache.store.get(), store);
}

// A saver whose pictures folder is whatever `folder` says at each press.
struct SaverFixture {
    Settled s;
    testkit::TempDir pictures{"suvo-pictures"};
    std::string folder = pictures.path.string();
    SheetSaver saver{[this](const char* name) -> const char* {
        return std::string(name) == "XDG_PICTURES_DIR" ? folder.c_str() : nullptr;
    }};
    SheetRequest request() const {
        SheetRequest r;
        r.width = 64;
        r.height = 40;
        r.look = ottoman();
        return r;
    }
    void press(double now) { saver.start(s.gpu, s.app->engine(), request(), 320, 200, now); }
};

// Presses beyond the saves under way are refused, and say so over "Saving…"; once those
// are done a press is taken again.
TEST(SheetTiles, a_press_beyond_the_saves_in_flight_is_refused_with_a_notice) {
    SaverFixture f;
    testing::internal::CaptureStderr();
    for (size_t i = 0; i < MAXIMUM_SAVES_IN_FLIGHT + 2; ++i) f.press(0.0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(f.saver.in_flight(), MAXIMUM_SAVES_IN_FLIGHT);
    EXPECT_EQ(f.saver.notice(0.0), std::optional<std::string>(STILL_SAVING));
    EXPECT_NE(err.find("[vesmarin-native] the sheet isn't saved: "), std::string::npos) << err;
    EXPECT_EQ(f.saver.notice(REFUSED_NOTICE_SECONDS), std::optional<std::string>("Saving…"));
    f.saver.finish(REFUSED_NOTICE_SECONDS);
    EXPECT_EQ(files_in(f.pictures.path).size(), 2 * MAXIMUM_SAVES_IN_FLIGHT);
    f.press(10.0);
    EXPECT_EQ(f.saver.in_flight(), 1u);
    f.saver.finish(10.0);
    EXPECT_EQ(files_in(f.pictures.path).size(), 2 * MAXIMUM_SAVES_IN_FLIGHT + 2);
}

// Two saves under way: the first one's folder goes away before it is written, the second
// is written. The failure keeps the line for its time, then the success follows.
TEST(SheetTiles, a_failed_save_stays_on_screen_when_a_later_one_succeeds) {
    SaverFixture f;
    testkit::TempDir doomed("suvo-doomed");
    f.folder = doomed.path.string();
    f.press(0.0);
    f.folder = f.pictures.path.string();
    f.press(0.0);
    fs::remove_all(doomed.path);
    testing::internal::CaptureStderr();
    f.saver.finish(1.0);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(f.saver.last_saved());
    for (double t : {1.0, 1.0 + FAILED_NOTICE_SECONDS - 0.01}) {
        auto notice = f.saver.notice(t);
        ASSERT_TRUE(notice) << t;
        EXPECT_EQ(notice->rfind("Not saved: ", 0), 0u) << *notice;
        EXPECT_NE(notice->find("doesn't exist"), std::string::npos) << *notice;
    }
    f.saver.update(1.0 + FAILED_NOTICE_SECONDS);
    auto notice = f.saver.notice(1.0 + FAILED_NOTICE_SECONDS);
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->rfind("Saved suvo-", 0), 0u) << *notice;
    EXPECT_TRUE(f.saver.busy(1.0 + FAILED_NOTICE_SECONDS + SAVED_NOTICE_SECONDS - 0.01));
    EXPECT_FALSE(f.saver.notice(1.0 + FAILED_NOTICE_SECONDS + SAVED_NOTICE_SECONDS));
    EXPECT_FALSE(f.saver.busy(1.0 + FAILED_NOTICE_SECONDS + SAVED_NOTICE_SECONDS));
}

}  // namespace

namespace {

// The memory a save holds is counted from the press to the written files: the copy of the
// store at once, the picture and the tiles' targets while it is drawn, and nothing once
// it is written. A figure left behind after the save would pass a leak for a sheet in
// flight; one missing while it works, a sheet for a leak.
TEST(SheetTiles, a_save_holds_counted_memory_until_it_is_written) {
    SaverFixture f;
    EXPECT_EQ(f.saver.memory_bytes(), 0u);
    SheetRequest r = f.request();
    r.width = 200;
    r.height = 120;
    r.tile = 64;
    f.saver.start(f.s.gpu, f.s.app->engine(), r, 320, 200, 0.0);
    ASSERT_EQ(f.saver.in_flight(), 1u);
    EXPECT_GT(f.saver.memory_bytes(), 0u) << "the copy of the store was not counted";
    // Frames until the first tile is drawn: the picture and a tile's targets are held.
    uint64_t most = 0;
    for (int i = 0; i < 200 && f.saver.in_flight() > 0; ++i) {
        vesmarin::wait_idle(f.s.gpu.device.get());
        f.saver.update(0.0);
        most = std::max(most, f.saver.memory_bytes());
    }
    const uint64_t picture = uint64_t{r.width} * r.height * 4;
    // A tile's target is the tile and its margins, within the picture.
    const uint64_t cells = uint64_t{std::min(r.tile + 2 * FLOOD_REACH, r.width)} *
                           std::min(r.tile + 2 * FLOOD_REACH, r.height) * 4 * CELL_WORDS;
    EXPECT_GE(most, picture + cells) << "the picture or the tiles' targets were not counted";
    f.saver.finish(1.0);
    ASSERT_TRUE(f.saver.last_saved());
    EXPECT_EQ(f.saver.in_flight(), 0u);
    EXPECT_EQ(f.saver.memory_bytes(), 0u);
}

}  // namespace

#if defined(__GLIBC__)
#include <malloc.h>

namespace {

// Through a volatile pointer, so the compiler keeps every allocation the test makes.
void* (*volatile allocate)(size_t) = std::malloc;
void (*volatile release)(void*) = std::free;

// Once a saver exists, a large block freed (a sheet's picture, say) doesn't make the next
// blocks of about its size stay in the heap when freed: each is mapped on its own and
// goes back to the system. glibc's sliding threshold kept them, and the window's resident
// memory grew by tens of MiB with each save of another size.
TEST(SheetSaver, large_blocks_go_back_to_the_system_after_a_larger_one) {
    SheetSaver saver([](const char*) -> const char* { return nullptr; });
    void* first = allocate(size_t{24} << 20);
    ASSERT_TRUE(first);
    static_cast<volatile char*>(first)[0] = 1;
    release(first);
    const size_t mapped_before = mallinfo2().hblks;
    void* second = allocate(size_t{6} << 20);
    ASSERT_TRUE(second);
    static_cast<volatile char*>(second)[0] = 1;
    EXPECT_EQ(mallinfo2().hblks, mapped_before + 1) << "a 6 MiB block came from the heap, which keeps it";
    release(second);
}

}  // namespace
#endif
