// Frame statistics: summaries, their text and JSON forms, and the recorded series.
#include "vesmarin/run/stats.hpp"
#include "vesmarin/window/window_gpu.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

using namespace vesmarin;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

struct SummaryCase {
    // Becomes the suffix of the generated test's name, so it has to be unique in the table and
    // made of letters, digits and underscores.
    const char* name;
    Series samples;
    double average, maximum, p50, p95, p99;
};

Series one_to(int n) {
    Series s;
    for (int i = n; i >= 1; --i) s.push_back(i);  // descending, so the sort matters
    return s;
}

// Nearest rank takes the sample at position ceil(p * n / 100) of the sorted series, counted from
// 1, without interpolating. For four samples p50 is position 2 and p95 is ceil(3.8) = 4. Twenty
// samples put p95 exactly on position 19 and p99 at ceil(19.8) = 20. In the hundred-sample row a
// product that rounded a hair above 95 would come out as 96.
const SummaryCase SUMMARY_CASES[] = {
    {"four_samples", {4, 1, 3, 2}, 2.5, 4, 2, 4, 4},
    {"one_sample", {7}, 7, 7, 7, 7, 7},
    {"one_to_hundred_is_exact_at_every_rank", one_to(100), 50.5, 100, 50, 95, 99},
    {"twenty_samples", one_to(20), 10.5, 20, 10, 19, 20},
    {"empty_is_all_zero", {}, 0, 0, 0, 0, 0},
    {"negative_values_sort_first", {0.5, -2, 3}, 0.5, 3, 0.5, 3, 3},
};

class Summarise : public testing::TestWithParam<SummaryCase> {};

TEST_P(Summarise, gives_the_average_maximum_and_nearest_rank_percentiles) {
    const SummaryCase& c = GetParam();
    Summary s = summarise(c.samples);
    // The empty row goes through the same checks, so a count of 0 has to give an average of 0 and
    // not the NaN of 0 / 0.
    EXPECT_EQ(s.count, c.samples.size());
    EXPECT_DOUBLE_EQ(s.average, c.average);
    EXPECT_DOUBLE_EQ(s.maximum, c.maximum);
    EXPECT_DOUBLE_EQ(s.p50, c.p50);
    EXPECT_DOUBLE_EQ(s.p95, c.p95);
    EXPECT_DOUBLE_EQ(s.p99, c.p99);
}

