// The palette table and the sRGB-to-linear conversion the shaders' colours go through.
#include "render/palettes.hpp"

#include <cmath>
#include <vector>

namespace suvo {

namespace {

// The order of each ink list is its slot order: a ground layer's third number picks an ink by
// position, so reordering a list recolours the ground. PALETTES keeps only spans over these
// arrays, which is why they have static storage.
constexpr std::string_view OTTOMAN_INKS[] = {"#2f4766", "#b5675b", "#87976b", "#5d4535", "#d3a447"};
constexpr std::string_view ROSE_INKS[] = {"#2e5481", "#e48f98", "#a7bf95", "#f2efe8"};
constexpr std::string_view SAFFRON_INKS[] = {"#3e7f8f", "#a45a6b", "#d9b23a", "#e2cf7a"};
constexpr std::string_view INDIGO_INKS[] = {"#1f2d4f", "#3c5c8e", "#86a2c8", "#e9e4d8"};
constexpr std::string_view EMBER_INKS[] = {"#4a2d7c", "#f0c232", "#dd6428", "#a8282c", "#221a26"};

constexpr GroundLayer OTTOMAN_GROUND[] = {{26, 0.05, 0}, {26, 0.046, 1}, {22, 0.042, 2}, {70, 0.06, 4}};
// Intro recipe: its first layer is 22 drops of radius 0.045 in ink 3 ("#5d4535"), the one ink
// OTTOMAN_GROUND leaves out.
constexpr GroundLayer OTTOMAN_INTRO[] = {
    {22, 0.045, 3}, {40, 0.065, 0}, {40, 0.065, 1}, {36, 0.06, 2}, {56, 0.072, 4}};
constexpr GroundLayer ROSE_GROUND[] = {{34, 0.052, 0}, {36, 0.05, 2}, {46, 0.052, 1}, {14, 0.03, 3}};
// Saffron's ink 3 is left to pointer drops.
constexpr GroundLayer SAFFRON_GROUND[] = {{30, 0.045, 0}, {30, 0.04, 1}, {80, 0.064, 2}};
constexpr GroundLayer INDIGO_GROUND[] = {{34, 0.05, 0}, {34, 0.048, 2}, {50, 0.054, 1}, {18, 0.034, 3}};
constexpr GroundLayer EMBER_GROUND[] = {
    {30, 0.046, 4}, {30, 0.046, 0}, {30, 0.046, 3}, {30, 0.046, 2}, {40, 0.05, 1}};

// Gives -1 for a character that is not a hexadecimal digit, which makes `parse_colour` reject the
// whole text.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

const std::array<Palette, PALETTE_COUNT> PALETTES = {{
    {"Ottoman", "#ece3cf", OTTOMAN_INKS, OTTOMAN_GROUND, OTTOMAN_INTRO, false},
    {"Rose", "#f2efe8", ROSE_INKS, ROSE_GROUND, std::nullopt, false},
    {"Saffron", "#e9dfc4", SAFFRON_INKS, SAFFRON_GROUND, std::nullopt, false},
    {"Indigo", "#efe9dc", INDIGO_INKS, INDIGO_GROUND, std::nullopt, false},
    {"Ember", "#2a1d2c", EMBER_INKS, EMBER_GROUND, std::nullopt, true},
}};

Srgb8 parse_colour(std::string_view text) {
    while (!text.empty() && text.front() == '#') text.remove_prefix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return {};
    uint64_t value = 0;
    for (char c : text) {
        int digit = hex_digit(c);
        if (digit < 0) return {};
        value = value * 16 + static_cast<uint64_t>(digit);
        // Tested after each digit, so `value` is at most 0xffffffff before the next multiplication
        // and cannot overflow 64 bits, however long the text is.
        if (value > 0xffffffffull) return {};
    }
    // "#2f4766" gives 47, 71, 102. The casts drop everything above 24 bits, so the top byte of
    // eight digits is ignored, and a short form is not expanded: "#fff" is 0x000fff, which gives
    // 0, 15, 255.
    return {static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

double srgb_to_linear(double c) {
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

LinearRgba linear_colour(Srgb8 colour) {
    // The uint8_t argument selects the overload that divides by 255 first; a value widened to
    // double beforehand would skip that scaling.
    auto channel = [](uint8_t v) { return static_cast<float>(srgb_to_linear(v)); };
    return {channel(colour[0]), channel(colour[1]), channel(colour[2]), 1.0f};
}

PaletteColours colour_slots(Srgb8 base, std::span<const Srgb8> inks) {
    PaletteColours out;
    out.base = linear_colour(base);
    // With four inks, slot 5 holds ink 1. The empty test comes before the modulo, which would
    // otherwise divide by zero.
    for (std::size_t i = 0; i < COLOUR_SLOTS; ++i)
        out.colors[i] = inks.empty() ? out.base : linear_colour(inks[i % inks.size()]);
    return out;
}

PaletteColours palette_colours(const Palette& palette) {
    std::vector<Srgb8> inks;
    for (auto ink : palette.inks) inks.push_back(parse_colour(ink));
    return colour_slots(parse_colour(palette.base), inks);
}

PaletteColours palette_colours(std::size_t index) { return palette_colours(PALETTES[index % PALETTE_COUNT]); }

std::size_t next_palette_index(std::size_t index) { return (index + 1) % PALETTE_COUNT; }

}  // namespace suvo
