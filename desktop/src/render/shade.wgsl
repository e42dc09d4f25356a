// The tray's colours, every frame: the ink of each pixel's region, anti-aliased and
// rimmed along the nearest contour segment, under a paper look (speckle, mottle, streaks
// along edges, vignette, sheen). Writes sRGB-encoded colour with a small dither, so the
// frame target must not apply the sRGB transfer itself.
//
// Of the paper look only the streaks follow the ink. The rest (speckle, mottle, vignette,
// sheen and dither) depends on the pixel and the view alone, so `paper` computes it once
// per view into the "paper" buffer and the fragment shader reads it back.

struct Hit {
    distance: f32,   // world units to the nearest point of the segment
    side: f32,       // cross product of the segment direction with the point's offset
    alignment: f32,  // 1 when the point lies squarely beside the segment
    contour: u32,
    arc: f32,        // arc coordinate at the nearest point
}

struct Varying {
    @builtin(position) position: vec4f,
}

@group(0) @binding(SHADE_VIEW) var<uniform> view: View;
@group(0) @binding(SHADE_VERTICES) var<storage, read> vertices: array<vec4f>;
@group(0) @binding(SHADE_CONTOURS) var<storage, read> contours: array<Contour>;
@group(0) @binding(SHADE_SEEDS) var seeds: texture_2d<u32>;
@group(0) @binding(SHADE_REGIONS) var<storage, read> regions: array<u32>;
// Per pixel: (1 + speckle and mottle terms, vignette, sheen, dither), as `paper` wrote it.
@group(0) @binding(SHADE_PAPER_LOOK) var<storage, read> paperLook: array<vec4f>;
// The same buffer as `paper` writes it (its own layout; never bound with the draw's).
@group(0) @binding(SHADE_PAPER_OUT) var<storage, read_write> paperOut: array<vec4f>;
// Per touched pixel, the distinct candidate segments of the cells around it, as the
// raster's `seed` gathered them (segment + 1, 0 past the end): the first four, and when
// those are full, the next four.
@group(0) @binding(SHADE_NEAR) var<storage, read> near: array<vec4u>;
@group(0) @binding(SHADE_NEAR_MORE) var<storage, read> nearMore: array<vec4u>;
// The window's picture as the shading left it, which `present` puts on the frame (its
// own layout).
@group(0) @binding(SHADE_PICTURE) var picture: texture_2d<f32>;

// A segment as the search measures it: its two vertex records and its contour's range.
struct Segment {
    index: u32,
    start: vec4f,  // vertex record: x, y, arc, label
    end: vec4f,
    contour: u32,
    first: u32,    // the contour's first vertex and vertex count
    count: u32,
}

// One triangle that covers the frame: (0, 0), (2, 0), (0, 2) scaled to clip space.
@vertex
fn vertexMain(@builtin(vertex_index) i: u32) -> Varying {
    let corner = vec2f(f32((i << 1u) & 2u), f32(i & 2u));
    return Varying(vec4f(corner * 2.0 - 1.0, 0.0, 1.0));
}

fn hash(p: vec2f) -> f32 {
    let v = fract(p * vec2f(443.897, 441.423));
    let m = v + dot(v, v.yx + 19.19);
    return fract((m.x + m.y) * m.x);
}

// A value in [0, 1] fixed by u (wrapping 32-bit arithmetic).
fn hashUnsigned(u: u32) -> f32 {
    let s = u * 747796405u + 2891336453u;
    let w = ((s >> ((s >> 28u) + 4u)) ^ s) * 277803737u;
    return f32((w >> 22u) ^ w) / 4294967295.0;
}

fn noise(p: vec2f) -> f32 {
    let cell = floor(p);
    let t = fract(p);
    let e = t * t * (3.0 - 2.0 * t);
    let a = hash(cell);
    let b = hash(cell + vec2f(1.0, 0.0));
    let c = hash(cell + vec2f(0.0, 1.0));
    let d = hash(cell + vec2f(1.0, 1.0));
    return mix(mix(a, b, e.x), mix(c, d, e.x), e.y);
}

fn fractal(p: vec2f) -> f32 {
    var total = 0.0;
    var amplitude = 0.5;
    var q = p;
    for (var octave = 0; octave < 4; octave += 1) {
        total += noise(q) * amplitude;
        q = q * 2.07 + vec2f(13.1, 7.7);
        amplitude *= 0.5;
    }
    return total;
}

// Segment i runs from vertex i to the next vertex of its contour.
fn segmentAt(i: u32) -> Segment {
    let vertex = vertices[i];
    let contour = u32(vertex.w);
    let record = contours[contour];
    return Segment(i, vertex, vertices[nextIndex(i, record)], contour, record.start, record.count);
}

