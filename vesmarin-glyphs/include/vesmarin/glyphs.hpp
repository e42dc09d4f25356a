// Glyph outline library: turns a glyph's outline into quadratic curves in em units and
// sorts them into the horizontal and vertical bands that the overlay's text shader walks.
//
// How to use it, step by step:
//   1. Make a GlyphBuilder with the font's units per em.
//   2. Walk the glyph's outline into it in font units (move_to, line_to, quad_to,
//      curve_to, close), the way a font parser's outline decomposition calls back.
//   3. build_glyph(builder) gives the GlyphData: the packed curve texels, the band header
//      and lists, the band counts and the bounding box; nothing when the outline draws
//      nothing (no curves, or no width or no height).
//   4. Append texels and bands to the shared GPU arrays: every band list entry is a texel
//      index of this glyph, so the appender adds the curves array's length before the
//      glyph to each list entry (not to the header's offsets, which count from the
//      glyph's own header).
//
// What it does NOT do: read fonts, hint, scale to pixels or touch the GPU. Everything
// here is a plain function of its arguments.
//
// Units: em units (font units / units per em), y up as in the font.
//
// Curve packing (four floats per texel). A contour P0, C1, P1, C2, P2, ..., Cm, Pm of m
// quadratic curves becomes the m + 1 texels [P0, C1], [P1, C2], ..., [Pm-1, Cm], [Pm, 0, 0]:
// curve j starts at texel base + j (its start and control point) and ends at the xy of
// the next texel, so neighbouring curves share a texel.
//
// Band layout (u32, offsets relative to the glyph's first band entry):
//   [2i, 2i+1]           horizontal band i (strips in y, from the bottom): count, offset
//   [2(H+k), 2(H+k)+1]   vertical band k (strips in x, from the left):     count, offset
//   from 2(H+V) on       the lists, horizontal bands first, each in band order; an entry
//                        is the texel index of a curve's first texel; within a band the
//                        curves are sorted by their far extent along the ray, largest
//                        first, so the shader can stop early.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vesmarin::glyphs {

// Upper limit of bands in each direction.
inline constexpr uint32_t MAXIMUM_BANDS = 16;
// Upper limit of quadratic pieces that one cubic becomes.
inline constexpr uint32_t MAXIMUM_CUBIC_PIECES = 16;
// How far a band reaches past its strip on both sides (em), so that a curve touching a
// boundary is in both neighbouring bands and a fragment on the boundary finds it.
inline constexpr float BAND_EPSILON = 1.0f / 1024.0f;

struct Point {
    float x = 0.0f;
    float y = 0.0f;
    friend bool operator==(const Point&, const Point&) = default;
};

using Texel = std::array<float, 4>;

// The outline sink. Every incoming coordinate is multiplied by 1 / units_per_em. A
// contour's points are start, control 1, end 1, control 2, end 2, ...: 2m + 1 points
// for m quadratic curves; a straight segment is a quadratic whose control point is its
// end point. Segments that do not move are dropped; open contours are closed with a
// straight segment back to their start.
class GlyphBuilder {
public:
    explicit GlyphBuilder(float units_per_em);

    void move_to(float x, float y);
    void line_to(float x, float y);
    void quad_to(float x1, float y1, float x, float y);
    // A cubic, split into 1 to 16 quadratics so that each stays within about 1/4096 em.
    void curve_to(float x1, float y1, float x2, float y2, float x, float y);
    void close();

    // The contours so far, with the last one closed if it is open.
    std::vector<std::vector<Point>> contours() const;
    float scale() const { return scale_; }

private:
    void close_open_contour();

    std::vector<std::vector<Point>> contours_;
    Point current_{};
    Point start_{};
    float scale_;
};

// One curve seen from one band direction. For horizontal bands low/high are the curve's
// y extent and other_low/other_high its x extent; for vertical bands the other way round.
struct GlyphCurveEntry {
    float low = 0.0f;
    float high = 0.0f;
    float other_low = 0.0f;
    float other_high = 0.0f;
    uint32_t texel = 0;
    // All three points lie at the same height along the banding axis: the curve runs
    // parallel to the rays and never crosses them.
    uint8_t flat = 0;
};

// Bands in one direction: one list of texel indices per band, bottom (or left) first.
struct Bands {
    std::vector<std::vector<uint32_t>> lists;
    uint32_t count() const { return static_cast<uint32_t>(lists.size()); }
};

struct GlyphData {
    std::vector<Texel> texels;
    std::vector<uint32_t> bands;
    uint32_t horizontal_bands = 1;  // H, 1..16
    uint32_t vertical_bands = 1;    // V, 1..16
    Point min{};
    Point max{};
};

// Maps an em point to its bands: vertical band floor(x * t[0] + t[2]), horizontal band
// floor(y * t[1] + t[3]); (scale x, scale y, offset x, offset y).
std::array<float, 4> band_transform(const GlyphData& glyph);

// The number of bands (1..16) that makes the most crowded band least crowded (the
// smaller count on a tie), and the sorted lists of those bands. lo..hi is the extent of
// the glyph along the banding axis.
Bands build_bands(std::span<const GlyphCurveEntry> entries, float lo, float hi);

// Curves, bands and box of the builder's outline; nothing when there is nothing to draw.
std::optional<GlyphData> build_glyph(const GlyphBuilder& builder);

}  // namespace vesmarin::glyphs
