// The glyph cache: each glyph outlined and banded once, appended to the arrays the text
// shader reads.
#include "vesmarin/overlay/glyph_store.hpp"

namespace vesmarin::overlay {

// Packs the data of many glyphs into two growing arrays and keeps an entry per key that says where
// each glyph lies. append copies a glyph in and returns its entry but leaves the cache alone; the
// caller hands that entry to insert, and find then returns it, or null for an unknown key.
GlyphEntry GlyphStore::append(const glyphs::GlyphData& data) {
    const uint32_t location = static_cast<uint32_t>(bands_.size());
    const uint32_t base = static_cast<uint32_t>(curves_.size());
    const size_t header = 2 * (size_t(data.horizontal_bands) + data.vertical_bands);
    bands_.reserve(bands_.size() + data.bands.size());
    // With 3 horizontal and 5 vertical bands, the first 16 values are copied unchanged. The later
    // ones shift by base: with 100 curve texels already stored, 4 becomes 104.
    for (size_t i = 0; i < data.bands.size(); ++i) bands_.push_back(i < header ? data.bands[i] : data.bands[i] + base);
    curves_.insert(curves_.end(), data.texels.begin(), data.texels.end());

    GlyphEntry entry;
    entry.has_outline = true;
    entry.band_transform = glyphs::band_transform(data);
    entry.last_vertical = static_cast<int32_t>(data.vertical_bands) - 1;
    entry.last_horizontal = static_cast<int32_t>(data.horizontal_bands) - 1;
    entry.location = location;
    entry.box = {data.min.x, data.min.y, data.max.x, data.max.y};
    return entry;
}

const GlyphEntry& GlyphStore::insert(GlyphKey key, const GlyphEntry& entry) {
    return cache_.insert_or_assign(key, entry).first->second;
}

const GlyphEntry* GlyphStore::find(GlyphKey key) const {
    auto it = cache_.find(key);
    return it == cache_.end() ? nullptr : &it->second;
}

}  // namespace vesmarin::overlay
