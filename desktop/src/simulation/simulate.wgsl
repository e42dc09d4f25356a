// One simulation step: move every vertex through the step's operations, refine long
// segments, thin straight runs, compact into the other vertex store, relink the contour
// table and append a new drop's ring under the newest contour that encloses it.
//
// The host never learns the vertex count. The per-vertex passes are dispatched
// indirectly, sized by `size` from the counters in `state` (rounded up to whole
// workgroups), so each invocation still stops early against those counters.
// From `measure` (and `refine`, for the vertices it splits) to `compact`, mapped[i].w holds
// a packed word (contour + LABELS * (keep + 2 * inserts)) and, for a vertex with inserts, mapped[i].z
// holds the index of its first record in `pool` (whose z keeps the vertex's arc).

const STACK: u32 = 24u;
const MAXIMUM_INSERTS: u32 = 1000u;
const DEPTH: f32 = 20.0;

@group(0) @binding(SIMULATE_STEP) var<uniform> job: Step;
@group(0) @binding(SIMULATE_OPERATIONS) var<storage, read> operations: array<Operation>;
@group(0) @binding(SIMULATE_SOURCE) var<storage, read> source: array<vec4f>;
@group(0) @binding(SIMULATE_MAPPED) var<storage, read_write> mapped: array<vec4f>;
@group(0) @binding(SIMULATE_OUTPUT) var<storage, read_write> output: array<vec4f>;
@group(0) @binding(SIMULATE_CONTOURS) var<storage, read_write> contours: array<Contour>;
@group(0) @binding(SIMULATE_OFFSETS) var<storage, read_write> offsets: array<u32>;
@group(0) @binding(SIMULATE_STATE) var<storage, read_write> state: State;
@group(0) @binding(SIMULATE_CROSSINGS) var<storage, read_write> crossings: array<atomic<u32>>;
@group(0) @binding(SIMULATE_APPENDED) var<storage, read> appended: array<vec4f>;
@group(0) @binding(SIMULATE_POOL) var<storage, read_write> pool: array<vec4f>;
// CULL_WORDS words per run of CULL_RUN vertices: how many of the step's operations can
// move them (ALL_OPERATIONS when more than CULLED_LIST), then their indices, a byte each,
// in step order.
@group(0) @binding(SIMULATE_CULLED) var<storage, read_write> culled: array<u32>;
// The vertices whose segment `refine` splits this step, state.refining of them.
@group(0) @binding(SIMULATE_REFINE) var<storage, read_write> refineList: array<u32>;
// The runs that meet an operation this step, state.moving of them, in no fixed order:
// `advance` moves their vertices alone.
@group(0) @binding(SIMULATE_MOVING) var<storage, read_write> movingRuns: array<u32>;
// Bound only with `size`, in a group of its own: a dispatch that reads its size from
// `arguments` must not also have it bound writable.
@group(0) @binding(SIMULATE_ARGUMENTS) var<storage, read_write> arguments: array<u32>;

// --- operations ---------------------------------------------------------------

// Displacement of a point at `offset` from one stylus moving by `delta`: the
// perpendicular gradient of (delta x offset) * profile(s), so ink is neither
// compressed nor spread; exactly delta at the centre, zero from `reach` outwards.
fn tine(offset: vec2f, delta: vec2f, sigma: f32, reach: f32) -> vec2f {
    let s = dot(offset, offset);
    let reach2 = reach * reach;
    if (s >= reach2) {
        return vec2f(0.0);
    }
    let sigma2 = sigma * sigma;
    let lorentz = 1.0 / (1.0 + s / sigma2);
    let taper = 1.0 - s / reach2;
    let profile = lorentz * taper * taper;
    let slope = -2.0 * lorentz * lorentz * taper * taper / sigma2 - 4.0 * lorentz * taper / reach2;
    let swirl = delta.x * offset.y - delta.y * offset.x;
    return delta * profile + swirl * slope * vec2f(offset.y, -offset.x);
}

