// The test programs' one GPU (lavapipe where there is no other) and the submit and
// read-back helpers GPU tests share.
#include "test_gpu.hpp"

#include "vesmarin/run/app.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace testkit {

namespace {

vesmarin::Gpu* the_gpu = nullptr;

// Lets the GPU finish before the program's exit handlers run. Work still on the software
// driver's queue at exit is compiled while the compiler's globals are being torn down,
// which crashes or hangs a test program after its tests have passed.
class FinishGpuWork : public ::testing::Environment {
public:
    void TearDown() override {
        if (the_gpu) vesmarin::wait_idle(the_gpu->device.get());
    }
};

[[maybe_unused]] const auto* const finish_gpu_work = ::testing::AddGlobalTestEnvironment(new FinishGpuWork);

}  // namespace

vesmarin::Gpu& test_gpu() {
    // Made once and never destroyed, for the same reason: releasing the device in the exit
    // handlers races the driver's threads.
    if (!the_gpu) {
        vesmarin::AppConfig config;
        config.untagged_surface = true;
        auto made = vesmarin::create_gpu(nullptr, config);
        if (!made.gpu) {
            std::fprintf(stderr, "no GPU for the tests: %s\n", made.error.c_str());
            std::exit(1);
        }
        the_gpu = made.gpu.release();
    }
    return *the_gpu;
}

void submit_and_wait(vesmarin::Gpu& gpu, const std::function<void(WGPUCommandEncoder)>& record) {
    WGPUCommandEncoderDescriptor ed = WGPU_COMMAND_ENCODER_DESCRIPTOR_INIT;
    vesmarin::CommandEncoder encoder{wgpuDeviceCreateCommandEncoder(gpu.device.get(), &ed)};
    record(encoder.get());
    vesmarin::submit(gpu.queue.get(), encoder.get());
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

}  // namespace testkit
