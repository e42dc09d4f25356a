// Stretches the capped render target, or the part of it a frame drew its picture in,
// over the whole surface with bilinear filtering. One triangle that covers the target: no
// vertex buffer, three vertices.

@group(0) @binding(0) var picture: texture_2d<f32>;
@group(0) @binding(1) var picture_sampler: sampler;
// xy: the share of the texture the picture fills (1, 1 for all of it); zw: half a texel.
// Samples stay half a texel inside the picture, so no texel beyond it bleeds in.
@group(0) @binding(2) var<uniform> part: vec4f;

struct Varyings {
    @builtin(position) position: vec4f,
    @location(0) uv: vec2f,
}

@vertex
fn vertex(@builtin(vertex_index) i: u32) -> Varyings {
    // (0, 0), (2, 0), (0, 2): the triangle's corners in units of the target.
    let corner = vec2f(f32((i << 1u) & 2u), f32(i & 2u));
    var out: Varyings;
    out.position = vec4f(corner * 2.0 - 1.0, 0.0, 1.0);
    // Clip space has y up, textures have v down: flip v so that the top-left of the
    // picture lands on the top-left of the surface.
    out.uv = vec2f(corner.x, 1.0 - corner.y);
    return out;
}

@fragment
fn fragment(in: Varyings) -> @location(0) vec4f {
    let uv = clamp(in.uv * part.xy, part.zw, part.xy - part.zw);
    return textureSampleLevel(picture, picture_sampler, uv, 0.0);
}