INSTANTIATE_TEST_SUITE_P(Cases, Summarise, testing::ValuesIn(SUMMARY_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SummaryForms, text_and_json) {
    // The values fill average, maximum, p50, p95 and p99, with the count last. The text form ends
    // with the maximum and uses three decimals, the JSON puts it second and uses four, and neither
    // prints the count.
    Summary s{2.5, 4, 2, 3.25, 3.875, 4};
    EXPECT_EQ(summary_text(s), "avg 2.500 ms, p50 2.000, p95 3.250, p99 3.875, max 4.000");
    EXPECT_EQ(summary_json(s), R"({"average": 2.5000, "maximum": 4.0000, "p50": 2.0000, "p95": 3.2500, "p99": 3.8750})");
}

FrameTimes frame(std::vector<std::pair<std::string, double>> passes, double busy, double span) {
    return FrameTimes{std::move(passes), busy, span};
}

// Two measured frames with passes that arrive as the app records them: "simulate"
// before "chrome"; label order puts "chrome" first.
Stats two_frames() {
    Stats stats;
    // A fixed instant in place of the real clock makes the one interval exactly 20 ms on every
    // run.
    auto t0 = std::chrono::steady_clock::time_point{} + 10s;
    stats.record_frame(1.0, 0.0, t0);
    stats.record_frame(3.0, 0.0, t0 + 20ms);
    // The busy times average 1.5 and the spans 2.0. Both frames stay pending in frame_times until
    // a digest moves them.
    stats.collect(frame({{"simulate", 0.5}, {"chrome", 0.25}}, 0.75, 1.0));
    stats.collect(frame({{"simulate", 1.5}, {"chrome", 0.75}}, 2.25, 3.0));
    return stats;
}

// The first frame has nothing before it to measure from, so n frames give n - 1 intervals:
// instants 0, 16 and 40 ms give 16 and 24. CPU and acquire times get an entry for every frame,
// zeros included.
TEST(Stats, record_frame_measures_intervals_between_recorded_frames) {
    Stats stats;
    auto t0 = std::chrono::steady_clock::time_point{} + 5s;
    stats.record_frame(1.0, 0.5, t0);
    stats.record_frame(2.0, 0.0, t0 + 16ms);
    stats.record_frame(3.0, 0.0, t0 + 40ms);
    EXPECT_EQ(stats.cpu, (Series{1, 2, 3}));
    EXPECT_EQ(stats.acquire, (Series{0.5, 0, 0}));
    EXPECT_EQ(stats.interval, (Series{16, 24}));
    // Clearing keeps the last instant: the next interval still measures from it.
    stats.clear();
    stats.record_frame(1.0, 0.0, t0 + 50ms);
    // 50 - 40 = 10 ms. If clear() dropped the instant as well, this series would be empty.
    EXPECT_EQ(stats.interval, (Series{10}));
}

TEST(Stats, digest_moves_frames_into_label_ordered_series) {
    Stats stats = two_frames();
    // The series of the passes can differ in length: "raster" gets one sample here while "chrome"
    // and "simulate" have two, and a frame without a pass adds no zero.
    stats.collect(frame({{"raster", 2.0}}, 2.0, 2.0));  // a pass only some frames have
    Digest d = stats.digest();
    EXPECT_TRUE(stats.frame_times.empty());
    EXPECT_EQ(d.busy.count, 3u);
    EXPECT_DOUBLE_EQ(d.busy.average, 5.0 / 3.0);
    EXPECT_DOUBLE_EQ(d.span.maximum, 3.0);
    ASSERT_EQ(d.passes.size(), 3u);
    EXPECT_EQ(d.passes[0].first, "chrome");
    EXPECT_EQ(d.passes[1].first, "raster");
    EXPECT_EQ(d.passes[2].first, "simulate");
    EXPECT_EQ(d.passes[1].second.count, 1u);
    // The average runs over the two frames that had the pass: (0.5 + 1.5) / 2 = 1. Counting the
    // third frame as zero would give 2/3.
    EXPECT_DOUBLE_EQ(d.passes[2].second.average, 1.0);
    // A second digest adds nothing new and summarises the same samples.
    EXPECT_EQ(stats.digest().busy.count, 3u);
    // By now the samples sit in the series and not in frame_times, so clear() has to empty those
    // too for the next digest to come out blank.
    stats.clear();
    Digest empty = stats.digest();
    EXPECT_EQ(empty.busy.count, 0u);
    EXPECT_TRUE(empty.passes.empty());
    EXPECT_EQ(stats.skipped, 0u);
}

BenchReport report_of(uint32_t frames, double elapsed_ms) {
    BenchReport r;
    r.frames = frames;
    r.warmup = 60;
    r.elapsed_ms = elapsed_ms;
    r.width = 1440;
    r.height = 900;
    r.scale = 2;
    return r;
}

TEST(BenchJson, lists_every_member_in_order_with_passes_by_label) {
    Stats stats = two_frames();
    // The GPU times are still pending at this call, so the passes can only appear if bench_json
    // takes them in itself. "gpu" is the busy time. With two samples p50 is position ceil(1.0) =
    // 1, the smaller one, and p95 and p99 are the larger.
    EXPECT_EQ(bench_json(stats, report_of(2, 25.0)),
              "{\n"
              "  \"frames\": 2,\n"
              "  \"width\": 1440,\n"
              "  \"height\": 900,\n"
              "  \"scale\": 2,\n"
              "  \"cpu\": {\"average\": 2.0000, \"maximum\": 3.0000, \"p50\": 1.0000, \"p95\": 3.0000, \"p99\": 3.0000},\n"
              "  \"gpu\": {\"average\": 1.5000, \"maximum\": 2.2500, \"p50\": 0.7500, \"p95\": 2.2500, \"p99\": 2.2500},\n"
              "  \"span\": {\"average\": 2.0000, \"maximum\": 3.0000, \"p50\": 1.0000, \"p95\": 3.0000, \"p99\": 3.0000},\n"
              "  \"allocations\": {\"average\": 0.0000, \"maximum\": 0.0000, \"p50\": 0.0000, \"p95\": 0.0000, \"p99\": 0.0000},\n"
              "  \"update_allocations\": {\"average\": 0.0000, \"maximum\": 0.0000, \"p50\": 0.0000, \"p95\": 0.0000, \"p99\": 0.0000},\n"
              "  \"render_allocations\": {\"average\": 0.0000, \"maximum\": 0.0000, \"p50\": 0.0000, \"p95\": 0.0000, \"p99\": 0.0000},\n"
              "  \"throughput\": 12.5000,\n"
              "  \"passes\": {\n"
              "    \"chrome\": {\"average\": 0.5000, \"maximum\": 0.7500, \"p50\": 0.2500, \"p95\": 0.7500, \"p99\": 0.7500},\n"
              "    \"simulate\": {\"average\": 1.0000, \"maximum\": 1.5000, \"p50\": 0.5000, \"p95\": 1.5000, \"p99\": 1.5000}\n"
              "  }\n"
              "}\n");
}

TEST(BenchJson, without_timestamps_gpu_is_zero_and_passes_is_empty) {
    Stats stats;
    stats.record_frame(1.5, 0.0, std::chrono::steady_clock::now());
    BenchReport r = report_of(1, 4.0);
    r.width = 320.5f;
    r.scale = 1.25f;
    EXPECT_EQ(bench_json(stats, r),
              "{\n"
              "  \"frames\": 1,\n"
              "  \"width\": 320.5,\n"
              "  \"height\": 900,\n"
              "  \"scale\": 1.25,\n"
              "  \"cpu\": {\"average\": 1.5000, \"maximum\": 1.5000, \"p50\": 1.5000, \"p95\": 1.5000, \"p99\": 1.5000},\n"
              "  \"gpu\": {\"average\": 0.0000, \"maximum\": 0.0000, \"p50\": 0.0000, \"p95\": 0.0000, \"p99\": 0.0000},\n"
              "  \"span\": {\"average\": 0.0000, \"maximum\": 0.0000, \"p50\": 0.0000, \"p95\": 0.0000, \"p99\": 0.0000},\n"
              "  \"allocations\": {\"average\": 0.0000, \"maximum\": 0.0000, \"p50\": 0.0000, \"p95\": 0.0000, \"p99\": 0.0000},\n"
              "  \"update_allocations\": {\"average\": 0.0000, \"maximum\": 0.0000, \"p50\": 0.0000, \"p95\": 0.0000, \"p99\": 0.0000},\n"
              "  \"render_allocations\": {\"average\": 0.0000, \"maximum\": 0.0000, \"p50\": 0.0000, \"p95\": 0.0000, \"p99\": 0.0000},\n"
              "  \"throughput\": 4.0000,\n"
              "  \"passes\": {\n"
              "  }\n"
              "}\n");
}

TEST(BenchJson, a_zero_frame_run_still_writes_valid_json) {
    Stats stats;
    // 12 ms over 0 frames divides to infinity, which JSON can't express, so throughput becomes
    // null.
    std::string text = bench_json(stats, report_of(0, 12.0));
    EXPECT_NE(text.find("  \"throughput\": null,\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("inf"), std::string::npos);
}

TEST(BenchReport, text_lines_with_and_without_gpu_times) {
    Stats with_gpu = two_frames();
    // The capture redirects standard output until GetCapturedStdout() ends it, and gtest allows
    // one capture of it at a time, so each start needs its matching get before the next.
    testing::internal::CaptureStdout();
    // Throughput is 25 ms / 2 frames = 12.5 ms, and the frame rate is 1000 / 12.5 = 80.
    bench_report(with_gpu, report_of(2, 25.0));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[bench] 2 frames measured after 60 warm-up frames\n"
              "[bench] cpu (update + encode + submit): avg 2.000 ms, p50 1.000, p95 3.000, p99 3.000, max 3.000\n"
              "[bench] gpu busy (union of timed passes): avg 1.500 ms, p50 0.750, p95 2.250, p99 2.250, max 2.250\n"
              "[bench] gpu span (first pass start to last pass end): avg 2.000 ms, p50 1.000, p95 3.000, p99 3.000, max 3.000\n"
              "[bench]   chrome: avg 0.500 ms, p50 0.250, p95 0.750, p99 0.750, max 0.750\n"
              "[bench]   simulate: avg 1.000 ms, p50 0.500, p95 1.500, p99 1.500, max 1.500\n"
              "[bench] throughput: 12.500 ms a frame (80 frames a second, 2 frames in flight)\n");

    Stats no_gpu;
    testing::internal::CaptureStdout();
    // With no GPU samples, one line about timestamps stands in for the busy, span and pass lines.
    // The text form does print "inf" where the JSON has null, and the rate is then 1000 / inf = 0.
    bench_report(no_gpu, report_of(0, 12.0));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[bench] 0 frames measured after 60 warm-up frames\n"
              "[bench] cpu (update + encode + submit): avg 0.000 ms, p50 0.000, p95 0.000, p99 0.000, max 0.000\n"
              "[bench] gpu: no timestamps (the adapter lacks TIMESTAMP_QUERY or no pass asked for one)\n"
              "[bench] throughput: inf ms a frame (0 frames a second, 2 frames in flight)\n");
}

TEST(BenchReport, json_replaces_an_old_report_whole_and_leaves_nothing_beside_it) {
    fs::path dir = fs::path(testing::TempDir()) / "stats-test-json";
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::path path = dir / "b.json";
    // The unnamed stream closes at the end of the statement, so the old contents are in the file
    // before the report is written.
    std::ofstream(path) << std::string(10000, 'x');  // longer than the new report

    Stats stats = two_frames();
    BenchReport r = report_of(2, 25.0);
    r.json = path.string();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(bench_report(stats, r));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    std::stringstream written;
    written << std::ifstream(path).rdbuf();
    Stats again = two_frames();
    EXPECT_EQ(written.str(), bench_json(again, r));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 1);

    // A path that names a directory can't be written: the old directory stays, and no
    // temporary file is left behind.
    r.json = dir.string();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(bench_report(stats, r)) << "a report that didn't save is a failure of the run";
    testing::internal::GetCapturedStdout();
    std::string said = testing::internal::GetCapturedStderr();
    // rfind with a start of 0 can match only at the front, so this tests for a prefix.
    EXPECT_EQ(said.rfind("[vesmarin-native] the bench report didn't save: ", 0), 0u) << said;
    EXPECT_TRUE(fs::is_directory(dir));
    // A temporary for this target would sit beside it, which is now one level up. That directory
    // can hold other tests' files, so the check goes by name and not by count.
    for (const auto& entry : fs::directory_iterator(dir.parent_path()))
        EXPECT_EQ(entry.path().filename().string().find("stats-test-json.tmp"), std::string::npos) << entry.path();
    fs::remove_all(dir);
}

