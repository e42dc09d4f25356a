// The palettes: the constant table of tray colours, inks and ground recipes, and the
// one conversion of sRGB colours into the linear colours the shaders read.
//
// How to use it:
//   1. The current palette is an index into PALETTES (0 at start-up).
//   2. `palette_colours(index)` gives the linear base colour and the eight `colors`
//      slots of the view record; slot i holds ink i mod n, so every ink slot a contour
//      may carry finds a colour whichever palette is current. The renderer's view
//      record fills its colours with the same rule (`colour_slots`).
//   3. `next_palette_index` cycles through the table.
//
// What it does NOT do: it never touches the GPU; writing the view record is the
// renderer's work (render/tray_renderer.hpp), choosing the palette and redrawing the app's.
#pragma once

#include "gpu/gpu_contract.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace suvo {

// One layer of a pattern's ground: `count` drops (before scaling to the tray's size)
// of radius `radius` world units in ink slot `ink`.
struct GroundLayer {
    double count = 0.0;
    double radius = 0.0;
    uint64_t ink = 0;
};

struct Palette {
    std::string_view name;
    std::string_view base;                 // "#rrggbb", the bare tray
    std::span<const std::string_view> inks;  // 4 or 5 colours in slot order
    std::span<const GroundLayer> ground_layers;
    // The second recipe, used by the "intro" pattern; none makes it use ground_layers.
    std::optional<std::span<const GroundLayer>> intro_layers;
    bool dark = false;  // the controls switch to light text
};

inline constexpr std::size_t PALETTE_COUNT = 5;

extern const std::array<Palette, PALETTE_COUNT> PALETTES;

// A colour as the palette authors it: three sRGB-encoded 8-bit channels (red, green, blue).
using Srgb8 = std::array<uint8_t, 3>;

// "#rrggbb" (any number of leading "#", an optional "+", either case) into three
// channels. Text that is not one hexadecimal number fitting 32 bits gives black.
Srgb8 parse_colour(std::string_view text);

// sRGB transfer undone for one channel value c in [0, 1], in double precision.
double srgb_to_linear(double c);
// The same for an 8-bit channel (c = channel / 255).
inline double srgb_to_linear(uint8_t channel) { return srgb_to_linear(channel / 255.0); }

// Linear red, green, blue with alpha 1, as the view record stores them.
using LinearRgba = std::array<float, 4>;
LinearRgba linear_colour(Srgb8 colour);

struct PaletteColours {
    LinearRgba base{};
    std::array<LinearRgba, COLOUR_SLOTS> colors{};
};

// The linear base and the eight slots: slot i holds ink i mod n. With no inks at all
// (never in the table, possible in a hand-made look) every slot holds the base colour,
// so ink shows as bare tray instead of a colour the palette does not have.
PaletteColours colour_slots(Srgb8 base, std::span<const Srgb8> inks);

PaletteColours palette_colours(const Palette& palette);
// `index` is taken modulo PALETTE_COUNT.
PaletteColours palette_colours(std::size_t index);

std::size_t next_palette_index(std::size_t index);

}  // namespace suvo
