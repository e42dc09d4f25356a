// The glyph outline library: the builder's rules, banding and packing, and on Inter's own
// glyphs that a ray through any point finds the same crossings in its band as in the
// whole outline.
#include "vesmarin/run/assets.hpp"
#include "vesmarin/glyphs.hpp"
#include "vesmarin/overlay/fonts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace vesmarin::glyphs {
namespace {

using Contours = std::vector<std::vector<Point>>;

// --- the builder ------------------------------------------------------------------------

struct BuilderCase {
    // Printed when the case fails, so it states the rule under test.
    std::string name;
    // The calls made on a fresh builder. A walk may leave its last contour open, since reading the
    // contours closes it.
    std::function<void(GlyphBuilder&)> walk;
    // A contour is its start point, then a control point and an end point per segment, so n
    // segments make 1 + 2n points. A straight segment puts its control point on its end point: (0,
    // 0) to (4, 0) adds (4, 0) twice.
    Contours expected;
};

TEST(GlyphBuilder, follows_its_rules_for_closing_and_degenerate_segments) {
    const std::vector<BuilderCase> cases = {
        {"a lone move_to is a one-point contour", [](GlyphBuilder& b) { b.move_to(1, 2); }, {{{1, 2}}}},
        {"an open contour is closed by a straight segment",
         [](GlyphBuilder& b) {
             // There is no close() here: the two lines give 5 points, and the closing segment back
             // to (0, 0) brings them to 7.
             b.move_to(0, 0);
             b.line_to(4, 0);
             b.line_to(4, 4);
         },
         {{{0, 0}, {4, 0}, {4, 0}, {4, 4}, {4, 4}, {0, 0}, {0, 0}}}},
        {"close back at the start adds nothing",
         [](GlyphBuilder& b) {
             b.move_to(0, 0);
             b.line_to(4, 0);
             b.line_to(0, 4);
             // This line already ends at the start point, so close() has no gap to bridge and the
             // contour stays at three segments, 7 points.
             b.line_to(0, 0);
             b.close();
         },
         {{{0, 0}, {4, 0}, {4, 0}, {0, 4}, {0, 4}, {0, 0}, {0, 0}}}},
        {"a line to the current point is dropped",
         [](GlyphBuilder& b) {
             b.move_to(0, 0);
             b.line_to(0, 0);
             b.line_to(4, 0);
             // A repeat of the point just reached. With the first line gone too, one line and the
             // closing segment remain, 5 points.
             b.line_to(4, 0);
             b.close();
         },
         {{{0, 0}, {4, 0}, {4, 0}, {0, 0}, {0, 0}}}},
        {"a quadratic that does not move is dropped, one with a control point away is kept",
         [](GlyphBuilder& b) {
             b.move_to(0, 0);
             b.quad_to(0, 0, 0, 0);
             // It ends where it began, but its control point pulls it out to a real curve. Its end
             // is also the contour's start, so no closing segment follows it.
             b.quad_to(2, 2, 0, 0);
         },
         {{{0, 0}, {2, 2}, {0, 0}}}},
        {"move_to closes the open contour before starting the next",
         [](GlyphBuilder& b) {
             b.move_to(0, 0);
             b.quad_to(2, 4, 4, 0);
             // The first contour ends at (4, 0), so it gains a straight segment back to (0, 0)
             // before (8, 8) opens the second.
             b.move_to(8, 8);
             b.line_to(9, 8);
             b.close();
         },
         {{{0, 0}, {2, 4}, {4, 0}, {0, 0}, {0, 0}}, {{8, 8}, {9, 8}, {9, 8}, {8, 8}, {8, 8}}}},
        {"a cubic with its control points on the chord is one piece",
         [](GlyphBuilder& b) {
             b.move_to(0, 0);
             // The third difference is 3 - 3*2 + 3*1 - 0 = 0, so this cubic is exactly a
             // quadratic. The control point that reproduces it is (3*(1 + 2) - 0 - 3) / 4 = 1.5.
             b.curve_to(1, 0, 2, 0, 3, 0);
             b.line_to(3, 3);
             b.close();
         },
         {{{0, 0}, {1.5, 0}, {3, 0}, {3, 3}, {3, 3}, {0, 0}, {0, 0}}}},
        {"a cubic that does not move is dropped",
         [](GlyphBuilder& b) {
             b.move_to(5, 5);
             // With its one segment dropped, the contour is left as a lone start point, the same
             // as after a bare move_to.
             b.curve_to(5, 5, 5, 5, 5, 5);
         },
         {{{5, 5}}}},
    };
    for (const BuilderCase& c : cases) {
        // One font unit per em leaves coordinates as they are, so the expected points can be
        // written in the units of the calls.
        GlyphBuilder builder(1.0f);
        c.walk(builder);
        EXPECT_EQ(builder.contours(), c.expected) << c.name;
    }
}

TEST(GlyphBuilder, scales_font_units_to_ems) {
    // Dividing by a power of two is exact in float (1024 / 2048 = 0.5, 512 / 2048 = 0.25), which
    // lets the points be compared for equality.
    GlyphBuilder builder(2048.0f);
    builder.move_to(1024, 0);
    builder.line_to(2048, 512);
    builder.close();
    const Contours expected = {{{0.5f, 0.0f}, {1.0f, 0.25f}, {1.0f, 0.25f}, {0.5f, 0.0f}, {0.5f, 0.0f}}};
    EXPECT_EQ(builder.contours(), expected);
}

// The curve evaluated directly, as the yardstick for the quadratics that the builder puts in its
// place.
struct Cubic {
    Point p0, c1, c2, p1;
    Point at(float t) const {
        float u = 1 - t;
        return {u * u * u * p0.x + 3 * u * u * t * c1.x + 3 * u * t * t * c2.x + t * t * t * p1.x,
                u * u * u * p0.y + 3 * u * u * t * c1.y + 3 * u * t * t * c2.y + t * t * t * p1.y};
    }
    // The length of the cubic's t³ coefficient, which is what a quadratic cannot follow: zero
    // means one quadratic is enough. For the arch (0,0) (0,1) (1,1) (1,0) it is |(1 - 3, -3 + 3)|
    // = 2.
    float third_difference() const {
        return std::hypot(p1.x - 3 * c2.x + 3 * c1.x - p0.x, p1.y - 3 * c2.y + 3 * c1.y - p0.y);
    }
};

// The quadratic pieces a cubic becomes: the builder's contour minus its start point.
std::vector<Point> split(const Cubic& cubic) {
    // The cubic's two ends must differ. Otherwise the line back to p0 would be dropped as a line
    // to the current point, and the resize below would cut off a real piece.
    GlyphBuilder builder(1.0f);
    builder.move_to(cubic.p0.x, cubic.p0.y);
    builder.curve_to(cubic.c1.x, cubic.c1.y, cubic.c2.x, cubic.c2.y, cubic.p1.x, cubic.p1.y);
    builder.line_to(cubic.p0.x, cubic.p0.y);  // closes it without a segment of the builder's own
    std::vector<Point> points = builder.contours().at(0);
    // Takes off the control and end point of the closing line, leaving the start point and two
    // points per piece.
    points.resize(points.size() - 2);
    return points;
}

TEST(GlyphBuilder, splits_a_cubic_into_as_many_quadratics_as_its_curvature_needs_at_most_sixteen) {
    struct Case {
        const char* name;
        Cubic cubic;
        // For the arch, 2 * 0.0481125 * 4096 = 394.1, whose cube root 7.33 rounds up to 8. The
        // loop has |d| = 1801 and would ask for 71 pieces, so the upper limit gives 16.
        size_t pieces;
    };
    // n = ceil(cbrt(|p - 3 c2 + 3 c1 - p0| * sqrt(3)/36 * 4096)), between 1 and 16.
    const std::vector<Case> cases = {
        {"gentle arch, |d| = 2 em", {{0, 0}, {0, 1}, {1, 1}, {1, 0}}, 8},
        {"an S, |d| = 0.3 em", {{0, 0}, {0.1f, 0.05f}, {0.2f, -0.05f}, {0.3f, 0.0f}}, 4},
        {"control points on the chord", {{0, 0}, {0.25f, 0.25f}, {0.5f, 0.5f}, {0.75f, 0.75f}}, 1},
        {"a loop far outside the em", {{0, 0}, {300, 400}, {-300, 400}, {1, 0}}, 16},
        {"not a number", {{0, 0}, {NAN, 0}, {1, 1}, {1, 0}}, 1},
    };
    for (const Case& c : cases) {
        std::vector<Point> points = split(c.cubic);
        // Stops the test on a wrong count, since the loop below indexes the points by the expected
        // number of pieces.
        ASSERT_EQ(points.size(), 1 + 2 * c.pieces) << c.name;
        EXPECT_EQ(points.back(), c.cubic.p1) << c.name << ": the last piece ends exactly at the cubic's end";
        // No distance can be measured to a curve with a NaN control point, so this case ends after
        // the count and the end point.
        if (std::isnan(c.cubic.c1.x)) continue;
        float error = 0.0f;
        for (size_t piece = 0; piece < c.pieces; ++piece) {
            // Neighbouring pieces share a point, so a piece starts at twice its index: piece 3
            // uses points 6, 7 and 8.
            Point s = points[2 * piece], q = points[2 * piece + 1], e = points[2 * piece + 2];
            // The pieces cut the cubic's parameter range evenly; with 8 pieces, piece 3 covers
            // 0.375 to 0.5.
            float t0 = float(piece) / float(c.pieces), t1 = float(piece + 1) / float(c.pieces);
            for (int k = 0; k <= 32; ++k) {
                float u = k / 32.0f;
                Point on_quad{(1 - u) * (1 - u) * s.x + 2 * u * (1 - u) * q.x + u * u * e.x,
                              (1 - u) * (1 - u) * s.y + 2 * u * (1 - u) * q.y + u * u * e.y};
                // Both curves are taken at the same parameter, so the distance is never less than
                // that from the quadratic's point to the nearest point of the cubic.
                Point on_cubic = c.cubic.at(t0 + u * (t1 - t0));
                error = std::max(error, std::hypot(on_quad.x - on_cubic.x, on_quad.y - on_cubic.y));
            }
        }
        // Within 1/4096 em wherever 16 pieces suffice; beyond that the error only shrinks by
        // 16 cubed.
        float bound = std::max(1.0f / 4096.0f, c.cubic.third_difference() * 0.048112523f / 4096.0f) * 1.01f;
        // For the loop the second term rules: 1801 * 0.0481 / 4096 is about 0.021 em, far above
        // 1/4096. The 1.01 leaves room for float rounding.
        EXPECT_LE(error, bound) << c.name;
    }
}

// --- banding ---------------------------------------------------------------------------

GlyphCurveEntry entry(float low, float high, uint32_t texel, float other_high = 0.0f, bool flat = false) {
    // low and high span the direction the bands divide; other_high is the far extent along the
    // ray, which orders the curves within a band. The third field stays 0 in these cases.
    return {low, high, 0.0f, other_high, texel, static_cast<uint8_t>(flat)};
}

TEST(BuildBands, picks_the_band_count_with_the_least_crowded_worst_band_the_smaller_on_ties) {
    struct Case {
        const char* name;
        std::vector<GlyphCurveEntry> entries;
        // The expected texel numbers, band by band. In these cases a texel number just identifies
        // its curve and points at no real texel.
        std::vector<std::vector<uint32_t>> lists;
    };
    // In the four-strip case one band would hold 4 curves and two bands 2 each, while four bands
    // of width 0.25 hold 1 each. In the flat case two bands bring the worst from 2 down to 1.
    const std::vector<Case> cases = {
        {"a single curve: one band", {entry(0.2f, 0.7f, 0)}, {{0}}},
        {"curves spanning the whole height are in every band: one band",
         {entry(0, 1, 0), entry(0, 1, 1)},
         {{0, 1}}},
        {"four separate strips: four bands, although 8, 12 and 16 crowd them as little",
         {entry(0.05f, 0.2f, 0), entry(0.3f, 0.45f, 1), entry(0.55f, 0.7f, 2), entry(0.8f, 0.95f, 3)},
         {{0}, {1}, {2}, {3}}},
        {"flat curves never cross the rays and belong to no band",
         {entry(0.5f, 0.5f, 0, 0, true), entry(0.0f, 0.4f, 1), entry(0.6f, 1.0f, 2)},
         {{1}, {2}}},
        {"nothing to sort: one empty band", {}, {{}}},
    };
    for (const Case& c : cases) {
        // The range 0 to 1 makes a band 1/count wide, so the boundaries can be read straight off
        // the entries.
        Bands bands = build_bands(c.entries, 0.0f, 1.0f);
        EXPECT_EQ(bands.lists, c.lists) << c.name;
    }
}

TEST(BuildBands, widens_each_band_by_epsilon_so_curves_touching_a_boundary_are_in_both_neighbours) {
    // Five curves below 0.49 and five above 0.51 make two bands the least crowded; the
    // probe lies at their boundary 0.5.
    auto bands_of = [](GlyphCurveEntry probe) {
        // Two bands hold 5 or 6 curves at worst, against 11 in a single band. A finer division
        // still has a band with five of these curves and the probe, so the tie goes to two.
        std::vector<GlyphCurveEntry> entries(5, entry(0.0f, 0.49f, 0));
        entries.insert(entries.end(), 5, entry(0.51f, 1.0f, 1));
        // The probe carries texel 2, which no other entry has, so its bands can be found by
        // looking for that number.
        entries.push_back(probe);
        Bands bands = build_bands(entries, 0.0f, 1.0f);
        EXPECT_EQ(bands.count(), 2u);
        std::vector<uint32_t> in;
        for (uint32_t k = 0; k < bands.count(); ++k)
            if (std::count(bands.lists[k].begin(), bands.lists[k].end(), 2u)) in.push_back(k);
        return in;
    };
    // Thanks to the overlap, a point that rounding places just across a boundary still finds a
    // curve lying within epsilon of it.
    const float eps = BAND_EPSILON;
    EXPECT_EQ(bands_of(entry(0.3f, 0.5f, 2)), (std::vector<uint32_t>{0, 1})) << "ends on the boundary";
    EXPECT_EQ(bands_of(entry(0.5f, 0.6f, 2)), (std::vector<uint32_t>{0, 1})) << "starts on the boundary";
    EXPECT_EQ(bands_of(entry(0.3f, 0.5f - eps * 0.5f, 2)), (std::vector<uint32_t>{0, 1})) << "within eps below";
    EXPECT_EQ(bands_of(entry(0.5f + eps * 0.5f, 0.6f, 2)), (std::vector<uint32_t>{0, 1})) << "within eps above";
    // Two epsilons lie beyond the widened edge, so the probe stays in its own band. This keeps the
    // overlap from growing unnoticed.
    EXPECT_EQ(bands_of(entry(0.3f, 0.5f - eps * 2.0f, 2)), (std::vector<uint32_t>{0})) << "2 eps below";
    EXPECT_EQ(bands_of(entry(0.5f + eps * 2.0f, 0.6f, 2)), (std::vector<uint32_t>{1})) << "2 eps above";
}

TEST(BuildBands, sorts_each_band_by_far_extent_descending_in_float_total_order_keeping_ties_in_order) {
    // An ordinary < gives no consistent order once NaN is present. Total order ranks by sign as
    // well: positive NaN above all numbers, negative NaN below them, and 0.0 above -0.0.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<GlyphCurveEntry> entries = {
        entry(0, 1, 10, 0.2f), entry(0, 1, 11, 0.9f), entry(0, 1, 12, 0.5f), entry(0, 1, 13, 0.9f),
        entry(0, 1, 14, -0.0f), entry(0, 1, 15, 0.0f), entry(0, 1, 16, nan),  entry(0, 1, 17, -nan),
    };
    // The entries all span the full height, so more bands would gain nothing and one list shows
    // the whole order.
    Bands bands = build_bands(entries, 0.0f, 1.0f);
    ASSERT_EQ(bands.count(), 1u);
    // 11 and 13 share the extent 0.9 and keep their input order. 16 (NaN) leads, 15 (0.0) precedes
    // 14 (-0.0), and 17 (-NaN) comes last.
    EXPECT_EQ(bands.lists[0], (std::vector<uint32_t>{16, 11, 13, 12, 10, 15, 14, 17}));
}

