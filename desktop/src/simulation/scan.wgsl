// Exclusive prefix sum in place, in blocks of BLOCK words, one workgroup each. The host
// runs `blocks` on three levels (the block totals of one level are the values of the
// next) and then `spread` twice to carry the totals back down.
// arrayLength() of both bindings is the bound size, which tells each level its extent.
//
// Each invocation sums its own run of RUN words in order; the workgroup shares only the
// runs' totals, behind one barrier. A software GPU pays for every barrier with a switch
// through all of the workgroup's invocations, so the tree of a textbook scan (18
// barriers a block) cost more than the sums themselves.

@group(0) @binding(SCAN_VALUES) var<storage, read_write> values: array<u32>;
@group(0) @binding(SCAN_SUMS) var<storage, read_write> sums: array<u32>;

const RUN: u32 = 8u;
const RUNS: u32 = BLOCK / RUN;

var<workgroup> totals: array<u32, RUNS>;

@compute @workgroup_size(RUNS)
fn blocks(@builtin(local_invocation_index) t: u32, @builtin(workgroup_id) group: vec3u) {
    let count = arrayLength(&values);
    let first = group.x * BLOCK + t * RUN;

    // The run's own exclusive sums, and its total.
    var within: array<u32, RUN>;
    var sum = 0u;
    for (var j = 0u; j < RUN; j++) {
        within[j] = sum;
        if (first + j < count) {
            sum += values[first + j];
        }
    }
    totals[t] = sum;
    workgroupBarrier();

    // What the runs before this one hold; the last run's end is the block's total.
    var before = 0u;
    for (var r = 0u; r < t; r++) {
        before += totals[r];
    }
    if (t == RUNS - 1u && group.x < arrayLength(&sums)) {
        sums[group.x] = before + sum;
    }
    for (var j = 0u; j < RUN; j++) {
        if (first + j < count) {
            values[first + j] = before + within[j];
        }
    }
}

@compute @workgroup_size(256)
fn spread(@builtin(global_invocation_id) id: vec3u) {
    let first = 2u * id.x;
    let count = arrayLength(&values);
    if (first >= count) {
        return;
    }
    let carried = sums[first / BLOCK];
    values[first] += carried;
    if (first + 1u < count) {
        values[first + 1u] += carried;
    }
}
