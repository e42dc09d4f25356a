// Contour rasterization: per-pixel regions by a scanline sweep (even-odd per contour),
// per-pixel lists of the segments that touch a pixel, and the jump flood's seed image.
//
// Order within one compute pass: size (the workgroup counts of the next two), measure,
// rasterize, sweep, seed, reachable (the flood's tiles), nearSize (the workgroup count
// of the next), gather. Each dispatch sees the storage writes of the ones before it.

// `cells` holds STRIDE words per pixel:
const DEEPEST: u32 = 0u;         // (highest contour touching the pixel) + 1
const SHALLOWEST: u32 = 1u;      // 0xfffffffe - (lowest contour touching the pixel)
const FIRST_SLOT: u32 = 2u;      // words 2..5: segment + 1, or 0
// `events` holds EVENT_SLOTS crossing slots per pixel, `margins` MARGIN_SLOTS per row
// (left of the first pixel centre), `overflow` SPILLED_PER_ROW pairs per row.
const DEPTH: u32 = 64u;          // contours a row scan can be inside at once

// The contours (as contour + 1) whose interior the row scan is in.
struct Inside {
    members: array<u32, DEPTH>,
    count: u32,
}

@group(0) @binding(RASTER_VIEW) var<uniform> view: View;
@group(0) @binding(RASTER_VERTICES) var<storage, read> vertices: array<vec4f>;
@group(0) @binding(RASTER_CONTOURS) var<storage, read> contours: array<Contour>;
@group(0) @binding(RASTER_CELLS) var<storage, read_write> cells: array<atomic<u32>>;
@group(0) @binding(RASTER_COUNTS) var<storage, read> counts: array<u32, 8>;
@group(0) @binding(RASTER_FLOODED) var flooded: texture_storage_2d<r32uint, write>;
@group(0) @binding(RASTER_EVENTS) var<storage, read_write> events: array<atomic<u32>>;
@group(0) @binding(RASTER_MARGINS) var<storage, read_write> margins: array<atomic<u32>>;
@group(0) @binding(RASTER_REGIONS) var<storage, read_write> regions: array<u32>;
@group(0) @binding(RASTER_OVERFLOW) var<storage, read_write> overflow: array<atomic<u32>>;
// What `sweep` reads, bound read-only in a layout of its own: after the atomic work of
// `measure` a plain load of a pixel's four crossing slots at once costs far less than
// four atomic loads.
@group(0) @binding(RASTER_EVENT_SLOTS) var<storage, read> eventSlots: array<vec4u>;
@group(0) @binding(RASTER_MARGIN_SLOTS) var<storage, read> marginSlots: array<vec4u>;
@group(0) @binding(RASTER_SPILLS) var<storage, read> spills: array<u32>;
// `seed` and `reachable` are bound in a layout of their own, "seed":
// the cells again, read plainly in pairs of words once `rasterize` is over (a cell's
// STRIDE of six words is three pairs: the bounds, then two pairs of slots);
@group(0) @binding(RASTER_CELLS_READ) var<storage, read> cellPairs: array<vec2u>;
// per touched pixel, the distinct segments (segment + 1, 0 past the end) that the cells
// of the pixel and of its four neighbours list, in the order they are read: the first
// four in `near` (the "events" buffer, whose crossings `sweep` has read by then), the
// next four in `nearMore`; of more than eight, the first eight.
@group(0) @binding(RASTER_NEAR) var<storage, read_write> near: array<vec4u>;
@group(0) @binding(RASTER_NEAR_MORE) var<storage, read_write> nearMore: array<vec4u>;
// The touched pixels (pixel indices, in no particular order), which `gather` works
// through: written by `seed` into the flood's second buffer, which the flood's first pass
// writes only later. Word 3 of the near arguments counts them; words 0 to 2 are the
// workgroup counts of `gather`, written by `nearSize` (each in a layout of its own, as
// `gather` reads them as its indirect arguments).
@group(0) @binding(RASTER_TOUCHED) var<storage, read_write> touchedList: array<u32>;
@group(0) @binding(RASTER_TOUCHED_READ) var<storage, read> touchedPixels: array<u32>;
@group(0) @binding(RASTER_NEAR_COUNTER) var<storage, read_write> nearCounter: array<atomic<u32>, 4>;
@group(0) @binding(RASTER_NEAR_SIZES) var<storage, read_write> nearSizes: array<u32, 4>;
@group(0) @binding(RASTER_NEAR_COUNT) var<storage, read> nearCount: array<u32, 4>;
// the seed image again, one word per pixel (row-major): where the flood starts;
@group(0) @binding(RASTER_SEED_WORDS) var<storage, read_write> seedWords: array<u32>;
// per 8 x 8 tile (row-major): REACHED when a seed lies within 4 tiles in x and y, and
// SEEDED when the tile holds one itself.
@group(0) @binding(RASTER_REACH) var<storage, read_write> reach: array<atomic<u32>>;
const REACHED: u32 = 1u;
const SEEDED: u32 = 2u;
// Workgroup counts (x, y, z) of `measure` and `rasterize`, then the vertex capacity the
// host put in word 3. Bound only by `size`, in a layout of its own: the sized dispatches
// use the buffer as their indirect arguments, which must not be writable there.
@group(0) @binding(RASTER_ARGUMENTS) var<storage, read_write> arguments: array<u32, 4>;

