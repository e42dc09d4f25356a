// Font faces parsed by FreeType and the metrics and outlines layout and the glyph cache
// ask of them.
#include "vesmarin/overlay/fonts.hpp"

#include "vesmarin/glyphs.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H
#include FT_OUTLINE_H
#include FT_ADVANCES_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace vesmarin::overlay {

// One FreeType library per face: a face never outlives the library it was made with, and
// faces share nothing, so each entry owns both and frees them in that order.
struct FontFace {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    ~FontFace() {
        // The null checks cover a face whose set-up stopped halfway, as on the early returns of
        // try_add.
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }
};

// Defaulted here, where FontFace is a complete type, because destroying or replacing the owned
// face needs its destructor.
FontEntry::FontEntry() = default;
FontEntry::FontEntry(FontEntry&&) noexcept = default;
FontEntry& FontEntry::operator=(FontEntry&&) noexcept = default;
FontEntry::~FontEntry() = default;

namespace {

// Reads big-endian without a bounds check of its own; callers establish the range first, through
// fits or a table's size.
uint16_t be16(std::span<const unsigned char> d, size_t at) { return static_cast<uint16_t>((d[at] << 8) | d[at + 1]); }
uint32_t be32(std::span<const unsigned char> d, size_t at) {
    return (uint32_t(d[at]) << 24) | (uint32_t(d[at + 1]) << 16) | (uint32_t(d[at + 2]) << 8) | uint32_t(d[at + 3]);
}
// Subtracts instead of adding at + bytes, so a huge offset read from the file can't wrap around
// and pass.
bool fits(std::span<const unsigned char> d, size_t at, size_t bytes) { return at <= d.size() && d.size() - at >= bytes; }

constexpr uint32_t MAGIC_TRUETYPE = 0x00010000;
constexpr uint32_t MAGIC_APPLE = tag("true");
constexpr uint32_t MAGIC_CFF = tag("OTTO");
constexpr uint32_t MAGIC_COLLECTION = tag("ttcf");

// Loads in two calls: with a null buffer FreeType reports just the length, then it fills a buffer
// of that size. A missing or unreadable table comes back empty.
std::vector<uint8_t> sfnt_table(FT_Face face, FT_ULong table_tag) {
    FT_ULong length = 0;
    if (FT_Load_Sfnt_Table(face, table_tag, 0, nullptr, &length) != 0 || length == 0) return {};
    std::vector<uint8_t> bytes(length);
    if (FT_Load_Sfnt_Table(face, table_tag, 0, bytes.data(), &length) != 0) return {};
    return bytes;
}

// Changes nothing unless the font is variable and has a wght axis. FreeType takes the coordinates
// as one array in axis order, so the other axes are filled with their defaults.
void set_weight(FT_Library library, FT_Face face, float weight) {
    if (!FT_HAS_MULTIPLE_MASTERS(face)) return;
    FT_MM_Var* mm = nullptr;
    if (FT_Get_MM_Var(face, &mm) != 0) return;
    std::vector<FT_Fixed> coords(mm->num_axis);
    bool has_weight = false;
    for (FT_UInt i = 0; i < mm->num_axis; ++i) {
        const FT_Var_Axis& axis = mm->axis[i];
        coords[i] = axis.def;
        if (axis.tag == tag("wght")) {
            // FreeType normalises design coordinates through the font's axis tables (fvar,
            // avar); the clamp keeps the weight inside the axis range.
            FT_Fixed wanted = static_cast<FT_Fixed>(weight * 65536.0f);
            // Coordinates are 16.16 fixed point: a weight of 400 is 26214400. On an axis from 100
            // to 900, a wanted 1000 ends up as 900.
            coords[i] = std::clamp(wanted, axis.minimum, axis.maximum);
            has_weight = true;
        }
    }
    if (has_weight) FT_Set_Var_Design_Coordinates(face, mm->num_axis, coords.data());
    FT_Done_MM_Var(library, mm);
}

struct OutlineWalk {
    glyphs::GlyphBuilder* builder;
};

// The walk functions pass FreeType's outline callbacks on to the builder reached through user.
// Returning 0 lets the decomposition continue; any other value would stop it.
int walk_move(const FT_Vector* to, void* user) {
    static_cast<OutlineWalk*>(user)->builder->move_to(float(to->x), float(to->y));
    return 0;
}
int walk_line(const FT_Vector* to, void* user) {
    static_cast<OutlineWalk*>(user)->builder->line_to(float(to->x), float(to->y));
    return 0;
}
int walk_conic(const FT_Vector* control, const FT_Vector* to, void* user) {
    static_cast<OutlineWalk*>(user)->builder->quad_to(float(control->x), float(control->y), float(to->x),
                                                      float(to->y));
    return 0;
}
int walk_cubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
    static_cast<OutlineWalk*>(user)->builder->curve_to(float(c1->x), float(c1->y), float(c2->x), float(c2->y),
                                                       float(to->x), float(to->y));
    return 0;
}

}  // namespace

