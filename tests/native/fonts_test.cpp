// Fonts on FreeType (registration, the weight axis, the parser's reasons for refusing a
// file) and our reader of the GPOS and GSUB tables, on small hand-made tables, on cut and
// damaged ones, and on Inter's own.
#include "vesmarin/run/assets.hpp"
#include "vesmarin/glyphs.hpp"
#include "vesmarin/overlay/fonts.hpp"
#include "vesmarin/overlay/opentype.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vesmarin::overlay {
namespace {

using Bytes = std::vector<uint8_t>;

// Gives a view of the shared asset, not a copy. Tests that alter the font work on inter_bytes()
// instead.
std::span<const unsigned char> inter() { return asset("fonts/Inter.ttf"); }

// --- registration ----------------------------------------------------------------------

TEST(Fonts, registers_inter_with_the_weight_axis_set_and_clamped_to_its_range) {
    Fonts fonts;
    // Indexes are handed out in the order of adding, starting at 0. The same bytes added four
    // times make four separate fonts, each with its own weight.
    const uint32_t regular = fonts.add(inter(), 400.0f);
    const uint32_t heavy = fonts.add(inter(), 1000.0f);
    const uint32_t hairline = fonts.add(inter(), 50.0f);
    const uint32_t as_is = fonts.add(inter(), std::nullopt);
    EXPECT_EQ(regular, 0u);
    EXPECT_EQ(as_is, 3u);
    EXPECT_EQ(fonts.axis_value(regular, tag("wght")), 400.0f);
    // 1000 is above the axis and becomes 900; 50 in the next line is below it and becomes 100.
    EXPECT_EQ(fonts.axis_value(heavy, tag("wght")), 900.0f);
    EXPECT_EQ(fonts.axis_value(hairline, tag("wght")), 100.0f);
    EXPECT_EQ(fonts.axis_value(as_is, tag("wght")), 400.0f) << "the font's default";
    EXPECT_GT(fonts.units_per_em(regular), 0.0f);
    EXPECT_GT(fonts.ascender(regular), 0.0f);
    // Negative because it is measured from the baseline with y pointing up.
    EXPECT_LT(fonts.descender(regular), 0.0f);
}

// Width of a glyph's outline box in font units.
float outline_width(const Fonts& fonts, uint32_t font, uint16_t glyph) {
    // A scale of 1 keeps the outline in font units, so widths of different weights can be compared
    // directly.
    glyphs::GlyphBuilder builder(1.0f);
    // A function that returns a value can't use ASSERT, so a missing outline is recorded here and
    // the width falls back to 0 below.
    EXPECT_TRUE(fonts.outline(font, glyph, builder));
    std::optional<glyphs::GlyphData> data = glyphs::build_glyph(builder);
    return data ? data->max.x - data->min.x : 0.0f;
}

TEST(Fonts, applies_the_weight_to_advances_and_outlines) {
    Fonts fonts;
    const uint32_t light = fonts.add(inter(), 100.0f);
    const uint32_t regular = fonts.add(inter(), 400.0f);
    const uint32_t heavy = fonts.add(inter(), 900.0f);
    for (char32_t c : {U'o', U'H', U'W'}) {
        // One glyph id serves all three fonts, since they come from the same file and differ just
        // in weight.
        const uint16_t g = fonts.glyph_index(regular, c);
        // Advances and outlines come from separate calls, so one could follow the weight while the
        // other stayed at the default. If the axis were ignored, the values would be equal and the
        // strict comparison would fail.
        EXPECT_LT(fonts.advance(light, g), fonts.advance(regular, g)) << char(c);
        EXPECT_LT(fonts.advance(regular, g), fonts.advance(heavy, g)) << char(c);
        EXPECT_LT(outline_width(fonts, light, g), outline_width(fonts, regular, g)) << char(c);
        EXPECT_LT(outline_width(fonts, regular, g), outline_width(fonts, heavy, g)) << char(c);
    }
}

TEST(Fonts, gives_glyph_zero_and_no_outline_where_the_font_has_nothing) {
    Fonts fonts;
    const uint32_t font = fonts.add(inter(), 400.0f);
    // Glyph 0 is what OpenType fonts reserve for characters they lack.
    EXPECT_EQ(fonts.glyph_index(font, 0x4E00), 0) << "a CJK ideograph";
    EXPECT_NE(fonts.glyph_index(font, 0x00A0), fonts.glyph_index(font, U' ')) << "no-break space has its own glyph";
    glyphs::GlyphBuilder builder(fonts.units_per_em(font));
    // False means "nothing to draw" and covers both a blank glyph and an invalid id. The advance
    // tells them apart: a space has one, an id past the end gets 0.
    EXPECT_FALSE(fonts.outline(font, fonts.glyph_index(font, U' '), builder)) << "a space";
    EXPECT_FALSE(fonts.outline(font, 0xFFFF, builder)) << "an id past the last glyph";
    EXPECT_EQ(fonts.advance(font, 0xFFFF), 0.0f);
    EXPECT_GT(fonts.advance(font, fonts.glyph_index(font, U' ')), 0.0f);
}

TEST(Fonts, kerns_inter_pairs_and_gives_tabular_figures_one_advance) {
    Fonts fonts;
    const uint32_t font = fonts.add(inter(), 400.0f);
    EXPECT_FALSE(fonts.entry(font).kern_lookups.empty());
    auto g = [&](char32_t c) { return fonts.glyph_index(font, c); };
    // Negative kerning draws the pair closer together.
    EXPECT_LT(fonts.kerning(font, g(U'A'), g(U'V')), 0);
    EXPECT_LT(fonts.kerning(font, g(U'T'), g(U'o')), 0);
    EXPECT_EQ(fonts.kerning(font, g(U'A'), g(U'V')), fonts.kerning(font, g(U'A'), g(U'V'))) << "from the cache";
    // Two entries for three different uses so far: A V, asked again without adding a second entry,
    // and T o. The count is taken before the l l pair is looked up.
    EXPECT_EQ(fonts.entry(font).kerning_cache.size(), 2u);
    EXPECT_EQ(fonts.kerning(font, g(U'l'), g(U'l')), 0);

    const uint16_t one = g(U'1'), eight = g(U'8');
    EXPECT_NE(fonts.advance(font, one), fonts.advance(font, eight)) << "proportional figures differ";
    const uint16_t tab_one = fonts.tabular(font, one), tab_eight = fonts.tabular(font, eight);
    // The tabular figure is a glyph of its own, and the layout gets equal widths by swapping ids
    // instead of stretching advances.
    EXPECT_NE(tab_one, one);
    EXPECT_EQ(fonts.advance(font, tab_one), fonts.advance(font, tab_eight));
    // Without a substitution the glyph comes back unchanged, so callers can pass any glyph
    // through.
    EXPECT_EQ(fonts.tabular(font, g(U'A')), g(U'A')) << "a letter has no tabular form";
}

// --- the parser's reasons --------------------------------------------------------------

Bytes inter_bytes() { return Bytes(inter().begin(), inter().end()); }

uint16_t be16(const Bytes& b, size_t at) { return uint16_t((b[at] << 8) | b[at + 1]); }
uint32_t be32(const Bytes& b, size_t at) {
    // The casts come before the shifts because a byte would otherwise be promoted to int, and one
    // of 0x80 or more shifted by 24 would not fit there.
    return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}
void put32(Bytes& b, size_t at, uint32_t v) {
    // Shifts by 24, 16, 8 and 0, so the highest byte is written first.
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
}

// The table record of a tag in a font file (offset of the record).
size_t record_of(const Bytes& font, const char (&t)[5]) {
    // The table count is at byte 4. Records of 16 bytes start at byte 12, so the third is at 12 +
    // 2 * 16 = 44. Each holds tag, checksum, offset (at +8) and length.
    for (size_t i = 0; i < be16(font, 4); ++i)
        if (be32(font, 12 + i * 16) == tag(t)) return 12 + i * 16;
    ADD_FAILURE() << "no table " << t;
    return 0;
}

Bytes renamed(const char (&t)[5]) {
    Bytes font = inter_bytes();
    // The table's data, offset and record stay in place, so the file is well formed apart from a
    // table that can no longer be found by its tag.
    put32(font, record_of(font, t), tag("zzzz"));
    return font;
}

// Inter inside a collection of one face; the table offsets count from the file's start.
Bytes collection(uint32_t faces) {
    Bytes font = inter_bytes();
    // Length of the collection header: 12 bytes plus a 4-byte offset for each face, so 16 for a
    // single face.
    const uint32_t shift = 12 + 4 * faces;
    // Adds the header's length to the offset field of each record. Without this the tables would
    // be looked for 16 bytes too early in a collection of one.
    for (size_t i = 0; i < be16(font, 4); ++i) put32(font, 12 + i * 16 + 8, be32(font, 12 + i * 16 + 8) + shift);
    Bytes out = {'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 0};
    put32(out, 8, faces);
    for (uint32_t f = 0; f < faces; ++f) {
        out.resize(out.size() + 4);
        // Each face entry points at the same font, which starts right after the header.
        put32(out, out.size() - 4, shift);
    }
    out.insert(out.end(), font.begin(), font.end());
    return out;
}

TEST(Fonts, refuses_a_file_with_the_parsers_reason) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::string reason;  // empty: accepted
    };
    Bytes zero_units = inter_bytes();
    // The first read finds where the head table starts. Flags are at byte 16 of it and unitsPerEm
    // at 18, so one 32-bit write clears both.
    put32(zero_units, be32(zero_units, record_of(zero_units, "head") + 8) + 16, 0x00000000);  // unitsPerEm, flags
    Bytes cut_directory = inter_bytes();
    // 40 bytes hold the 12-byte header, one full record up to byte 28 and a part of the second,
    // while the header still announces all of them.
    cut_directory.resize(40);
    const std::vector<Case> cases = {
        {"no bytes", {}, "unknown magic"},
        {"three bytes", {0, 1, 0}, "unknown magic"},
        {"a WOFF file", {'w', 'O', 'F', 'F', 0, 1, 0, 0, 0, 0, 0, 0}, "unknown magic"},
        {"a collection of no faces", {'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 0}, "face index is out of bounds"},
        {"a collection header cut short", {'t', 't', 'c', 'f', 0, 1, 0, 0}, "malformed font"},
        {"table records past the end", cut_directory, "malformed font"},
        {"a CFF header without tables", {'O', 'T', 'T', 'O', 0, 0, 0, 0, 0, 0, 0, 0}, "the head table is missing or malformed"},
        {"no head", renamed("head"), "the head table is missing or malformed"},
        {"zero units per em", zero_units, "the head table is missing or malformed"},
        {"no hhea", renamed("hhea"), "the hhea table is missing or malformed"},
        {"no maxp", renamed("maxp"), "the maxp table is missing or malformed"},
        {"Inter", inter_bytes(), ""},
        {"Inter in a collection", collection(1), ""},
    };
    for (const Case& c : cases) {
        // A new Fonts for each file, so that a count of 0 afterwards proves that the refused file
        // left no entry.
        Fonts fonts;
        // Gives either the font's index or the reason as text, where add() would end the program.
        auto added = fonts.try_add(c.bytes, 400.0f);
        if (c.reason.empty()) {
            // The streamed part is evaluated just when the check fails. That matters, because
            // std::get throws if the variant holds an index.
            EXPECT_TRUE(std::holds_alternative<uint32_t>(added)) << c.name << ": " << std::get<std::string>(added);
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(added)) << c.name;
            EXPECT_EQ(std::get<std::string>(added), c.reason) << c.name;
            EXPECT_EQ(fonts.count(), 0u) << c.name;
        }
    }
}

TEST(FontsDeathTest, a_font_that_does_not_parse_stops_the_program_with_its_reason) {
    // Runs the death test in a freshly started process instead of a plain fork, which is the
    // dependable choice when threads may be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Bytes woff = {'w', 'O', 'F', 'F', 0, 1, 0, 0, 0, 0, 0, 0};
    // Checks the exit code and matches the pattern against stderr. The brackets are escaped
    // because the text is a regular expression.
    EXPECT_EXIT(
        {
            Fonts fonts;
            fonts.add(woff, 400.0f);
        },
        testing::ExitedWithCode(1), "\\[vesmarin-native\\] the font doesn't parse: unknown magic");
}

// --- the layout table reader on hand-made tables ---------------------------------------

// Big-endian table assembly: each part is built on its own and placed after its parent,
// with the parent's offset patched in.
struct Blob {
    Bytes b;
    // Keeps the low 16 bits of the value and returns the blob, so fields can be chained in table
    // order.
    Blob& u16(uint32_t v) {
        b.push_back(uint8_t(v >> 8));
        b.push_back(uint8_t(v));
        return *this;
    }
    Blob& u32(uint32_t v) { return u16(v >> 16).u16(v & 0xFFFF); }
    size_t size() const { return b.size(); }
    // Overwrites a field that must already exist; builders write 0 first as a placeholder.
    void set16(size_t at, uint32_t v) {
        b[at] = uint8_t(v >> 8);
        b[at + 1] = uint8_t(v);
    }
    void set32(size_t at, uint32_t v) {
        set16(at, v >> 16);
        set16(at + 2, v & 0xFFFF);
    }
    // Appends the child and writes its offset, relative to `from`, at `slot` (16 bits).
    void place(const Blob& child, size_t slot, size_t from = 0) {
        // The offset is taken before the child is appended, so it is exactly where the child will
        // start. A coverage placed in an 8-byte parent gets offset 8. It has to fit in 16 bits.
        set16(slot, uint32_t(b.size() - from));
        b.insert(b.end(), child.b.begin(), child.b.end());
    }
};

// A glyph's place in the list is its coverage index, which selects its pair set or substitute.
// OpenType wants the glyphs in ascending order.
Blob coverage(std::vector<uint16_t> glyphs) {
    Blob c;
    c.u16(1).u16(uint32_t(glyphs.size()));
    for (uint16_t g : glyphs) c.u16(g);
    return c;
}

// The index of a glyph is the range's first index plus its distance from the start. With {6, 7, 0}
// and {0xFFFF, 0xFFFF, 2}, glyph 7 gets 1 and 0xFFFF gets 2.
Blob coverage_ranges(std::vector<std::array<uint16_t, 3>> ranges) {  // start, end, first index
    Blob c;
    c.u16(2).u16(uint32_t(ranges.size()));
    for (auto r : ranges) c.u16(r[0]).u16(r[1]).u16(r[2]);
    return c;
}

// PairPos format 1 with value formats (x advance) and (none): sets of (second, advance).
Blob pair_format1(const Blob& cov, std::vector<std::vector<std::pair<uint16_t, int16_t>>> sets) {
    Blob s;
    // Ten bytes: format, coverage offset (patched at the end), the two value formats and the set
    // count. 0x0004 says that a value is an x advance alone.
    s.u16(1).u16(0).u16(0x0004).u16(0).u16(uint32_t(sets.size()));
    // Reserves one offset for each set, starting at byte 10. They must exist before the first set
    // is placed, since a set is appended behind them.
    for (size_t i = 0; i < sets.size(); ++i) s.u16(0);
    for (size_t i = 0; i < sets.size(); ++i) {
        Blob set;
        set.u16(uint32_t(sets[i].size()));
        // Negative advances are stored in two's complement: -50 becomes 0xFFCE.
        for (auto [second, advance] : sets[i]) set.u16(second).u16(uint16_t(advance));
        s.place(set, 10 + 2 * i);
    }
    s.place(cov, 2);
    return s;
}

// PairPos format 2 with value formats (x placement + x advance) and (x advance), so the
// reader must skip a field to find the first glyph's advance and skip the second record.
Blob pair_format2(const Blob& cov, const Blob& class1, const Blob& class2,
                  std::vector<std::vector<int16_t>> advances /* [class1][class2] */) {
    Blob s;
    // Takes the column count from the first row, so there must be at least one row and all rows
    // must be equally long.
    const uint32_t c1 = uint32_t(advances.size()), c2 = uint32_t(advances[0].size());
    // A 16-byte header. 0x0005 combines x placement (1) and x advance (4), so the first glyph's
    // value takes 4 bytes and the second's 2.
    s.u16(2).u16(0).u16(0x0005).u16(0x0004).u16(0).u16(0).u16(c1).u16(c2);
    // Each record takes 6 bytes, row by row. With 3 columns, classes (1, 2) are at 16 + (1 * 3 +
    // 2) * 6 = 46. The fillers are large so that a field read from the wrong place shows up in the
    // sum.
    for (auto& row : advances)
        for (int16_t a : row) s.u16(0x7777).u16(uint16_t(a)).u16(0x6666);  // placement, advance, second's advance
    s.place(cov, 2);
    s.place(class1, 8);
    s.place(class2, 10);
    return s;
}

// Lists one class for each glyph from `start` on; a glyph outside the list has class 0. For V = 20
// and {1, 2}, 20 gets 1, 21 gets 2 and 22 gets 0.
Blob class_def1(uint16_t start, std::vector<uint16_t> classes) {
    Blob c;
    c.u16(1).u16(start).u16(uint32_t(classes.size()));
    for (uint16_t k : classes) c.u16(k);
    return c;
}

// Laid out like the ranges of a coverage, but the third number is the class of the whole range and
// doesn't count up.
Blob class_def2(std::vector<std::array<uint16_t, 3>> ranges) {
    Blob c;
    c.u16(2).u16(uint32_t(ranges.size()));
    for (auto r : ranges) c.u16(r[0]).u16(r[1]).u16(r[2]);
    return c;
}

Blob extension(uint16_t type, const Blob& subtable) {
    Blob e;
    // The 32-bit offset counts from the start of this extension, whose header is 2 + 2 + 4 = 8
    // bytes, so the wrapped subtable can follow directly.
    e.u16(1).u16(type).u32(8);
    e.b.insert(e.b.end(), subtable.b.begin(), subtable.b.end());
    return e;
}

Blob lookup(uint16_t type, std::vector<Blob> subtables) {
    Blob l;
    l.u16(type).u16(0).u16(uint32_t(subtables.size()));
    for (size_t i = 0; i < subtables.size(); ++i) l.u16(0);
    // Subtables keep the order given. That order matters, because within a lookup an earlier match
    // hides the later subtables.
    for (size_t i = 0; i < subtables.size(); ++i) l.place(subtables[i], 6 + 2 * i);
    return l;
}

Blob layout_table(std::vector<std::pair<uint32_t, std::vector<uint16_t>>> features, std::vector<Blob> lookups) {
    Blob t;
    // Version 1.0, then the offsets of the script, feature and lookup lists at bytes 4, 6 and 8,
    // patched as each part is placed.
    t.u16(1).u16(0).u16(0).u16(0).u16(0);
    Blob scripts;
    // No scripts at all: the reader is expected to find features by tag alone.
    scripts.u16(0);
    t.place(scripts, 4);
    Blob list;
    list.u16(uint32_t(features.size()));
    for (auto& f : features) list.u32(f.first).u16(0);
    for (size_t i = 0; i < features.size(); ++i) {
        Blob feature;
        feature.u16(0).u16(uint32_t(features[i].second.size()));
        for (uint16_t index : features[i].second) feature.u16(index);
        // Feature records start at byte 2 and take 6 bytes, a 4-byte tag and then the offset,
        // hence the + 4. The offset counts from the feature list, not from the table.
        list.place(feature, 2 + 6 * i + 4);
    }
    t.place(list, 6);
    Blob lookup_list;
    lookup_list.u16(uint32_t(lookups.size()));
    for (size_t i = 0; i < lookups.size(); ++i) lookup_list.u16(0);
    for (size_t i = 0; i < lookups.size(); ++i) lookup_list.place(lookups[i], 2 + 2 * i);
    t.place(lookup_list, 8);
    return t;
}

// Glyphs of the hand-made tables.
constexpr uint16_t A = 10, B = 11, C = 12, V = 20, W = 21, X = 22;

// GPOS: 'kern' features list lookups 2, 1, 0 and 0 again; 'mark' lists 3, which kerning
// must not use. Lookup 0: a format 1 subtable for A and a format 2 subtable behind it;
// lookup 1: a single adjustment (not a pair); lookup 2: a pair through an extension;
// lookup 3: a pair that would add 1000.
Bytes gpos() {
    Blob l0 = lookup(2, {pair_format1(coverage({A}), {{{V, -50}, {W, -30}}}),
                         pair_format2(coverage_ranges({{A, B, 0}}), class_def2({{A, B, 1}}), class_def1(V, {1, 2}),
                                      {{0, 0, 0}, {0, -7, -11}})});
    Blob single;
    // If the lookup's type were ignored, this 999 would turn up in the sums.
    single.u16(1).u16(0).u16(0x0004).u16(999);
    single.place(coverage({A, B, C}), 2);
    Blob l1 = lookup(1, {single});
    // Type 9 is GPOS's extension lookup; the real type, 2 for pairs, is inside it.
    Blob l2 = lookup(9, {extension(2, pair_format1(coverage({A}), {{{V, -4}}}))});
    Blob l3 = lookup(2, {pair_format1(coverage({A, B}), {{{V, 1000}}, {{V, 1000}}})});
    // The kern tag appears twice on purpose, so the reader has to go on after the first feature it
    // finds.
    return layout_table({{tag("kern"), {2, 1, 0}}, {tag("mark"), {3}}, {tag("kern"), {0}}}, {l0, l1, l2, l3}).b;
}

struct PairCase {
    uint16_t left, right;
    int32_t advance;
    const char* why;
};
// Within a lookup the first subtable that has the pair decides, and results of different lookups
// are added. For A V that is -50 - 4 = -54; counting the format 2 subtable too would give -61.
const std::vector<PairCase> PAIRS = {
    {A, V, -54, "format 1 in lookup 0 (the format 2 subtable behind it is not reached) plus the extension's -4"},
    {A, W, -30, "format 1 only"},
    {A, X, 0, "format 1 has no pair A X; format 2 applies with class 0"},
    {B, V, -7, "format 2: B is class 1, V class 1, past an x placement"},
    {B, W, -11, "format 2: W class 2"},
    {C, V, 0, "C is in no pair coverage"},
    {V, A, 0, "pairs are ordered"},
};

TEST(OpenType, reads_kern_lookups_and_sums_pair_adjustments_of_formats_1_and_2_and_extensions) {
    const Bytes table = gpos();
    // Lookups come in feature order with the repeated 0 kept, so the function neither sorts nor
    // removes duplicates.
    EXPECT_EQ(opentype::feature_lookups(table, tag("kern")), (std::vector<uint16_t>{2, 1, 0, 0}));
    EXPECT_EQ(opentype::feature_lookups(table, tag("liga")), (std::vector<uint16_t>{}));
    // Names each lookup once, so the expected sums count none of them twice. Lookup 1 is included
    // to show that it adds nothing.
    const std::vector<uint16_t> kern = {0, 1, 2};
    for (const PairCase& c : PAIRS)
        EXPECT_EQ(opentype::pair_advance(table, kern, c.left, c.right), c.advance) << c.left << " " << c.right << ": " << c.why;
}

// GSUB: 'tnum' lists lookups 0 and 1, 'liga' lists 2. Lookup 0: format 2 for 5 and 6;
// lookup 1, through an extension: format 1 (+100) for 6, 7 and the last glyph id;
// lookup 2: would turn 8 into 9.
Bytes gsub() {
    Blob format2;
    // The substitutes follow the order of the coverage: glyph 5 has index 0 and becomes 50, glyph
    // 6 has index 1 and becomes 60.
    format2.u16(2).u16(0).u16(2).u16(50).u16(60);
    format2.place(coverage({5, 6}), 2);
    Blob format1;
    // Format 1 adds a fixed number modulo 65536: 7 becomes 107, and 0xFFFF wraps around to 65635 -
    // 65536 = 99.
    format1.u16(1).u16(0).u16(100);
    format1.place(coverage_ranges({{6, 7, 0}, {0xFFFF, 0xFFFF, 2}}), 2);
    Blob liga;
    liga.u16(1).u16(0).u16(1);
    liga.place(coverage({8}), 2);
    return layout_table({{tag("tnum"), {0, 1}}, {tag("liga"), {2}}},
                        {lookup(1, {format2}), lookup(7, {extension(1, format1)}), lookup(1, {liga})})
        .b;
}

struct SubstitutionCase {
    uint16_t glyph;
    // Empty means that no lookup of the feature covers the glyph, which is different from being
    // replaced by glyph 0.
    std::optional<uint16_t> result;
};
// Glyph 6 is covered by both tnum lookups. The first wins with 60, where the second would give
// 106. Glyph 8 is covered by liga alone, so asking for tnum finds nothing.
const std::vector<SubstitutionCase> SUBSTITUTIONS = {
    {5, 50}, {6, 60}, {7, 107}, {0xFFFF, 99}, {8, std::nullopt}, {9, std::nullopt},
};

TEST(OpenType, applies_the_first_tnum_single_substitution_that_covers_the_glyph) {
    const Bytes table = gsub();
    for (const SubstitutionCase& c : SUBSTITUTIONS)
        EXPECT_EQ(opentype::single_substitution(table, tag("tnum"), c.glyph), c.result) << c.glyph;
}

// An exactly sized copy, so that a read past the end lands outside the allocation (and
// AddressSanitizer reports it in the asan build).
struct Exact {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size;
    // Allocates at least one byte even for an empty cut, while `size` keeps the true length, so
    // the reader is still handed an empty span.
    Exact(const Bytes& from, size_t length) : bytes(new uint8_t[std::max<size_t>(length, 1)]), size(length) {
        std::memcpy(bytes.get(), from.data(), length);
    }
    // A view into this object's memory, valid as long as the Exact lives.
    std::span<const uint8_t> span() const { return {bytes.get(), size}; }
};

TEST(OpenType, a_cut_table_gives_all_or_nothing_and_never_reads_past_its_end) {
    const Bytes pos = gpos(), sub = gsub();
    const std::vector<uint16_t> kern = {0, 1, 2};
    // Goes through every shorter length, including 0, and leaves out the complete table, which the
    // tests above cover.
    for (size_t length = 0; length < pos.size(); ++length) {
        Exact cut(pos, length);
        auto lookups = opentype::feature_lookups(cut.span(), tag("kern"));
        EXPECT_TRUE(lookups.empty() || lookups == (std::vector<uint16_t>{2, 1, 0, 0})) << length;
        for (const PairCase& c : PAIRS) {
            int32_t got = opentype::pair_advance(cut.span(), kern, c.left, c.right);
            // Partial sums fail. For A V, a reader that got -50 from lookup 0 and lost the
            // extension's -4 to the cut would be caught, since 0 and -54 are the two values
            // accepted.
            EXPECT_TRUE(got == 0 || got == c.advance) << "cut at " << length << ": " << got;
        }
    }
    for (size_t length = 0; length < sub.size(); ++length) {
        Exact cut(sub, length);
        for (const SubstitutionCase& c : SUBSTITUTIONS) {
            auto got = opentype::single_substitution(cut.span(), tag("tnum"), c.glyph);
            // For glyph 6, falling through to the second lookup and answering 106 would fail too.
            // A glyph without a substitute must stay without one.
            EXPECT_TRUE(!got || got == c.result) << "cut at " << length;
        }
    }
}

TEST(OpenType, damaged_offsets_and_counts_give_nothing_rather_than_a_read_outside) {
    // Every 16-bit field of the tables set to 0xFFFF, one at a time, and then to values
    // that point just outside: offsets, counts, formats and classes alike.
    const Bytes pos = gpos(), sub = gsub();
    // The list holds lookups 0 to 3, so 4 and 0xFFFF also test indexes beyond its end.
    const std::vector<uint16_t> kern = {0, 1, 2, 3, 4, 0xFFFF};
    // pos.size() points just behind the table, and pos.size() - 1 at its last byte, where the
    // second half of a 16-bit field would lie outside. The same values are used for the smaller
    // table.
    for (uint16_t value : {uint16_t(0xFFFF), uint16_t(pos.size()), uint16_t(pos.size() - 1), uint16_t(0)}) {
        // Steps by two because the tables consist of 16-bit fields; a 32-bit field is damaged one
        // half at a time.
        for (size_t at = 0; at + 1 < pos.size(); at += 2) {
            Blob damaged{pos};
            damaged.set16(at, value);
            Exact exact(damaged.b, damaged.size());
            // The result is thrown away, since a changed field may well give another number. What
            // is tested is that the call returns and stays inside the exact allocation.
            for (const PairCase& c : PAIRS) (void)opentype::pair_advance(exact.span(), kern, c.left, c.right);
            (void)opentype::feature_lookups(exact.span(), tag("kern"));
        }
        for (size_t at = 0; at + 1 < sub.size(); at += 2) {
            Blob damaged{sub};
            damaged.set16(at, value);
            Exact exact(damaged.b, damaged.size());
            for (const SubstitutionCase& c : SUBSTITUTIONS)
                (void)opentype::single_substitution(exact.span(), tag("tnum"), c.glyph);
        }
    }
    // Specific damage with a known answer.
    {
        Bytes table = gpos();
        EXPECT_EQ(opentype::pair_advance(table, std::vector<uint16_t>{7}, A, V), 0) << "a lookup index past the list";
        // Changes the high byte of the major version, which then reads 0x0201 instead of 1. Both
        // functions must check it, so each is called.
        table[0] = 2;
        EXPECT_TRUE(opentype::feature_lookups(table, tag("kern")).empty()) << "an unknown major version";
        EXPECT_EQ(opentype::pair_advance(table, std::vector<uint16_t>{0}, A, V), 0);
    }
    {
        // An extension that points at an extension.
        Blob l = lookup(9, {extension(9, extension(2, pair_format1(coverage({A}), {{{V, -4}}})))});
        Bytes table = layout_table({{tag("kern"), {0}}}, {l}).b;
        // Following the inner extension would give -4. Stopping at the second level also rules out
        // an endless chain.
        EXPECT_EQ(opentype::pair_advance(table, std::vector<uint16_t>{0}, A, V), 0);
    }
    {
        // A class past the class count of a format 2 subtable.
        Blob l = lookup(2, {pair_format2(coverage({A}), class_def1(A, {5}), class_def1(V, {0}), {{0}})});
        Bytes table = layout_table({{tag("kern"), {0}}}, {l}).b;
        // A has class 5 where the subtable has one class. Its record would begin at 16 + 5 * 6 =
        // 46, while the only record ends at byte 22.
        EXPECT_EQ(opentype::pair_advance(table, std::vector<uint16_t>{0}, A, V), 0);
    }
}

TEST(OpenType, inters_own_tables_cut_anywhere_give_their_kerning_or_none) {
    Fonts fonts;
    const uint32_t font = fonts.add(inter(), 400.0f);
    const FontEntry& entry = fonts.entry(font);
    auto g = [&](char32_t c) { return fonts.glyph_index(font, c); };
    const std::vector<std::pair<uint16_t, uint16_t>> pairs = {{g(U'A'), g(U'V')}, {g(U'T'), g(U'o')},
                                                               {g(U'L'), g(U'T')}, {g(U'W'), g(U'a')}};
    std::vector<int32_t> full;
    // Reads the whole table first; these values are the standard for each cut below.
    for (auto [l, r] : pairs) full.push_back(opentype::pair_advance(entry.gpos, entry.kern_lookups, l, r));
    // Guards the loop: if the full table gave 0, a reader that finds nothing would pass every
    // comparison.
    ASSERT_LT(full[0], 0);
    const Bytes gpos_bytes(entry.gpos.begin(), entry.gpos.end());
    // Every length near the start (headers and lists), then a stride through the rest.
    for (size_t length = 0; length < gpos_bytes.size(); length += length < 4096 ? 1 : 61) {
        Exact cut(gpos_bytes, length);
        for (size_t i = 0; i < pairs.size(); ++i) {
            // The lookup list comes from the uncut table, so this tests the pair reader alone and
            // a short cut can't pass merely because no kern feature was found.
            int32_t got = opentype::pair_advance(cut.span(), entry.kern_lookups, pairs[i].first, pairs[i].second);
            // ASSERT ends the test at the first bad cut instead of printing a failure for each of
            // thousands of lengths.
            ASSERT_TRUE(got == 0 || got == full[i]) << "cut at " << length << ": " << got;
        }
    }
    const Bytes gsub_bytes(entry.gsub.begin(), entry.gsub.end());
    const uint16_t one = g(U'1');
    const auto tabular_one = opentype::single_substitution(gsub_bytes, tag("tnum"), one);
    // Without a known answer the loop would have nothing to compare with, and an empty result
    // would be accepted everywhere.
    ASSERT_TRUE(tabular_one);
    // Past 4096 the stride is odd, so the cuts fall on even and odd lengths in turn and some split
    // a 16-bit field.
    for (size_t length = 0; length < gsub_bytes.size(); length += length < 4096 ? 1 : 13) {
        Exact cut(gsub_bytes, length);
        auto got = opentype::single_substitution(cut.span(), tag("tnum"), one);
        ASSERT_TRUE(!got || got == tabular_one) << "cut at " << length;
    }
}

}  // namespace
}  // namespace vesmarin::overlay