// --- whole glyphs ----------------------------------------------------------------------

std::optional<GlyphData> glyph_of(const Contours& contours) {
    // Takes polygons as bare corners. A contour must have at least one point, and the first corner
    // need not be repeated because close() adds the last edge.
    GlyphBuilder builder(1.0f);
    for (const auto& c : contours) {
        builder.move_to(c[0].x, c[0].y);
        for (size_t i = 1; i < c.size(); ++i) builder.line_to(c[i].x, c[i].y);
        builder.close();
    }
    return build_glyph(builder);
}

TEST(BuildGlyph, draws_nothing_without_curves_width_or_height) {
    GlyphBuilder lone(1.0f);
    lone.move_to(3, 3);
    EXPECT_FALSE(build_glyph(lone)) << "a single move_to";
    EXPECT_FALSE(build_glyph(GlyphBuilder(1.0f))) << "no contour at all";
    // The outline has curves, there and back along the x axis, but its box has zero height and
    // could not be divided into bands.
    EXPECT_FALSE(glyph_of({{{0, 0}, {1, 0}, {2, 0}}})) << "no height";
    EXPECT_FALSE(glyph_of({{{0, 0}, {0, 1}, {0, 2}}})) << "no width";
    EXPECT_TRUE(glyph_of({{{0, 0}, {1, 0}, {0, 1}}})) << "a triangle";
}

