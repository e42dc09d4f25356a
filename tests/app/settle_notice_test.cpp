// A settle that runs longer than a second says so once on standard error; a quick one,
// or a run that does not settle at all, says nothing.
#include "app/suvo.hpp"

#include "patterns/patterns.hpp"
#include "app_harness.hpp"
#include "test_gpu.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace suvo;

namespace {

const std::string NOTICE = "settling the pattern\xe2\x80\xa6\n";

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// The app as a headless run builds it, with the given command line.
struct Headless : testkit::AppHarness {
    explicit Headless(std::vector<std::string> extra) : AppHarness(std::move(extra), 320, 200, 1.0f) {}
};

TEST(SettleNotice, a_run_that_names_its_pattern_builds_without_a_word) {
    ASSERT_TRUE(&testkit::test_gpu());
    ::testing::internal::CaptureStderr();
    Headless h({"--pattern", "stone"});
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(h.app->failure().empty()) << h.app->failure();
    EXPECT_TRUE(h.app->pattern().has_events()) << "a named pattern is not settled at build";
    EXPECT_EQ(occurrences(said, "settling"), 0u) << said;
}

// Two drops settle in a handful of steps: past a threshold of zero the line comes once,
// under a threshold no settle reaches it does not come at all. (Not the usual second: a
// loaded machine may well take a second over these steps.)
TEST(SettleNotice, the_line_comes_once_and_only_past_the_threshold) {
    struct Case {
        const char* name;
        double threshold;
        size_t lines;
    };
    const Case cases[] = {{"slow settle", 0.0, 1}, {"quick settle", 1e9, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Headless h({"--pattern", "stone"});
        ASSERT_TRUE(h.app->failure().empty()) << h.app->failure();
        PatternEvent first, second;
        first.radius = second.radius = 0.1;
        first.centre = {-0.2, 0.0};
        second.centre = {0.2, 0.0};
        second.time = 0.05;
        h.app->pattern().load({first, second});
        h.app->settle_notice_after = c.threshold;
        ::testing::internal::CaptureStderr();
        h.app->settle();
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(h.app->engine().driver().next_contour(), 2u) << "the settle placed both drops";
        EXPECT_EQ(occurrences(said, NOTICE), c.lines) << said;
        EXPECT_EQ(occurrences(said, "settling"), c.lines) << said;
        // The line stands alone: nothing else of the settle shares it.
        if (c.lines > 0) {
            const size_t at = said.find(NOTICE);
            EXPECT_TRUE(at == 0 || said[at - 1] == '\n') << said;
        }
    }
}

}  // namespace