// Returns the reason a file is refused, or nothing when it passes. It works from the outside in,
// from the magic over the table directory to the head, hhea and maxp tables, and reads each part
// only once its range is known to fit.
std::optional<std::string> font_file_problem(std::span<const unsigned char> data, uint32_t face_index) {
    if (!fits(data, 0, 4)) return "unknown magic";
    uint32_t magic = be32(data, 0);
    size_t face_start = 0;
    if (magic == MAGIC_COLLECTION) {
        if (!fits(data, 8, 4)) return "malformed font";
        uint32_t faces = be32(data, 8);
        if (face_index >= faces) return "face index is out of bounds";
        // A 12-byte collection header is followed by one 4-byte offset per face, so the offset of
        // face 2 sits at byte 20.
        if (!fits(data, 12 + size_t(face_index) * 4, 4)) return "malformed font";
        face_start = be32(data, 12 + size_t(face_index) * 4);
        if (!fits(data, face_start, 4)) return "malformed font";
        magic = be32(data, face_start);
        // The offset has to lead to a single font; a collection nested in a collection is refused.
        if (magic == MAGIC_COLLECTION) return "malformed font";
    } else if (face_index != 0) {
        return "face index is out of bounds";
    }
    if (magic != MAGIC_TRUETYPE && magic != MAGIC_APPLE && magic != MAGIC_CFF) return "unknown magic";
    if (!fits(data, face_start, 12)) return "malformed font";
    uint16_t tables = be16(data, face_start + 4);
    // The directory takes 12 bytes plus 16 per table, 172 for ten tables. Checking it whole here
    // is what lets the table lookup read its records unchecked.
    if (!fits(data, face_start + 12, size_t(tables) * 16)) return "malformed font";

    // Table records hold offsets from the start of the file, also in collections.
    auto table = [&](uint32_t wanted) -> std::span<const unsigned char> {
        for (uint32_t i = 0; i < tables; ++i) {
            size_t record = face_start + 12 + size_t(i) * 16;
            if (be32(data, record) != wanted) continue;
            size_t offset = be32(data, record + 8);
            size_t length = be32(data, record + 12);
            // A record pointing past the end gives an empty span, which the size checks below
            // treat like a missing table.
            if (offset > data.size() || data.size() - offset < length) return {};
            return data.subspan(offset, length);
        }
        return {};
    };
    auto head = table(tag("head"));
    // This size covers the fields read at 18 and 50 just below.
    if (head.size() < 54) return "the head table is missing or malformed";
    uint16_t units_per_em = be16(head, 18);
    int16_t location_format = static_cast<int16_t>(be16(head, 50));
    if (units_per_em < 16 || units_per_em > 16384 || (location_format != 0 && location_format != 1))
        return "the head table is missing or malformed";
    auto hhea = table(tag("hhea"));
    if (hhea.size() < 36) return "the hhea table is missing or malformed";
    auto maxp = table(tag("maxp"));
    if (maxp.size() < 6) return "the maxp table is missing or malformed";
    uint32_t maxp_version = be32(maxp, 0);
    // Version 0.5 (0x00005000) is the short form of 6 bytes, while version 1.0 needs all 32. The
    // field at 4 is the glyph count, and a font without glyphs is refused.
    if ((maxp_version != 0x00005000 && maxp_version != 0x00010000) || (maxp_version == 0x00010000 && maxp.size() < 32) ||
        be16(maxp, 4) == 0)
        return "the maxp table is missing or malformed";
    return std::nullopt;
}

