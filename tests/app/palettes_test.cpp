// The palette table and its colour conversions.
#include "render/palettes.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using suvo::PALETTES;
using suvo::parse_colour;
using Rgb8 = suvo::Srgb8;

TEST(Palettes, table_rows_are_consistent) {
    const char* names[] = {"Ottoman", "Rose", "Saffron", "Indigo", "Ember"};
    const std::size_t ink_counts[] = {5, 4, 4, 4, 5};
    for (std::size_t i = 0; i < suvo::PALETTE_COUNT; ++i) {
        const suvo::Palette& p = PALETTES[i];
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(p.name, names[i]);
        EXPECT_EQ(p.inks.size(), ink_counts[i]);
        EXPECT_EQ(p.dark, i == 4);
        EXPECT_EQ(p.intro_layers.has_value(), i == 0);
        // Every text is "#" and six hex digits; the ones that happen to be black
        // would hide a parse failure, and none of them is black.
        auto check_colour = [](std::string_view text) {
            EXPECT_EQ(text.size(), 7u) << text;
            EXPECT_NE(parse_colour(text), Rgb8{}) << text;
        };
        check_colour(p.base);
        for (auto ink : p.inks) check_colour(ink);
        // Ground recipes only name inks the palette has.
        for (const auto& layer : p.ground_layers) EXPECT_LT(layer.ink, p.inks.size());
        if (p.intro_layers) {
            for (const auto& layer : *p.intro_layers) EXPECT_LT(layer.ink, p.inks.size());
        }
    }
    // Rose's last ink is its bare tray; Saffron's last is left to the pointer.
    EXPECT_EQ(PALETTES[1].inks[3], PALETTES[1].base);
    for (const auto& layer : PALETTES[2].ground_layers) EXPECT_NE(layer.ink, 3u);
}

TEST(Palettes, parse_colour_reads_one_hex_number_or_gives_black) {
    const struct {
        const char* text;
        Rgb8 expected;
    } cases[] = {
        {"#ece3cf", {0xec, 0xe3, 0xcf}},
        {"ece3cf", {0xec, 0xe3, 0xcf}},   // no "#"
        {"##ece3cf", {0xec, 0xe3, 0xcf}},  // every leading "#" goes
        {"#ECE3CF", {0xec, 0xe3, 0xcf}},
        {"#+ece3cf", {0xec, 0xe3, 0xcf}},
        {"#fff", {0x00, 0x0f, 0xff}},           // a number, not CSS shorthand
        {"#1ece3cf", {0xec, 0xe3, 0xcf}},       // bits above 23 are no channel
        {"#ece3cg", {}},                        // not a hex digit
        {"#ece 3cf", {}},
        {" #ece3cf", {}},
        {"#-ece3cf", {}},
        {"#", {}},
        {"", {}},
        {"#+", {}},
        {"#1ffffffff", {}},  // more than 32 bits
    };
    for (const auto& c : cases) EXPECT_EQ(parse_colour(c.text), c.expected) << '"' << c.text << '"';
}

TEST(Palettes, srgb_to_linear_follows_the_transfer_function) {
    EXPECT_EQ(suvo::srgb_to_linear(1.0), 1.0);
    EXPECT_EQ(suvo::srgb_to_linear(0.0), 0.0);
    EXPECT_DOUBLE_EQ(suvo::srgb_to_linear(10 / 255.0), 10 / 255.0 / 12.92);  // below the knee
    EXPECT_NEAR(suvo::srgb_to_linear(0.5), 0.214041, 1e-6);

    const suvo::LinearRgba base = suvo::linear_colour(parse_colour("#ece3cf"));
    EXPECT_NEAR(base[0], 0.838, 1e-3);
    EXPECT_NEAR(base[1], 0.768, 1e-3);
    EXPECT_NEAR(base[2], 0.624, 1e-3);
    EXPECT_EQ(base[3], 1.0f);
}

TEST(Palettes, eight_colour_slots_repeat_the_inks) {
    auto linear = [](std::string_view text) { return suvo::linear_colour(parse_colour(text)); };
    // Rose, 4 inks: slots 4..7 repeat inks 0..3, so Ottoman's slot-4 drops turn Rose's ink 0.
    const suvo::PaletteColours rose = suvo::palette_colours(1);
    const char* rose_slots[] = {"#2e5481", "#e48f98", "#a7bf95", "#f2efe8",
                                "#2e5481", "#e48f98", "#a7bf95", "#f2efe8"};
    for (std::size_t i = 0; i < suvo::COLOUR_SLOTS; ++i) EXPECT_EQ(rose.colors[i], linear(rose_slots[i])) << i;
    EXPECT_EQ(rose.base, linear("#f2efe8"));
    // Ottoman, 5 inks: slots 4..7 hold inks 4, 0, 1, 2.
    const suvo::PaletteColours ottoman = suvo::palette_colours(0);
    const char* ottoman_slots[] = {"#2f4766", "#b5675b", "#87976b", "#5d4535",
                                   "#d3a447", "#2f4766", "#b5675b", "#87976b"};
    for (std::size_t i = 0; i < suvo::COLOUR_SLOTS; ++i)
        EXPECT_EQ(ottoman.colors[i], linear(ottoman_slots[i])) << i;
    EXPECT_EQ(ottoman.base, linear("#ece3cf"));
}

// The table and the renderer's view record fill the colour slots by one rule. A palette
// without inks (only a hand-made one) shows ink as the bare tray: the base colour in
// every slot, not a black the palette does not have.
TEST(Palettes, a_palette_without_inks_fills_every_slot_with_its_base) {
    const suvo::Palette bare{"Bare", "#ece3cf", {}, {}, std::nullopt, false};
    const suvo::PaletteColours colours = suvo::palette_colours(bare);
    const suvo::LinearRgba base = suvo::linear_colour(parse_colour("#ece3cf"));
    EXPECT_EQ(colours.base, base);
    for (std::size_t i = 0; i < suvo::COLOUR_SLOTS; ++i) EXPECT_EQ(colours.colors[i], base) << i;
    EXPECT_EQ(suvo::colour_slots(parse_colour("#ece3cf"), {}).colors, colours.colors);
}

TEST(Palettes, next_palette_cycles_through_all_five) {
    for (std::size_t start = 0; start < suvo::PALETTE_COUNT; ++start) {
        std::size_t index = start;
        for (int press = 0; press < 5; ++press) {
            index = suvo::next_palette_index(index);
            if (press < 4) {
                EXPECT_NE(index, start);
            }
        }
        EXPECT_EQ(index, start);
    }
    EXPECT_EQ(suvo::next_palette_index(4), 0u);
}

}  // namespace
