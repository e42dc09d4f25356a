// Copies the live vertices of the contour store into a snapshot's staging buffer. The
// host never learns how many vertices are live, so `copySize` turns the count in
// "state" into the workgroup count of `copyVertices`, which runs indirectly: the copy
// costs what the tray holds, not what the store could hold.

// The store's counters ("state"), read as words: word 0 is vertexCount.
@group(0) @binding(SNAPSHOT_COUNTS) var<storage, read> counts: array<u32>;
@group(0) @binding(SNAPSHOT_SOURCE) var<storage, read> source: array<vec4f>;
@group(0) @binding(SNAPSHOT_COPIED) var<storage, read_write> copied: array<vec4f>;
@group(0) @binding(SNAPSHOT_ARGUMENTS) var<storage, read_write> arguments: array<u32>;

// Vertices one invocation copies: a software GPU pays per invocation, not per byte.
const RUN: u32 = 8u;

@compute @workgroup_size(1)
fn copySize() {
    let vertices = min(counts[0], VERTEX_CAPACITY);
    arguments[0] = (vertices + WORKGROUP * RUN - 1u) / (WORKGROUP * RUN);
    arguments[1] = 1u;
    arguments[2] = 1u;
}

@compute @workgroup_size(WORKGROUP)
fn copyVertices(@builtin(global_invocation_id) id: vec3u) {
    let count = min(counts[0], min(arrayLength(&source), arrayLength(&copied)));
    let first = id.x * RUN;
    for (var k = 0u; k < RUN; k++) {
        let i = first + k;
        if (i >= count) {
            return;
        }
        copied[i] = source[i];
    }
}
