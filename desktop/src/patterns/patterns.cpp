// The preset patterns' generators: each pattern's drops and comb strokes, drawn from one
// seeded random sequence in a fixed order.
#include "patterns/patterns.hpp"

#include "patterns/timsort.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

namespace suvo {

uint32_t Mulberry32::next_u32() {
    state_ += 0x6D2B79F5u;
    uint32_t t = (state_ ^ (state_ >> 15)) * (state_ | 1u);
    t ^= t + (t ^ (t >> 7)) * (t | 61u);
    return t ^ (t >> 14);
}

double Mulberry32::next() { return next_u32() / 4294967296.0; }

namespace {

constexpr std::pair<std::string_view, Pattern> PATTERN_NAMES[] = {
    {"bouquet", Pattern::Bouquet}, {"gel-git", Pattern::GelGit}, {"intro", Pattern::Intro},
    {"nonpareil", Pattern::Nonpareil}, {"stone", Pattern::Stone},
};

using Point = std::array<double, 2>;

// The tray in world units: the shorter side of the frame is 1.
struct Tray {
    double w;
    double h;
};

Tray tray_of(uint32_t width, uint32_t height) {
    const double W = std::max<uint32_t>(width, 1);
    const double H = std::max<uint32_t>(height, 1);
    const double m = std::min(W, H);
    return {W / m, H / m};
}

// round(x) with halves up (x is never negative here), and at least `minimum`.
std::size_t count_at_least(double x, std::size_t minimum) {
    const double rounded = std::round(x);
    return rounded > static_cast<double>(minimum) ? static_cast<std::size_t>(rounded) : minimum;
}

PatternEvent drop_event(double time, double radius, Point centre, uint64_t ink) {
    PatternEvent e;
    e.kind = PatternKind::Drop;
    e.time = time;
    e.radius = radius;
    e.centre = centre;
    e.ink = static_cast<uint32_t>(ink);
    return e;
}

PatternEvent stroke_event(Point from, Point to, double start, double duration, uint32_t tool, PatternKind kind,
                          double amplitude = 0.0, double frequency = 0.0) {
    PatternEvent e;
    e.kind = kind;
    e.from = from;
    e.to = to;
    const double dx = to[0] - from[0];
    const double dy = to[1] - from[1];
    const double length = std::hypot(dx, dy);
    e.normal = {-dy / length, dx / length};
    e.start = start;
    e.duration = duration;
    e.amplitude = amplitude;
    e.frequency = frequency;
    e.tool = tool;
    return e;
}

// The ground of "intro": per layer a best-candidate scatter over the tray and its
// margin, swept across the tray in groups (left to right, then right to left), each
// sweep starting 0.22 s after the previous one ends. Returns the drops in time order
// and sets `end` to the time after the last sweep.
std::vector<PatternEvent> intro_ground(Mulberry32& random, const Palette& palette, Tray tray, double& end) {
    const std::span<const GroundLayer> layers = palette.intro_layers.value_or(palette.ground_layers);
    const double box_w = tray.w + 0.12;
    const double box_h = tray.h + 0.12;
    // Counts are authored for a 16:9 tray with the same margins.
    const double f = box_w * box_h / 2.1255111111111114;
    const double jitter = box_w * 0.35;
    double base = 0.35;
    std::vector<PatternEvent> drops;
    for (std::size_t j = 0; j < layers.size(); ++j) {
        const GroundLayer& layer = layers[j];
        const std::size_t n = count_at_least(layer.count * f, 6);
        std::vector<Point> points = best_candidate_points(random, n, box_w, box_h);
        // A loose left-to-right order: the random term lets neighbours swap, so a
        // sweep does not read as a hard line.
        const double dir = j % 2 == 0 ? 1.0 : -1.0;
        tim_sort(points, [&](const Point& a, const Point& b) {
            const double r = random.next();
            return ((r - 0.5) * jitter + (a[0] - b[0])) * dir < 0;
        });
        const std::size_t groups = count_at_least(static_cast<double>(n) / 7.0, 1);
        for (std::size_t i = 0; i < n; ++i) {
            const double r1 = random.next();
            const double r2 = random.next();
            const double group = std::floor(static_cast<double>(i) / static_cast<double>(n) * static_cast<double>(groups));
            const double time = group * 0.13 + base + (r1 - 0.5) * 0.052;
            drops.push_back(drop_event(time, layer.radius * (0.7 + 0.6 * r2), points[i], layer.ink));
        }
        base += static_cast<double>(groups) * 0.13 + 0.22;
    }
    tim_sort(drops, [](const PatternEvent& a, const PatternEvent& b) { return a.time < b.time; });
    end = base;
    return drops;
}

// The ground of the other patterns: uniform scatter, sized so that the drops
// together cover 1.9 times the tray, released evenly over 2.4 s.
std::vector<PatternEvent> scattered_ground(Mulberry32& random, const Palette& palette, Tray tray, bool shuffle) {
    const double box_w = tray.w + 0.16;
    const double box_h = tray.h + 0.16;
    const double f = box_w * box_h / 2.2478222222222217;
    std::vector<PatternEvent> drops;
    for (const GroundLayer& layer : palette.ground_layers) {
        const std::size_t n = count_at_least(layer.count * f * 1.8, 4);
        for (std::size_t i = 0; i < n; ++i) {
            const double r1 = random.next();
            const double r2 = random.next();
            const double r3 = random.next();
            drops.push_back(drop_event(0.0, layer.radius * (0.75 + 0.5 * r1), {box_w * (r2 - 0.5), box_h * (r3 - 0.5)},
                                       layer.ink));
        }
    }
    if (shuffle) {
        for (std::size_t i = drops.size(); i-- > 1;) {
            const auto j = static_cast<std::size_t>(std::floor(random.next() * static_cast<double>(i + 1)));
            std::swap(drops[i], drops[j]);
        }
    }
    double area = 0.0;
    for (const PatternEvent& d : drops) area += std::numbers::pi * d.radius * d.radius;
    const double scale = std::sqrt(box_w * box_h * 1.9 / area);
    const double n = static_cast<double>(drops.size());
    for (std::size_t i = 0; i < drops.size(); ++i) {
        drops[i].radius *= scale;
        drops[i].time = static_cast<double>(i) / n * 2.4;
    }
    return drops;
}

}  // namespace

std::optional<Pattern> parse_pattern(std::string_view name) {
    for (const auto& [text, pattern] : PATTERN_NAMES)
        if (text == name) return pattern;
    return std::nullopt;
}

std::string_view pattern_name(Pattern pattern) {
    for (const auto& [text, p] : PATTERN_NAMES)
        if (p == pattern) return text;
    return {};
}

Pattern next_pattern(Pattern pattern, int step) {
    const int count = static_cast<int>(std::size(PATTERN_NAMES));
    int at = 0;
    while (at < count && PATTERN_NAMES[at].second != pattern) ++at;
    return PATTERN_NAMES[((at + step) % count + count) % count].second;
}

namespace {

// The points placed so far, bucketed in a uniform grid so the nearest one to a
// candidate is found by looking at nearby cells only. The answer is exactly the minimum
// over all points (the same squared distances, computed the same way), so the result is
// the same as a plain scan; it only stops a very long, thin tray from taking quadratic
// time.
class PointGrid {
public:
    PointGrid(std::size_t count, double width, double height)
        : left_(-0.5 * width), bottom_(-0.5 * height) {
        const double area = std::max(width * height, 1e-300);
        const double n = static_cast<double>(std::max<std::size_t>(count, 1));
        // About one point a cell: the spacing of points spread over the area, or along
        // the longer side when the box is nearly a line.
        cell_ = std::max(std::sqrt(area / n), std::max(width, height) / n);
        if (!(cell_ > 0.0) || !std::isfinite(cell_)) cell_ = std::max({width, height, 1e-12});
        // Never more than MAXIMUM_CELLS cells along a side, so the grid always covers the box.
        cell_ = std::max({cell_, width / MAXIMUM_CELLS, height / MAXIMUM_CELLS});
        columns_ = cells_along(width);
        rows_ = cells_along(height);
        buckets_.resize(columns_ * rows_);
    }

