// Text layout on Inter: words, whitespace, lines, kerning, tabular figures, tracking,
// leading, interactive runs and the layout cache; and the ids that interactive text uses.
#include "vesmarin/run/assets.hpp"
#include "vesmarin/overlay/fonts.hpp"
#include "vesmarin/overlay/text_layout.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesmarin::overlay {
namespace {

class TextLayoutTest : public testing::Test {
protected:
    TextLayoutTest() {
        // The style and the helpers' defaults name font 0 by number, and a later test names font
        // 1, so Inter at 400 has to be added first and at 900 second.
        regular = fonts.add(asset("fonts/Inter.ttf"), 400.0f);
        heavy = fonts.add(asset("fonts/Inter.ttf"), 900.0f);
        tall = fonts.add(tall_inter, 400.0f);
    }

    // Inter with an ascender of 3500 and a descender of -1000 (in hhea and in the OS/2
    // typographic values, which Inter asks to be used).
    static std::vector<unsigned char> make_tall_inter() {
        auto font = asset("fonts/Inter.ttf");
        std::vector<unsigned char> bytes(font.begin(), font.end());
        // Reads bytes_ bytes as a big-endian number, the byte order of font files: 01 2C gives
        // 300.
        auto be = [&](size_t at, int bytes_) {
            uint32_t v = 0;
            for (int i = 0; i < bytes_; ++i) v = (v << 8) | bytes[at + i];
            return v;
        };
        // Writes the high byte first, in two's complement: -1000 is 0xFC18 and goes in as FC 18.
        auto put16 = [&](size_t at, int16_t v) {
            bytes[at] = uint8_t(uint16_t(v) >> 8);
            bytes[at + 1] = uint8_t(v);
        };
        // The table directory starts at byte 12 with 16 bytes a record: tag, checksum, offset,
        // length. The number of records is the 16-bit value at byte 4. The checksums keep their
        // old values after the patch.
        for (size_t i = 0; i < be(4, 2); ++i) {
            const size_t record = 12 + i * 16;
            const uint32_t table = be(record + 8, 4);
            if (be(record, 4) == tag("hhea")) {
                put16(table + 4, 3500);
                put16(table + 6, -1000);
            }
            if (be(record, 4) == tag("OS/2")) {
                put16(table + 68, 3500);
                put16(table + 70, -1000);
            }
        }
        return bytes;
    }

    TextLayout lay(const std::string& text, TextStyle s) { return lay_out(fonts, TextSpec{.text = text}, s); }
    TextLayout lay(const std::string& text) { return lay(text, style); }
    uint16_t glyph(char32_t c, uint32_t font = 0) { return fonts.glyph_index(font, c); }
    // Advance and kerning in pixels at the style's size.
    float advance(char32_t c, uint32_t font = 0) {
        // Font units become pixels by size / units per em: 1024 units at size 16 in a font of 2048
        // to the em are 8 pixels.
        return fonts.advance(font, glyph(c, font)) * style.size / fonts.units_per_em(font);
    }
    float kerning(char32_t l, char32_t r) {
        return float(fonts.kerning(regular, glyph(l), glyph(r))) * style.size / fonts.units_per_em(regular);
    }