TEST(StatsLines, start_up_line) {
    StatsSetup setup{"llvmpipe", "Vulkan", "Bgra8Unorm", "Fifo", 2, 1440, 900, 1.5f, false, 59.94};
    EXPECT_EQ(stats_start_line(setup),
              "[stats] llvmpipe (Vulkan) | Bgra8Unorm Fifo latency 2 | 1440x900 at 1.5x | srgb-tagged false | 59.9 Hz");
    setup.refresh_hz.reset();
    setup.srgb = true;
    setup.render_scale = 2.0f;
    EXPECT_EQ(stats_start_line(setup), "[stats] llvmpipe (Vulkan) | Bgra8Unorm Fifo latency 2 | 1440x900 at 2x | "
                                       "srgb-tagged true | refresh rate unknown");
}

// The start-up line of a window reports the GPU, the surface as configured and the
// render size.
TEST(StatsLines, start_up_line_of_a_window_from_its_gpu_surface_and_metrics) {
    Gpu gpu;
    gpu.adapter_name = "llvmpipe";
    gpu.backend = WGPUBackendType_Vulkan;
    gpu.format = WGPUTextureFormat_RGBA8UnormSrgb;
    SurfaceSettings surface;
    surface.present_mode = WGPUPresentMode_Mailbox;
    surface.latency = 1;
    // 960x600 at 1.5 gives the 1440x900 and the 1.5x in the line; the 2.0 doesn't show up there.
    Metrics metrics = compute_metrics(960, 600, 1.5f, 2.0f, std::nullopt);
    EXPECT_EQ(stats_start_line(window_stats_setup(gpu, surface, metrics, 60.0)),
              "[stats] llvmpipe (Vulkan) | Rgba8UnormSrgb Mailbox latency 1 | 1440x900 at 1.5x | srgb-tagged true | "
              "60.0 Hz");
}