// The nearest point of a segment to `point`: how far, on which side, how squarely
// beside it, and the arc coordinate there.
fn hitOf(segment: Segment, point: vec2f) -> Hit {
    let edge = segment.end.xy - segment.start.xy;
    let relative = point - segment.start.xy;
    let amount = clamp(dot(relative, edge) / max(dot(edge, edge), 1e-20), 0.0, 1.0);
    let offset = relative - edge * amount;
    let gap = length(offset);
    let side = edge.x * relative.y - edge.y * relative.x;
    let alignment = abs(side) / max(length(edge) * gap, 1e-20);
    return Hit(gap, side, alignment, segment.contour, mix(segment.start.z, segment.end.z, amount));
}

// The squared distance alone, as the first round of the search compares it.
fn squaredDistance(segment: Segment, point: vec2f) -> f32 {
    let edge = segment.end.xy - segment.start.xy;
    let relative = point - segment.start.xy;
    let amount = clamp(dot(relative, edge) / max(dot(edge, edge), 1e-20), 0.0, 1.0);
    let offset = relative - edge * amount;
    return dot(offset, offset);
}

// Of segments nearly equally near (as at a shared vertex), the one the point lies
// squarely beside wins, so the side of the edge is read from the right segment. The hit's
// segment is measured against the one before and the one after it on its contour; each
// shares a vertex with it, so each costs one more vertex load.
fn refineSegment(segment: Segment, hit: Hit, point: vec2f) -> Hit {
    let contour = Contour(segment.first, segment.count, 0, 0u);
    let before = previousIndex(segment.index, contour);
    let after = nextIndex(segment.index, contour);
    let behind = hitOf(Segment(before, vertices[before], segment.start, segment.contour, segment.first,
                               segment.count), point);
    let ahead = hitOf(Segment(after, segment.end, vertices[nextIndex(after, contour)], segment.contour,
                              segment.first, segment.count), point);
    var result = hit;
    if (behind.distance < result.distance - 1e-9
        || (abs(behind.distance - result.distance) <= 1e-9 && behind.alignment > result.alignment)) {
        result = behind;
    }
    if (ahead.distance < result.distance - 1e-9
        || (abs(ahead.distance - result.distance) <= 1e-9 && ahead.alignment > result.alignment)) {
        result = ahead;
    }
    return result;
}

fn parentOf(contour: u32) -> i32 {
    return contours[contour].parent;
}

// The colour of a contour's ink (-1: the bare tray). Each drop varies its palette colour
// by a tone fixed by its serial number.
fn ink(contour: i32) -> vec3f {
    if (contour < 0) {
        return view.base.rgb;
    }
    let look = contours[u32(contour)].look;
    let colour = view.colors[look % COLOUR_SLOTS].rgb;
    let tone = (hashUnsigned(look >> 8u) - 0.5) * 2.0 * view.look.x;
    return colour * (1.0 + tone);
}

fn encode(linear: vec3f) -> vec3f {
    let c = clamp(linear, vec3f(0.0), vec3f(1.0));
    return select(1.055 * pow(c, vec3f(1.0 / 2.4)) - 0.055, c * 12.92, c <= vec3f(0.0031308));
}

// The nearest segment to `point` among the anchor's candidates, the segments that the
// cells of the anchor pixel and of its four neighbours list, as the raster gathered them:
// the nearest candidate first, then, of those within 0.15 pixel of it, the best after
// refinement. The list keeps the order in which the cells list the segments, so ties
// resolve the same way in every run; a repeat could never win, as only a strictly
// nearer hit replaces the one so far, so each segment is listed once.
//
// A software GPU runs both sides of every branch for a group of pixels, and a loop as
// often as the busiest pixel of the group needs: so both rounds are loops over what each
// pixel has (its candidates, then those within reach), not eight slots written out.
fn searchNear(list: vec4u, index: u32, point: vec2f) -> Hit {
    var more = vec4u(0u);
    if (list.w != 0u) {
        more = nearMore[index];
    }
    let count = dot(vec4u(list != vec4u(0u)), vec4u(1u)) + dot(vec4u(more != vec4u(0u)), vec4u(1u));
    var squared = vec4f(1e30);
    var squaredMore = vec4f(1e30);
    var closest = 1e30;
    for (var j = 0u; j < count; j += 1u) {
        let d = squaredDistance(segmentAt(candidateOf(list, more, j) - 1u), point);
        if (j < 4u) {
            squared[j] = d;
        } else {
            squaredMore[j - 4u] = d;
        }
        closest = min(closest, d);
    }
    closest = sqrt(closest);
    let band = closest + 0.15 / view.scale;
    let reach = band + 0.01 / view.scale;
    // The candidates within reach, one bit each, taken in list order.
    let within = vec4u(1u, 2u, 4u, 8u);
    let inReach = vec4f(reach * reach);
    var pending = dot(select(vec4u(0u), within, squared <= inReach), vec4u(1u))
        + dot(select(vec4u(0u), within * 16u, squaredMore <= inReach), vec4u(1u));
    var hit = Hit(1e30, 0.0, 0.0, 0u, 0.0);
    while (pending != 0u) {
        let j = firstTrailingBit(pending);
        pending &= pending - 1u;
        hit = refineWithin(hit, segmentAt(candidateOf(list, more, j) - 1u), band, point);
    }
    return hit;
}

