// Exclusive prefix sum in place, 512-word blocks in workgroup memory (up-sweep /
// down-sweep). The host runs `blocks` on three levels (the block totals of one level
// are the values of the next) and then `spread` twice to carry the totals back down.
// arrayLength() of both bindings is the bound size, which tells each level its extent.

@group(0) @binding(SCAN_VALUES) var<storage, read_write> values: array<u32>;
@group(0) @binding(SCAN_SUMS) var<storage, read_write> sums: array<u32>;

var<workgroup> scratch: array<u32, BLOCK>;

@compute @workgroup_size(256)
fn blocks(@builtin(local_invocation_index) t: u32, @builtin(workgroup_id) group: vec3u) {
    let base = group.x * BLOCK;
    let count = arrayLength(&values);
    let first = base + 2u * t;

    var low = 0u;
    var high = 0u;
    if (first < count) {
        low = values[first];
    }
    if (first + 1u < count) {
        high = values[first + 1u];
    }
    scratch[2u * t] = low;
    scratch[2u * t + 1u] = high;

    // Up-sweep: each level adds the left subtree's total into the right one.
    var offset = 1u;
    for (var width = 256u; width > 0u; width = width >> 1u) {
        workgroupBarrier();
        if (t < width) {
            let left = offset * (2u * t + 1u) - 1u;
            let right = offset * (2u * t + 2u) - 1u;
            scratch[right] += scratch[left];
        }
        offset = offset << 1u;
    }

    workgroupBarrier();
    if (t == 0u) {
        if (group.x < arrayLength(&sums)) {
            sums[group.x] = scratch[BLOCK - 1u];
        }
        scratch[BLOCK - 1u] = 0u;
    }

    // Down-sweep: swap and add, turning the tree of partial sums into exclusive sums.
    for (var width = 1u; width <= 256u; width = width << 1u) {
        offset = offset >> 1u;
        workgroupBarrier();
        if (t < width) {
            let left = offset * (2u * t + 1u) - 1u;
            let right = offset * (2u * t + 2u) - 1u;
            let carried = scratch[left];
            scratch[left] = scratch[right];
            scratch[right] += carried;
        }
    }

    workgroupBarrier();
    if (first < count) {
        values[first] = scratch[2u * t];
    }
    if (first + 1u < count) {
        values[first + 1u] = scratch[2u * t + 1u];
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