Fonts::Fonts() = default;
Fonts::~Fonts() = default;

// Ends the process with code 1 when the font fails to load. A caller that wants to carry on uses
// try_add, which returns the message instead.
uint32_t Fonts::add(std::span<const unsigned char> data, std::optional<float> weight) {
    auto added = try_add(data, weight);
    if (auto* problem = std::get_if<std::string>(&added)) {
        std::fprintf(stderr, "[vesmarin-native] the font doesn't parse: %s\n", problem->c_str());
        std::exit(1);
    }
    return std::get<uint32_t>(added);
}

// Yields the new font's index or a message. The entry joins entries_ only after the steps that can
// fail, so a refused font leaves the existing indices as they were, and FontFace's destructor
// releases whatever was already opened.
std::variant<uint32_t, std::string> Fonts::try_add(std::span<const unsigned char> data, std::optional<float> weight) {
    if (auto problem = font_file_problem(data, 0)) return *problem;

    auto face = std::make_unique<FontFace>();
    if (FT_Init_FreeType(&face->library) != 0) return std::string("malformed font");
    // FreeType reads from this memory without copying it, so the bytes behind data must stay alive
    // and unchanged as long as the face does.
    if (FT_New_Memory_Face(face->library, data.data(), static_cast<FT_Long>(data.size()), 0, &face->face) != 0) {
        // Keeps the destructor from passing a face that never opened to FT_Done_Face.
        face->face = nullptr;
        return std::string("malformed font");
    }
    // Has to come before advances or outlines are asked for, since both follow the face's current
    // variation.
    if (weight) set_weight(face->library, face->face, *weight);

    FontEntry entry;
    entry.units_per_em = static_cast<float>(face->face->units_per_EM);
    entry.gpos = sfnt_table(face->face, TTAG_GPOS);
    entry.gsub = sfnt_table(face->face, TTAG_GSUB);
    entry.kern_lookups = opentype::feature_lookups(entry.gpos, tag("kern"));
    // Sorting brings repeated lookups together so that unique can drop them: {4, 1, 4} becomes {1,
    // 4}, and no lookup is listed twice for a pair.
    std::sort(entry.kern_lookups.begin(), entry.kern_lookups.end());
    entry.kern_lookups.erase(std::unique(entry.kern_lookups.begin(), entry.kern_lookups.end()), entry.kern_lookups.end());
    entry.face = std::move(face);
    entries_.push_back(std::move(entry));
    return static_cast<uint32_t>(entries_.size() - 1);
}

// Metrics are in font units, to be scaled by size / units_per_em: 500 units at 2000 per em and
// size 16 make 4. An index that was never handed out throws through at().
float Fonts::units_per_em(uint32_t font) const { return entries_.at(font).units_per_em; }

float Fonts::ascender(uint32_t font) const { return static_cast<float>(entries_.at(font).face->face->ascender); }

float Fonts::descender(uint32_t font) const { return static_cast<float>(entries_.at(font).face->face->descender); }

uint16_t Fonts::glyph_index(uint32_t font, char32_t character) const {
    FT_UInt glyph = FT_Get_Char_Index(entries_.at(font).face->face, character);
    // Glyph ids are 16 bits wide here. One that doesn't fit becomes 0, the missing glyph, which is
    // also FreeType's answer for an unmapped character.
    return glyph > 0xFFFF ? 0 : static_cast<uint16_t>(glyph);
}