TEST(BuildGlyph, packs_contours_into_shared_texels_and_lists_them_after_the_band_header) {
    // A box (an "l"): four straight curves; a triangle beside it: three.
    std::optional<GlyphData> glyph = glyph_of({{{0, 0}, {1, 0}, {1, 4}, {0, 4}}, {{2, 0}, {3, 0}, {2, 1}}});
    // A texel holds a curve's start and control point, and its end point is the start of the next
    // texel. A contour of n curves therefore takes n + 1 texels, the last one filled up with
    // zeros.
    ASSERT_TRUE(glyph);
    const std::vector<Texel> texels = {
        {0, 0, 1, 0}, {1, 0, 1, 4}, {1, 4, 0, 4}, {0, 4, 0, 0}, {0, 0, 0, 0},  // box: 4 curves, 5 texels
        {2, 0, 3, 0}, {3, 0, 2, 1}, {2, 1, 2, 0}, {2, 0, 0, 0},                // triangle: 3 curves, 4 texels
    };
    EXPECT_EQ(glyph->texels, texels);
    EXPECT_EQ(glyph->min, (Point{0, 0}));
    EXPECT_EQ(glyph->max, (Point{3, 4}));

    const uint32_t h = glyph->horizontal_bands, v = glyph->vertical_bands;
    ASSERT_GE(h, 1u);
    ASSERT_GE(v, 1u);
    // The header has a count and an offset for each band, the horizontal bands first and the
    // vertical ones after them.
    const uint32_t header = 2 * (h + v);
    size_t listed = 0;
    for (uint32_t band = 0; band < h + v; ++band) {
        uint32_t count = glyph->bands[2 * band], offset = glyph->bands[2 * band + 1];
        EXPECT_EQ(offset, header + listed) << "lists follow the header in band order";
        listed += count;
        for (uint32_t n = 0; n < count; ++n) {
            uint32_t texel = glyph->bands.at(offset + n);
            // Texels 4 and 8 hold just the end points of the box and the triangle, so no curve
            // starts there.
            EXPECT_TRUE(texel != 4 && texel != 8 && texel < 9) << "a list entry is a curve's first texel";
            bool horizontal = band < h;
            const Texel& a = glyph->texels[texel];
            // The curve's end point is the first half of the following texel. Start, control and
            // end must share a coordinate for the curve to count as parallel.
            const Texel& c = glyph->texels[texel + 1];
            // Curves parallel to the band's rays are left out of it.
            if (horizontal) EXPECT_FALSE(a[1] == a[3] && a[3] == c[1]);
            else EXPECT_FALSE(a[0] == a[2] && a[2] == c[0]);
        }
    }
    // Nothing follows the last list.
    EXPECT_EQ(glyph->bands.size(), header + listed);
    // Horizontal bands: the box's two uprights reach the full height, so the triangle's two
    // slanted curves crowd nothing more and one band is the least crowded.
    EXPECT_EQ(h, 1u);
    // Seven curves less the three horizontal ones: the box's bottom and top and the triangle's
    // base.
    EXPECT_EQ(glyph->bands[0], 4u);
}

