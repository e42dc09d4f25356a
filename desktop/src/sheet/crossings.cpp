// The crossing count over a grid of cells: segments bucketed by their boxes, each pair of
// segments compared in the one cell where their boxes' overlap begins.
#include "sheet/crossings.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_map>
#include <utility>

namespace suvo {

namespace {

struct Segment {
    Vec2 a, b;
    uint32_t polygon = 0;
    uint32_t index = 0;  // within its polygon: segment i runs from vertex i to vertex i + 1
};

double cross(Vec2 o, Vec2 a, Vec2 b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

// Strictly on opposite sides, both ways: a proper crossing, not a touch.
bool properly_cross(const Segment& s, const Segment& t) {
    const double d1 = cross(s.a, s.b, t.a), d2 = cross(s.a, s.b, t.b);
    const double d3 = cross(t.a, t.b, s.a), d4 = cross(t.a, t.b, s.b);
    return ((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0));
}

// How far the two segments stray from each other where they run side by side: the largest
// distance of an end from the other segment's line, of the ends beside that segment (their
// foot on it). Contours laid one along the other cross by no more than their sag; a fold
// carries an end far across.
double depth(const Segment& s, const Segment& t) {
    const auto away = [](Vec2 p, const Segment& g) {
        const Vec2 d = g.b - g.a;
        const double l2 = d.x * d.x + d.y * d.y;
        if (!(l2 > 0.0)) return 0.0;
        const double along = ((p.x - g.a.x) * d.x + (p.y - g.a.y) * d.y) / l2;
        if (along < 0.0 || along > 1.0) return 0.0;
        return std::abs(cross(g.a, g.b, p)) / std::sqrt(l2);
    };
    return std::max({away(s.a, t), away(s.b, t), away(t.a, s), away(t.b, s)});
}

// Neighbouring segments of one polygon share an end point by construction.
bool neighbours(const Segment& s, const Segment& t, size_t count) {
    if (s.polygon != t.polygon) return false;
    const uint32_t d = s.index > t.index ? s.index - t.index : t.index - s.index;
    return d <= 1 || d == count - 1;
}

}  // namespace

std::vector<std::vector<Vec2>> contour_polygons(const SheetInk& ink) {
    std::vector<std::vector<Vec2>> polygons;
    for (const ContourRecord& c : ink.contours) {
        const uint64_t end = uint64_t(c.start) + c.count;
        if (c.count < 3 || end > ink.vertices.size()) continue;
        auto& p = polygons.emplace_back();
        p.reserve(c.count);
        for (uint32_t i = c.start; i < end; ++i) p.push_back({ink.vertices[i].x, ink.vertices[i].y});
    }
    return polygons;
}

Crossings find_crossings(std::span<const std::vector<Vec2>> polygons, double cell, double tolerance) {
    std::vector<Segment> segments;
    for (uint32_t p = 0; p < polygons.size(); ++p) {
        const auto& poly = polygons[p];
        if (poly.size() < 3) continue;
        for (uint32_t i = 0; i < poly.size(); ++i) segments.push_back({poly[i], poly[(i + 1) % poly.size()], p, i});
    }
    const bool one_cell = !(cell > 0.0) || !std::isfinite(cell);
    auto cell_of = [&](double v) { return one_cell ? int64_t(0) : int64_t(std::floor(v / cell)); };
    auto key = [](int64_t x, int64_t y) { return (uint64_t(uint32_t(x)) << 32) | uint32_t(y); };

    std::unordered_map<uint64_t, std::vector<uint32_t>> grid;
    for (uint32_t s = 0; s < segments.size(); ++s) {
        const Segment& g = segments[s];
        const int64_t x0 = cell_of(std::min(g.a.x, g.b.x)), x1 = cell_of(std::max(g.a.x, g.b.x));
        const int64_t y0 = cell_of(std::min(g.a.y, g.b.y)), y1 = cell_of(std::max(g.a.y, g.b.y));
        for (int64_t x = x0; x <= x1; ++x)
            for (int64_t y = y0; y <= y1; ++y) grid[key(x, y)].push_back(s);
    }

    Crossings found;
    std::set<uint32_t> self;
    std::set<std::pair<uint32_t, uint32_t>> pairs;
    for (const auto& [k, members] : grid) {
        const int64_t cx = int64_t(int32_t(uint32_t(k >> 32))), cy = int64_t(int32_t(uint32_t(k)));
        for (size_t i = 0; i < members.size(); ++i)
            for (size_t j = i + 1; j < members.size(); ++j) {
                const Segment& s = segments[members[i]];
                const Segment& t = segments[members[j]];
                // Compared once: in the cell where the overlap of their boxes begins.
                const double lx = std::max(std::min(s.a.x, s.b.x), std::min(t.a.x, t.b.x));
                const double ly = std::max(std::min(s.a.y, s.b.y), std::min(t.a.y, t.b.y));
                if (cell_of(lx) != cx || cell_of(ly) != cy) continue;
                if (neighbours(s, t, polygons[s.polygon].size()) || !properly_cross(s, t)) continue;
                if (tolerance > 0.0 && !(depth(s, t) > tolerance)) continue;
                ++found.segment_crossings;
                if (s.polygon == t.polygon) self.insert(s.polygon);
                else pairs.insert(std::minmax(s.polygon, t.polygon));
            }
    }
    found.self_crossing = static_cast<uint32_t>(self.size());
    found.crossing_pairs = pairs.size();
    return found;
}

}  // namespace suvo