fn tines(p: vec2f, operation: Operation, phase: f32) -> vec2f {
    let sigma = operation.head.y;
    let spacing = operation.head.z;
    let reach = operation.head.w;
    let delta = operation.motion.zw;
    let centre = operation.motion.xy + delta * phase;
    let strength = operation.extra.w;
    // A single stylus is a comb of one tooth, at the centre. (One loop serves both: a
    // software GPU runs both sides of a branch, so a separate stylus path would cost
    // every operation a second evaluation.) Of a comb, only the 2 * span + 1 teeth
    // nearest to the point's projection can reach it.
    let comb = spacing > 0.0;
    let normal = select(vec2f(0.0), operation.extra.xy, comb);
    let nearest = select(0.0, round(dot(p - centre, normal) / max(spacing, 1e-30)), comb);
    let span = select(0, i32(min(ceil(reach / max(spacing, 1e-30)), 65536.0)), comb);
    // Of those, a tooth whose distance across its line is reach or more moves the point
    // by exactly zero, so the loop runs over the others alone: two or three teeth of the
    // five of a wide comb. The bounds are widened far past the rounding of the distances
    // `tine` compares, and adding a tooth's exact zero changed nothing anyway.
    var first = -span;
    var last = span;
    let length2 = dot(normal, normal);
    if (comb && length2 > 0.0) {
        // The point across the teeth, in tooth spacings from the nearest tooth's position.
        let unit = spacing * sqrt(length2);
        let across = dot(p - centre, normal) / (spacing * length2) - nearest;
        let slack = reach / unit * 1.001 + 1e-3 + abs(nearest) * 1e-5;
        let bound = f32(span);
        first = i32(clamp(ceil(across - slack), -bound, bound));
        last = i32(clamp(floor(across + slack), -bound, bound));
    }
    var sum = vec2f(0.0);
    for (var k = first; k <= last; k++) {
        let tooth = centre + normal * (spacing * (nearest + f32(k)));
        sum += tine(p - tooth, delta, sigma, reach);
    }
    return sum * strength;
}

// True in the pipelines the host picks for a step of drops alone. A software GPU runs
// both sides of the branch below, so every drop would pay for a tine's midpoint
// integration besides; with this set the tine side is compiled out. A drop moves a point
// the same way in both.
override DROPS_ONLY: bool = false;

fn applyOperation(p: vec2f, operation: Operation) -> vec2f {
    if (DROPS_ONLY || operation.head.x < 0.5) {
        // Ink drop: the squared distance from the centre grows by exactly A. The floor
        // keeps the centre in place; r / (sqrt(1 + r) + 1) avoids cancellation far out.
        let offset = p - operation.motion.xy;
        let s = max(dot(offset, offset), 1e-14);
        let r = operation.extra.z / s;
        return p + offset * (r / (sqrt(1.0 + r) + 1.0));
    }
    // Tine: midpoint integration over the sub-step.
    let middle = p + 0.5 * tines(p, operation, 0.0);
    return p + tines(middle, operation, 0.5);
}

// How many operations the step runs, from job.operationFirst on (the lists hold their
// places counted from there).
fn stepOperations() -> u32 {
    let stored = arrayLength(&operations);
    return select(0u, min(job.operationCount, stored - job.operationFirst), job.operationFirst < stored);
}

// A point of vertex i's segment moved through the step's operations, in order, leaving
// out those that `cull` found cannot move the points of i's run.
fn transform(p: vec2f, i: u32) -> vec2f {
    var q = p;
    let base = (i / CULL_RUN) * CULL_WORDS;
    let head = culled[base];
    let count = stepOperations();
    // A run that meets more operations than its list holds meets them all.
    let all = head == ALL_OPERATIONS;
    let listed = select(head, count, all);
    for (var j = 0u; j < listed; j++) {
        let k = select((culled[base + 1u + j / 4u] >> ((j & 3u) * 8u)) & 255u, j, all);
        q = applyOperation(q, operations[job.operationFirst + k]);
    }
    return q;
}

// --- operations that can move a run of vertices -----------------------------------
//
// A stylus leaves every point at least its reach away from its two evaluation centres
// (the start of its sub-step and the middle) exactly where it is: `tine` is exactly zero
// there. A comb's teeth lie on a line through its centre along `normal`, as many as
// needed, so it leaves every point at least its reach away from that line where it is.
// Vertices follow their contours, so a run of them is small against most operations,
// and a software GPU runs the operation loop only as often as its busiest lane needs.

// Far beyond the rounding of the distances `tine` compares and of the box's growth.
const CULL_MARGIN: f32 = 1e-4;

