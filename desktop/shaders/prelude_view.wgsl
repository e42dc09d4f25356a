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
