// A bounds-checked reader of the GPOS and GSUB tables, for kerning and tabular figures;
// its own file so it is fuzzed alone.
#include "vesmarin/overlay/opentype.hpp"

#include <bit>

namespace vesmarin::overlay::opentype {

namespace {

// Big-endian reads that never leave the table. A read outside it gives 0 and marks the
// whole walk as failed; callers check `failed` once at the end and then discard what they
// found, so a damaged table gives nothing rather than a half-read answer.
struct Reader {
    std::span<const uint8_t> data;
    bool failed = false;

    bool has(size_t offset, size_t bytes) {
        if (offset <= data.size() && data.size() - offset >= bytes) return true;
        failed = true;
        return false;
    }
    uint16_t u16(size_t offset) {
        if (!has(offset, 2)) return 0;
        return static_cast<uint16_t>((data[offset] << 8) | data[offset + 1]);
    }
    int16_t i16(size_t offset) { return static_cast<int16_t>(u16(offset)); }
    uint32_t u32(size_t offset) {
        if (!has(offset, 4)) return 0;
        return (uint32_t(data[offset]) << 24) | (uint32_t(data[offset + 1]) << 16) | (uint32_t(data[offset + 2]) << 8) |
               uint32_t(data[offset + 3]);
    }
};

constexpr uint16_t VALUE_X_ADVANCE = 0x0004;

// Offsets of the feature and lookup lists, or 0 (with reader.failed) when the header is
// not one of the versions 1.0 and 1.1.
struct Header {
    size_t features = 0;
    size_t lookups = 0;
};

Header read_header(Reader& r) {
    uint16_t major = r.u16(0);
    if (r.failed || major != 1) {
        r.failed = true;
        return {};
    }
    return {r.u16(6), r.u16(8)};
}

template <typename Visit>
void for_each_feature_lookup(Reader& r, const Header& header, uint32_t feature_tag, Visit&& visit) {
    uint16_t features = r.u16(header.features);
    for (uint32_t i = 0; i < features && !r.failed; ++i) {
        size_t record = header.features + 2 + size_t(i) * 6;
        if (r.u32(record) != feature_tag) continue;
        size_t feature = header.features + r.u16(record + 4);
        uint16_t lookups = r.u16(feature + 2);
        for (uint32_t k = 0; k < lookups && !r.failed; ++k) {
            uint16_t index = r.u16(feature + 4 + size_t(k) * 2);
            if (r.failed) return;
            if (!visit(index)) return;
        }
    }
}

// Coverage and class tables of format 2 share one layout: a count at +2, then records of
// (start glyph, end glyph, value) sorted by glyph. The offset of the record whose range
// holds `glyph`, or 0 when none does (a record never starts at the table's offset).
size_t find_range(Reader& r, size_t table, uint16_t glyph) {
    uint16_t count = r.u16(table + 2);
    uint32_t lo = 0, hi = count;
    while (lo < hi && !r.failed) {
        uint32_t mid = (lo + hi) / 2;
        size_t range = table + 4 + size_t(mid) * 6;
        uint16_t start = r.u16(range);
        uint16_t end = r.u16(range + 2);
        if (glyph < start) hi = mid;
        else if (glyph > end) lo = mid + 1;
        else return range;
    }
    return 0;
}

// The coverage index of a glyph, or -1 when the table does not cover it.
int32_t coverage_index(Reader& r, size_t coverage, uint16_t glyph) {
    uint16_t format = r.u16(coverage);
    if (format == 1) {
        uint16_t count = r.u16(coverage + 2);
        uint32_t lo = 0, hi = count;
        while (lo < hi && !r.failed) {
            uint32_t mid = (lo + hi) / 2;
            uint16_t g = r.u16(coverage + 4 + size_t(mid) * 2);
            if (g == glyph) return static_cast<int32_t>(mid);
            if (g < glyph) lo = mid + 1;
            else hi = mid;
        }
        return -1;
    }
    if (format == 2) {
        const size_t range = find_range(r, coverage, glyph);
        if (!range) return -1;
        return static_cast<int32_t>(r.u16(range + 4)) + (glyph - r.u16(range));
    }
    r.failed = true;
    return -1;
}

uint16_t glyph_class(Reader& r, size_t class_def, uint16_t glyph) {
    uint16_t format = r.u16(class_def);
    if (format == 1) {
        uint16_t start = r.u16(class_def + 2);
        uint16_t count = r.u16(class_def + 4);
        if (glyph < start || glyph - start >= count) return 0;
        return r.u16(class_def + 6 + size_t(glyph - start) * 2);
    }
    if (format == 2) {
        const size_t range = find_range(r, class_def, glyph);
        return range ? r.u16(range + 4) : 0;
    }
    r.failed = true;
    return 0;
}

size_t value_record_size(uint16_t format) { return size_t(std::popcount(unsigned(format & 0xFF))) * 2; }

// The x advance of a value record, 0 when the format carries none.
int16_t x_advance(Reader& r, size_t record, uint16_t format) {
    if (!(format & VALUE_X_ADVANCE)) return 0;
    return r.i16(record + size_t(std::popcount(unsigned(format & 0x3))) * 2);
}

// Whether a pair-adjustment subtable applies to (left, right), and its adjustment.
bool pair_subtable(Reader& r, size_t subtable, uint16_t left, uint16_t right, int32_t& value) {
    uint16_t format = r.u16(subtable);
    size_t coverage = subtable + r.u16(subtable + 2);
    uint16_t format1 = r.u16(subtable + 4);
    uint16_t format2 = r.u16(subtable + 6);
    if (r.failed) return false;
    if (format != 1 && format != 2) return false;
    int32_t index = coverage_index(r, coverage, left);
    if (index < 0 || r.failed) return false;
    size_t size1 = value_record_size(format1);
    size_t size2 = value_record_size(format2);
    if (format == 1) {
        uint16_t sets = r.u16(subtable + 8);
        if (index >= sets) {
            r.failed = true;
            return false;
        }
        size_t set = subtable + r.u16(subtable + 10 + size_t(index) * 2);
        uint16_t pairs = r.u16(set);
        size_t stride = 2 + size1 + size2;
        uint32_t lo = 0, hi = pairs;
        while (lo < hi && !r.failed) {
            uint32_t mid = (lo + hi) / 2;
            size_t pair = set + 2 + size_t(mid) * stride;
            uint16_t second = r.u16(pair);
            if (second == right) {
                value = x_advance(r, pair + 2, format1);
                return !r.failed;
            }
            if (second < right) lo = mid + 1;
            else hi = mid;
        }
        return false;
    }
    size_t class_def1 = subtable + r.u16(subtable + 8);
    size_t class_def2 = subtable + r.u16(subtable + 10);
    uint16_t class1_count = r.u16(subtable + 12);
    uint16_t class2_count = r.u16(subtable + 14);
    uint16_t class1 = glyph_class(r, class_def1, left);
    uint16_t class2 = glyph_class(r, class_def2, right);
    if (r.failed || class1 >= class1_count || class2 >= class2_count) {
        r.failed = true;
        return false;
    }
    size_t record = subtable + 16 + (size_t(class1) * class2_count + class2) * (size1 + size2);
    value = x_advance(r, record, format1);
    return !r.failed;
}

// Calls visit(type, subtable offset) for each subtable of a lookup, resolving extension
// subtables to the subtable they point at; stops when visit returns true.
template <typename Visit>
void for_each_subtable(Reader& r, size_t lookup, uint16_t extension_type, Visit&& visit) {
    uint16_t type = r.u16(lookup);
    uint16_t subtables = r.u16(lookup + 4);
    for (uint32_t i = 0; i < subtables && !r.failed; ++i) {
        size_t subtable = lookup + r.u16(lookup + 6 + size_t(i) * 2);
        uint16_t subtable_type = type;
        if (type == extension_type) {
            if (r.u16(subtable) != 1) {
                r.failed = true;
                return;
            }
            subtable_type = r.u16(subtable + 2);
            // An extension never points at another extension.
            if (subtable_type == extension_type) {
                r.failed = true;
                return;
            }
            subtable += r.u32(subtable + 4);
        }
        if (r.failed) return;
        if (visit(subtable_type, subtable)) return;
    }
}

size_t lookup_offset(Reader& r, const Header& header, uint16_t index) {
    uint16_t count = r.u16(header.lookups);
    if (index >= count) {
        r.failed = true;
        return 0;
    }
    return header.lookups + r.u16(header.lookups + 2 + size_t(index) * 2);
}

}  // namespace

std::vector<uint16_t> feature_lookups(std::span<const uint8_t> table, uint32_t feature_tag) {
    Reader r{table};
    Header header = read_header(r);
    std::vector<uint16_t> out;
    if (r.failed) return out;
    for_each_feature_lookup(r, header, feature_tag, [&](uint16_t index) {
        out.push_back(index);
        return true;
    });
    if (r.failed) out.clear();
    return out;
}

int32_t pair_advance(std::span<const uint8_t> gpos, std::span<const uint16_t> lookups, uint16_t left, uint16_t right) {
    Reader r{gpos};
    Header header = read_header(r);
    int32_t sum = 0;
    for (uint16_t index : lookups) {
        if (r.failed) break;
        size_t lookup = lookup_offset(r, header, index);
        if (r.failed) break;
        for_each_subtable(r, lookup, GPOS_EXTENSION, [&](uint16_t type, size_t subtable) {
            if (type != GPOS_PAIR_ADJUSTMENT) return false;
            int32_t value = 0;
            if (!pair_subtable(r, subtable, left, right, value)) return r.failed;
            sum += value;
            return true;
        });
    }
    return r.failed ? 0 : sum;
}

std::optional<uint16_t> single_substitution(std::span<const uint8_t> gsub, uint32_t feature_tag, uint16_t glyph) {
    Reader r{gsub};
    Header header = read_header(r);
    if (r.failed) return std::nullopt;
    std::optional<uint16_t> found;
    for_each_feature_lookup(r, header, feature_tag, [&](uint16_t index) {
        size_t lookup = lookup_offset(r, header, index);
        if (r.failed) return false;
        for_each_subtable(r, lookup, GSUB_EXTENSION, [&](uint16_t type, size_t subtable) {
            if (type != GSUB_SINGLE) return false;
            uint16_t format = r.u16(subtable);
            size_t coverage = subtable + r.u16(subtable + 2);
            if (r.failed || (format != 1 && format != 2)) return r.failed;
            int32_t covered = coverage_index(r, coverage, glyph);
            if (covered < 0 || r.failed) return r.failed;
            if (format == 1) {
                found = static_cast<uint16_t>(glyph + r.i16(subtable + 4));
            } else {
                uint16_t count = r.u16(subtable + 4);
                if (covered >= count) {
                    r.failed = true;
                    return true;
                }
                found = r.u16(subtable + 6 + size_t(covered) * 2);
            }
            return true;
        });
        return !found && !r.failed;
    });
    if (r.failed) return std::nullopt;
    return found;
}

}  // namespace vesmarin::overlay::opentype
