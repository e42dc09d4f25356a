// Jump flood: spreads the seed image (each texel NONE or a packed pixel position,
// column + 65536 * row) so that pixels near ink edges learn the position of a near edge
// pixel. One pass per stride; the host runs strides 16, 8, 4, 2, 1, 1, which reach 32
// pixels from every seed.

const NONE: u32 = 0xffffffffu;

struct Pass {
    stride: vec4i,  // only x is read
}

@group(0) @binding(0) var<uniform> jump: Pass;
@group(0) @binding(1) var seeds: texture_2d<u32>;
@group(0) @binding(2) var flooded: texture_storage_2d<r32uint, write>;

@compute @workgroup_size(8, 8)
fn main(@builtin(global_invocation_id) id: vec3u) {
    let size = vec2i(textureDimensions(seeds));
    let p = vec2i(id.xy);
    if (p.x >= size.x || p.y >= size.y) {
        return;
    }
    var best = NONE;
    var bestDistance = 0x7fffffff;
    // Rows outer, columns inner; a candidate must be strictly closer to win, so ties
    // keep the first one met and a pixel keeps its own seed.
    for (var dy = -1; dy <= 1; dy += 1) {
        for (var dx = -1; dx <= 1; dx += 1) {
            let neighbour = p + vec2i(dx, dy) * jump.stride.x;
            if (any(neighbour < vec2i(0)) || any(neighbour >= size)) {
                continue;
            }
            let candidate = textureLoad(seeds, neighbour, 0).x;
            if (candidate == NONE) {
                continue;
            }
            let offset = vec2i(i32(candidate & 0xffffu), i32(candidate >> 16u)) - p;
            let gap = offset.x * offset.x + offset.y * offset.y;
            if (gap < bestDistance) {
                best = candidate;
                bestDistance = gap;
            }
        }
    }
    textureStore(flooded, p, vec4u(best, 0u, 0u, 0u));
}
