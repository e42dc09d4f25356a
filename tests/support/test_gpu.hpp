// The GPU of a test program and what GPU tests share: submitting recorded work and
// reading results back (which the program itself never does).
//
// How to use it:
//   vesmarin::Gpu& gpu = testkit::test_gpu();   // made once, kept for the run
//   testkit::submit_and_wait(gpu, [&](WGPUCommandEncoder e) { ... });
//   auto words = testkit::read_buffer<uint32_t>(gpu, buffer, 0, count);
//
// What it does NOT do: it never makes a second device; a test that needs a device of its
// own (other limits, a device it may break) calls vesmarin::create_gpu itself.
#pragma once

#include "vesmarin/gpu/gpu.hpp"
#include "vesmarin/gpu/wgpu.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace testkit {

// The test program's one GPU: lavapipe here, made with the app's untagged surface rule,
// so the offscreen format is Bgra8Unorm. Made at first use; when no GPU can be made the
// program stops with "no GPU for the tests: {}" (no GPU test could run).
vesmarin::Gpu& test_gpu();

// Records into a fresh command encoder, submits it and waits for the GPU.
void submit_and_wait(vesmarin::Gpu& gpu, const std::function<void(WGPUCommandEncoder)>& record);

// `count` values of T from `buffer` at byte `offset` (the copy is rounded up to whole
// words). A read-back that fails is a test failure and gives zeros.
template <typename T>
std::vector<T> read_buffer(vesmarin::Gpu& gpu, WGPUBuffer buffer, uint64_t offset, size_t count) {
    std::vector<T> out(count);
    if (count == 0) return out;
    const uint64_t bytes = (uint64_t{count} * sizeof(T) + 3) & ~uint64_t{3};
    const auto read = vesmarin::read_buffer(gpu, buffer, offset, bytes);
    if (!read) {
        ADD_FAILURE() << "a buffer could not be read back";
        return out;
    }
    std::memcpy(out.data(), read->data(), count * sizeof(T));
    return out;
}

// A 2D texture with 4-byte texels (r32uint or an 8-bit RGBA format), rows top to bottom.
std::vector<uint32_t> read_texels(vesmarin::Gpu& gpu, WGPUTexture texture, uint32_t width, uint32_t height);

}  // namespace testkit
