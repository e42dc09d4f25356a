// The overlay ("chrome"): every rectangle, glyph and picture of the user interface is one
// instance of this shader, drawn as a quad of six vertices. Glyphs are covered straight
// from their outlines: the quadratic curves of the glyph's band under the fragment are
// crossed by one horizontal and one vertical ray, and the signed crossings, weighted by
// how close each is to the pixel's centre, give the coverage. No atlas.

const KIND_RECT: u32 = 0u;
const KIND_GLYPH: u32 = 1u;
const KIND_IMAGE: u32 = 2u;
const KIND_TINTED_IMAGE: u32 = 3u;

struct Uniforms {
    resolution: vec2f,
    is_srgb: f32,
    padding: f32,
}

// One quad; the field order and locations match the host's `Instance` (96 bytes).
struct Instance {
    @location(0) rect: vec4f,
    @location(1) uv: vec4f,
    @location(2) color: vec4f,
    @location(3) bands: vec4f,
    @location(4) data: vec4u,
    @location(5) shape: vec4f,
}

struct Varyings {
    @builtin(position) position: vec4f,
    @location(0) local: vec2f,
    @location(1) uv: vec2f,
    @location(2) color: vec4f,
    @location(3) @interpolate(flat) bands: vec4f,
    @location(4) @interpolate(flat) data: vec4u,
    @location(5) @interpolate(flat) shape: vec4f,
    @location(6) @interpolate(flat) size: vec2f,
}

@group(0) @binding(0) var<uniform> uniforms: Uniforms;
@group(0) @binding(1) var<storage, read> bands: array<u32>;
@group(0) @binding(2) var<storage, read> curves: array<vec4f>;
@group(1) @binding(0) var picture: texture_2d<f32>;
@group(1) @binding(1) var picture_sampler: sampler;
@group(2) @binding(0) var backdrop: texture_2d<f32>;

@vertex
fn vertex(@builtin(vertex_index) index: u32, instance: Instance) -> Varyings {
    // Two triangles: (0,0) (1,0) (0,1) and (1,0) (1,1) (0,1).
    var corners = array<vec2f, 6>(
        vec2f(0.0, 0.0), vec2f(1.0, 0.0), vec2f(0.0, 1.0),
        vec2f(1.0, 0.0), vec2f(1.0, 1.0), vec2f(0.0, 1.0));
    let corner = corners[index];
    let pixel = instance.rect.xy + corner * instance.rect.zw;
    var out: Varyings;
    out.position = vec4f(pixel / uniforms.resolution * vec2f(2.0, -2.0) + vec2f(-1.0, 1.0), 0.0, 1.0);
    out.local = corner * instance.rect.zw;
    out.uv = mix(instance.uv.xy, instance.uv.zw, corner);
    out.color = instance.color;
    out.bands = instance.bands;
    out.data = instance.data;
    out.shape = instance.shape;
    out.size = instance.rect.zw;
    return out;
}

// Signed distance to a box of `half_size` centred at the origin with rounded corners; the
// radius never exceeds half the shorter side, so a large radius gives a pill.
fn rounded_box(point: vec2f, half_size: vec2f, radius: f32) -> f32 {
    let limited = min(radius, min(half_size.x, half_size.y));
    let corner = abs(point) - half_size + limited;
    return length(max(corner, vec2f(0.0))) + min(max(corner.x, corner.y), 0.0) - limited;
}

// Coverage of a filled rounded box, or of a ring `border` wide inside its edge. With a
// feather the box is the quad less the feather on every side, and its cover falls from 1
// at its edge to 0 a feather away along a smooth step.
fn shape_coverage(local: vec2f, size: vec2f, radius: f32, border: f32, feather: f32) -> f32 {
    let half = size * 0.5;
    if (feather > 0.0) {
        let inner = max(half - vec2f(feather), vec2f(0.5));
        return 1.0 - smoothstep(0.0, feather, rounded_box(local - half, inner, radius));
    }
    let distance = rounded_box(local - half, half, radius);
    let outer = clamp(0.5 - distance, 0.0, 1.0);
    if (border <= 0.0) {
        return outer;
    }
    let inner = clamp(0.5 - (distance + border), 0.0, 1.0);
    return outer - inner;
}