// The most an operation can move a point of the box: a drop of area A moves a point at
// distance d from its centre by sqrt(d^2 + A) - d, less the farther out, so by no more than
// at the box's nearest point; a tooth moves a point by at most 3 |delta| strength (in
// `tine`, with x = s / sigma^2 and y = s / reach^2, the profile is at most 1 and
// s |slope| = 2 x lorentz^2 taper^2 + 4 y lorentz taper is at most 1/2 + 1), and a point
// is within reach of at most 2 * span + 1 teeth.
fn mostMove(operation: Operation, low: vec2f, high: vec2f) -> f32 {
    if (operation.head.x < 0.5) {
        let area = max(operation.extra.z, 0.0);
        let d = boxDistance(low, high, operation.motion.xy);
        // area / (sqrt(d^2 + A) + d) is sqrt(d^2 + A) - d without the cancellation; the
        // float rounding is far inside the margin the box grows by besides.
        // An empty drop moves nothing (and would divide zero by zero at its centre).
        return select(0.0, area / (sqrt(d * d + area) + d) * 1.001, area > 0.0);
    }
    let spacing = operation.head.z;
    let teeth = select(1.0, 2.0 * min(ceil(operation.head.w / max(spacing, 1e-30)), 65536.0) + 1.0, spacing > 0.0);
    return 3.0 * length(operation.motion.zw) * abs(operation.extra.w) * teeth;
}

fn boxDistance(low: vec2f, high: vec2f, point: vec2f) -> f32 {
    return length(max(max(low - point, point - high), vec2f(0.0)));
}

// Whether the operation can move a point of the box.
fn touches(operation: Operation, low: vec2f, high: vec2f) -> bool {
    if (operation.head.x < 0.5) {
        return true;
    }
    let reach = operation.head.w;
    let start = operation.motion.xy;
    let middle = operation.motion.xy + operation.motion.zw * 0.5;
    if (operation.head.z <= 0.0) {
        return boxDistance(low, high, start) < reach || boxDistance(low, high, middle) < reach;
    }
    // Distance across the tooth line: the box's corners projected on the line's normal.
    let normal = operation.extra.xy;
    let size = length(normal);
    if (!(size > 0.0)) {
        return true;
    }
    let across = vec2f(-normal.y, normal.x) / size;
    let a = dot(low, across);
    let b = dot(vec2f(high.x, low.y), across);
    let c = dot(vec2f(low.x, high.y), across);
    let d = dot(high, across);
    let lowest = min(min(a, b), min(c, d));
    let highest = max(max(a, b), max(c, d));
    let first = dot(start, across);
    let second = dot(middle, across);
    let near = max(lowest - max(first, second), min(first, second) - highest);
    return near < reach;
}

// For each run of CULL_RUN vertices: the box around the segments that start at them (what
// `advance` and the refinement in `measure` move) is walked through the operations in
// step order. An operation that cannot touch the box is left out and moves nothing; any
// other is listed and grows the box by the most it can move a point.
@compute @workgroup_size(WORKGROUP)
fn cull(@builtin(global_invocation_id) id: vec3u) {
    let first = id.x * CULL_RUN;
    let live = min(state.vertexCount, job.vertexCapacity);
    if (first >= live) {
        return;
    }
    let last = min(first + CULL_RUN, live);
    var low = vec2f(3.0e38);
    var high = vec2f(-3.0e38);
    for (var i = first; i < last; i++) {
        let v = source[i];
        // Where no operation reaches, the vertex stays: `advance` skips the run.
        mapped[i] = v;
        let next = source[nextIndex(i, contours[u32(v.w) % LABELS])].xy;
        low = min(low, min(v.xy, next));
        high = max(high, max(v.xy, next));
    }
    low -= CULL_MARGIN;
    high += CULL_MARGIN;
    let count = stepOperations();
    let base = id.x * CULL_WORDS;
    var listed = 0u;
    var word = 0u;
    for (var k = 0u; k < count; k++) {
        let operation = operations[job.operationFirst + k];
        if (touches(operation, low, high)) {
            if (listed < CULLED_LIST) {
                word |= k << ((listed & 3u) * 8u);
                if ((listed & 3u) == 3u) {
                    culled[base + 1u + listed / 4u] = word;
                    word = 0u;
                }
            }
            listed += 1u;
            let grow = mostMove(operation, low, high) + CULL_MARGIN;
            low -= grow;
            high += grow;
        }
    }
    if ((listed & 3u) != 0u && listed < CULLED_LIST) {
        culled[base + 1u + listed / 4u] = word;
    }
    culled[base] = select(listed, ALL_OPERATIONS, listed > CULLED_LIST);
    if (listed > 0u) {
        movingRuns[atomicAdd(&state.moving, 1u)] = id.x;
    }
}

