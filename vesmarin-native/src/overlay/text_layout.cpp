// Laying a text block out: UTF-8 to words of shaped glyphs, words to lines, and the
// interactive runs. Apart from the overlay's drawing, as it needs only the fonts: the
// tests measure text with it without a GPU.
#include "vesmarin/overlay/text_layout.hpp"

#include "vesmarin/overlay/fonts.hpp"

#include <algorithm>
#include <bit>

namespace vesmarin::overlay {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// The next code point of UTF-8 text at `at`, moving `at` past it; a byte that does not
// start a well-formed sequence reads as U+FFFD and is skipped alone.
char32_t next_code_point(std::string_view text, size_t& at) {
    auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    uint8_t lead = byte(at);
    if (lead < 0x80) {
        ++at;
        return lead;
    }
    size_t length = lead >= 0xF0 ? (lead <= 0xF4 ? 4 : 0) : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || at + length > text.size()) {
        ++at;
        return REPLACEMENT;
    }
    char32_t c = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        uint8_t next = byte(at + i);
        if ((next & 0xC0) != 0x80) {
            ++at;
            return REPLACEMENT;
        }
        c = (c << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF.
    if ((length == 3 && c < 0x800) || (length == 4 && (c < 0x10000 || c > 0x10FFFF)) || (c >= 0xD800 && c <= 0xDFFF)) {
        ++at;
        return REPLACEMENT;
    }
    at += length;
    return c;
}

struct Word {
    bool is_break = false;
    bool spaced = false;
    float width = 0.0f;
    std::vector<PlacedGlyph> glyphs;
};

class KeyWriter {
public:
    void bytes(const void* data, size_t size) { buffer_.append(static_cast<const char*>(data), size); }
    template <typename T>
    void value(T v) {
        bytes(&v, sizeof v);
    }
    void text(std::string_view s) {
        value<uint64_t>(s.size());
        bytes(s.data(), s.size());
    }
    uint64_t finish() const { return siphash(0, 0, buffer_, 1, 3); }

private:
    std::string buffer_;
};

// Words and line breaks, each word shaped: its glyphs with their pen positions from the
// word's start (kerning within the word, tracking after every glyph) and its width.
// Whitespace between words is remembered only as "spaced", so a run of it counts once, and
// none survives at the start of a line or at its end.
std::vector<Word> shaped_words(Fonts& fonts, std::string_view text, uint32_t font, float glyph_scale,
                               const TextStyle& style) {
    const float tracking = style.tracking;
    std::vector<Word> words;
    bool in_word = false;
    bool after_whitespace = false;
    for (size_t at = 0; at < text.size();) {
        char32_t c = next_code_point(text, at);
        if (c == U'\n') {
            words.push_back({.is_break = true});
            in_word = false;
            after_whitespace = false;
            continue;
        }
        if (is_whitespace(c)) {
            in_word = false;
            after_whitespace = true;
            continue;
        }
        if (!in_word) {
            words.push_back({.spaced = after_whitespace && !words.empty()});
            in_word = true;
            after_whitespace = false;
        }
        Word& word = words.back();
        uint16_t glyph = fonts.glyph_index(font, c);
        if (style.tabular) glyph = fonts.tabular(font, glyph);
        if (!word.glyphs.empty())
            word.width += static_cast<float>(fonts.kerning(font, word.glyphs.back().glyph, glyph)) * glyph_scale;
        word.glyphs.push_back({.baseline = 0.0f, .font = font, .x = word.width, .glyph = glyph, .span = 0});
        word.width += fonts.advance(font, glyph) * glyph_scale + tracking;
    }
    return words;
}

// An empty layout with the block's line metrics. They come from the style's font, also
// when the glyphs come from another.
TextLayout with_line_metrics(Fonts& fonts, const TextStyle& style) {
    TextLayout layout;
    const float line_scale = style.size / fonts.units_per_em(style.font);
    layout.ascent = fonts.ascender(style.font) * line_scale;
    layout.descent = -fonts.descender(style.font) * line_scale;
    layout.size = style.size;
    return layout;
}

// Sets the words on lines, a new line at every break, each line's text centred in the line
// height by half the leading. Gives every glyph its baseline and the block its lines, width
// and height.
void break_lines(TextLayout& layout, const std::vector<Word>& words, float space_advance, float line_height) {
    const float half_leading = (line_height - (layout.ascent + layout.descent)) * 0.5f;
    float w = 0.0f;
    float widest = 0.0f;
    uint32_t line = 0;
    size_t line_start = 0;
    bool line_empty = true;
    auto finish_line = [&] {
        float baseline = half_leading + static_cast<float>(line) * line_height + layout.ascent;
        for (size_t g = line_start; g < layout.glyphs.size(); ++g) layout.glyphs[g].baseline = baseline;
        layout.lines.push_back({baseline, static_cast<float>(line) * line_height, w});
        widest = std::max(widest, w);
        ++line;
        w = 0.0f;
        line_start = layout.glyphs.size();
        line_empty = true;
    };
    for (const Word& word : words) {
        if (word.is_break) {
            finish_line();
            continue;
        }
        float offset = line_empty ? 0.0f : w + (word.spaced ? space_advance : 0.0f);
        for (PlacedGlyph g : word.glyphs) {
            g.x += offset;
            layout.glyphs.push_back(g);
        }
        w = offset + word.width;
        line_empty = false;
    }
    finish_line();
    layout.height = line_height * static_cast<float>(layout.lines.size());
    layout.width = widest;
}

// The block's one span: its colour, and its identity with the link a string key makes.
void add_span(TextLayout& layout, const TextSpec& source) {
    layout.span_colors.push_back({source.color.has_value(), source.color.value_or(Color{})});
    if (auto* key = std::get_if<std::string>(&source.id)) {
        Id id = Id::from_key(*key);
        layout.span_ids.push_back({true, id});
        layout.links.push_back({id, *key});
    } else if (auto* number = std::get_if<uint32_t>(&source.id)) {
        layout.span_ids.push_back({true, Id::from_number(*number)});
    } else {
        layout.span_ids.push_back({false, Id{}});
    }
}

// Runs: one per line of an interactive span, from its first glyph's pen position to
// its last glyph's right edge.
void add_runs(TextLayout& layout, Fonts& fonts, const TextStyle& style) {
    bool open = false;
    float run_baseline = 0.0f;
    for (const PlacedGlyph& g : layout.glyphs) {
        const SpanId& span = layout.span_ids[g.span];
        if (!span.interactive) {
            open = false;
            continue;
        }
        float right = g.x + fonts.advance(g.font, g.glyph) * (style.size / fonts.units_per_em(g.font)) + style.tracking;
        TextRun* run = open ? &layout.runs.back() : nullptr;
        if (run && run->id == span.id && run->span == g.span && run_baseline == g.baseline) {
            run->width = right - run->x;
            continue;
        }
        layout.runs.push_back({.height = layout.ascent + layout.descent,
                               .width = right - g.x,
                               .x = g.x,
                               .top = g.baseline - layout.ascent,
                               .id = span.id,
                               .span = g.span});
        run_baseline = g.baseline;
        open = true;
    }
}

}  // namespace