fn to_linear(color: vec3f) -> vec3f {
    let low = color / 12.92;
    let high = pow((color + 0.055) / 1.055, vec3f(2.4));
    return select(high, low, color <= vec3f(0.04045));
}

// Which roots of a curve's crossing with the ray count, from the signs of its three
// points' coordinates across the ray: bit 0 the first root, bit 8 the second.
fn root_code(first: f32, second: f32, third: f32) -> u32 {
    let s = (bitcast<u32>(first) >> 31u) | ((bitcast<u32>(second) >> 30u) & 2u) | ((bitcast<u32>(third) >> 29u) & 4u);
    return (0x2E74u >> s) & 0x0101u;
}

// The x of the curve (a, b, c) where it crosses y = 0, for both roots; a and b come
// packed in one texel. A curve that is nearly straight in y has one root, used twice.
fn solve_horizontal(first_and_second: vec4f, third: vec2f) -> vec2f {
    let a = first_and_second.xy;
    let b = first_and_second.zw;
    let quadratic = a - 2.0 * b + third;
    let linear = a - b;
    var t: vec2f;
    if (abs(quadratic.y) < 1.0 / 65536.0) {
        t = vec2f(a.y * 0.5 / linear.y);
    } else {
        let d = sqrt(max(linear.y * linear.y - quadratic.y * a.y, 0.0));
        t = vec2f((linear.y - d) / quadratic.y, (linear.y + d) / quadratic.y);
    }
    return (quadratic.x * t - linear.x * 2.0) * t + a.x;
}

// The same with x and y exchanged: the y of the crossings with x = 0.
fn solve_vertical(first_and_second: vec4f, third: vec2f) -> vec2f {
    return solve_horizontal(first_and_second.yxwz, third.yx);
}

fn glyph_coverage(render: vec2f, ems_per_pixel: vec2f, band_transform: vec4f, location: u32, last_band: vec2u) -> f32 {
    let pixels_per_em = 1.0 / ems_per_pixel;
    let band = vec2u(clamp(vec2i(render * band_transform.xy + band_transform.zw), vec2i(0), vec2i(last_band)));

    var coverage_h = 0.0;
    var weight_h = 0.0;
    let header_h = location + band.y * 2u;
    let count_h = bands[header_h];
    let start_h = location + bands[header_h + 1u];
    for (var n = 0u; n < count_h; n++) {
        let texel = bands[start_h + n];
        let first_and_second = curves[texel] - vec4f(render, render);
        let third = curves[texel + 1u].xy - render;
        // The list runs from the rightmost curve leftwards: once a curve lies wholly more
        // than half a pixel to the left, so does every later one.
        if (max(max(first_and_second.x, first_and_second.z), third.x) * pixels_per_em.x < -0.5) {
            break;
        }
        let code = root_code(first_and_second.y, first_and_second.w, third.y);
        if (code != 0u) {
            let roots = solve_horizontal(first_and_second, third) * pixels_per_em.x;
            if ((code & 1u) != 0u) {
                coverage_h += saturate(roots.x + 0.5);
                weight_h = max(weight_h, saturate(1.0 - abs(roots.x) * 2.0));
            }
            if (code > 1u) {
                coverage_h -= saturate(roots.y + 0.5);
                weight_h = max(weight_h, saturate(1.0 - abs(roots.y) * 2.0));
            }
        }
    }

    var coverage_v = 0.0;
    var weight_v = 0.0;
    let header_v = location + (last_band.y + 1u + band.x) * 2u;
    let count_v = bands[header_v];
    let start_v = location + bands[header_v + 1u];
    for (var n = 0u; n < count_v; n++) {
        let texel = bands[start_v + n];
        let first_and_second = curves[texel] - vec4f(render, render);
        let third = curves[texel + 1u].xy - render;
        if (max(max(first_and_second.y, first_and_second.w), third.y) * pixels_per_em.y < -0.5) {
            break;
        }
        let code = root_code(first_and_second.x, first_and_second.z, third.x);
        if (code != 0u) {
            let roots = solve_vertical(first_and_second, third) * pixels_per_em.y;
            if ((code & 1u) != 0u) {
                coverage_v -= saturate(roots.x + 0.5);
                weight_v = max(weight_v, saturate(1.0 - abs(roots.x) * 2.0));
            }
            if (code > 1u) {
                coverage_v += saturate(roots.y + 0.5);
                weight_v = max(weight_v, saturate(1.0 - abs(roots.y) * 2.0));
            }
        }
    }

    let blended = abs(coverage_h * weight_h + coverage_v * weight_v) / max(weight_h + weight_v, 1.0 / 65536.0);
    return saturate(max(blended, min(abs(coverage_h), abs(coverage_v))));
}