TEST(StatsLines, periodic_line_comes_once_a_second_and_starts_afresh) {
    Stats stats;
    auto t0 = std::chrono::steady_clock::time_point{} + 100s;
    EXPECT_FALSE(stats_after_frame(stats, 2.0, 1.0, t0));  // the first frame only starts the clock
    EXPECT_FALSE(stats_after_frame(stats, 4.0, 3.0, t0 + 500ms));
    stats.collect(frame({{"shade", 1.0}, {"simulate", 0.5}}, 1.5, 2.0));
    stats.collect(frame({{"shade", 2.0}, {"simulate", 0.25}}, 2.25, 3.0));
    stats.skipped = 3;
    auto line = stats_after_frame(stats, 6.0, 2.0, t0 + 1000ms);
    ASSERT_TRUE(line);
    // All three frames count, the first included: cpu is (2 + 4 + 6) / 3 = 4 and acquire (1 + 3 +
    // 2) / 3 = 2. The GPU part averages two frames: busy 3.75 / 2 = 1.875, shown as 1.88, and
    // simulate 0.75 / 2 = 0.375, shown as 0.38. "present" summarises the two 500 ms intervals.
    EXPECT_EQ(*line,
              "[stats] 3 frames | cpu 4.00 ms (p95 6.00) | acquire 2.00 ms | gpu 1.88 ms (p95 2.25, span 2.50)"
              " | present 500.00 ms (p95 500.00) | skipped 3\n"
              "        passes: shade 1.50 simulate 0.38\n");
    EXPECT_TRUE(stats.cpu.empty());
    EXPECT_TRUE(stats.passes.empty());
    EXPECT_EQ(stats.skipped, 0u);

    // The next second: no GPU times, nothing skipped.
    EXPECT_FALSE(stats_after_frame(stats, 1.0, 0.0, t0 + 1999ms));
    // The last line came at 1000 ms, so 1999 ms is still one short and 2000 ms is exactly due.
    line = stats_after_frame(stats, 3.0, 0.0, t0 + 2000ms);
    ASSERT_TRUE(line);
    // The intervals are 999 ms and 1 ms, which average 500. The first runs from the frame that
    // produced the previous line, so the reset kept that instant. The gpu, skipped and passes
    // parts drop out when they have nothing to show.
    EXPECT_EQ(*line, "[stats] 2 frames | cpu 2.00 ms (p95 3.00) | acquire 0.00 ms | present 500.00 ms (p95 999.00)\n");
}

}  // namespace

