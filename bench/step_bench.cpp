// Wall-clock time of one simulation step, and of the prefix scan alone, on whatever GPU
// the machine offers (lavapipe on CI). Each figure is a waited submission.
//
//   bench-step [repetitions]
#include "simulation/marbling.hpp"

#include "vesmarin/run/app.hpp"
#include "vesmarin/gpu/gpu.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double milliseconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

void submit(vesmarin::Gpu& gpu, const std::function<void(WGPUCommandEncoder)>& record) {
    WGPUCommandEncoderDescriptor d = WGPU_COMMAND_ENCODER_DESCRIPTOR_INIT;
    vesmarin::CommandEncoder encoder{wgpuDeviceCreateCommandEncoder(gpu.device.get(), &d)};
    record(encoder.get());
    vesmarin::submit(gpu.queue.get(), encoder.get());
}

struct Figures {
    double best = 0.0, median = 0.0;
};

// repetitions must be at least 1, since the figures come from a sorted list that would otherwise
// be empty; main clamps its argument for this. Each round calls prepare outside the timed stretch,
// so a step can start from a freshly loaded store without the CPU time of loading it being
// counted.
Figures measure(int repetitions, const std::function<void()>& prepare, const std::function<void()>& run,
                vesmarin::Gpu& gpu) {
    std::vector<double> times;
    for (int r = 0; r < repetitions; ++r) {
        prepare();
        // Work already submitted has to finish before the clock starts, or its remainder would
        // count toward this run.
        vesmarin::wait_idle(gpu.device.get());
        const auto start = Clock::now();
        run();
        // Submission doesn't wait for the GPU, so the end time is taken after this wait; otherwise
        // the figure could miss the work itself.
        vesmarin::wait_idle(gpu.device.get());
        times.push_back(milliseconds(start, Clock::now()));
    }
    std::sort(times.begin(), times.end());
    // An even count takes the upper of the two middle times: 4 repetitions give index 2, the third
    // fastest.
    return {times.front(), times[times.size() / 2]};
}

