// The preset patterns: the timed drops and comb strokes with which a run starts.
//
// How to use it:
//   1. `parse_pattern(text)` reads a pattern name ("bouquet", "gel-git", "intro",
//      "nonpareil", "stone"; exact spelling).
//   2. `generate_pattern(pattern, palette, width, height, seed)` scripts it for a frame
//      of width x height physical pixels: drop events first, in time order, then the
//      stroke events.
//   3. The pattern player releases the events as its clock passes their times and
//      turns strokes into tine operations with the tool of COMB_TOOLS they name.
//
// Generation is deterministic: every random choice comes from mulberry32 seeded with
// the seed (PATTERN_SEED unless asked otherwise), drawn in a fixed order (including the
// comparisons of the jittered sort), so the same pattern, palette, size and seed always
// give the same events, and another seed places the drops elsewhere.
//
// What it does NOT do: play the events, queue drops or stage operations.
#pragma once

#include "render/palettes.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace suvo {

// The published mulberry32 generator: 32-bit state, wrapping arithmetic.
class Mulberry32 {
public:
    explicit Mulberry32(uint32_t seed) : state_(seed) {}
    uint32_t next_u32();
    // The next draw as a value in [0, 1): next_u32() / 2^32.
    double next();

private:
    uint32_t state_;
};

// Generation runs at build while the app clock is 0: floor(1000 * 0) + 7.
inline constexpr uint32_t PATTERN_SEED = 7;

enum class Pattern { Bouquet, GelGit, Intro, Nonpareil, Stone };

std::optional<Pattern> parse_pattern(std::string_view name);
std::string_view pattern_name(Pattern pattern);

enum class PatternKind : uint32_t { LinearStroke = 0, EasedStroke = 1, Drop = 2 };

// One scripted action. A drop uses time, radius, centre and ink; a stroke uses the
// remaining fields. World units and seconds throughout.
struct PatternEvent {
    PatternKind kind = PatternKind::Drop;
    // A drop.
    double time = 0.0;
    double radius = 0.0;
    std::array<double, 2> centre{};
    uint32_t ink = 0;
    // A stroke from `from` to `to`, starting at `start` and lasting `duration`.
    std::array<double, 2> from{};
    std::array<double, 2> to{};
    // The direction turned by +90 degrees, unit length.
    std::array<double, 2> normal{};
    double start = 0.0;
    double duration = 0.0;
    // A sideways wave along the normal: amplitude and cycles over the whole stroke.
    double amplitude = 0.0;
    double frequency = 0.0;
    uint32_t tool = 0;  // index into COMB_TOOLS

    bool is_drop() const { return kind == PatternKind::Drop; }
    // The clock time at which the player releases the event.
    double release_time() const { return is_drop() ? time : start; }
};

// A comb of teeth `spacing` apart (0: a single stylus) and the shape of its pull.
struct CombTool {
    double spacing;
    double sigma;
    double reach;
    double strength;
};

inline constexpr std::array<CombTool, 4> COMB_TOOLS = {{
    {0.026, 0.0055, 0.024, 0.8},
    {0.1, 0.028, 0.13, 0.8},
    {0.09, 0.012, 0.07, 0.8},
    {0.0, 0.02, 0.12, 0.85},
}};

// Best-candidate sampling in the box |x| <= width/2, |y| <= height/2: each point
// draws six candidates (x then y, 12 draws) and keeps the one farthest from the
// points placed before it (the first point keeps its first candidate).
std::vector<std::array<double, 2>> best_candidate_points(Mulberry32& random, std::size_t count, double width,
                                                         double height);

// The pattern for a frame of width x height physical pixels (each at least 1),
// laying its ground from `palette`'s recipes.
std::vector<PatternEvent> generate_pattern(Pattern pattern, const Palette& palette, uint32_t width, uint32_t height,
                                          uint32_t seed = PATTERN_SEED);
// The pattern after (step 1) or before (step -1) `pattern` in the order of parse_pattern's
// names, wrapping around.
Pattern next_pattern(Pattern pattern, int step);

}  // namespace suvo