// --- refinement and decimation --------------------------------------------------

fn contourOf(i: u32) -> Contour {
    return contours[u32(mapped[i].w) % LABELS];
}

// The explicit stack of `bisect`. An interval is a dyadic piece [k / 2^d, (k + 1) / 2^d]
// of the segment, packed as (k << 5) | d (d <= 20), so t0, t1 and the midpoint are the
// exact floats of halving. Only its moved end point is kept: in this depth-first,
// left-first order an interval always starts where the previous leaf ended (`current`).
// Module-scope private, and small, because every invocation pays for zero-initialising
// it, including the many that never subdivide.
var<private> pieces: array<u32, STACK>;
var<private> ends: array<vec2f, STACK>;

// How far the middle of a segment may stray from its chord in one step, in longest
// segments (a fiftieth of a pixel), before it is split. A stylus drags the middle of a
// segment that straddles its path farther than the ends, which it moves alike: the chord
// keeps its length, and without this the bend would be thrown away at every step while the
// ink around it is pulled out into threads that then cut across the straight segment left
// behind. What stays under it is still thrown away, step after step: smaller keeps more
// of the curve but costs vertices wherever combs bend ink (a wavy comb's contours, at a
// quarter of this, take three times the vertices; at this, twice).
const BEND: f32 = 0.01;

fn bends(middle: vec2f, a: vec2f, b: vec2f) -> bool {
    return distance(middle, 0.5 * (a + b)) > BEND * job.maximumLength;
}

// A corner sharper than 20 degrees has its two segments split, down to a twentieth of
// the longest segment (a tenth of a pixel). Drops press ink into thin shells whose tips
// turn sharply, and each drop step bends them by less than any bend test splits for
// (drop steps test length alone): a shell's chords cut its tip by half a pixel, while a
// neighbouring contour pressed against it, with vertices elsewhere, cuts the same tip
// differently, and the two cross. A comb then draws such a crossing out along the pull.
// With short segments at the corners each later step bends them less, and the contours
// around a tip follow it alike. The point inserted lies on the chord it splits, so no
// ink moves; corners at rest are split too, so that the next push finds them ready.
const CORNER_COS: f32 = 0.94;
const CORNER_LENGTH: f32 = 0.05;

// Whether the polygon turns by more than the corner angle at b.
fn sharp(a: vec2f, b: vec2f, c: vec2f) -> bool {
    let u = b - a;
    let v = c - b;
    return dot(u, v) < CORNER_COS * length(u) * length(v);
}

// Whether the segment i -> f, longer than CORNER_LENGTH, ends at a sharp corner.
fn cornered(i: u32, f: u32, contour: Contour) -> bool {
    if (contour.count < 4u) {
        return false;
    }
    let here = mapped[i].xy;
    let ahead = mapped[f].xy;
    if (distance(here, ahead) <= CORNER_LENGTH * job.maximumLength) {
        return false;
    }
    let behind = mapped[previousIndex(i, contour)].xy;
    let beyond = mapped[nextIndex(f, contour)].xy;
    return sharp(behind, here, ahead) || sharp(here, ahead, beyond);
}