TEST(BuildGlyph, boxes_control_points_too_and_ignores_nan) {
    GlyphBuilder builder(1.0f);
    builder.move_to(0, 0);
    builder.quad_to(0.5f, 2.0f, 1.0f, 0.0f);  // the curve itself peaks at y = 1
    // The NaN must not spread into the box. The line's y of 0.5 already lies inside it, so the box
    // is the one the quadratic gives.
    builder.line_to(NAN, 0.5f);
    builder.close();
    std::optional<GlyphData> glyph = build_glyph(builder);
    ASSERT_TRUE(glyph);
    EXPECT_EQ(glyph->min, (Point{0, 0}));
    // The height is 2, from the control point, and not the 1 that the curve reaches.
    EXPECT_EQ(glyph->max, (Point{1, 2}));
    std::array<float, 4> t = band_transform(*glyph);
    // The transform scales x by t[0] and shifts it by t[2], and does the same to y with t[1] and
    // t[3]. The near edge of the box lands on 0 and the far edge on the band count, so the whole
    // part of the result is a band index.
    EXPECT_FLOAT_EQ(0.0f * t[0] + t[2], 0.0f);
    EXPECT_FLOAT_EQ(1.0f * t[0] + t[2], float(glyph->vertical_bands));
    EXPECT_FLOAT_EQ(2.0f * t[1] + t[3], float(glyph->horizontal_bands));
}

