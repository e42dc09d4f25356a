// The GPU prefix scan over the whole "offsets" buffer against a CPU exclusive scan.
#include "simulation_support.hpp"

#include <random>

namespace suvo {
namespace {

using testkit::EngineSuite;

class Scan : public EngineSuite {
protected:
    // Writes `input` (the whole buffer), scans it on the GPU and reads it back.
    std::vector<uint32_t> scan(const std::vector<uint32_t>& input) {
        testkit::write_buffer<uint32_t>(gpu(), engine().offsets(), 0, input);
        WGPUCommandEncoderDescriptor d = WGPU_COMMAND_ENCODER_DESCRIPTOR_INIT;
        vesmarin::CommandEncoder encoder{wgpuDeviceCreateCommandEncoder(gpu().device.get(), &d)};
        WGPUComputePassDescriptor p = WGPU_COMPUTE_PASS_DESCRIPTOR_INIT;
        vesmarin::ComputePass pass{wgpuCommandEncoderBeginComputePass(encoder.get(), &p)};
        engine().encode_scan(pass.get());
        wgpuComputePassEncoderEnd(pass.get());
        vesmarin::CommandBuffer commands{wgpuCommandEncoderFinish(encoder.get(), nullptr)};
        WGPUCommandBuffer raw = commands.get();
        wgpuQueueSubmit(gpu().queue.get(), 1, &raw);
        return testkit::read_buffer<uint32_t>(gpu(), engine().offsets(), 0, VERTEX_CAPACITY);
    }

    static std::vector<uint32_t> exclusive(const std::vector<uint32_t>& input) {
        std::vector<uint32_t> out(input.size());
        uint32_t sum = 0;
        for (size_t i = 0; i < input.size(); ++i) {
            out[i] = sum;
            sum += input[i];
        }
        return out;
    }

    // The first index where the two differ, or -1.
    static int64_t first_difference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i] != b[i]) return static_cast<int64_t>(i);
        return -1;
    }
};

TEST_F(Scan, fixed_inputs_match_the_exclusive_sum_across_block_boundaries) {
    struct Case {
        const char* name;
        std::vector<uint32_t> input;
    };
    std::vector<Case> cases;
    cases.push_back({"all zero", std::vector<uint32_t>(VERTEX_CAPACITY, 0)});
    cases.push_back({"one everywhere", std::vector<uint32_t>(VERTEX_CAPACITY, 1)});
    {
        std::vector<uint32_t> v(VERTEX_CAPACITY, 0);
        v[0] = 3;
        cases.push_back({"three at the first index only", std::move(v)});
    }
    {
        // Sums that pass 2^32 wrap like the u32 arithmetic of the shader.
        std::vector<uint32_t> v(VERTEX_CAPACITY);
        std::mt19937 random(11);
        for (auto& x : v) x = random();
        cases.push_back({"wrapping sums", std::move(v)});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = scan(c.input);
        const auto want = exclusive(c.input);
        EXPECT_EQ(first_difference(got, want), -1);
    }
}

TEST_F(Scan, one_everywhere_gives_the_index_at_the_level_boundaries) {
    const auto got = scan(std::vector<uint32_t>(VERTEX_CAPACITY, 1));
    for (uint32_t i : {0u, 1u, 511u, 512u, 513u, 262'143u, 262'144u, 262'145u, VERTEX_CAPACITY - 1})
        EXPECT_EQ(got[i], i) << "index " << i;
}

TEST_F(Scan, counts_below_n_leave_their_total_at_n) {
    // Counts as the step writes them: small numbers below the live count, zeros above.
    std::mt19937 random(5);
    for (uint32_t n : {1u, 511u, 512u, 513u, 262'151u, 1'000'003u, VERTEX_CAPACITY - 1}) {
        SCOPED_TRACE(n);
        std::vector<uint32_t> input(VERTEX_CAPACITY, 0);
        uint64_t total = 0;
        for (uint32_t i = 0; i < n; ++i) {
            input[i] = random() % 4;  // dropped, kept, or kept with inserts
            if (random() % 64 == 0) input[i] = 1 + random() % 1000;
            total += input[i];
        }
        const auto got = scan(input);
        EXPECT_EQ(got[n], total);
        EXPECT_EQ(first_difference(got, exclusive(input)), -1);
    }
}

}  // namespace
}  // namespace suvo