fn frameWidth() -> u32 {
    return u32(view.size.x);
}

fn frameHeight() -> u32 {
    return u32(view.size.y);
}

// Continuous pixel position of a world point in this frame. The whole picture's position
// comes first and the frame's place is taken from it after: that subtraction of whole
// pixels is exact, so a tile finds a vertex where the whole picture does.
fn toPixels(p: vec2f) -> vec2f {
    return p * vec2f(view.scale, -view.scale) + view.frame.zw * 0.5 - view.frame.xy;
}

// The pixel that holds a world point. Points far outside are clamped to just outside
// the frame first, so the float-to-integer conversion never sees a huge value.
fn pixelOf(p: vec2f) -> vec2i {
    return vec2i(clamp(floor(toPixels(p)), vec2f(-1.0), view.size));
}

fn cellBase(pixel: vec2i) -> u32 {
    if (pixel.x < 0 || pixel.y < 0 || u32(pixel.x) >= frameWidth() || u32(pixel.y) >= frameHeight()) {
        return NONE;
    }
    return (u32(pixel.y) * frameWidth() + u32(pixel.x)) * STRIDE;
}

fn labelOf(i: u32) -> u32 {
    return u32(vertices[i].w);
}

fn nextOf(i: u32) -> u32 {
    return nextIndex(i, contours[labelOf(i)]);
}

// The pixels that segment i touches. Segments are at most two pixels long, so its start,
// midpoint and end are enough; repeats are replaced by (-1, -1), which lies outside.
fn segmentPixels(i: u32) -> array<vec2i, 3> {
    let a = vertices[i].xy;
    let b = vertices[nextOf(i)].xy;
    let start = pixelOf(a);
    let end = pixelOf(b);
    var middle = pixelOf((a + b) * 0.5);
    if (all(middle == start)) {
        middle = vec2i(-1, -1);
    }
    var third = end;
    if (all(end == start) || all(end == middle)) {
        third = vec2i(-1, -1);
    }
    return array<vec2i, 3>(start, middle, third);
}

fn bound(pixel: vec2i, contour: u32) {
    let base = cellBase(pixel);
    if (base == NONE) {
        return;
    }
    atomicMax(&cells[base + DEEPEST], contour + 1u);
    atomicMax(&cells[base + SHALLOWEST], 0xfffffffeu - contour);
}

// The order key of a slot write (slot_key in gpu_contract.hpp): invocations taken eight
// at a time, each writing the pixels of its segment's samples 0 to 2 in turn.
fn slotKey(segment: u32, sample: u32) -> u32 {
    return (((segment >> 3u) << 5u) | (sample << 3u) | (segment & 7u)) + 1u;
}

// Slot 2 keeps a segment of the deepest contour at the pixel, slot 3 one of the
// shallowest, slots 4 and 5 segments of other contours: of the writes in key order, the
// last (slot 2, 3 and 5) or the first (slot 4, stored as NONE - key). Atomic maxima
// settle them all, so the cells are the same in every run whatever order the GPU runs
// the invocations in. Two or more other contours at the pixel give two of them in slots
// 4 and 5; one gives two of its segments, or the same one twice.
fn insert(pixel: vec2i, segment: u32, contour: u32, sample: u32) {
    let base = cellBase(pixel);
    if (base == NONE) {
        return;
    }
    let isDeepest = atomicLoad(&cells[base + DEEPEST]) == contour + 1u;
    let isShallowest = atomicLoad(&cells[base + SHALLOWEST]) == 0xfffffffeu - contour;
    let key = slotKey(segment, sample);
    if (isDeepest) {
        atomicMax(&cells[base + FIRST_SLOT], key);
    }
    if (isShallowest) {
        atomicMax(&cells[base + FIRST_SLOT + 1u], key);
    }
    if (isDeepest || isShallowest) {
        return;
    }
    atomicMax(&cells[base + FIRST_SLOT + 2u], NONE - key);
    atomicMax(&cells[base + FIRST_SLOT + 3u], key);
}

