// The overlay's glyph cache: every (font, glyph) is outlined and banded once, the first
// time it is drawn at any size, and its curves and bands are appended to the two arrays
// the chrome shader reads ("vesmarin-glyph-curves", "vesmarin-glyph-bands"). The arrays
// only grow; the overlay uploads the part not yet on the GPU in `prepare`.
//
// What it does NOT do: touch the GPU, or ever remove or re-upload a glyph.
#pragma once

#include "vesmarin/glyphs.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace vesmarin::overlay {

struct GlyphKey {
    uint32_t font = 0;
    uint16_t glyph = 0;
    friend bool operator==(const GlyphKey&, const GlyphKey&) = default;
};

struct GlyphEntry {
    bool has_outline = false;
    std::array<float, 4> band_transform{};  // scale x, scale y, offset x, offset y
    int32_t last_vertical = 0;              // V - 1
    int32_t last_horizontal = 0;            // H - 1
    uint32_t location = 0;                  // index of the band header in the bands array
    std::array<float, 4> box{};             // min x, min y, max x, max y (em)
};

class GlyphStore {
public:
    // The cached entry; on a miss `make()` gives the glyph's data (outlined and banded),
    // or none when it has no drawable outline, and the result is appended and kept. A
    // glyph without an outline is remembered too, so it is tried once.
    template <typename Make>
    const GlyphEntry& glyph(GlyphKey key, Make&& make) {
        if (const GlyphEntry* entry = find(key)) return *entry;
        std::optional<glyphs::GlyphData> data = make();
        return insert(key, data ? append(*data) : GlyphEntry{});
    }
    // Appends one glyph's data: the header unchanged, every list entry moved by the
    // curves already stored, the texels at the end of the curves.
    GlyphEntry append(const glyphs::GlyphData& data);
    // Remembers an entry under a key (an outline found by other means, or none).
    const GlyphEntry& insert(GlyphKey key, const GlyphEntry& entry);
    const GlyphEntry* find(GlyphKey key) const;

    const std::vector<uint32_t>& bands() const { return bands_; }
    const std::vector<glyphs::Texel>& curves() const { return curves_; }
    size_t size() const { return cache_.size(); }

private:
    struct KeyHash {
        size_t operator()(const GlyphKey& k) const noexcept { return (size_t(k.font) << 16) ^ k.glyph; }
    };
    std::vector<uint32_t> bands_;
    std::vector<glyphs::Texel> curves_;
    std::unordered_map<GlyphKey, GlyphEntry, KeyHash> cache_;
};

}  // namespace vesmarin::overlay
