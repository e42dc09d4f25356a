// Text layout for the overlay: characters to glyphs, advances, tracking, pair kerning and
// tabular figures, words, lines and interactive runs, positioned from the font's ascent
// and descent inside a fixed line height. Lines end only at "\n"; nothing wraps.
//
// How to use it, step by step:
//   1. Register fonts in a Fonts (fonts.hpp).
//   2. layouts.layout(fonts, source, style) lays the block out once per distinct source and
//      style (keyed by a 64-bit hash of every field) and returns its LayoutId; the same
//      input returns the same id without laying out again. Ids stay valid for the life
//      of the TextLayouts; a new block is appended at the end of the list.
//   3. Draw: every PlacedGlyph is a glyph of font `font` with its pen at (x, baseline)
//      from the block's top-left corner, at `size` pixels per em.
//
// Positions are logical pixels relative to the block's top-left corner, y down.
//
// What it does NOT do: line wrapping, ligatures, marks, right-to-left text.
#pragma once

#include "vesmarin/overlay/color.hpp"
#include "vesmarin/overlay/id.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace vesmarin::overlay {

class Fonts;

using LayoutId = uint32_t;

struct TextStyle {
    uint32_t font = 0;         // font index
    float tracking = 0.0f;     // logical pixels added after every glyph
    float line_height = 0.0f;  // logical pixels
    float size = 0.0f;         // logical pixels per em
    bool tabular = false;      // tabular figures ('tnum')
};

// An interactive text's identity: a string key (a link: the block keeps the text as its
// link) or a number. std::monostate: not interactive.
using TextKey = std::variant<std::monostate, std::string, uint32_t>;

struct TextSpec {
    std::string text;                // UTF-8
    TextKey id;                      // see TextKey
    std::optional<uint32_t> font;    // overrides the style's font for the glyphs
    std::optional<Color> color;      // overrides the colour given when drawing
};

struct PlacedGlyph {
    float baseline = 0.0f;  // y of the glyph's line baseline from the block's top
    uint32_t font = 0;
    float x = 0.0f;  // pen position from the block's left edge
    uint16_t glyph = 0;
    uint16_t span = 0;  // index into the span lists; a source carries one span, so always 0
};

struct TextLine {
    float baseline = 0.0f;
    float top = 0.0f;
    float width = 0.0f;
};

// An interactive area of a block: one per line of an interactive span.
struct TextRun {
    float height = 0.0f;
    float width = 0.0f;
    float x = 0.0f;
    float top = 0.0f;
    Id id{};
    uint16_t span = 0;
};

struct SpanColor {
    bool has_color = false;
    Color color{};
};

struct SpanId {
    bool interactive = false;
    Id id{};
};

struct Link {
    Id id{};
    std::string text;
};

struct TextLayout {
    std::vector<SpanColor> span_colors;
    std::vector<PlacedGlyph> glyphs;
    std::vector<TextLine> lines;
    std::vector<TextRun> runs;  // empty unless the source has an id
    std::vector<SpanId> span_ids;
    std::vector<Link> links;  // one when the id came from a string key
    float ascent = 0.0f;      // pixels
    float descent = 0.0f;     // pixels, positive
    float height = 0.0f;      // line_height x number of lines
    float size = 0.0f;
    float width = 0.0f;  // widest line
};

// The 64-bit key of a source and style: every field of both.
uint64_t layout_key(const TextSpec& source, const TextStyle& style);

// Lays the text out (no caching). The fonts' kerning and substitution caches fill up.
TextLayout lay_out(Fonts& fonts, const TextSpec& source, const TextStyle& style);

// Characters that separate words: U+0009, U+000B-U+000D, U+0020, U+0085, U+1680,
// U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000. Not U+00A0 (no-break space),
// not U+000A (a line break).
bool is_whitespace(char32_t c);

// The layouts of one overlay: a list that only grows and the map from key to index.
class TextLayouts {
public:
    LayoutId layout(Fonts& fonts, const TextSpec& source, const TextStyle& style);
    const TextLayout& operator[](LayoutId id) const { return layouts_.at(id); }
    uint32_t count() const { return static_cast<uint32_t>(layouts_.size()); }

private:
    std::vector<TextLayout> layouts_;
    std::unordered_map<uint64_t, LayoutId> by_key_;
};

}  // namespace vesmarin::overlay
