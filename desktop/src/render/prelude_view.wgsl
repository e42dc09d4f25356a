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
    frame: vec4f,         // xy: this frame's top-left in the whole picture; zw: the whole picture's size
    detail: vec4f,        // x: picture pixels per pixel of the window's look (rims, streaks, lines);
                          // yz: the frame's top-left in the shading's target; w: the paper's row (0: W)
}

// The pixel position in the whole picture of a continuous position in this frame: the
// same position unless the frame is a tile of a larger picture. Adding a whole number of
// pixels is exact, so a tile's pixel computes with the very values the whole would.
fn pictureAt(pixel: vec2f, view: View) -> vec2f {
    return pixel + view.frame.xy;
}

// The world point at a continuous pixel position of this frame (origin top-left, y down).
// World coordinates have their origin at the whole picture's centre with y up.
fn worldAt(pixel: vec2f, view: View) -> vec2f {
    let p = pictureAt(pixel, view);
    return vec2f(p.x - view.frame.z * 0.5, view.frame.w * 0.5 - p.y) / view.scale;
}
