// Glyph outlines to banded quadratic curves, as the overlay's text shader reads them;
// a library of its own so the outline maths is tested without fonts or a GPU.
#include "vesmarin/glyphs.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace vesmarin::glyphs {

namespace {

Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
Point operator*(Point a, float s) { return {a.x * s, a.y * s}; }

// sqrt(3) / 36: the largest distance between a cubic and the quadratic that shares its
// end points and tangents, per unit of the cubic's third difference and per cubed piece
// count.
constexpr float CUBIC_ERROR_FACTOR = 0.048112523f;
// The reciprocal of the error allowed in a cubic's quadratic pieces: 1/4096 em.
constexpr float CUBIC_TOLERANCE_RECIPROCAL = 4096.0f;

Point cubic_point(Point p0, Point c1, Point c2, Point p1, float t) {
    float u = 1.0f - t;
    return p0 * (u * u * u) + c1 * (3.0f * u * u * t) + c2 * (3.0f * u * t * t) + p1 * (t * t * t);
}

Point cubic_tangent(Point p0, Point c1, Point c2, Point p1, float t) {
    float u = 1.0f - t;
    return (c1 - p0) * (3.0f * u * u) + (c2 - c1) * (6.0f * u * t) + (p1 - c2) * (3.0f * t * t);
}

// IEEE 754 total order as a signed integer key: -NaN < -inf < ... < -0 < +0 < ... < +NaN.
int32_t total_order_key(float value) {
    int32_t bits = std::bit_cast<int32_t>(value);
    return bits ^ static_cast<int32_t>(static_cast<uint32_t>(bits >> 31) >> 1);
}

bool in_band(const GlyphCurveEntry& entry, float lo, float extent, uint32_t band, uint32_t bands) {
    if (entry.flat) return false;
    float bottom = lo + static_cast<float>(band) * extent / static_cast<float>(bands) - BAND_EPSILON;
    float top = lo + static_cast<float>(band + 1) * extent / static_cast<float>(bands) + BAND_EPSILON;
    return bottom <= entry.high && top >= entry.low;
}

float min3(float a, float b, float c) { return std::min(std::min(a, b), c); }
float max3(float a, float b, float c) { return std::max(std::max(a, b), c); }

}  // namespace

GlyphBuilder::GlyphBuilder(float units_per_em) : scale_(1.0f / units_per_em) {}

void GlyphBuilder::close_open_contour() {
    if (!contours_.empty() && current_ != start_) {
        contours_.back().push_back(start_);
        contours_.back().push_back(start_);
    }
    current_ = start_;
}

void GlyphBuilder::move_to(float x, float y) {
    Point p{x * scale_, y * scale_};
    if (!contours_.empty() && current_ != start_) {
        contours_.back().push_back(start_);
        contours_.back().push_back(start_);
    }
    contours_.push_back({p});
    current_ = start_ = p;
}

void GlyphBuilder::line_to(float x, float y) {
    Point p{x * scale_, y * scale_};
    if (p == current_) return;
    // A segment before any move_to starts its contour where the pen is.
    if (contours_.empty()) contours_.push_back({current_});
    contours_.back().push_back(p);
    contours_.back().push_back(p);
    current_ = p;
}

void GlyphBuilder::quad_to(float x1, float y1, float x, float y) {
    Point c{x1 * scale_, y1 * scale_};
    Point p{x * scale_, y * scale_};
    if (c == current_ && p == current_) return;
    if (contours_.empty()) contours_.push_back({current_});
    contours_.back().push_back(c);
    contours_.back().push_back(p);
    current_ = p;
}

void GlyphBuilder::curve_to(float x1, float y1, float x2, float y2, float x, float y) {
    Point p0 = current_;
    Point c1{x1 * scale_, y1 * scale_};
    Point c2{x2 * scale_, y2 * scale_};
    Point p1{x * scale_, y * scale_};
    Point third = p1 - c2 * 3.0f + c1 * 3.0f - p0;
    float pieces_f = std::ceil(std::cbrt(std::hypot(third.x, third.y) * CUBIC_ERROR_FACTOR * CUBIC_TOLERANCE_RECIPROCAL));
    // A float-to-unsigned conversion that saturates: negative and NaN give 0.
    uint32_t pieces = 0;
    if (pieces_f > 0.0f) pieces = pieces_f >= 4294967296.0f ? 0xFFFFFFFFu : static_cast<uint32_t>(pieces_f);
    pieces = std::clamp(pieces, 1u, MAXIMUM_CUBIC_PIECES);
    if (contours_.empty()) contours_.push_back({current_});
    for (uint32_t i = 0; i < pieces; ++i) {
        float t0 = static_cast<float>(i) / static_cast<float>(pieces);
        float t1 = static_cast<float>(i + 1) / static_cast<float>(pieces);
        float step = (t1 - t0) / 3.0f;
        Point start = cubic_point(p0, c1, c2, p1, t0);
        Point end = i + 1 == pieces ? p1 : cubic_point(p0, c1, c2, p1, t1);
        Point a = start + cubic_tangent(p0, c1, c2, p1, t0) * step;
        Point d = end - cubic_tangent(p0, c1, c2, p1, t1) * step;
        Point q = ((a + d) * 3.0f - (start + end)) * 0.25f;
        if (q == current_ && end == current_) continue;
        contours_.back().push_back(q);
        contours_.back().push_back(end);
        current_ = end;
    }
}

