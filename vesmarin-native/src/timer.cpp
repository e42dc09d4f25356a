// Placeholder until the pass timer lands: a timer that never times anything.
#include "vesmarin/timer.hpp"

#include "vesmarin/gpu.hpp"

namespace vesmarin {

GpuTimer::GpuTimer(Gpu&) {}
GpuTimer::~GpuTimer() = default;
void GpuTimer::begin_frame(std::vector<FrameTimes>&) {}
std::optional<WGPUPassTimestampWrites> GpuTimer::timestamp_writes(const char*) { return std::nullopt; }
std::pair<bool, uint32_t> GpuTimer::end_frame() { return {false, 0}; }
CommandBuffer GpuTimer::resolve(WGPUDevice, bool, uint32_t) { return {}; }
void GpuTimer::after_submit() {}
void GpuTimer::flush(std::vector<FrameTimes>&) {}

}  // namespace vesmarin