    std::vector<unsigned char> tall_inter = make_tall_inter();  // outlives the fonts
    Fonts fonts;
    uint32_t regular = 0;
    uint32_t heavy = 0;
    uint32_t tall = 0;
    TextStyle style{.font = 0, .tracking = 0.0f, .line_height = 20.0f, .size = 16.0f, .tabular = false};
};

// The sizes are asserted before the loops index both layouts. A failed ASSERT returns from this
// helper alone, and the calling test goes on.
void expect_same_placement(const TextLayout& a, const TextLayout& b, const std::string& what) {
    ASSERT_EQ(a.glyphs.size(), b.glyphs.size()) << what;
    for (size_t i = 0; i < a.glyphs.size(); ++i) {
        EXPECT_EQ(a.glyphs[i].glyph, b.glyphs[i].glyph) << what << " glyph " << i;
        EXPECT_FLOAT_EQ(a.glyphs[i].x, b.glyphs[i].x) << what << " glyph " << i;
        EXPECT_FLOAT_EQ(a.glyphs[i].baseline, b.glyphs[i].baseline) << what << " glyph " << i;
    }
    ASSERT_EQ(a.lines.size(), b.lines.size()) << what;
    for (size_t i = 0; i < a.lines.size(); ++i) EXPECT_FLOAT_EQ(a.lines[i].width, b.lines[i].width) << what;
    EXPECT_FLOAT_EQ(a.width, b.width) << what;
}

TEST_F(TextLayoutTest, whitespace_runs_collapse_to_one_space_and_vanish_at_line_ends) {
    const TextLayout plain = lay("ab cd");
    ASSERT_EQ(plain.glyphs.size(), 4u);
    EXPECT_FLOAT_EQ(plain.glyphs[0].x, 0.0f);
    const float space = advance(U' ');
    // A space draws no glyph but still moves the pen, so "c" is glyph 2. No kerning is added on
    // either side of the space, which is why b-space and space-c have no term here.
    EXPECT_FLOAT_EQ(plain.glyphs[2].x, advance(U'a') + kerning(U'a', U'b') + advance(U'b') + space);
    EXPECT_FLOAT_EQ(plain.width, plain.glyphs[3].x + advance(U'd'));

    expect_same_placement(lay("  ab   cd  "), plain, "two before, three between, two after");
    // Every whitespace character separates words the same way.
    for (char32_t c : {0x09, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0x1680, 0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F,
                       0x3000}) {
        std::string text = "ab";
        char32_t code = c;
        // UTF-8 by hand, so the test does not lean on the decoder it tests.
        if (code < 0x80) text += char(code);
        else if (code < 0x800) text += {char(0xC0 | (code >> 6)), char(0x80 | (code & 0x3F))};
        else text += {char(0xE0 | (code >> 12)), char(0x80 | ((code >> 6) & 0x3F)), char(0x80 | (code & 0x3F))};
        text += "cd";
        // plain has one line, so this also shows that a carriage return, U+0085, U+2028 and U+2029
        // separate words without breaking the line. U+000A is not in the list because it does
        // break it. As an example of the encoding, U+2028 is built as E2 80 A8.
        expect_same_placement(lay(text), plain, "U+" + std::to_string(uint32_t(c)));
    }
}

TEST_F(TextLayoutTest, no_break_space_joins_two_words_and_is_drawn_with_its_own_glyph) {
    // The no-break space belongs to the word: it gets a glyph, and it's kerned with both
    // neighbours like a letter.
    const TextLayout joined = lay("a\u00A0b");
    ASSERT_EQ(joined.glyphs.size(), 3u);
    EXPECT_EQ(joined.glyphs[1].glyph, glyph(0xA0));
    EXPECT_NE(joined.glyphs[1].glyph, glyph(U' '));
    EXPECT_FLOAT_EQ(joined.glyphs[1].x, advance(U'a') + kerning(U'a', 0xA0));
    EXPECT_FLOAT_EQ(joined.glyphs[2].x - joined.glyphs[1].x, advance(0xA0) + kerning(0xA0, U'b'));
    EXPECT_EQ(joined.lines.size(), 1u);
    EXPECT_EQ(lay("a b").glyphs.size(), 2u) << "an ordinary space is no glyph";
}

TEST_F(TextLayoutTest, line_breaks_make_lines_and_empty_lines_keep_their_height) {
    const TextLayout three = lay("a\n\nb");
    ASSERT_EQ(three.lines.size(), 3u);
    EXPECT_FLOAT_EQ(three.lines[1].width, 0.0f);
    ASSERT_EQ(three.glyphs.size(), 2u);
    EXPECT_FLOAT_EQ(three.glyphs[1].baseline - three.glyphs[0].baseline, 2.0f * style.line_height);
    EXPECT_FLOAT_EQ(three.glyphs[1].x, 0.0f) << "a word after a break starts at the left edge";
    for (size_t i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(three.lines[i].top, float(i) * style.line_height);
    EXPECT_FLOAT_EQ(three.height, 3.0f * style.line_height);
    EXPECT_FLOAT_EQ(three.width, std::max(advance(U'a'), advance(U'b')));

    const TextLayout empty = lay("");
    ASSERT_EQ(empty.lines.size(), 1u);
    EXPECT_FLOAT_EQ(empty.width, 0.0f);
    EXPECT_FLOAT_EQ(empty.height, style.line_height);
    EXPECT_TRUE(empty.glyphs.empty());

    // n breaks make n + 1 lines, so a break at the very end opens an empty line.
    EXPECT_EQ(lay("\n").lines.size(), 2u);
    EXPECT_EQ(lay("  a  \n  b").glyphs[1].x, 0.0f) << "whitespace after a break is dropped";
}

TEST_F(TextLayoutTest, kerns_a_pair_inside_a_word_but_not_across_a_space) {
    const float kern = kerning(U'A', U'V');
    // Without a pair that kerns clearly, the two checks below would pass even if kerning were
    // ignored or applied across the space.
    ASSERT_LT(kern, -0.5f) << "Inter kerns A V";
    const TextLayout word = lay("AV");
    EXPECT_FLOAT_EQ(word.glyphs[1].x, advance(U'A') + kern);
    const TextLayout apart = lay("A V");
    EXPECT_FLOAT_EQ(apart.glyphs[1].x, advance(U'A') + advance(U' '));
}

TEST_F(TextLayoutTest, tabular_figures_give_one_and_eight_the_same_advance) {
    TextStyle tabular = style;
    tabular.tabular = true;
    // The two figures have to differ in the ordinary style, or the next line would prove nothing
    // about the tabular one.
    EXPECT_NE(lay("1", style).width, lay("8", style).width);
    EXPECT_FLOAT_EQ(lay("1", tabular).width, lay("8", tabular).width);
    // The tabular style swaps the digit's glyph for another one of the font, while a letter keeps
    // its own.
    EXPECT_NE(lay("1", tabular).glyphs[0].glyph, glyph(U'1'));
    EXPECT_EQ(lay("A", tabular).glyphs[0].glyph, glyph(U'A'));
}

TEST_F(TextLayoutTest, tracking_follows_every_glyph_the_last_included_and_every_space) {
    TextStyle tight = style;
    tight.tracking = -0.2f;
    EXPECT_NEAR(lay("abcdefghij", style).width - lay("abcdefghij", tight).width, 2.0f, 1e-4f);
    // a, the space, b.
    EXPECT_NEAR(lay("a b", style).width - lay("a b", tight).width, 0.6f, 1e-4f);
}

TEST_F(TextLayoutTest, places_baselines_by_half_leading_which_may_be_negative) {
    const float upem = fonts.units_per_em(regular);
    for (float line_height : {40.0f, 10.0f}) {
        TextStyle s = style;
        s.size = 20.0f;
        s.line_height = line_height;
        const TextLayout layout = lay("x\nx", s);
        EXPECT_FLOAT_EQ(layout.ascent, fonts.ascender(regular) * 20.0f / upem);
        // Descenders are negative in the font and positive in the layout, hence the sign.
        EXPECT_FLOAT_EQ(layout.descent, -fonts.descender(regular) * 20.0f / upem);
        // What ascent and descent leave of the line height is split evenly above and below. With
        // an ascent of 19 and a descent of 5, a line height of 40 gives 8 and a baseline at 27; a
        // line height of 10 gives -7 and a baseline at 12, so the text reaches outside its line.
        const float half_leading = (line_height - (layout.ascent + layout.descent)) * 0.5f;
        EXPECT_EQ(half_leading < 0.0f, line_height == 10.0f);
        EXPECT_FLOAT_EQ(layout.lines[0].baseline, half_leading + layout.ascent);
        EXPECT_FLOAT_EQ(layout.lines[1].baseline, half_leading + line_height + layout.ascent);
        EXPECT_FLOAT_EQ(layout.glyphs[0].baseline, layout.lines[0].baseline);
    }
}

TEST_F(TextLayoutTest, an_override_font_sets_the_glyphs_and_the_style_font_the_line_metrics) {
    const float upem = fonts.units_per_em(regular);
    // These two lines make sure that the patched face really has other metrics, so that the checks
    // on ascent can tell the fonts apart.
    ASSERT_EQ(fonts.ascender(tall), 3500.0f);
    ASSERT_NE(fonts.ascender(regular), 3500.0f);

    TextSpec heavy_glyphs{.text = "Ho", .font = heavy};
    const TextLayout layout = lay_out(fonts, heavy_glyphs, style);
    ASSERT_EQ(layout.glyphs.size(), 2u);
    EXPECT_EQ(layout.glyphs[0].font, heavy);
    EXPECT_FLOAT_EQ(layout.glyphs[1].x,
                    advance(U'H', heavy) +
                        float(fonts.kerning(heavy, glyph(U'H', heavy), glyph(U'o', heavy))) * 16.0f / upem);
    // Both fonts come from the same file, so a greater width shows that the weight of 900 took
    // effect.
    EXPECT_GT(layout.width, lay("Ho").width);

    TextStyle tall_lines = style;
    tall_lines.font = tall;
    TextSpec regular_glyphs{.text = "Ho", .font = regular};
    const TextLayout mixed = lay_out(fonts, regular_glyphs, tall_lines);
    EXPECT_FLOAT_EQ(mixed.ascent, 3500.0f * 16.0f / upem);
    EXPECT_FLOAT_EQ(mixed.descent, 1000.0f * 16.0f / upem);
    EXPECT_EQ(mixed.glyphs[0].font, regular);
    TextSpec tall_glyphs{.text = "Ho", .font = tall};
    EXPECT_FLOAT_EQ(lay_out(fonts, tall_glyphs, style).ascent, lay("Ho").ascent);
}

TEST_F(TextLayoutTest, characters_the_font_lacks_and_broken_utf8_use_a_glyph_without_crashing) {
    const TextLayout missing = lay("\xE4\xB8\x80");  // U+4E00
    ASSERT_EQ(missing.glyphs.size(), 1u);
    EXPECT_EQ(missing.glyphs[0].glyph, 0);
    // In order: an overlong form, a character cut short, a surrogate, a five-byte sequence and a
    // byte that UTF-8 never uses. The last literal is in two pieces because a b straight after
    // \xFF would be read as one more hex digit.
    for (const char* broken : {"\xC0\xAF", "\xE4\xB8", "\xED\xA0\x80", "\xF8\x88\x80\x80\x80", "a\xFF" "b"}) {
        const TextLayout layout = lay(broken);
        EXPECT_EQ(layout.lines.size(), 1u);
        EXPECT_FALSE(layout.glyphs.empty()) << "each bad byte reads as U+FFFD";
    }
}

TEST_F(TextLayoutTest, interactive_text_has_one_run_per_line_and_a_link_for_a_string_key) {
    TextSpec source{.text = "ab cd\nef", .id = std::string("mailto:someone@example.org")};
    const TextLayout layout = lay_out(fonts, source, style);
    ASSERT_EQ(layout.runs.size(), 2u);
    const Id id = Id::from_key("mailto:someone@example.org");
    for (size_t i = 0; i < 2; ++i) {
        const TextRun& run = layout.runs[i];
        EXPECT_EQ(run.id, id);
        EXPECT_FLOAT_EQ(run.x, 0.0f);
        EXPECT_FLOAT_EQ(run.width, layout.lines[i].width) << "to the right edge of the line's last glyph";
        // The box spans ascent to descent around the baseline and not the 20 pixels of the line
        // height.
        EXPECT_FLOAT_EQ(run.top, layout.lines[i].baseline - layout.ascent);
        EXPECT_FLOAT_EQ(run.height, layout.ascent + layout.descent);
    }
    ASSERT_EQ(layout.links.size(), 1u);
    EXPECT_EQ(layout.links[0].id, id);
    EXPECT_EQ(layout.links[0].text, "mailto:someone@example.org");
    ASSERT_EQ(layout.span_ids.size(), 1u);
    EXPECT_TRUE(layout.span_ids[0].interactive);

    // A number carries no text to link to, so it gives a run but no link.
    TextSpec numbered{.text = "ab", .id = 97u};
    const TextLayout by_number = lay_out(fonts, numbered, style);
    ASSERT_EQ(by_number.runs.size(), 1u);
    EXPECT_EQ(by_number.runs[0].id, Id::from_number(97));
    EXPECT_TRUE(by_number.links.empty());

    const TextLayout plain = lay("ab");
    EXPECT_TRUE(plain.runs.empty());
    EXPECT_FALSE(plain.span_ids.at(0).interactive);
    EXPECT_FALSE(plain.span_colors.at(0).has_color);
}

TEST_F(TextLayoutTest, the_same_spec_and_style_return_the_same_layout_and_any_change_a_new_one) {
    TextLayouts layouts;
    const TextSpec source{.text = "Hello", .color = Color{1, 1, 1, 1}};
    const LayoutId first = layouts.layout(fonts, source, style);
    EXPECT_EQ(layouts.layout(fonts, source, style), first);
    EXPECT_EQ(layouts.count(), 1u);

    struct Change {
        const char* name;
        TextSpec source;
        TextStyle style;
    };
    // Each change starts from a fresh copy of the base spec and style, so it differs from them in
    // one field.
    auto with = [&](auto change) {
        TextSpec s = source;
        TextStyle t = style;
        change(s, t);
        return Change{"", s, t};
    };
    // An override to font 0 picks the font that the style already has and still counts as a
    // change, since the cache goes by the fields given and not by the resulting glyphs.
    std::vector<Change> changes = {
        with([](TextSpec& s, TextStyle&) { s.text = "Hellp"; }),
        with([](TextSpec& s, TextStyle&) { s.id = std::string("a"); }),
        with([](TextSpec& s, TextStyle&) { s.id = 97u; }),
        with([](TextSpec& s, TextStyle&) { s.font = 0u; }),
        with([](TextSpec& s, TextStyle&) { s.font = 1u; }),
        with([](TextSpec& s, TextStyle&) { s.color = Color{1, 1, 1, 0.5f}; }),
        with([](TextSpec& s, TextStyle&) { s.color.reset(); }),
        with([](TextSpec&, TextStyle& t) { t.font = 1; }),
        with([](TextSpec&, TextStyle& t) { t.tracking = 0.1f; }),
        with([](TextSpec&, TextStyle& t) { t.line_height = 21.0f; }),
        with([](TextSpec&, TextStyle& t) { t.size = 16.5f; }),
        with([](TextSpec&, TextStyle& t) { t.tabular = true; }),
    };
    std::vector<LayoutId> ids = {first};
    for (size_t i = 0; i < changes.size(); ++i) {
        LayoutId id = layouts.layout(fonts, changes[i].source, changes[i].style);
        EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 0) << "change " << i;
        ids.push_back(id);
        EXPECT_EQ(layouts.layout(fonts, changes[i].source, changes[i].style), id) << "change " << i << " again";
    }
    EXPECT_EQ(layouts.count(), 1 + changes.size());
    // The first id still finds its layout after twelve more were stored.
    EXPECT_EQ(layouts[first].glyphs.size(), 5u);
    EXPECT_TRUE(layouts[first].span_colors[0].has_color);
}

// --- ids --------------------------------------------------------------------------------

TEST(Id, siphash_matches_the_reference_vector) {
    // SipHash-2-4, key 00..0f, message 00..0e (the reference implementation's vector).
    std::string message;
    // Fifteen bytes are one full block of eight plus seven left over, which share the last block
    // with the length byte. The first byte is zero, so the message has to travel with its length
    // and not as a C string.
    for (int i = 0; i < 15; ++i) message += char(i);
    // The key bytes 00..0f are read as two little-endian words, so 00..07 becomes
    // 0x0706050403020100.
    EXPECT_EQ(siphash(0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull, message, 2, 4), 0xa129ca6149be45e5ull);
    std::string empty;
    EXPECT_EQ(siphash(0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull, empty, 2, 4), 0x726fdb47dd0e0e31ull);
}

TEST(Id, string_keys_and_numbers_never_collide) {
    // 97 is the code of 'a'. The top bit keeps the two kinds apart: it is set for keys and cleared
    // for numbers, so 0x80000005 and 5 give the same id.
    EXPECT_NE(Id::from_key("a"), Id::from_number(97));
    EXPECT_EQ(Id::from_key("a"), Id::from_key("a"));
    EXPECT_NE(Id::from_key("a"), Id::from_key("b"));
    EXPECT_EQ(Id::from_key("a").value & 0x80000000u, 0x80000000u);
    EXPECT_EQ(Id::from_number(0x80000005u), Id::from_number(5));
    EXPECT_EQ(Id::from_number(0x7FFFFFF0u).value, 0x7FFFFFF0u);
    // The fold of the 64-bit hash of the key's bytes and 0xFF.
    const uint64_t h = siphash(0, 0, std::string("a\xFF"), 1, 3);
    // The two halves are XORed and the top bit is then set: a hash of 0x1111111122222222 would
    // give 0x33333333 and then 0xB3333333.
    EXPECT_EQ(Id::from_key("a").value, (uint32_t(h >> 32) ^ uint32_t(h)) | 0x80000000u);
}

}  // namespace
}  // namespace vesmarin::overlay
