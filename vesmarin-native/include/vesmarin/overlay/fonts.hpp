// The overlay's fonts: faces parsed by FreeType from bytes the caller keeps alive, with the
// weight axis set at registration, and what text layout and the glyph cache ask of them.
//
// How to use it, step by step:
//   1. fonts.add(bytes, 400.0f) registers a face and returns its index (the font index used
//      everywhere); a font that does not parse stops the program with
//      "the font doesn't parse: " and the reason (try_add reports it instead).
//   2. Layout asks for glyph_index, advance, kerning, tabular and the line metrics.
//   3. The glyph cache walks a glyph's outline, unscaled and in font units, into a
//      glyphs::GlyphBuilder with outline().
//
// Kerning (GPOS pair adjustments under the 'kern' feature) and tabular figures (GSUB single
// substitutions under 'tnum') are read from the raw tables by opentype.hpp; both are
// computed once per pair or glyph and cached.
//
// What it does NOT do: hinting, shaping beyond pair kerning and single substitution,
// vertical metrics per glyph. Main thread only.
#pragma once

#include "vesmarin/overlay/opentype.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace vesmarin::glyphs {
class GlyphBuilder;
}

namespace vesmarin::overlay {

// OpenType tags as u32, big-endian order of the four characters.
constexpr uint32_t tag(const char (&t)[5]) {
    return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) | (uint32_t(uint8_t(t[2])) << 8) |
           uint32_t(uint8_t(t[3]));
}

struct FontFace;  // FreeType's face and library, private to fonts.cpp

struct FontEntry {
    std::unique_ptr<FontFace> face;
    float units_per_em = 0.0f;
    // The face's raw GPOS and GSUB tables (empty when the font has none).
    std::vector<uint8_t> gpos;
    std::vector<uint8_t> gsub;
    // Lookup indices of every GPOS feature tagged 'kern', ascending, each once.
    std::vector<uint16_t> kern_lookups;
    std::unordered_map<uint32_t, int16_t> kerning_cache;        // (left << 16 | right) -> font units
    std::unordered_map<uint64_t, uint16_t> substitution_cache;  // (glyph << 32 | feature tag) -> glyph

    FontEntry();
    FontEntry(FontEntry&&) noexcept;
    FontEntry& operator=(FontEntry&&) noexcept;
    ~FontEntry();
};

class Fonts {
public:
    Fonts();
    ~Fonts();
    Fonts(const Fonts&) = delete;
    Fonts& operator=(const Fonts&) = delete;

    // Registers the face in data (face index 0); with a weight, sets the 'wght' axis to it
    // (clamped to the axis range) when the font has one. data must outlive the Fonts.
    // Stops the program when the font does not parse.
    uint32_t add(std::span<const unsigned char> data, std::optional<float> weight);
    // As add, but a font that does not parse gives the parser's reason ("unknown magic",
    // "malformed font", "face index is out of bounds", "the head table is missing or
    // malformed", "the hhea table is missing or malformed", "the maxp table is missing or
    // malformed").
    std::variant<uint32_t, std::string> try_add(std::span<const unsigned char> data, std::optional<float> weight);

    uint32_t count() const { return static_cast<uint32_t>(entries_.size()); }
    const FontEntry& entry(uint32_t font) const { return entries_.at(font); }

    float units_per_em(uint32_t font) const;
    // The font's ascender and descender in font units (descender negative), with the
    // variations applied.
    float ascender(uint32_t font) const;
    float descender(uint32_t font) const;
    // The glyph of a character, 0 when the font has none.
    uint16_t glyph_index(uint32_t font, char32_t character) const;
    // Horizontal advance in font units with variations applied; 0 when there is none.
    float advance(uint32_t font, uint16_t glyph) const;
    // The horizontal adjustment between two glyphs in font units (0 without kerning).
    int16_t kerning(uint32_t font, uint16_t left, uint16_t right);
    // The glyph's tabular figure ('tnum'), or the glyph itself.
    uint16_t tabular(uint32_t font, uint16_t glyph);
    // Walks the glyph's outline in font units into the builder; false when the glyph has
    // no outline (a space, an empty glyph, an id out of range).
    bool outline(uint32_t font, uint16_t glyph, glyphs::GlyphBuilder& builder) const;
    // The current design coordinate of an axis ('wght'), when the font has that axis.
    std::optional<float> axis_value(uint32_t font, uint32_t axis_tag) const;

private:
    std::vector<FontEntry> entries_;
};

// Checks, without FreeType, what the parser requires of a font file (the magic, the face
// index, the head, hhea and maxp tables), and gives the reason it fails, if any.
std::optional<std::string> font_file_problem(std::span<const unsigned char> data, uint32_t face_index);

}  // namespace vesmarin::overlay