// JSON has no NaN or infinities: a frame size or scale read as such (--size nanx10) is
// null, so the report still parses.
TEST(BenchJson, a_non_finite_size_or_scale_is_null) {
    struct Case {
        float width, height, scale;
        const char* expected;
    };
    const Case cases[] = {
        {NAN, 10.0f, 2.0f, "  \"width\": null,\n  \"height\": 10,\n  \"scale\": 2,\n"},
        {320.0f, INFINITY, 1.0f, "  \"width\": 320,\n  \"height\": null,\n  \"scale\": 1,\n"},
        {320.0f, 200.0f, -INFINITY, "  \"width\": 320,\n  \"height\": 200,\n  \"scale\": null,\n"},
    };
    for (const auto& c : cases) {
        Stats stats;
        // One frame gives a finite throughput of 4, so an "inf" or a null can't come from there.
        BenchReport r = report_of(1, 4.0);
        r.width = c.width;
        r.height = c.height;
        r.scale = c.scale;
        std::string text = bench_json(stats, r);
        EXPECT_NE(text.find(c.expected), std::string::npos) << text;
        for (const char* bad : {"nan", "NaN", "inf"}) EXPECT_EQ(text.find(bad), std::string::npos) << text;
    }
}

// The report follows a link to its file and leaves the link in place, and goes straight
// into a pipe given as a descriptor path (the way /dev/stdout reaches one).
TEST(BenchReport, json_through_a_link_and_into_a_pipe) {
    fs::path dir = fs::path(testing::TempDir()) / "stats-test-links";
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "real.json") << "old";
    // The link's target is relative, so it has to be resolved against the link's own directory and
    // not the working directory.
    fs::create_symlink("real.json", dir / "link.json");

    Stats stats = two_frames();
    BenchReport r = report_of(2, 25.0);
    Stats again = two_frames();
    const std::string expected = bench_json(again, r);

    r.json = (dir / "link.json").string();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    bench_report(stats, r);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Renaming a finished file onto link.json would replace the link itself and leave real.json as
    // "old". Both halves are checked: the link is still one, and the new text is in its target.
    EXPECT_TRUE(fs::is_symlink(dir / "link.json"));
    std::stringstream written;
    written << std::ifstream(dir / "real.json").rdbuf();
    EXPECT_EQ(written.str(), expected);

    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    Stats piped = two_frames();
    // Opening this path reaches the pipe's write end through Linux's /proc. Nothing reads the pipe
    // until bench_report returns, so the report must fit in the pipe's buffer or the write would
    // block for good.
    r.json = "/proc/self/fd/" + std::to_string(ends[1]);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    bench_report(piped, r);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ::close(ends[1]);
    std::string received;
    char chunk[4096];
    // read() returns 0 only after every write end is closed, which is why ends[1] is closed first;
    // with it open this loop would wait for ever. A read may return part of the text, so the
    // pieces are joined.
    for (ssize_t n; (n = ::read(ends[0], chunk, sizeof chunk)) > 0;) received.append(chunk, static_cast<size_t>(n));
    ::close(ends[0]);
    EXPECT_EQ(received, expected);
    fs::remove_all(dir);
}

// `--json /dev/stdout` with the output sent to a file: the JSON follows the report lines
// in that file instead of replacing it (which lost the lines) or writing over its start.
TEST(BenchReport, json_to_our_own_redirected_output_follows_the_report_lines) {
    Stats stats = two_frames();
    BenchReport r = report_of(2, 25.0);
    Stats again = two_frames();
    const std::string expected = bench_json(again, r);
    // Names the very file that the report lines go to. Those lines have to leave the output buffer
    // before the JSON is written by this path, or the order would turn around.
    r.json = "/proc/self/fd/1";
    testing::internal::CaptureStdout();  // standard output is now a regular file
    bench_report(stats, r);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("[bench] 2 frames measured", 0), 0u) << out;
    // Guards the subtraction below, which is unsigned and would wrap to a huge position if the
    // output were shorter.
    ASSERT_GE(out.size(), expected.size());
    EXPECT_EQ(out.substr(out.size() - expected.size()), expected) << out;
}