// Subdivides the source segment i -> f, measuring on moved positions, and returns the
// number of points to insert after i (leaves that end before t = 1, in order of t).
// With `write`, the points go to pool[base ...], never more than `limit`.
fn bisect(i: u32, f: u32, closing: bool, base: u32, write: bool, limit: u32, force: bool) -> u32 {
    let o = source[i];
    let d = source[f];
    var arcEnd = d.z;
    if (closing) {
        arcEnd = o.z + distance(o.xy, d.xy);
    }

    pieces[0] = 0u;
    ends[0] = mapped[f].xy;
    var current = mapped[i].xy;
    var size = 1u;
    var count = 0u;
    loop {
        if (size == 0u) {
            break;
        }
        size -= 1u;
        let piece = pieces[size];
        let end = ends[size];
        let depth = piece & 31u;
        let k = piece >> 5u;
        let scale = f32(1u << depth);
        let t1 = f32(k + 1u) / scale;
        let room = depth < u32(DEPTH) && size + 2u <= STACK && count < limit;
        let m = f32(2u * k + 1u) / (2.0 * scale);
        var split = distance(current, end) > job.maximumLength || (force && depth == 0u);
        var point = vec2f(0.0);
        if (room && (split || !DROPS_ONLY)) {
            point = transform(mix(o.xy, d.xy, m), i);
            split = split || bends(point, current, end);
        }
        if (room && split) {
            // Right half first, so the left half is popped first and points come out
            // in order of increasing t.
            pieces[size] = ((2u * k + 1u) << 5u) | (depth + 1u);
            ends[size] = end;
            pieces[size + 1u] = ((2u * k) << 5u) | (depth + 1u);
            ends[size + 1u] = point;
            size += 2u;
        } else {
            // A leaf ending at t = 1 ends on vertex f, which belongs to f.
            if (t1 < 1.0) {
                if (write) {
                    if (count >= limit) {
                        break;
                    }
                    pool[base + count] = vec4f(end, mix(o.z, arcEnd, t1), 0.0);
                }
                count += 1u;
            }
            current = end;
        }
    }
    return count;
}

// Whether vertex i stays, decided on moved positions. A vertex whose segment is split
// (`splits`) always stays: it receives at least one insert.
fn keeps(i: u32, contour: Contour, f: u32, splits: bool) -> u32 {
    let here = mapped[i].xy;
    let ahead = mapped[f].xy;
    let L = distance(here, ahead);
    var keep = 1u;
    let last = contour.start + contour.count - 1u;
    // Of two neighbours at most one goes per step (parity of the position), the ends of
    // a contour stay, and a vertex that receives inserts stays.
    if (contour.count > 12u && i != contour.start && i != last && ((i - contour.start) & 1u) == job.parity && !splits) {
        let behind = mapped[previousIndex(i, contour)].xy;
        let span = ahead - behind;
        let S = length(span);
        if (distance(behind, here) + L < 0.9 * job.maximumLength && S > 1e-9) {
            let toward = here - behind;
            let deviation = abs(toward.x * span.y - toward.y * span.x) / S;
            if (deviation < job.straightness) {
                keep = 0u;
            }
        }
    }
    return keep;
}

// --- passes -------------------------------------------------------------------

// Indirect dispatch sizes (x, 1, 1), one triple per slot of `arguments`:
// VERTEX_SIZE   advance, measure, compact: the live vertices
// SCAN_SIZE     level 1 of the scan and its spread: BLOCK-word blocks
// RELINK_SIZE   relink: the contour slots in use
// CROSS_SIZE    cross: the compacted vertices (state.total)
// CULL_SIZE     cull: the runs of CULL_RUN live vertices
// REFINE_SIZE   refine: the vertices `measure` listed (written by `refineSize`)

fn setSize(slot: u32, groups: u32) {
    arguments[3u * slot] = groups;
    arguments[3u * slot + 1u] = 1u;
    arguments[3u * slot + 2u] = 1u;
}

// Run once at the start of the step and again after `tally` when `cross` follows:
// vertexCount and contourCount do not change before `finalize`, so the second run
// rewrites the same first three sizes and only CROSS_SIZE gets its real count.
@compute @workgroup_size(1)
fn size() {
    let capacity = job.vertexCapacity;
    let vertices = min(state.vertexCount, capacity);
    setSize(VERTEX_SIZE, (vertices + WORKGROUP - 1u) / WORKGROUP);
    // The block holding index vertexCount is scanned too: `tally` and `relink` read
    // the sum there.
    setSize(SCAN_SIZE, min(vertices / BLOCK + 1u, capacity / BLOCK));
    setSize(RELINK_SIZE, (min(state.contourCount, LABELS) + WORKGROUP - 1u) / WORKGROUP);
    setSize(CROSS_SIZE, (min(state.total, capacity) + WORKGROUP - 1u) / WORKGROUP);
    let runs = (vertices + CULL_RUN - 1u) / CULL_RUN;
    setSize(CULL_SIZE, (runs + WORKGROUP - 1u) / WORKGROUP);
    // `measure` and `cull` list from zero; the run after `tally` finds the lists used.
    atomicStore(&state.refining, 0u);
    atomicStore(&state.moving, 0u);
}

