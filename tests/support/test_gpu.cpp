#include "test_gpu.hpp"

#include "vesmarin/app.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace suvo::testing {

vesmarin::Gpu& test_gpu() {
    static std::unique_ptr<vesmarin::Gpu> gpu = [] {
        vesmarin::AppConfig config;
        config.untagged_surface = true;
        auto made = vesmarin::create_gpu(nullptr, config);
        if (!made.gpu) {
            std::fprintf(stderr, "no GPU for the tests: %s\n", made.error.c_str());
            std::exit(1);
        }
        return std::move(made.gpu);
    }();
    return *gpu;
}

void submit_and_wait(vesmarin::Gpu& gpu, const std::function<void(WGPUCommandEncoder)>& record) {
    WGPUCommandEncoderDescriptor ed = WGPU_COMMAND_ENCODER_DESCRIPTOR_INIT;
    vesmarin::CommandEncoder encoder{wgpuDeviceCreateCommandEncoder(gpu.device.get(), &ed)};
    record(encoder.get());
    WGPUCommandBufferDescriptor cd = WGPU_COMMAND_BUFFER_DESCRIPTOR_INIT;
    vesmarin::CommandBuffer commands{wgpuCommandEncoderFinish(encoder.get(), &cd)};
    WGPUCommandBuffer raw = commands.get();
    wgpuQueueSubmit(gpu.queue.get(), 1, &raw);
    vesmarin::wait_idle(gpu.device.get());
}

std::vector<uint32_t> read_texels(vesmarin::Gpu& gpu, WGPUTexture texture, uint32_t width, uint32_t height) {
    std::vector<uint32_t> texels(size_t{width} * height);
    const auto bytes = vesmarin::read_texture(gpu, texture, width, height);
    if (!bytes) {
        ADD_FAILURE() << "a texture could not be read back";
        return texels;
    }
    std::memcpy(texels.data(), bytes->data(), bytes->size());
    return texels;
}

}  // namespace suvo::testing
