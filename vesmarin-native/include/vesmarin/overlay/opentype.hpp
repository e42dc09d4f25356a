// A small reader of the OpenType layout tables GPOS and GSUB, for the two things text
// layout takes from them: pair kerning and single substitutions (tabular figures).
//
// Every read is checked against the table's length. A table that is cut short or whose
// offsets point outside it gives nothing (no lookups, no kerning, no substitution); it
// never reads past the end. Everything here is a plain function of its arguments, so cut
// and corrupt tables are tested without a font.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vesmarin::overlay::opentype {

// Lookup types that the reader follows.
inline constexpr uint16_t GPOS_PAIR_ADJUSTMENT = 2;
inline constexpr uint16_t GPOS_EXTENSION = 9;
inline constexpr uint16_t GSUB_SINGLE = 1;
inline constexpr uint16_t GSUB_EXTENSION = 7;

// Lookup indices of every feature with this tag in a GPOS or GSUB table, in feature order
// and each feature's own order (duplicates kept). Empty when the table is unreadable.
std::vector<uint16_t> feature_lookups(std::span<const uint8_t> table, uint32_t feature_tag);

// The sum, over the given lookups in order, of the horizontal advance adjustment that each
// pair-adjustment lookup (formats 1 and 2, directly or through an extension) gives the
// first glyph of the pair; other lookup types add nothing. Within a lookup the first
// subtable that applies to the pair decides. 0 when any read the pair needs falls outside
// the table: a damaged table gives no kerning rather than part of it.
int32_t pair_advance(std::span<const uint8_t> gpos, std::span<const uint16_t> lookups, uint16_t left,
                     uint16_t right);

// The first single substitution (formats 1 and 2, directly or through an extension) among
// the lookups of the features with this tag, in order, whose coverage holds the glyph;
// nothing when none does or the table is unreadable.
std::optional<uint16_t> single_substitution(std::span<const uint8_t> gsub, uint32_t feature_tag, uint16_t glyph);

}  // namespace vesmarin::overlay::opentype