// Records a crossing the sweep cannot hold in its slots. Beyond SPILLED_PER_ROW entries
// a row's crossings are lost; the counter keeps counting.
fn spill(pixel: u32, value: u32) {
    let row = pixel / frameWidth();
    let i = atomicAdd(&overflow[row], 1u);
    if (i < SPILLED_PER_ROW) {
        let at = frameHeight() + (row * SPILLED_PER_ROW + i) * 2u;
        atomicStore(&overflow[at], pixel);
        atomicStore(&overflow[at + 1u], value);
    }
}

// Two crossings of one contour at one pixel cancel. A removal that fails spuriously
// leaves a second copy in another slot; the sweep toggles both, to the same effect.
fn toggleEvents(pixel: u32, contour: u32) {
    let value = contour + 1u;
    let base = pixel * EVENT_SLOTS;
    for (var s = 0u; s < EVENT_SLOTS; s += 1u) {
        if (atomicLoad(&events[base + s]) == value) {
            if (atomicCompareExchangeWeak(&events[base + s], value, 0u).exchanged) {
                return;
            }
        }
    }
    for (var s = 0u; s < EVENT_SLOTS; s += 1u) {
        loop {
            let result = atomicCompareExchangeWeak(&events[base + s], 0u, value);
            if (result.exchanged) {
                return;
            }
            if (result.old_value != 0u) {
                break;
            }
        }
    }
    spill(pixel, value);
}

fn toggleMargins(row: u32, contour: u32) {
    let value = contour + 1u;
    let base = row * MARGIN_SLOTS;
    for (var s = 0u; s < MARGIN_SLOTS; s += 1u) {
        if (atomicLoad(&margins[base + s]) == value) {
            if (atomicCompareExchangeWeak(&margins[base + s], value, 0u).exchanged) {
                return;
            }
        }
    }
    for (var s = 0u; s < MARGIN_SLOTS; s += 1u) {
        loop {
            let result = atomicCompareExchangeWeak(&margins[base + s], 0u, value);
            if (result.exchanged) {
                return;
            }
            if (result.old_value != 0u) {
                break;
            }
        }
    }
    spill(row * frameWidth(), value);
}

// Records where the segment from `start` to `end` (continuous pixel coordinates) crosses
// the centre line of each row: exactly the rows whose centre y satisfies low <= y < high,
// so a shared vertex is counted once and a horizontal segment never.
fn crossRows(start: vec2f, end: vec2f, contour: u32) {
    let low = min(start.y, end.y);
    let high = max(start.y, end.y);
    let first = max(ceil(low - 0.5), 0.0);
    let last = min(ceil(high - 0.5) - 1.0, view.size.y - 1.0);
    if (!(first <= last)) {
        return;
    }
    let width = frameWidth();
    for (var row = u32(first); row <= u32(last); row += 1u) {
        let y = f32(row) + 0.5;
        let x = start.x + (y - start.y) * (end.x - start.x) / (end.y - start.y);
        if (x >= view.size.x - 0.5) {
            continue;  // right of every pixel centre
        }
        if (x < 0.5) {
            toggleMargins(row, contour);
        } else {
            // The first pixel whose centre lies right of x; a crossing exactly on a
            // centre goes to the pixel right of it.
            toggleEvents(row * width + u32(floor(x + 0.5)), contour);
        }
    }
}

fn toggle(inside: ptr<function, Inside>, value: u32) {
    for (var k = 0u; k < (*inside).count; k += 1u) {
        if ((*inside).members[k] == value) {
            (*inside).count -= 1u;
            (*inside).members[k] = (*inside).members[(*inside).count];
            return;
        }
    }
    if ((*inside).count < DEPTH) {
        (*inside).members[(*inside).count] = value;
        (*inside).count += 1u;
    }
}

fn deepest(inside: ptr<function, Inside>) -> u32 {
    var result = 0u;
    for (var k = 0u; k < (*inside).count; k += 1u) {
        result = max(result, (*inside).members[k]);
    }
    return result;
}

// One invocation: sizes the per-vertex dispatches from the live vertex count, so that
// an empty or small tray launches no more than whole workgroups over its vertices.
@compute @workgroup_size(1)
fn size() {
    let count = min(counts[0], arguments[3]);
    arguments[0] = (count + WORKGROUP - 1u) / WORKGROUP;
    arguments[1] = 1u;
    arguments[2] = 1u;
}

