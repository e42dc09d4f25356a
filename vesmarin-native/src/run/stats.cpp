// Frame statistics, their nearest-rank summaries, the periodic "[stats]" lines of a
// window run and the bench report of an offscreen run.
#include "vesmarin/run/stats.hpp"

#include "vesmarin/offscreen/files.hpp"
#include "vesmarin/run/number_text.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstdio>
#include <span>

namespace vesmarin {

namespace {

// Gathers timing samples frame by frame and turns them into text. CPU, acquire and interval
// samples go straight into their series, while GPU results wait in frame_times until digest
// spreads them over busy, span and one series per pass label. The periodic path,
// stats_after_frame, empties the samples after each line it returns, so a line covers just the
// frames since the one before. The bench path leaves them in place, because bench_report prints
// its summaries and then has bench_json work them out again from the same Stats.
constexpr size_t RESERVED_SAMPLES = 512;

double ms_between(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Fixed decimals for finite values; "inf" or "NaN" otherwise (a zero-frame bench
// divides by zero), never printf's platform-dependent "-nan".
std::string number(double value, int decimals) {
    return std::isfinite(value) ? fixed(value, decimals) : shortest(value);
}

// JSON has no infinities or NaN: such a value is written as null so the file still parses.
std::string json_number(double value) { return std::isfinite(value) ? fixed(value, 4) : "null"; }
// The same for the shortest text of the frame's size and scale (--size nanx10 is read as is).
std::string json_shortest(float value) { return std::isfinite(value) ? shortest(value) : "null"; }

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

}  // namespace

// Sorts a copy, so the caller's series keeps its order. An empty series returns early with a count
// of 0, which callers test before printing GPU figures.
Summary summarise(const Series& series) {
    Summary s;
    size_t n = series.size();
    s.count = n;
    if (n == 0) return s;
    Series sorted = series;
    // A NaN breaks the ordering std::sort requires of a plain less-than; strong_order ranks every
    // double, NaN included.
    std::sort(sorted.begin(), sorted.end(), [](double a, double b) { return std::strong_order(a, b) < 0; });
    double sum = 0.0;
    for (double v : sorted) sum += v;
    s.average = sum / static_cast<double>(n);
    s.maximum = sorted.back();
    // Nearest rank: k = ceil(q / 100 x n), in integers so 95% of 100 is exactly 95.
    auto rank = [&](size_t q) {
        // With 10 samples, p50 gives (500 + 99) / 100 = 5, the fifth smallest, and p95 gives (950
        // + 99) / 100 = 10, the largest.
        size_t k = std::min(n, (q * n + 99) / 100);
        return sorted[k == 0 ? 0 : k - 1];
    };
    s.p50 = rank(50);
    s.p95 = rank(95);
    s.p99 = rank(99);
    return s;
}

std::string summary_text(const Summary& s) {
    return "avg " + fixed(s.average, 3) + " ms, p50 " + fixed(s.p50, 3) + ", p95 " + fixed(s.p95, 3) + ", p99 " +
           fixed(s.p99, 3) + ", max " + fixed(s.maximum, 3);
}

std::string summary_json(const Summary& s) {
    return "{\"average\": " + json_number(s.average) + ", \"maximum\": " + json_number(s.maximum) +
           ", \"p50\": " + json_number(s.p50) + ", \"p95\": " + json_number(s.p95) + ", \"p99\": " + json_number(s.p99) +
           "}";
}

Stats::Stats() {
    for (Series* s : {&cpu, &acquire, &interval, &busy, &span}) s->reserve(RESERVED_SAMPLES);
}

// An interval needs an earlier frame, so the very first call adds none and the first stretch holds
// one interval fewer than frames.
void Stats::record_frame(double cpu_ms, double acquire_ms, std::chrono::steady_clock::time_point now) {
    cpu.push_back(cpu_ms);
    acquire.push_back(acquire_ms);
    if (previous_record) interval.push_back(ms_between(*previous_record, now));
    previous_record = now;
}

void Stats::collect(FrameTimes times) { frame_times.push_back(std::move(times)); }

// Moves the waiting GPU results into the series, then summarises those. Emptying frame_times
// afterwards keeps a second call from counting a frame twice: with nothing new collected it
// returns the same figures.
Digest Stats::digest() {
    for (auto& frame : frame_times) {
        busy.push_back(frame.busy);
        span.push_back(frame.span);
        for (auto& [label, ms] : frame.passes) {
            // try_emplace leaves a known label's series alone, so space is reserved just when a
            // label first appears.
            auto [entry, added] = passes.try_emplace(label);
            if (added) entry->second.reserve(RESERVED_SAMPLES);
            entry->second.push_back(ms);
        }
    }
    frame_times.clear();
    Digest d;
    d.busy = summarise(busy);
    d.span = summarise(span);
    for (const auto& [label, series] : passes) d.passes.emplace_back(label, summarise(series));
    return d;
}

// previous_record and previous_print stay: the next interval then reaches back across the clear,
// and the one-second clock keeps running.
void Stats::clear() {
    for (Series* s : {&cpu, &acquire, &interval, &busy, &span}) s->clear();
    frame_times.clear();
    passes.clear();
    skipped = 0;
}

std::string stats_start_line(const StatsSetup& setup) {
    std::string refresh = setup.refresh_hz ? fixed(*setup.refresh_hz, 1) + " Hz" : "refresh rate unknown";
    return "[stats] " + setup.adapter + " (" + setup.backend + ") | " + setup.format + " " + setup.present_mode +
           " latency " + std::to_string(setup.latency) + " | " + std::to_string(setup.render_width) + "x" +
           std::to_string(setup.render_height) + " at " + shortest(setup.render_scale) + "x | srgb-tagged " +
           (setup.srgb ? "true" : "false") + " | " + refresh;
}

// Returns a line at most once a second. The first call merely starts the clock, though its sample
// counts towards the first line.
std::optional<std::string> stats_after_frame(Stats& stats, double cpu_ms, double acquire_ms,
                                             std::chrono::steady_clock::time_point now) {
    stats.record_frame(cpu_ms, acquire_ms, now);
    if (!stats.previous_print) {
        stats.previous_print = now;
        return std::nullopt;
    }
    if (now - *stats.previous_print < std::chrono::seconds(1)) return std::nullopt;
    // The clock restarts from this frame, not from the second that was due: a line at 1.3 s puts
    // the next at 2.3 s or later, and a long pause brings no burst of lines.
    stats.previous_print = now;

    Summary cpu = summarise(stats.cpu);
    Summary acquire = summarise(stats.acquire);
    Summary interval = summarise(stats.interval);
    Digest gpu = stats.digest();
    std::string line = "[stats] " + std::to_string(cpu.count) + " frames | cpu " + fixed(cpu.average, 2) + " ms (p95 " +
                       fixed(cpu.p95, 2) + ") | acquire " + fixed(acquire.average, 2) + " ms";
    if (gpu.span.count > 0)
        line += " | gpu " + fixed(gpu.busy.average, 2) + " ms (p95 " + fixed(gpu.busy.p95, 2) + ", span " +
                fixed(gpu.span.average, 2) + ")";
    line += " | present " + fixed(interval.average, 2) + " ms (p95 " + fixed(interval.p95, 2) + ")";
    if (stats.skipped != 0) line += " | skipped " + std::to_string(stats.skipped);
    if (stats.picture_scale) line += " | scale " + fixed(*stats.picture_scale, 2);
    bool any_pass = std::any_of(gpu.passes.begin(), gpu.passes.end(), [](const auto& p) { return p.second.count > 0; });
    if (any_pass) {
        line += "\n        passes:";
        for (const auto& [label, summary] : gpu.passes) line += " " + label + " " + fixed(summary.average, 2);
    }
    line += "\n";
    // Comes last because the line reads skipped and picture_scale directly from stats.
    stats.clear();
    return line;
}

std::string bench_json(Stats& stats, const BenchReport& report) {
    Summary cpu = summarise(stats.cpu);
    // The report keeps its allocation members for the tools that read it; nothing counts
    // allocations, so each is the summary of no samples.
    const Summary no_allocations;
    Digest gpu = stats.digest();
    // Division in doubles, so zero frames give infinity or NaN instead of a trap, and json_number
    // writes that as null.
    double throughput = report.elapsed_ms / static_cast<double>(report.frames);
    std::string text = "{\n";
    // The value goes in as it stands, so it must already be valid JSON. Each member ends in a
    // comma, which holds because "passes" always follows.
    auto member = [&](const char* key, const std::string& value) {
        text += "  \"";
        text += key;
        text += "\": " + value + ",\n";
    };
    member("frames", std::to_string(report.frames));
    member("width", json_shortest(report.width));
    member("height", json_shortest(report.height));
    member("scale", json_shortest(report.scale));
    member("cpu", summary_json(cpu));
    member("gpu", summary_json(gpu.busy));
    member("span", summary_json(gpu.span));
    member("allocations", summary_json(no_allocations));
    member("update_allocations", summary_json(no_allocations));
    member("render_allocations", summary_json(no_allocations));
    member("throughput", json_number(throughput));
    text += "  \"passes\": {";
    if (gpu.passes.empty()) {
        text += "\n  }\n}\n";
        return text;
    }
    // Empty before the first pass and a comma from then on, so no comma trails the last one.
    const char* separator = "";
    for (const auto& [label, summary] : gpu.passes) {
        text += separator;
        text += "\n    " + quoted(label) + ": " + summary_json(summary);
        separator = ",";
    }
    text += "\n  }\n}\n";
    return text;
}

// Returns false just when a requested JSON file fails to save; the printed report is out by then
// either way.
bool bench_report(Stats& stats, const BenchReport& report) {
    Summary cpu = summarise(stats.cpu);
    Digest gpu = stats.digest();

    std::printf("[bench] %u frames measured after %u warm-up frames\n", report.frames, report.warmup);
    std::printf("[bench] cpu (update + encode + submit): %s\n", summary_text(cpu).c_str());
    if (gpu.busy.count > 0) {
        std::printf("[bench] gpu busy (union of timed passes): %s\n", summary_text(gpu.busy).c_str());
        std::printf("[bench] gpu span (first pass start to last pass end): %s\n", summary_text(gpu.span).c_str());
        for (const auto& [label, summary] : gpu.passes)
            std::printf("[bench]   %s: %s\n", label.c_str(), summary_text(summary).c_str());
    } else {
        std::printf("[bench] gpu: no timestamps (the adapter lacks TIMESTAMP_QUERY or no pass asked for one)\n");
    }
    double frames = static_cast<double>(report.frames);
    // 500 frames in 2000 ms print as 4.000 ms a frame and 250 frames a second.
    std::printf("[bench] throughput: %s ms a frame (%s frames a second, 2 frames in flight)\n",
                number(report.elapsed_ms / frames, 3).c_str(), number(frames * 1000.0 / report.elapsed_ms, 0).c_str());
    // Stdout may be buffered; flushing here puts the report ahead of a save error on stderr.
    std::fflush(stdout);

    if (!report.json) return true;
    std::string text = bench_json(stats, report);
    // A view into text, not a copy, so text has to stay alive and unchanged until save_file
    // returns.
    auto bytes = std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    if (auto error = save_file(*report.json, bytes)) {
        std::fprintf(stderr, "[vesmarin-native] the bench report didn't save: %s\n", error->c_str());
        std::fflush(stderr);
        return false;
    }
    return true;
}

}  // namespace vesmarin