// --- rays through Inter's glyphs -------------------------------------------------------

// Signed crossings of the quadratic (a, b, c) with the ray from p towards +x (or +y when
// `vertical`), split at the curve's turning point so each monotonic piece counts once:
// upward +1, downward -1, half-open at the ends.
int crossings(Point a, Point b, Point c, Point p, bool vertical) {
    auto along = [&](Point q) { return vertical ? q.x : q.y; };  // across the ray
    auto ray = [&](Point q) { return vertical ? q.y : q.x; };    // along the ray
    float a0 = along(a), b0 = along(b), c0 = along(c), level = along(p);
    auto value = [&](float t) { return (1 - t) * (1 - t) * a0 + 2 * t * (1 - t) * b0 + t * t * c0; };
    // Clamped to the curve's own extent, which rounding could otherwise leave by an ulp.
    auto position = [&](float t) {
        return std::clamp((1 - t) * (1 - t) * ray(a) + 2 * t * (1 - t) * ray(b) + t * t * ray(c),
                          std::min({ray(a), ray(b), ray(c)}), std::max({ray(a), ray(b), ray(c)}));
    };
    std::vector<float> cuts = {0.0f};
    // Zero means the coordinate changes at a constant rate and has no turning point, and it also
    // must not be divided by.
    float denominator = a0 - 2 * b0 + c0;
    if (denominator != 0.0f) {
        // Coordinates 0, 2, 0 turn at -2 / -4 = 0.5 and are cut there. A straight segment such as
        // 0, 4, 4 gives -4 / -4 = 1, which is no interior point, so it stays whole.
        float turn = (a0 - b0) / denominator;
        if (turn > 0.0f && turn < 1.0f) cuts.push_back(turn);
    }
    cuts.push_back(1.0f);
    int sum = 0;
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
        float t0 = cuts[i], t1 = cuts[i + 1], v0 = value(t0), v1 = value(t1);
        // The lower end belongs to a piece and the upper end does not. Two rising pieces that meet
        // at the level count once, a peak touching it counts nothing, and at a valley -1 and +1
        // cancel. A flat piece fails both tests.
        if (!((v0 <= level && level < v1) || (v1 <= level && level < v0))) continue;
        float lo = t0, hi = t1;
        for (int k = 0; k < 40; ++k) {
            float mid = 0.5f * (lo + hi);
            if ((value(mid) < level) == (v0 < level)) lo = mid;
            else hi = mid;
        }
        // A crossing exactly at the point does not count, as the ray begins beyond it.
        if (position(0.5f * (lo + hi)) > ray(p)) sum += v1 > v0 ? 1 : -1;
    }
    return sum;
}

