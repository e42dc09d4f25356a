// The sheet reader: any bytes as the text of a file opened as a sheet. Whatever it takes
// must be a store the tray can hold, and written out again it must read back as the same
// sheet (for sheets of a window's size, where floats keep a hundredth of a pixel).
#include "render/palettes.hpp"
#include "sheet/sheet_reader.hpp"
#include "sheet/sheet_svg.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

suvo::TrayLook look_of(size_t palette) {
    const suvo::Palette& p = suvo::PALETTES[palette % suvo::PALETTE_COUNT];
    suvo::TrayLook look;
    look.base = suvo::parse_colour(p.base);
    for (auto ink : p.inks) look.inks.push_back(suvo::parse_colour(ink));
    look.palette = std::string(p.name);
    return look;
}

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    suvo::OpenedSheet sheet;
    std::string why;
    if (!suvo::read_sheet(text, sheet, why)) {
        check(!why.empty() && why.find('\n') == std::string::npos);
        return 0;
    }
    // A store the tray can take: slots in order within the table, each contour's vertices
    // after the ones before, labelled with its slot, parents before their children.
    check(sheet.ink.contours.size() <= suvo::MAXIMUM_CONTOURS);
    check(sheet.ink.vertices.size() <= suvo::VERTEX_CAPACITY);
    check(sheet.palette < suvo::PALETTE_COUNT);
    uint32_t next = 0;
    bool near = sheet.width <= 4096 && sheet.height <= 4096;
    for (size_t slot = 0; slot < sheet.ink.contours.size(); ++slot) {
        const suvo::ContourRecord& c = sheet.ink.contours[slot];
        check(c.start == next && c.parent < static_cast<int32_t>(slot) && c.parent >= -1);
        next += c.count;
        check(next <= sheet.ink.vertices.size());
        for (uint32_t i = c.start; i < c.start + c.count; ++i) {
            const suvo::VertexRecord& v = sheet.ink.vertices[i];
            check(v.label == static_cast<float>(slot) && std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.arc));
            near = near && std::abs(v.x) <= 4.0f && std::abs(v.y) <= 4.0f;
        }
    }
    check(next == sheet.ink.vertices.size());
    // Written again and read back: a sheet, and once written by Suvo, the same text.
    const suvo::TrayLook look = look_of(sheet.palette);
    const std::string written = suvo::sheet_svg(sheet.ink, look, sheet.width, sheet.height);
    suvo::OpenedSheet again;
    check(suvo::read_sheet(written, again, why));
    check(again.palette == sheet.palette);
    if (near) check(suvo::sheet_svg(again.ink, look, again.width, again.height) == written);
    return 0;
}