// After `cull`: `advance` covers the vertices of the runs it listed.
@compute @workgroup_size(1)
fn movingSize() {
    let runs = min(atomicLoad(&state.moving), (job.vertexCapacity + CULL_RUN - 1u) / CULL_RUN);
    setSize(MOVING_SIZE, (runs * CULL_RUN + WORKGROUP - 1u) / WORKGROUP);
}

// After `measure`: `refine` covers the vertices it listed.
@compute @workgroup_size(1)
fn refineSize() {
    setSize(REFINE_SIZE, (min(atomicLoad(&state.refining), job.vertexCapacity) + WORKGROUP - 1u) / WORKGROUP);
}

// Over the runs `cull` listed, CULL_RUN invocations each: a software GPU would otherwise
// run the operation loop once for every vertex, an operation's whole cost, for the many
// runs that meet none (a stroke reaches a band of the tray). `cull` copied the rest.
@compute @workgroup_size(WORKGROUP)
fn advance(@builtin(global_invocation_id) id: vec3u) {
    let slot = id.x / CULL_RUN;
    if (slot >= atomicLoad(&state.moving)) {
        return;
    }
    let i = movingRuns[slot] * CULL_RUN + id.x % CULL_RUN;
    if (i >= state.vertexCount) {
        return;
    }
    let v = source[i];
    mapped[i] = vec4f(transform(v.xy, i), v.z, v.w);
}

// Decides which vertices stay and lists those whose segment is too long for `refine`.
// Splitting is a loop over a stack of pieces, with a transform per piece: a software GPU
// runs a loop for every lane of a group as often as its busiest lane needs, so the few
// vertices that split are gathered for a pass of their own instead of every vertex
// paying for the loop here.
@compute @workgroup_size(WORKGROUP)
fn measure(@builtin(global_invocation_id) id: vec3u) {
    let i = id.x;
    if (i >= job.vertexCapacity) {
        return;
    }
    // Nothing past the live count needs a value: the exclusive sum at vertexCount reads
    // only the counts below it, and nothing after the scan reads beyond vertexCount.
    if (i >= state.vertexCount) {
        return;
    }
    let contour = contourOf(i);
    let f = nextIndex(i, contour);
    let here = mapped[i].xy;
    let ahead = mapped[f].xy;
    // Near the store's end nothing is split, and nothing need be measured for it.
    let room = state.vertexCount < job.vertexCapacity * 7u / 8u;
    var splits = room && distance(here, ahead) > job.maximumLength;
    // A segment the step bends is split as one it stretches is. Drops alone keep to the
    // length: a drop bends every contour of the tray a little, and splitting on that would
    // refine the whole tray at each drop. A tine that left both ends of so short a segment
    // where they were moves its middle by next to nothing. The middle is the one `bisect`
    // tries first.
    if (room && !splits && !DROPS_ONLY && (any(here != source[i].xy) || any(ahead != source[f].xy))) {
        splits = bends(transform(mix(source[i].xy, source[f].xy, 0.5), i), here, ahead);
    }
    if (room && !splits) {
        splits = cornered(i, f, contour);
    }
    let keep = keeps(i, contour, f, splits);
    let c = u32(mapped[i].w) % LABELS;
    offsets[i] = keep;
    mapped[i].w = f32(c + LABELS * keep);
    if (splits) {
        refineList[atomicAdd(&state.refining, 1u)] = i;
    }
}

// Splits the segments `measure` listed: counts the pieces, reserves room in `pool` for
// the vertex and its inserts, and writes them there.
@compute @workgroup_size(WORKGROUP)
fn refine(@builtin(global_invocation_id) id: vec3u) {
    if (id.x >= min(atomicLoad(&state.refining), job.vertexCapacity)) {
        return;
    }
    let i = refineList[id.x];
    let contour = contourOf(i);
    let f = nextIndex(i, contour);
    let closing = f == contour.start;
    // A segment listed for its corner alone is neither too long nor bent: `bisect` splits
    // it once, at its middle, and goes on from there by length and bend.
    let force = cornered(i, f, contour);
    var inserts = bisect(i, f, closing, 0u, false, MAXIMUM_INSERTS, force);
    let v = mapped[i];
    let c = u32(v.w) % LABELS;
    let reserved = inserts + 1u;
    let base = atomicAdd(&state.pool, reserved);
    // Refused when the pool would overrun, or when the reservations so far could carry
    // the compacted total to the store's capacity: the vertex then stays unrefined this
    // step (the reservation stays consumed).
    if (base + reserved > arrayLength(&pool) || state.vertexCount + base + reserved >= job.vertexCapacity) {
        inserts = 0u;
    } else {
        pool[base] = vec4f(v.xyz, f32(c));
        inserts = min(bisect(i, f, closing, base + 1u, true, inserts, force), inserts);
        mapped[i].z = f32(base);
    }
    offsets[i] = 1u + inserts;
    mapped[i].w = f32(c + LABELS * (1u + 2u * inserts));
}

