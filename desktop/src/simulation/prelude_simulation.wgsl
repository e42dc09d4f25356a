// Records of the contour store, shared by the simulation and both rendering modules; the
// host's ContourRecord, StepRecord and StateRecord in gpu_contract.hpp pin their layout.
// Every module that walks a contour uses nextIndex / previousIndex so the closing
// segment (last vertex back to the first) is treated the same everywhere.

struct Contour {
    start: u32,
    count: u32,
    parent: i32,
    look: u32,
}

// head.x < 0.5: ink drop; otherwise a tine stroke (fields in the operations module).
struct Operation {
    head: vec4f,
    motion: vec4f,
    extra: vec4f,
}

struct Step {
    operationCount: u32,
    vertexCapacity: u32,
    parity: u32,
    appendCount: u32,
    dropCenter: vec2f,
    maximumLength: f32,
    straightness: f32,
    appendLook: u32,
    hasDrop: u32,
    contourIndex: u32,
    operationFirst: u32,
}

struct State {
    vertexCount: u32,
    contourCount: u32,
    total: u32,
    parent: i32,
    pool: atomic<u32>,
    // Vertices `measure` listed for `refine` this step (in "refine").
    refining: atomic<u32>,
    // Runs `cull` listed with operations this step (in "moving").
    moving: atomic<u32>,
    reserved: vec3u,
}

fn nextIndex(i: u32, contour: Contour) -> u32 {
    if (i + 1u >= contour.start + contour.count) {
        return contour.start;
    }
    return i + 1u;
}

fn previousIndex(i: u32, contour: Contour) -> u32 {
    if (i == contour.start) {
        return contour.start + contour.count - 1u;
    }
    return i - 1u;
}
