// The `[stats] memory:` line and the reader bench/monkey.sh judges a long run with: each
// line the app can print, read back by that very awk script, gives the figures it holds.
#include "app/memory_line.hpp"

#include "program.hpp"
#include "scoped.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace suvo;

namespace {

constexpr uint64_t MIB = uint64_t{1} << 20;

// The monkey's reader run over `text` as if it were the program's standard error.
std::vector<std::string> read_back(const std::string& text) {
    testkit::TempDir dir("suvo-memory-line");
    std::ofstream(dir.path / "err") << text;
    const auto outcome = testkit::run_program(dir.path, "awk",
                                              {"-f", std::string(SUVO_SOURCE_DIR) + "/bench/memory_line.awk", "err"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    std::vector<std::string> lines;
    std::istringstream in(outcome.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

// A table of what the app may hold: the line's text, and what the monkey reads from it
// ("held history bound saving sheets limit", KiB). A share of more words, a bound of
// part of a MiB and figures that round are all summed into what is held.
TEST(MemoryLine, the_monkey_reads_back_every_figure_the_line_gives) {
    struct Case {
        std::vector<MemoryShare> shares;
        std::string line, read;
    };
    const Case cases[] = {
        {{{"history", 0, bound_note(512 * MIB)}, {"saving", 0, "0 of 2 sheets"}},
         "memory: history 0.0 MiB (bound 512 MiB), saving 0.0 MiB (0 of 2 sheets)",
         "0 0 524288 0 0 2"},
        {{{"history", 412 * MIB + 3 * MIB / 10, bound_note(512 * MIB)}, {"saving", 79 * MIB, "1 of 2 sheets"}},
         "memory: history 412.3 MiB (bound 512 MiB), saving 79.0 MiB (1 of 2 sheets)",
         "503091 422195 524288 80896 1 2"},
        {{{"history", 64 * MIB + 1, bound_note(MIB + MIB / 2)}, {"tray copy", 3 * MIB, ""}, {"saving", 5 * MIB, ""}},
         "memory: history 64.0 MiB (bound 1.5 MiB), tray copy 3.0 MiB, saving 5.0 MiB",
         "73728 65536 1536 5120 -1 -1"},
    };
    std::string text;
    for (const Case& c : cases) {
        const std::string line = memory_line(c.shares);
        EXPECT_EQ(line, c.line);
        text += "[stats] " + line + "\n[stats] 60 frames | cpu 1.00 ms\n";
    }
    const auto read = read_back(text + "[stats] memory: history lots\n");
    ASSERT_EQ(read.size(), std::size(cases) + 1);
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(read[i], cases[i].read) << cases[i].line;
    EXPECT_EQ(read.back(), "bad") << "a line that does not read passed for figures";
}

// The report prints a line only when it says something new.
TEST(MemoryLine, the_report_speaks_only_when_the_figures_change) {
    MemoryReport report;
    std::vector<MemoryShare> shares{{"history", MIB, ""}, {"saving", 0, ""}};
    EXPECT_TRUE(report.changed(shares));
    EXPECT_FALSE(report.changed(shares));
    shares[1].bytes = MIB / 100;  // below what the line shows
    EXPECT_FALSE(report.changed(shares));
    shares[1].bytes = MIB / 2;
    EXPECT_TRUE(report.changed(shares));
    EXPECT_EQ(report.line(), "memory: history 1.0 MiB, saving 0.5 MiB");
}