@compute @workgroup_size(WORKGROUP)
fn compact(@builtin(global_invocation_id) id: vec3u) {
    let i = id.x;
    if (i >= state.vertexCount) {
        return;
    }
    let base = offsets[i];
    let v = mapped[i];
    let w = u32(v.w);
    let c = w % LABELS;
    let d = w / LABELS;
    let keep = d & 1u;
    let inserts = d >> 1u;
    let label = f32(c);
    if (inserts == 0u) {
        if (keep == 1u) {
            output[base] = vec4f(v.x, v.y, v.z, label);
        }
        return;
    }
    let s = u32(v.z);
    if (keep == 1u) {
        output[base] = vec4f(v.x, v.y, pool[s].z, label);
    }
    for (var k = 0u; k < inserts; k++) {
        output[base + keep + k] = vec4f(pool[s + 1u + k].xyz, label);
    }
}

@compute @workgroup_size(WORKGROUP)
fn relink(@builtin(global_invocation_id) id: vec3u) {
    let i = id.x;
    if (i >= state.contourCount) {
        return;
    }
    let c = contours[i];
    let start = offsets[c.start];
    let end = offsets[c.start + c.count];
    contours[i].start = start;
    contours[i].count = end - start;
}

@compute @workgroup_size(1)
fn tally() {
    state.total = offsets[state.vertexCount];
}

@compute @workgroup_size(WORKGROUP)
fn clear(@builtin(global_invocation_id) id: vec3u) {
    let i = id.x;
    if (i < arrayLength(&crossings)) {
        atomicStore(&crossings[i], 0u);
    }
}

// Counts, per contour, the crossings of the ray from the drop centre towards +x, on
// the moved and compacted contours (the new ring is not there yet). The half-open
// test counts a vertex level with the centre once.
@compute @workgroup_size(WORKGROUP)
fn cross(@builtin(global_invocation_id) id: vec3u) {
    let i = id.x;
    if (i >= state.total) {
        return;
    }
    let c = u32(output[i].w);
    let a = output[i].xy;
    let b = output[nextIndex(i, contours[c])].xy;
    let p = job.dropCenter;
    if ((a.y > p.y) != (b.y > p.y)) {
        let x = a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y);
        if (x > p.x) {
            atomicAdd(&crossings[c], 1u);
        }
    }
}

@compute @workgroup_size(1)
fn finalize() {
    let total = state.total;
    var count = total;
    if (job.appendCount > 0u && total + job.appendCount < job.vertexCapacity) {
        // The visible ink at the drop centre is the newest contour enclosing it.
        var parent = -1;
        if (job.hasDrop == 1u) {
            for (var slot = job.contourIndex; slot > 0u; slot--) {
                if ((atomicLoad(&crossings[slot - 1u]) & 1u) == 1u) {
                    parent = i32(slot - 1u);
                    break;
                }
            }
        }
        // Slots handed out to rings that a full store skipped come into use with this
        // one: they hold whatever the table had there before (an earlier tray), so they
        // become empty contours at the end of the current ranges.
        for (var slot = state.contourCount; slot < job.contourIndex; slot++) {
            contours[slot] = Contour(total, 0u, -1, 0u);
        }
        contours[job.contourIndex] = Contour(total, job.appendCount, parent, job.appendLook);
        state.contourCount = max(state.contourCount, job.contourIndex + 1u);
        state.parent = parent;
        count = total + job.appendCount;
    }
    state.vertexCount = count;
    atomicStore(&state.pool, 0u);
}

@compute @workgroup_size(APPEND_WORKGROUP)
fn append(@builtin(global_invocation_id) id: vec3u) {
    let i = id.x;
    if (i >= job.appendCount || state.total + job.appendCount >= job.vertexCapacity) {
        return;
    }
    let v = appended[i];
    output[state.total + i] = vec4f(v.x, v.y, v.z, f32(job.contourIndex));
}