fn candidateOf(list: vec4u, more: vec4u, j: u32) -> u32 {
    if (j < 4u) {
        return list[j];
    }
    return more[j - 4u];
}

// One candidate of the second round (within reach): refined when within the band, and
// taken when strictly nearer than the hit so far.
fn refineWithin(hit: Hit, segment: Segment, band: f32, point: vec2f) -> Hit {
    var current = hitOf(segment, point);
    if (current.distance > band) {
        return hit;
    }
    current = refineSegment(segment, current, point);
    if (current.distance < hit.distance) {
        return current;
    }
    return hit;
}

@fragment
fn fragmentMain(in: Varying) -> @location(0) vec4f {
    // A part of the window's picture draws at its place in it: the frame's pixels are
    // counted from that place, the paper's from the picture's corner.
    let onTarget = in.position.xy;
    let position = onTarget - view.detail.yz;
    let pixel = vec2i(position);
    let point = worldAt(position, view);
    let seed = textureLoad(seeds, pixel, 0).x;
    let width = u32(view.size.x);

    let region = i32(regions[u32(pixel.y) * width + u32(pixel.x)]) - 1;
    let inner = ink(region);
    var color = inner;
    var edge = 1e6;
    var arc = 0.0;

    if (seed != NONE) {
        let anchor = vec2i(i32(seed & 0xffffu), i32(seed >> 16u));
        let index = u32(anchor.y) * width + u32(anchor.x);
        let hit = searchNear(near[index], index, point);

        // The ink on the far side of the nearest edge: the parent's when the edge is the
        // region's own, else the edge's contour.
        let own = i32(hit.contour);
        var other = own;
        if (own == region) {
            other = parentOf(hit.contour);
        }
        let pixels = hit.distance * view.scale;
        // Anti-aliasing takes this picture's own pixels; the rim's width is the window's.
        let coverage = clamp(0.5 + pixels, 0.0, 1.0);
        let outer = ink(other);
        let contrast = smoothstep(0.01, 0.08, distance(inner, outer));
        let rim = 1.0 - view.look.y * contrast * exp(-pixels / (view.look.z * view.detail.x));
        color = mix(outer, inner * rim, coverage);
        edge = pixels / view.detail.x;
        arc = hit.arc;
    }

    // Paper: the streaks that run along the ink edges; the rest was computed ahead. A
    // pixel far from every edge gets a streak of zero (exp underflows), so its noise is
    // not worth computing.
    let paperRow = select(width, u32(view.detail.w), view.detail.w > 0.5);
    let paper = paperLook[u32(onTarget.y) * paperRow + u32(onTarget.x)];
    var streak = 0.0;
    if (seed != NONE) {
        streak = (noise(vec2f(arc * 900.0, edge * 0.35)) - 0.5) * exp(-edge / 9.0);
    }
    color *= paper.x + streak * view.texture.z;
    color = color * paper.y + paper.z;

    if (view.light.y > 0.5) {
        color = mix(vec3f(0.0), color, smoothstep(0.3, 0.9, edge));
    }

    return vec4f(encode(color) + paper.w, 1.0);
}

// The window's picture onto the frame, pixel for pixel.
@fragment
fn presentMain(in: Varying) -> @location(0) vec4f {
    return textureLoad(picture, vec2i(in.position.xy), 0);
}

// The ink-independent part of the paper look for the pixel with centre `position`.
@compute @workgroup_size(TILE, TILE)
fn paper(@builtin(global_invocation_id) id: vec3u) {
    let width = u32(view.size.x);
    if (id.x >= width || id.y >= u32(view.size.y)) {
        return;
    }
    let position = vec2f(id.xy) + 0.5;
    let point = worldAt(position, view);
    let whole = pictureAt(position, view);

    // Fine speckle and a soft mottle, summed in the order the fragment shader adds the
    // streak after them.
    let unit = point * view.scale / 1800.0;
    let speckle = noise(point * 2400.0) - 0.5;
    let mottle = fractal(point * 38.0) - 0.5;
    let grain = 1.0 + speckle * view.texture.x + mottle * view.texture.y;

    // Vignette and a diagonal sheen.
    let centered = whole / view.frame.zw - 0.5;
    let vignette = 1.0 - view.surface.x * dot(centered, centered) * 2.0;
    let across = (centered.y + 0.32 + centered.x * 0.35) * 3.2;
    let glow = exp(-(across * across));
    let sheen = view.surface.y * glow * (0.6 + 0.4 * fractal(unit * vec2f(3.0, 9.0)));

    let dither = (hash(whole) - 0.5) / 255.0;
    paperOut[id.y * width + id.x] = vec4f(grain, vignette, sheen, dither);
}