void GlyphBuilder::close() { close_open_contour(); }

std::vector<std::vector<Point>> GlyphBuilder::contours() const {
    std::vector<std::vector<Point>> out = contours_;
    if (!out.empty() && current_ != start_) {
        out.back().push_back(start_);
        out.back().push_back(start_);
    }
    return out;
}

std::array<float, 4> band_transform(const GlyphData& glyph) {
    float sx = static_cast<float>(glyph.vertical_bands) / (glyph.max.x - glyph.min.x);
    float sy = static_cast<float>(glyph.horizontal_bands) / (glyph.max.y - glyph.min.y);
    return {sx, sy, -glyph.min.x * sx, -glyph.min.y * sy};
}

Bands build_bands(std::span<const GlyphCurveEntry> entries, float lo, float hi) {
    float extent = hi - lo;
    uint32_t best = 1;
    size_t best_crowding = std::numeric_limits<size_t>::max();
    for (uint32_t bands = 1; bands <= MAXIMUM_BANDS; ++bands) {
        size_t crowding = 0;
        for (uint32_t k = 0; k < bands; ++k) {
            size_t n = 0;
            for (const GlyphCurveEntry& e : entries) n += in_band(e, lo, extent, k, bands) ? 1 : 0;
            crowding = std::max(crowding, n);
        }
        // Strictly fewer: on a tie the smaller count stays.
        if (crowding < best_crowding) {
            best_crowding = crowding;
            best = bands;
        }
    }

    Bands out;
    out.lists.resize(best);
    std::vector<const GlyphCurveEntry*> members;
    for (uint32_t k = 0; k < best; ++k) {
        members.clear();
        for (const GlyphCurveEntry& e : entries)
            if (in_band(e, lo, extent, k, best)) members.push_back(&e);
        // Farthest along the ray first, so the shader stops at the first curve that lies
        // wholly behind the fragment.
        std::stable_sort(members.begin(), members.end(), [](const GlyphCurveEntry* a, const GlyphCurveEntry* b) {
            return total_order_key(a->other_high) > total_order_key(b->other_high);
        });
        out.lists[k].reserve(members.size());
        for (const GlyphCurveEntry* e : members) out.lists[k].push_back(e->texel);
    }
    return out;
}

std::optional<GlyphData> build_glyph(const GlyphBuilder& builder) {
    std::vector<std::vector<Point>> contours = builder.contours();
    std::erase_if(contours, [](const std::vector<Point>& c) { return c.size() < 3; });

    GlyphData glyph;
    constexpr float inf = std::numeric_limits<float>::infinity();
    glyph.min = {inf, inf};
    glyph.max = {-inf, -inf};
    for (const auto& contour : contours) {
        for (Point p : contour) {
            // NaN compares false both ways, so it never moves the box.
            if (p.x < glyph.min.x) glyph.min.x = p.x;
            if (p.y < glyph.min.y) glyph.min.y = p.y;
            if (p.x > glyph.max.x) glyph.max.x = p.x;
            if (p.y > glyph.max.y) glyph.max.y = p.y;
        }
    }

    std::vector<GlyphCurveEntry> horizontal;
    std::vector<GlyphCurveEntry> vertical;
    for (const auto& contour : contours) {
        // 2m + 1 points; an even count would leave a dangling control point, never produced
        // by the builder, and is cut to whole curves.
        size_t curves = (contour.size() - 1) / 2;
        uint32_t base = static_cast<uint32_t>(glyph.texels.size());
        for (size_t j = 0; j < curves; ++j) {
            Point a = contour[2 * j];
            Point b = contour[2 * j + 1];
            Point c = contour[2 * j + 2];
            glyph.texels.push_back({a.x, a.y, b.x, b.y});
            uint32_t texel = base + static_cast<uint32_t>(j);
            horizontal.push_back({min3(a.y, b.y, c.y), max3(a.y, b.y, c.y), min3(a.x, b.x, c.x), max3(a.x, b.x, c.x),
                                  texel, static_cast<uint8_t>(a.y == b.y && b.y == c.y)});
            vertical.push_back({min3(a.x, b.x, c.x), max3(a.x, b.x, c.x), min3(a.y, b.y, c.y), max3(a.y, b.y, c.y),
                                texel, static_cast<uint8_t>(a.x == b.x && b.x == c.x)});
        }
        Point last = contour[2 * curves];
        glyph.texels.push_back({last.x, last.y, 0.0f, 0.0f});
    }

    // Written so that NaN extents (no point at all) also give nothing.
    if (horizontal.empty() || !(glyph.min.x < glyph.max.x) || !(glyph.min.y < glyph.max.y)) return std::nullopt;

    Bands h = build_bands(horizontal, glyph.min.y, glyph.max.y);
    Bands v = build_bands(vertical, glyph.min.x, glyph.max.x);
    glyph.horizontal_bands = h.count();
    glyph.vertical_bands = v.count();

    uint32_t header = 2 * (h.count() + v.count());
    glyph.bands.resize(header);
    uint32_t band = 0;
    for (const Bands* direction : {&h, &v}) {
        for (const auto& list : direction->lists) {
            glyph.bands[2 * band] = static_cast<uint32_t>(list.size());
            glyph.bands[2 * band + 1] = static_cast<uint32_t>(glyph.bands.size());
            glyph.bands.insert(glyph.bands.end(), list.begin(), list.end());
            ++band;
        }
    }
    return glyph;
}

}  // namespace vesmarin::glyphs