// The fragment's straight-alpha colour, as authored (sRGB-encoded).
fn shade(input: Varyings) -> vec4f {
    let ems_per_pixel = fwidth(input.uv);
    // Sampled for every kind, so the sample stays in uniform control flow; batches
    // without a picture have the blank texture bound.
    let texel = textureSample(picture, picture_sampler, input.uv);
    var color = input.color;
    let kind = input.data.x;
    if (kind == KIND_GLYPH) {
        color.a *= glyph_coverage(input.uv, ems_per_pixel, input.bands, input.data.y, input.data.zw);
    } else if (kind == KIND_IMAGE) {
        let coverage = shape_coverage(input.local, input.size, input.shape.x, 0.0, 0.0) * input.color.a;
        // The texture holds premultiplied colour.
        color = vec4f(texel.rgb / max(texel.a, 1.0 / 255.0), texel.a * coverage);
    } else if (kind == KIND_TINTED_IMAGE) {
        color.a *= texel.a * shape_coverage(input.local, input.size, input.shape.x, 0.0, 0.0);
    } else {
        // A soft rectangle runs from its colour at the top to the one in `bands` at the bottom.
        if (input.shape.z > 0.0) {
            color = vec4f(mix(color.rgb, input.bands.rgb, saturate(input.local.y / input.size.y)), color.a);
        }
        color.a *= shape_coverage(input.local, input.size, input.shape.x, input.shape.y, input.shape.z);
    }
    return color;
}

// Premultiplied output; on an sRGB target the hardware encodes, so the colour is decoded
// to linear light first.
fn encode(color: vec4f) -> vec4f {
    if (uniforms.is_srgb > 0.5) {
        return vec4f(to_linear(color.rgb) * color.a, color.a);
    }
    return vec4f(color.rgb * color.a, color.a);
}

@fragment
fn fragment(input: Varyings) -> @location(0) vec4f {
    let color = shade(input);
    if (color.a <= 0.0) {
        discard;
    }
    return encode(color);
}

// For Blend::Darken (the smaller of source and target): the colour mixed toward white by
// its transparency, so that where it is absent the target stays as it is.
@fragment
fn fragment_darken(input: Varyings) -> @location(0) vec4f {
    let color = shade(input);
    if (color.a <= 0.0) {
        discard;
    }
    var rgb = color.rgb;
    if (uniforms.is_srgb > 0.5) {
        rgb = to_linear(rgb);
    }
    return vec4f(vec3f(1.0) - color.a * (vec3f(1.0) - rgb), color.a);
}

// The true difference |backdrop − colour|, read from the backdrop as stored, then laid
// over the target with premultiplied "over".
@fragment
fn fragment_difference(input: Varyings) -> @location(0) vec4f {
    let color = shade(input);
    if (color.a <= 0.0) {
        discard;
    }
    let size = vec2i(textureDimensions(backdrop));
    let below = textureLoad(backdrop, clamp(vec2i(input.position.xy), vec2i(0), size - 1), 0);
    return encode(vec4f(abs(below.rgb - color.rgb), color.a));
}
