// Jump flood: spreads the seed image (each pixel NONE or a packed pixel position,
// column + 65536 * row) so that pixels near ink edges learn the position of a near edge
// pixel. One pass per stride; the host runs strides 16, 8, 4, 2, 1, 1, which reach 32
// pixels from every seed.
//
// The passes ping-pong between two storage buffers of one word per pixel (row-major):
// on a software GPU a buffer word is far cheaper to load than a texel. The first buffer
// is filled by the raster's `seed` alongside seeds texture A; the last pass (`last`)
// writes its result into seeds texture A, where shading reads it.

struct Pass {
    stride: vec4i,  // x: the stride; y, z: the frame's size (the part of the seeds drawn)
}

@group(0) @binding(FLOOD_JUMP) var<uniform> jump: Pass;
@group(0) @binding(FLOOD_SEEDS) var<storage, read> seeds: array<u32>;
@group(0) @binding(FLOOD_SPREAD) var<storage, read_write> spread: array<u32>;
@group(0) @binding(FLOOD_FLOODED) var flooded: texture_storage_2d<r32uint, write>;
// Per 8 x 8 tile: bit 0 clear when no seed lies within 32 pixels of it, so that every
// pass leaves the tile empty and its nine taps need not be read (the raster's
// `reachable`; the other bits are its own).
@group(0) @binding(FLOOD_REACH) var<storage, read> reach: array<u32>;

fn reached(p: vec2i, size: vec2i) -> bool {
    let tile = i32(TILE);
    let tiles = (size.x + tile - 1) / tile;
    return (reach[u32((p.y / tile) * tiles + p.x / tile)] & 1u) != 0u;
}

// The nearest of the nine seeds at the pass's stride around p (p itself included).
fn nearest(p: vec2i, size: vec2i) -> u32 {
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
            let candidate = seeds[u32(neighbour.y * size.x + neighbour.x)];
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
    return best;
}

// The seed pixel p ends this pass with: none where no seed can reach its tile.
fn flood_at(p: vec2i, size: vec2i) -> u32 {
    if (reached(p, size)) {
        return nearest(p, size);
    }
    return NONE;
}

@compute @workgroup_size(FLOOD_GROUP, FLOOD_GROUP)
fn main(@builtin(global_invocation_id) id: vec3u) {
    let size = jump.stride.yz;
    let p = vec2i(id.xy);
    if (p.x >= size.x || p.y >= size.y) {
        return;
    }
    spread[u32(p.y * size.x + p.x)] = flood_at(p, size);
}

@compute @workgroup_size(FLOOD_GROUP, FLOOD_GROUP)
fn last(@builtin(global_invocation_id) id: vec3u) {
    let size = jump.stride.yz;
    let p = vec2i(id.xy);
    if (p.x >= size.x || p.y >= size.y) {
        return;
    }
    textureStore(flooded, p, vec4u(flood_at(p, size), 0u, 0u, 0u));
}