    void add(const Point& p) {
        buckets_[index(column_of(p[0]), row_of(p[1]))].push_back(p);
        all_.push_back(p);
    }

    double nearest(const Point& c) const {
        double best = std::numeric_limits<double>::infinity();
        // While the grid is still sparse, widening rings of empty cells cost more than
        // looking at every point: past that many cells, scan the points instead.
        std::size_t cells_left = all_.size() + 9;
        const std::ptrdiff_t cx = static_cast<std::ptrdiff_t>(column_of(c[0]));
        const std::ptrdiff_t cy = static_cast<std::ptrdiff_t>(row_of(c[1]));
        const std::ptrdiff_t reach = static_cast<std::ptrdiff_t>(std::max(columns_, rows_));
        for (std::ptrdiff_t r = 0; r <= reach; ++r) {
            // Points in cells r or more away (Chebyshev, in cells) are at least
            // (r - 1) cells away in distance: once that exceeds the best, stop.
            // A hair under the exact gap, so rounding at a cell border can never hide a point.
            const double bound = static_cast<double>(r - 1) * cell_ * (1.0 - 1e-9);
            if (r > 0 && bound > 0.0 && bound * bound >= best) break;
            const std::ptrdiff_t y0 = std::max<std::ptrdiff_t>(cy - r, 0);
            const std::ptrdiff_t y1 = std::min<std::ptrdiff_t>(cy + r, static_cast<std::ptrdiff_t>(rows_) - 1);
            for (std::ptrdiff_t y = y0; y <= y1; ++y) {
                const bool edge_row = y == cy - r || y == cy + r;
                for (std::ptrdiff_t x = cx - r; x <= cx + r; x += (edge_row || r == 0) ? 1 : 2 * r) {
                    if (x < 0 || x >= static_cast<std::ptrdiff_t>(columns_)) continue;
                    if (cells_left-- == 0) return scan(c);
                    for (const Point& p : buckets_[index(static_cast<std::size_t>(x), static_cast<std::size_t>(y))]) {
                        const double dx = c[0] - p[0];
                        const double dy = c[1] - p[1];
                        best = std::min(best, dx * dx + dy * dy);
                    }
                }
            }
        }
        return best;
    }

private:
    double scan(const Point& c) const {
        double best = std::numeric_limits<double>::infinity();
        for (const Point& p : all_) {
            const double dx = c[0] - p[0];
            const double dy = c[1] - p[1];
            best = std::min(best, dx * dx + dy * dy);
        }
        return best;
    }