bool is_whitespace(char32_t c) {
    return c == 0x09 || (c >= 0x0B && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

uint64_t layout_key(const TextSpec& source, const TextStyle& style) {
    KeyWriter key;
    key.text(source.text);
    key.value<uint8_t>(static_cast<uint8_t>(source.id.index()));
    if (auto* s = std::get_if<std::string>(&source.id)) key.text(*s);
    if (auto* n = std::get_if<uint32_t>(&source.id)) key.value(*n);
    key.value<uint8_t>(source.font.has_value());
    key.value(source.font.value_or(0));
    key.value<uint8_t>(source.color.has_value());
    Color c = source.color.value_or(Color{});
    for (float channel : {c.r, c.g, c.b, c.a}) key.value(std::bit_cast<uint32_t>(channel));
    key.value(style.font);
    key.value(std::bit_cast<uint32_t>(style.tracking));
    key.value(std::bit_cast<uint32_t>(style.line_height));
    key.value(std::bit_cast<uint32_t>(style.size));
    key.value<uint8_t>(style.tabular);
    return key.finish();
}

TextLayout lay_out(Fonts& fonts, const TextSpec& source, const TextStyle& style) {
    const uint32_t font = source.font.value_or(style.font);
    const float glyph_scale = style.size / fonts.units_per_em(font);
    const uint16_t space = fonts.glyph_index(font, U' ');
    const float space_advance = fonts.advance(font, space) * glyph_scale + style.tracking;

    const std::vector<Word> words = shaped_words(fonts, source.text, font, glyph_scale, style);
    TextLayout layout = with_line_metrics(fonts, style);
    break_lines(layout, words, space_advance, style.line_height);
    add_span(layout, source);
    if (!std::holds_alternative<std::monostate>(source.id)) add_runs(layout, fonts, style);
    return layout;
}

LayoutId TextLayouts::layout(Fonts& fonts, const TextSpec& source, const TextStyle& style) {
    uint64_t key = layout_key(source, style);
    if (auto it = by_key_.find(key); it != by_key_.end()) return it->second;
    layouts_.push_back(lay_out(fonts, source, style));
    LayoutId id = static_cast<LayoutId>(layouts_.size() - 1);
    by_key_.emplace(key, id);
    return id;
}

}  // namespace vesmarin::overlay