float Fonts::advance(uint32_t font, uint16_t glyph) const {
    FT_Fixed advance = 0;
    // With FT_LOAD_NO_SCALE the advance arrives in font units, not 16.16, so it needs no division.
    // A glyph that fails to load takes no width.
    if (FT_Get_Advance(entries_.at(font).face->face, glyph, FT_LOAD_NO_SCALE, &advance) != 0) return 0.0f;
    return static_cast<float>(advance);
}

int16_t Fonts::kerning(uint32_t font, uint16_t left, uint16_t right) {
    FontEntry& entry = entries_.at(font);
    // The left glyph fills the upper half, so the pair (3, 5) has the key 0x00030005 and (5, 3) an
    // entry of its own.
    uint32_t key = (uint32_t(left) << 16) | right;
    if (auto it = entry.kerning_cache.find(key); it != entry.kerning_cache.end()) return it->second;
    int32_t sum = opentype::pair_advance(entry.gpos, entry.kern_lookups, left, right);
    // Saturates at the int16_t limits, where a plain cast of a large sum could flip its sign.
    auto value = static_cast<int16_t>(std::clamp<int32_t>(sum, INT16_MIN, INT16_MAX));
    entry.kerning_cache.emplace(key, value);
    return value;
}

uint16_t Fonts::tabular(uint32_t font, uint16_t glyph) {
    FontEntry& entry = entries_.at(font);
    uint64_t key = (uint64_t(glyph) << 32) | tag("tnum");
    if (auto it = entry.substitution_cache.find(key); it != entry.substitution_cache.end()) return it->second;
    // A glyph without a tnum substitute maps to itself, and that answer is cached too, so the gsub
    // table is searched once per glyph.
    uint16_t result = opentype::single_substitution(entry.gsub, tag("tnum"), glyph).value_or(glyph);
    entry.substitution_cache.emplace(key, result);
    return result;
}

// Returns false for an unknown glyph, a failed load or a glyph without contours, such as a space,
// and leaves the builder untouched in those cases. If the decomposition itself fails, segments may
// already have been added.
bool Fonts::outline(uint32_t font, uint16_t glyph, glyphs::GlyphBuilder& builder) const {
    FT_Face face = entries_.at(font).face->face;
    if (glyph >= face->num_glyphs) return false;
    // Unscaled and unhinted: the outline in font units, with the variation applied.
    if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return false;
    if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE || face->glyph->outline.n_contours <= 0) return false;
    FT_Outline_Funcs funcs{};
    funcs.move_to = walk_move;
    funcs.line_to = walk_line;
    funcs.conic_to = walk_conic;
    funcs.cubic_to = walk_cubic;
    OutlineWalk walk{&builder};
    return FT_Outline_Decompose(&face->glyph->outline, &funcs, &walk) == 0;
}

// Reads back the coordinate in force, converted from 16.16: 45875200 becomes 700. A font without
// variations or without the asked axis gives nothing.
std::optional<float> Fonts::axis_value(uint32_t font, uint32_t axis_tag) const {
    const FontFace& f = *entries_.at(font).face;
    if (!FT_HAS_MULTIPLE_MASTERS(f.face)) return std::nullopt;
    FT_MM_Var* mm = nullptr;
    if (FT_Get_MM_Var(f.face, &mm) != 0) return std::nullopt;
    std::optional<float> value;
    std::vector<FT_Fixed> coords(mm->num_axis);
    // A failure here falls through rather than returning, so that mm is still freed below.
    if (FT_Get_Var_Design_Coordinates(f.face, mm->num_axis, coords.data()) == 0) {
        for (FT_UInt i = 0; i < mm->num_axis; ++i)
            if (mm->axis[i].tag == axis_tag) value = static_cast<float>(coords[i]) / 65536.0f;
    }
    FT_Done_MM_Var(f.library, mm);
    return value;
}

}  // namespace vesmarin::overlay
