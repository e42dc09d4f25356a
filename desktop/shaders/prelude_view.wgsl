// The record that rasterizing and shading share, written whole by the host (224 bytes,
// uniform layout; the host's ViewRecord in gpu_contract.hpp pins every offset). Colours
// are linear light; the shade pass encodes to sRGB itself.
struct View {
    size: vec2f,          // frame size in physical pixels (W, H)
    scale: f32,           // physical pixels per world unit: min(W, H)
    time: f32,            // app clock at the last write; no shader reads it
    base: vec4f,          // bare tray
    colors: array<vec4f, COLOUR_SLOTS>,
    look: vec4f,          // x: tone between drops, y: rim darkening, z: rim width (pixels)
    surface: vec4f,       // x: vignette, y: sheen
    texture: vec4f,       // x: speckle, y: mottle, z: streak
    light: vec4f,         // y > 0.5: contour lines
}

// The world point at a continuous pixel position (origin top-left, y down). World
// coordinates have their origin at the frame's centre with y up.
fn worldAt(pixel: vec2f, view: View) -> vec2f {
    return vec2f(pixel.x - view.size.x * 0.5, view.size.y * 0.5 - pixel.y) / view.scale;
}

// A segment slot of the raster's cells as segment + 1 (0 when empty), for slot words 2
// to 5 of a cell: the slots hold keys of the order of the writes, word 4 as NONE - key
// (slot_key and slot_segment in gpu_contract.hpp, and the raster's `slotKey`).
fn slotValue(word: u32, slot: u32) -> u32 {
    if (word == 0u) {
        return 0u;
    }
    var key = word;
    if (slot == 4u) {
        key = NONE - word;
    }
    key -= 1u;
    return (((key >> 5u) << 3u) | (key & 7u)) + 1u;
}