@compute @workgroup_size(WORKGROUP)
fn measure(@builtin(global_invocation_id) id: vec3u) {
    let i = id.x;
    if (i >= counts[0]) {
        return;
    }
    let contour = labelOf(i);
    let record = contours[contour];
    var pixels = segmentPixels(i);
    // The maxima need each pixel of a contour once, and atomics are dear on a software
    // GPU, where a frame at part of the size puts several vertices in a pixel. A vertex
    // in the pixel of the one before it leaves its start to that one (the chain ends at
    // the contour's first vertex at the latest, which always bounds its own), and the
    // end (the third sample) is the next vertex's start, bounded there.
    if (i != record.start && all(pixelOf(vertices[i - 1u].xy) == pixels[0])) {
        pixels[0] = vec2i(-1, -1);
    }
    bound(pixels[0], contour);
    bound(pixels[1], contour);
    crossRows(toPixels(vertices[i].xy), toPixels(vertices[nextIndex(i, record)].xy), contour);
}

@compute @workgroup_size(WORKGROUP)
fn rasterize(@builtin(global_invocation_id) id: vec3u) {
    let i = id.x;
    if (i >= counts[0]) {
        return;
    }
    let contour = labelOf(i);
    var pixels = segmentPixels(i);
    for (var k = 0u; k < 3u; k += 1u) {
        insert(pixels[k], i, contour, k);
    }
}

// A segment slot of the raster's cells as segment + 1 (0 when empty), for slot words 2
// to 5 of a cell: the slots hold keys of the order of the writes, word 4 as NONE - key
// (slot_key and slot_segment in gpu_contract.hpp, and `slotKey` above).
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

// The distinct segments of a pixel's list so far, and how many.
struct Near {
    first: vec4u,
    more: vec4u,
    count: u32,
}

// Adds a slot's segment to the list unless it is empty or listed already; past eight,
// the segment is left out.
fn listNear(list: ptr<function, Near>, s: u32) {
    if (s == 0u || any((*list).first == vec4u(s)) || any((*list).more == vec4u(s))) {
        return;
    }
    let count = (*list).count;
    if (count < 4u) {
        (*list).first[count] = s;
    } else if (count < 8u) {
        (*list).more[count - 4u] = s;
    } else {
        return;
    }
    (*list).count = count + 1u;
}

// The candidate segments of a touched pixel for shading: the distinct non-empty slots of
// its cell and of the cells right, left, below and above it (clamped to the frame), in
// that order. Every pixel that the flood anchors here measures these, so they are
// gathered once, here, instead of once per shaded pixel.
fn gatherNear(pixel: vec2i, index: u32) {
    let size = vec2i(i32(frameWidth()), i32(frameHeight()));
    var around = array<vec2i, 5>(vec2i(0, 0), vec2i(1, 0), vec2i(-1, 0), vec2i(0, 1), vec2i(0, -1));
    var list = Near(vec4u(0u), vec4u(0u), 0u);
    for (var k = 0u; k < 5u; k += 1u) {
        let cell = clamp(pixel + around[k], vec2i(0), size - 1);
        let pair = (u32(cell.y) * frameWidth() + u32(cell.x)) * (STRIDE / 2u);
        let slots = cellPairs[pair + 1u];
        let others = cellPairs[pair + 2u];
        listNear(&list, slotValue(slots.x, 2u));
        listNear(&list, slotValue(slots.y, 3u));
        listNear(&list, slotValue(others.x, 4u));
        listNear(&list, slotValue(others.y, 5u));
    }
    near[index] = list.first;
    // Shading reads on when the first four are full, so four exactly end with zeros.
    if (list.count >= 4u) {
        nearMore[index] = list.more;
    }
}

var<workgroup> groupTouched: atomic<u32>;
var<workgroup> groupBase: u32;

@compute @workgroup_size(FLOOD_GROUP, FLOOD_GROUP)
fn seed(@builtin(global_invocation_id) id: vec3u, @builtin(local_invocation_index) local: u32) {
    // Workgroup memory is not cleared between workgroups on every GPU.
    if (local == 0u) {
        atomicStore(&groupTouched, 0u);
    }
    workgroupBarrier();
    let inside = id.x < frameWidth() && id.y < frameHeight();
    let index = id.y * frameWidth() + id.x;
    var touched = false;
    if (inside) {
        touched = cellPairs[index * (STRIDE / 2u)].x != 0u;
        let value = select(NONE, id.x | (id.y << 16u), touched);
        textureStore(flooded, vec2i(id.xy), vec4u(value, 0u, 0u, 0u));
        seedWords[index] = value;
        if (touched) {
            let tiles = (frameWidth() + TILE - 1u) / TILE;
            atomicOr(&reach[(id.y / TILE) * tiles + id.x / TILE], SEEDED);
        }
    }
    // The touched pixels go on the list that `gather` works through. A software GPU
    // runs a branch's work for every pixel of a group, touched or not, so the near lists
    // are gathered in a dispatch over the touched ones alone. They are counted in the
    // workgroup first, so that the list's counter takes one addition per workgroup.
    var slot = 0u;
    if (touched) {
        slot = atomicAdd(&groupTouched, 1u);
    }
    workgroupBarrier();
    if (local == 0u) {
        groupBase = atomicAdd(&nearCounter[3], atomicLoad(&groupTouched));
    }
    let base = workgroupUniformLoad(&groupBase);
    if (touched) {
        touchedList[base + slot] = index;
    }
}