TEST(BuildGlyph, a_ray_finds_the_same_crossings_in_its_band_as_in_the_whole_outline_of_inter_glyphs) {
    overlay::Fonts fonts;
    const uint32_t font = fonts.add(asset("fonts/Inter.ttf"), 400.0f);
    const std::u32string text = U"Hamburgefonstiv@&%$QWXYZ0123456789gjpqy";
    int glyphs_with_several_bands = 0;
    for (char32_t ch : text) {
        const uint16_t id = fonts.glyph_index(font, ch);
        // With the font's own units per em, the contours come out in ems.
        GlyphBuilder builder(fonts.units_per_em(font));
        ASSERT_TRUE(fonts.outline(font, id, builder));
        std::optional<GlyphData> glyph = build_glyph(builder);
        ASSERT_TRUE(glyph);
        const uint32_t h = glyph->horizontal_bands, v = glyph->vertical_bands;
        // A glyph counts when both directions are divided; with one band the list would hold the
        // whole outline and the comparison would prove little.
        glyphs_with_several_bands += (h > 1 && v > 1) ? 1 : 0;
        const std::array<float, 4> t = band_transform(*glyph);

        // Probe points: a grid, plus points exactly on every band boundary.
        std::vector<Point> probes;
        // The grid gives 24 * 24 = 576 points inside the box. The boundary loops run to h and v
        // inclusive, so points on the far edges are probed too.
        const Point lo = glyph->min, hi = glyph->max;
        for (int i = 0; i <= 23; ++i)
            for (int j = 0; j <= 23; ++j)
                probes.push_back({lo.x + (hi.x - lo.x) * (i + 0.37f) / 24, lo.y + (hi.y - lo.y) * (j + 0.61f) / 24});
        for (uint32_t k = 0; k <= h; ++k)
            for (int i = 0; i < 24; ++i)
                probes.push_back({lo.x + (hi.x - lo.x) * (i + 0.5f) / 24, lo.y + float(k) * (hi.y - lo.y) / float(h)});
        for (uint32_t k = 0; k <= v; ++k)
            for (int j = 0; j < 24; ++j)
                probes.push_back({lo.x + float(k) * (hi.x - lo.x) / float(v), lo.y + (hi.y - lo.y) * (j + 0.5f) / 24});

        // These are the contours the glyph was packed from, so both counts work on the same
        // coordinates and can be compared for equality.
        const Contours contours = builder.contours();
        for (Point p : probes) {
            for (bool vertical : {false, true}) {
                int whole = 0;
                for (const auto& contour : contours)
                    for (size_t j = 0; j + 2 < contour.size(); j += 2)
                        whole += crossings(contour[j], contour[j + 1], contour[j + 2], p, vertical);
                // The band as the shader finds it: truncated, clamped.
                int32_t index = vertical ? int32_t(p.x * t[0] + t[2]) : int32_t(p.y * t[1] + t[3]);
                int32_t last = int32_t(vertical ? v : h) - 1;
                // A point on the far edge maps to the band count itself, one past the last band:
                // with 4 bands, 4 becomes 3.
                index = std::clamp(index, 0, last);
                // A header entry is two numbers, and the vertical bands come after the h
                // horizontal ones. With h = 4, vertical band 2 starts at 2 * (4 + 2) = 12.
                uint32_t header = vertical ? 2 * (h + uint32_t(index)) : 2 * uint32_t(index);
                uint32_t count = glyph->bands[header], offset = glyph->bands[header + 1];
                int banded = 0;
                for (uint32_t n = 0; n < count; ++n) {
                    const Texel& ab = glyph->texels[glyph->bands[offset + n]];
                    const Texel& c = glyph->texels[glyph->bands[offset + n] + 1];
                    // The shader stops at the first curve wholly behind the point: the list is
                    // sorted by the far extent along the ray.
                    float far = vertical ? std::max({ab[1], ab[3], c[1]}) : std::max({ab[0], ab[2], c[0]});
                    // Stopping loses no crossing: positions are clamped to the curve's own extent,
                    // so this curve cannot reach past the point, and the ones after it extend no
                    // farther.
                    if (far < (vertical ? p.y : p.x)) break;
                    banded += crossings({ab[0], ab[1]}, {ab[2], ab[3]}, {c[0], c[1]}, p, vertical);
                }
                ASSERT_EQ(banded, whole) << "glyph of U+" << std::hex << uint32_t(ch) << std::dec << " at (" << p.x
                                         << ", " << p.y << ") " << (vertical ? "vertical" : "horizontal") << " band "
                                         << index << " of " << (last + 1);
            }
        }
    }
    // At least 21 of the 39 characters must have several bands in both directions.
    EXPECT_GT(glyphs_with_several_bands, 20) << "the test would not see a wrong band";
}

}  // namespace
}  // namespace vesmarin::glyphs
