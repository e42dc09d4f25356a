// Frame statistics: CPU, acquire and frame-interval series, the pass timer's results,
// nearest-rank summaries, and the bench report in text and JSON.
#pragma once

#include "vesmarin/gpu/timer.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesmarin {

using Series = std::vector<double>;

struct Summary {
    double average = 0.0, maximum = 0.0, p50 = 0.0, p95 = 0.0, p99 = 0.0;
    size_t count = 0;
};

Summary summarise(const Series& series);
// "avg {:.3} ms, p50 {:.3}, p95 {:.3}, p99 {:.3}, max {:.3}"
std::string summary_text(const Summary& s);
// {"average": 0.0000, "maximum": ..., "p50": ..., "p95": ..., "p99": ...}
std::string summary_json(const Summary& s);

struct Digest {
    Summary busy, span;
    std::vector<std::pair<std::string, Summary>> passes;  // label order
};

class Stats {
public:
    Stats();
    void record_frame(double cpu_ms, double acquire_ms, std::chrono::steady_clock::time_point now);
    void collect(FrameTimes times);
    Digest digest();
    void clear();

    Series cpu, acquire, interval;
    std::vector<FrameTimes> frame_times;
    Series busy, span;
    std::map<std::string, Series> passes;
    uint32_t skipped = 0;
    // The share of the render size the last frame drew its picture at, while a window
    // chooses it (render_scale.hpp); none otherwise.
    std::optional<double> picture_scale;
    std::optional<std::chrono::steady_clock::time_point> previous_record;
    std::optional<std::chrono::steady_clock::time_point> previous_print;
};

// The "[stats]" start-up line of a window run (without the final line break).
struct StatsSetup {
    std::string adapter, backend, format, present_mode;
    uint32_t latency = 2;
    uint32_t render_width = 1, render_height = 1;
    float render_scale = 1.0f;
    bool srgb = false;
    std::optional<double> refresh_hz;
};
std::string stats_start_line(const StatsSetup& setup);
// After each drawn frame of a window run with statistics: records the frame and, about
// once a second, returns the periodic "[stats]" text (ending in a line break) and
// clears the statistics. None when nothing is due.
std::optional<std::string> stats_after_frame(Stats& stats, double cpu_ms, double acquire_ms,
                                             std::chrono::steady_clock::time_point now);

struct BenchReport {
    uint32_t frames = 0;
    uint32_t warmup = 0;
    double elapsed_ms = 0.0;
    float width = 0.0f, height = 0.0f, scale = 0.0f;
    std::optional<std::string> json;  // path of the JSON report
};
// The JSON form of the bench report (digests the pass timer's results first). Its three
// allocation members are all-zero summaries: nothing in this runtime counts allocations.
std::string bench_json(Stats& stats, const BenchReport& report);
// Prints the bench report on standard output and, with a path, saves the JSON file by
// the rules of save_file (files.hpp: whole or not at all, through links, straight into
// devices and pipes). A save failure is one line on standard error and gives false, so
// the run ends with status 1 as a capture that can't be saved does.
bool bench_report(Stats& stats, const BenchReport& report);

}  // namespace vesmarin