// A store of `count` live vertices as many circles of 64 vertices, laid side by side
// with segments a little shorter than the maximum length, so a step without
// operations neither refines nor thins (the steady cost of a full tray).
void load_store(vesmarin::Gpu& gpu, suvo::Marbling& m, uint32_t count, double maximum) {
    constexpr uint32_t per = 64;
    // count must be at least 64, or this division gives no contours and the next line divides by
    // zero; main raises smaller cases to 64. 10,000 vertices give 156 circles if the cap allows
    // that many; a lower cap puts more vertices on each circle instead.
    const uint32_t contours = std::min<uint32_t>(count / per, suvo::MAXIMUM_CONTOURS);
    const uint32_t per_contour = count / contours;
    // The circumference is 0.9 times the maximum length for each vertex: 64 vertices at a maximum
    // of 2/1080 give about 0.107 around, a radius near 0.017.
    const double radius = 0.9 * maximum * per_contour / (2.0 * std::numbers::pi);
    std::vector<suvo::VertexRecord> vertices(count);
    std::vector<suvo::ContourRecord> table(contours);
    const uint32_t side = static_cast<uint32_t>(std::ceil(std::sqrt(double(contours))));
    uint32_t next = 0;
    for (uint32_t c = 0; c < contours; ++c) {
        // The last circle takes the remainder, so the contours cover exactly count vertices: after
        // 155 circles of 64 out of 10,000 it gets 80. Its radius grows with n, which keeps the
        // spacing the same.
        const uint32_t n = c + 1 == contours ? count - next : per_contour;
        const double cr = c + 1 == contours ? 0.9 * maximum * n / (2.0 * std::numbers::pi) : radius;
        // c % side is the column and the integer division c / side the row of a square grid; the
        // 0.5 puts each centre in the middle of its cell.
        const double cx = -0.45 + 0.9 * (c % side + 0.5) / side, cy = -0.45 + 0.9 * (c / side + 0.5) / side;
        table[c] = {next, n, -1, c & 7};
        for (uint32_t i = 0; i < n; ++i) {
            const double theta = 2.0 * std::numbers::pi * i / n;
            vertices[next + i] = {float(cx + cr * std::cos(theta)), float(cy + cr * std::sin(theta)),
                                  float(theta * cr), float(c)};
        }
        next += n;
    }
    WGPUQueue queue = gpu.queue.get();
    wgpuQueueWriteBuffer(queue, m.current_vertices(), 0, vertices.data(), vertices.size() * sizeof(vertices[0]));
    wgpuQueueWriteBuffer(queue, m.contours(), 0, table.data(), table.size() * sizeof(table[0]));
    suvo::StateRecord state;
    state.vertex_count = count;
    state.contour_count = contours;
    wgpuQueueWriteBuffer(queue, m.state(), 0, &state, sizeof(state));
    m.driver().set_next_contour(contours);
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text without a number, so such an argument runs one repetition, as zero and
    // negative ones do.
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    vesmarin::AppConfig config;
    config.untagged_surface = true;
    auto made = vesmarin::create_gpu(nullptr, config);
    if (!made.gpu) {
        std::fprintf(stderr, "[vesmarin-native] no GPU: %s\n", made.error.c_str());
        return 1;
    }
    vesmarin::Gpu& gpu = *made.gpu;
    suvo::Marbling m(gpu);
    if (!m.error().empty()) {
        std::fprintf(stderr, "[vesmarin-native] %s\n", m.error().c_str());
        return 1;
    }
    std::printf("[bench] adapter %s, %d repetitions, best / median ms\n", gpu.adapter_name.c_str(), repetitions);

    const auto scan = measure(repetitions, [] {}, [&] {
        submit(gpu, [&](WGPUCommandEncoder encoder) {
            WGPUComputePassDescriptor p = WGPU_COMPUTE_PASS_DESCRIPTOR_INIT;
            vesmarin::ComputePass pass{wgpuCommandEncoderBeginComputePass(encoder, &p)};
            m.encode_scan(pass.get());
            wgpuComputePassEncoderEnd(pass.get());
        });
    }, gpu);
    std::printf("[bench] scan of %u words: %.2f / %.2f\n", suvo::VERTEX_CAPACITY, scan.best, scan.median);

    const double maximum = 2.0 / 1080.0;
    // Drops and stylus sub-steps far from the ink: every vertex runs through all of them
    // and the store stays as it is (no refinement, no thinning).
    const auto far_operations = [](uint32_t pairs) {
        std::vector<suvo::Operation> ops;
        for (uint32_t k = 0; k < pairs; ++k) {
            ops.push_back(suvo::drop_operation({5.0, 5.0 + k}, 1e-6));
            suvo::tine_path({5.0, -5.0 - k}, {0.006, 0.0}, 0.02, 0.0, 0.12, 0.85, {}, 1,
                            [&](const suvo::Operation& op) {
                                ops.push_back(op);
                                return true;
                            });
        }
        return ops;
    };
    struct Case {
        uint32_t count;
        std::vector<suvo::Operation> ops;
    };
    // The first four cases grow the store under one pair of operations; the last two repeat two
    // store sizes with 96 pairs, which shows what operations add.
    const Case cases[] = {{0, far_operations(1)},       {10'000, far_operations(1)},
                          {100'000, far_operations(1)}, {1'000'000, far_operations(1)},
                          {10'000, far_operations(96)}, {100'000, far_operations(96)}};
    for (const auto& [count, ops] : cases) {
        const auto step = measure(repetitions, [&] {
            load_store(gpu, m, std::max(count, 64u), maximum);
            if (count == 0) {
                // load_store can't take fewer than 64 vertices, so the zero case loads that many
                // and then replaces the state record that counts them.
                const suvo::StateRecord empty{};
                wgpuQueueWriteBuffer(gpu.queue.get(), m.state(), 0, &empty, sizeof(empty));
            }
            // Clearing comes first, or operations would pile up across repetitions; the pushes
            // precede the request because it reads operation_count.
            m.driver().reset_operations();
            for (const auto& op : ops) m.driver().push_operation(op);
            m.driver().request_step({std::nullopt, {}, 0, m.driver().operation_count(), maximum});
        }, [&] {
            submit(gpu, [&](WGPUCommandEncoder encoder) { m.encode_step(encoder, gpu.queue.get(), nullptr); });
        }, gpu);
        std::printf("[bench] step, %u live vertices, %u operations: %.2f / %.2f\n", count,
                    static_cast<uint32_t>(ops.size()), step.best, step.median);
    }
    return 0;
}