    std::size_t cells_along(double extent) const {
        double n = std::ceil(extent / cell_);
        if (!(n >= 1.0)) return 1;
        return static_cast<std::size_t>(std::min(n, MAXIMUM_CELLS + 2.0));
    }
    std::size_t column_of(double x) const { return clamp_cell((x - left_) / cell_, columns_); }
    std::size_t row_of(double y) const { return clamp_cell((y - bottom_) / cell_, rows_); }
    static std::size_t clamp_cell(double v, std::size_t n) {
        if (!(v >= 0.0)) return 0;
        if (v >= static_cast<double>(n - 1)) return n - 1;
        return static_cast<std::size_t>(v);
    }
    std::size_t index(std::size_t x, std::size_t y) const { return y * columns_ + x; }

    static constexpr double MAXIMUM_CELLS = 65536.0;
    double left_, bottom_, cell_ = 1.0;
    std::size_t columns_ = 1, rows_ = 1;
    std::vector<std::vector<Point>> buckets_;
    std::vector<Point> all_;
};

}  // namespace

std::vector<Point> best_candidate_points(Mulberry32& random, std::size_t count, double width, double height) {
    std::vector<Point> points;
    points.reserve(count);
    PointGrid grid(count, width, height);
    for (std::size_t k = 0; k < count; ++k) {
        std::array<Point, 6> candidates;
        for (Point& c : candidates) {
            c[0] = (random.next() - 0.5) * width;
            c[1] = (random.next() - 0.5) * height;
        }
        if (points.empty()) {
            points.push_back(candidates[0]);
            grid.add(candidates[0]);
            continue;
        }
        std::size_t chosen = 0;
        double chosen_distance = grid.nearest(candidates[0]);
        for (std::size_t c = 1; c < candidates.size(); ++c) {
            const double d = grid.nearest(candidates[c]);
            if (d > chosen_distance) {
                chosen = c;
                chosen_distance = d;
            }
        }
        points.push_back(candidates[chosen]);
        grid.add(candidates[chosen]);
    }
    return points;
}

std::vector<PatternEvent> generate_pattern(Pattern pattern, const Palette& palette, uint32_t width, uint32_t height,
                                          uint32_t seed) {
    Mulberry32 random(seed);
    const Tray tray = tray_of(width, height);
    const double w = tray.w;
    const double h = tray.h;

    if (pattern == Pattern::Intro) {
        double end = 0.0;
        std::vector<PatternEvent> events = intro_ground(random, palette, tray, end);
        // Two slow passes of the wide comb, there and back, once the ground is down.
        const double a = end + 0.35;
        events.push_back(stroke_event({-0.5 * w - 0.2, 0.0}, {0.5 * w + 0.2, 0.0}, a, 2.4, 1, PatternKind::EasedStroke));
        events.push_back(
            stroke_event({0.5 * w + 0.2, 0.05}, {-0.5 * w - 0.2, 0.05}, a + 2.544, 2.4, 1, PatternKind::EasedStroke));
        return events;
    }

    std::vector<PatternEvent> events = scattered_ground(random, palette, tray, pattern != Pattern::Stone);
    if (pattern == Pattern::Stone) return events;

    // Stroke speed follows the tray's width: 1.5 s across a 16:9 tray.
    const double s = 1.5 * w / (16.0 / 9.0);
    const double left = -0.5 * w - 0.12;
    const double right = 0.5 * w + 0.12;
    const double top = 0.5 * h + 0.12;
    const double bottom = -0.5 * h - 0.12;
    // Gel-git: the comb across and back, offset by half a tooth spacing.
    events.push_back(stroke_event({left, 0.0}, {right, 0.0}, 3.0, s, 2, PatternKind::LinearStroke));
    events.push_back(stroke_event({right, 0.045}, {left, 0.045}, 3.25 + s, s, 2, PatternKind::LinearStroke));
    if (pattern == Pattern::Nonpareil || pattern == Pattern::Bouquet) {
        // Nonpareil: a fine comb from top to bottom.
        events.push_back(stroke_event({0.0, top}, {0.0, bottom}, 3.5 + 2.0 * s, 1.6, 0, PatternKind::LinearStroke));
    }
    if (pattern == Pattern::Bouquet) {
        // Bouquet: a wavy pass back up that turns the nonpareil into bouquets.
        events.push_back(stroke_event({0.0225, bottom}, {0.0225, top}, 5.35 + 2.0 * s, 1.8, 2, PatternKind::LinearStroke,
                                      0.0405, 3.5));
    }
    return events;
}

}  // namespace suvo
