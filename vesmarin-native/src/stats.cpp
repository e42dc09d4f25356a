// Placeholder until the statistics land.
#include "vesmarin/stats.hpp"

#include <cstdio>

namespace vesmarin {

Stats::Stats() = default;
// Both lists grow by one here, so an index means the same frame in each. The time point is not
// used, and interval gets no entry.
void Stats::record_frame(double cpu_ms, double acquire_ms, std::chrono::steady_clock::time_point) {
    cpu.push_back(cpu_ms);
    acquire.push_back(acquire_ms);
}
void Stats::collect(FrameTimes times) { frame_times.push_back(std::move(times)); }
// The skip counter is reset with the lists, so that skipped and measured frames cover the same
// span.
void Stats::clear() {
    cpu.clear();
    acquire.clear();
    interval.clear();
    frame_times.clear();
    skipped = 0;
}
std::string stats_start_line(const StatsSetup&) { return "[stats]"; }
// An empty result tells the caller that there is nothing to print.
std::optional<std::string> stats_after_frame(Stats& stats, double cpu_ms, double acquire_ms,
                                             std::chrono::steady_clock::time_point now) {
    stats.record_frame(cpu_ms, acquire_ms, now);
    return std::nullopt;
}
void bench_report(Stats& stats, const BenchReport& report) {
    std::printf("[bench] %u frames measured after %u warm-up frames\n", report.frames, report.warmup);
    (void)stats;
}

}  // namespace vesmarin