// One invocation: the workgroup count of `gather` from the number of touched pixels.
@compute @workgroup_size(1)
fn nearSize() {
    nearSizes[0] = (nearSizes[3] + WORKGROUP - 1u) / WORKGROUP;
    nearSizes[1] = 1u;
    nearSizes[2] = 1u;
}

// One invocation per touched pixel: its near list.
@compute @workgroup_size(WORKGROUP)
fn gather(@builtin(global_invocation_id) id: vec3u) {
    if (id.x >= nearCount[3]) {
        return;
    }
    let index = touchedPixels[id.x];
    gatherNear(vec2i(i32(index % frameWidth()), i32(index / frameWidth())), index);
}

// One invocation per 8 x 8 tile, after `seed` (which sets SEEDED on every tile holding
// a seed) in a "reach" cleared before it. The flood's strides add up to 32 pixels, so
// after any of its passes a pixel holds either nothing or a seed at most 32 pixels away
// in x and in y: one in a tile at most 4 tiles away. A seeded tile sets REACHED on the
// 9 x 9 tiles around it; the flood writes nothing but NONE elsewhere.
@compute @workgroup_size(TILE, TILE)
fn reachable(@builtin(global_invocation_id) id: vec3u) {
    let tiles = vec2i(i32((frameWidth() + TILE - 1u) / TILE), i32((frameHeight() + TILE - 1u) / TILE));
    let t = vec2i(id.xy);
    if (t.x >= tiles.x || t.y >= tiles.y) {
        return;
    }
    if ((atomicLoad(&reach[u32(t.y * tiles.x + t.x)]) & SEEDED) == 0u) {
        return;
    }
    for (var y = max(t.y - 4, 0); y <= min(t.y + 4, tiles.y - 1); y += 1) {
        for (var x = max(t.x - 4, 0); x <= min(t.x + 4, tiles.x - 1); x += 1) {
            atomicOr(&reach[u32(y * tiles.x + x)], REACHED);
        }
    }
}

@compute @workgroup_size(SWEEP_WORKGROUP)
fn sweep(@builtin(global_invocation_id) id: vec3u) {
    let row = id.x;
    let width = frameWidth();
    let height = frameHeight();
    if (row >= height) {
        return;
    }
    var inside: Inside;
    inside.count = 0u;
    for (var q = 0u; q < MARGIN_SLOTS / 4u; q += 1u) {
        let four = marginSlots[row * (MARGIN_SLOTS / 4u) + q];
        for (var s = 0u; s < 4u; s += 1u) {
            if (four[s] != 0u) {
                toggle(&inside, four[s]);
            }
        }
    }

    // The row's spilled crossings, sorted by pixel; equal pixels keep their reading order.
    let total = min(spills[row], SPILLED_PER_ROW);
    var spilled: array<vec2u, SPILLED_PER_ROW>;
    for (var k = 0u; k < total; k += 1u) {
        let at = height + (row * SPILLED_PER_ROW + k) * 2u;
        let entry = vec2u(spills[at], spills[at + 1u]);
        var j = k;
        while (j > 0u && spilled[j - 1u].x > entry.x) {
            spilled[j] = spilled[j - 1u];
            j -= 1u;
        }
        spilled[j] = entry;
    }

    var region = deepest(&inside);
    var cursor = 0u;
    for (var column = 0u; column < width; column += 1u) {
        let index = row * width + column;
        var changed = false;
        while (cursor < total && spilled[cursor].x == index) {
            toggle(&inside, spilled[cursor].y);
            cursor += 1u;
            changed = true;
        }
        let slots = eventSlots[index];
        if (any(slots != vec4u(0u))) {
            for (var s = 0u; s < EVENT_SLOTS; s += 1u) {
                if (slots[s] != 0u) {
                    toggle(&inside, slots[s]);
                    changed = true;
                }
            }
        }
        if (changed) {
            region = deepest(&inside);
        }
        regions[index] = region;
    }
}
