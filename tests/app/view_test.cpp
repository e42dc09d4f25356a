// The View record: its bytes as the host writes them, and the same record as the shaders
// read it through the rendering prelude.
#include "gpu/shaders.hpp"
#include "tray_fixture.hpp"

namespace testkit {
namespace {

// Copies sixteen bytes out with memcpy, so the byte array needs no float alignment. Nothing checks
// the range: offset may be at most VIEW_BYTES - 16, which is 240 for the 256-byte record.
std::array<float, 4> floats_at(const std::array<uint8_t, VIEW_BYTES>& bytes, size_t offset) {
    std::array<float, 4> v;
    std::memcpy(v.data(), bytes.data() + offset, sizeof v);
    return v;
}

// The expected form of a colour in the record: each channel is converted in double and only then
// narrowed to float, with a fourth component of 1. It relies on srgb_to_linear, so tests using it
// check placement and order; the conversion itself is checked in
// srgb_channels_become_linear_light.
std::array<float, 4> linear(Srgb8 c) {
    return {float(srgb_to_linear(c[0])), float(srgb_to_linear(c[1])), float(srgb_to_linear(c[2])), 1.0f};
}

const Srgb8 OTTOMAN_BASE{0xec, 0xe3, 0xcf};
// Five inks here and four in ROSE_INKS: neither fills the eight colour slots, and only four
// divides eight evenly, so the two wrap differently.
const std::vector<Srgb8> OTTOMAN_INKS{{0x2f, 0x47, 0x66}, {0xb5, 0x67, 0x5b}, {0x87, 0x97, 0x6b},
                                     {0x5d, 0x45, 0x35}, {0xd3, 0xa4, 0x47}};
const std::vector<Srgb8> ROSE_INKS{{0x2e, 0x54, 0x81}, {0xe4, 0x8f, 0x98}, {0xa7, 0xbf, 0x95}, {0xf2, 0xef, 0xe8}};

TEST(View, fields_sit_at_their_offsets) {
    struct Case {
        bool lines, claims;
    };
    // The two mixed cases matter most: with both flags equal, a record that swapped them would
    // still pass.
    for (Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
        SCOPED_TRACE(::testing::Message() << "lines " << c.lines << " claims " << c.claims);
        auto bytes = view_record(640, 400, 12.5, TrayLook{OTTOMAN_BASE, OTTOMAN_INKS, c.lines, c.claims});
        EXPECT_EQ(bytes.size(), 256u);
        // Width, height, scale and time. The scale is min(640, 400) = 400, and 12.5 has an exact
        // float form, so plain equality is enough.
        EXPECT_EQ(floats_at(bytes, 0), (std::array<float, 4>{640.0f, 400.0f, 400.0f, 12.5f}));
        EXPECT_EQ(floats_at(bytes, 16), linear(OTTOMAN_BASE));
        for (size_t i = 0; i < 5; ++i) EXPECT_EQ(floats_at(bytes, 32 + 16 * i), linear(OTTOMAN_INKS[i]));
        EXPECT_EQ(floats_at(bytes, 160), (std::array<float, 4>{0.05f, 0.16f, 2.2f, 0.0f}));
        EXPECT_EQ(floats_at(bytes, 176), (std::array<float, 4>{0.1f, 0.06f, 0.0f, 0.0f}));
        EXPECT_EQ(floats_at(bytes, 192), (std::array<float, 4>{0.05f, 0.07f, 0.08f, 0.0f}));
        // The flags travel as floats, 0 or 1, in the second and third components, at bytes 212 and
        // 216.
        EXPECT_EQ(floats_at(bytes, 208),
                  (std::array<float, 4>{0.035f, c.lines ? 1.0f : 0.0f, c.claims ? 1.0f : 0.0f, 0.0f}));
        // A frame of its own: at the picture's origin, the whole picture, the window's look.
        EXPECT_EQ(floats_at(bytes, 224), (std::array<float, 4>{0.0f, 0.0f, 640.0f, 400.0f}));
        EXPECT_EQ(floats_at(bytes, 240), (std::array<float, 4>{1.0f, 0.0f, 0.0f, 0.0f}));
    }
}

TEST(View, a_tile_keeps_the_whole_pictures_scale_and_says_where_it_sits) {
    // The tile is 300 x 200 but belongs to a 1600 x 1000 picture. Its scale must be min(1600,
    // 1000) = 1000 rather than its own 200, or neighbouring tiles would disagree about world
    // coordinates.
    auto tile = view_record(300, 200, 0.0, {}, PictureFrame{600, 400, 1600, 1000, 4.0f});
    EXPECT_EQ(floats_at(tile, 0), (std::array<float, 4>{300.0f, 200.0f, 1000.0f, 0.0f}));
    EXPECT_EQ(floats_at(tile, 224), (std::array<float, 4>{600.0f, 400.0f, 1600.0f, 1000.0f}));
    EXPECT_EQ(floats_at(tile, 240), (std::array<float, 4>{4.0f, 0.0f, 0.0f, 0.0f}));
}

TEST(View, scale_is_the_shorter_side_and_sizes_are_at_least_one) {
    auto tall = view_record(300, 500, 0.0, {});
    EXPECT_EQ(floats_at(tall, 0), (std::array<float, 4>{300.0f, 500.0f, 300.0f, 0.0f}));
    // A zero size is raised to one, which keeps the scale nonzero; world coordinates are divided
    // by it.
    auto none = view_record(0, 0, 0.0, {});
    EXPECT_EQ(floats_at(none, 0), (std::array<float, 4>{1.0f, 1.0f, 1.0f, 0.0f}));
}

TEST(View, every_colour_slot_repeats_the_palette) {
    struct Case {
        const char* name;
        std::vector<Srgb8> inks;
        std::array<size_t, 8> slots;  // which ink each of the 8 slots holds
    };
    const Case cases[] = {
        {"four_inks", ROSE_INKS, {0, 1, 2, 3, 0, 1, 2, 3}},
        {"five_inks", OTTOMAN_INKS, {0, 1, 2, 3, 4, 0, 1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = view_record(8, 8, 0.0, TrayLook{OTTOMAN_BASE, c.inks});
        // Slot i holds ink i modulo the ink count: slot 5 is ink 1 with four inks and ink 0 with
        // five. Slots are 16 bytes apart, so the last starts at 144 and ends at 160, where the
        // next group of fields begins.
        for (size_t i = 0; i < 8; ++i) EXPECT_EQ(floats_at(bytes, 32 + 16 * i), linear(c.inks[c.slots[i]])) << i;
    }
    // A palette without inks cannot divide by zero; its slots show the bare tray.
    auto empty = view_record(8, 8, 0.0, TrayLook{OTTOMAN_BASE, {}});
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(floats_at(empty, 32 + 16 * i), linear(OTTOMAN_BASE));
}

TEST(View, srgb_channels_become_linear_light) {
    struct Case {
        uint8_t channel;
        double linear;
    };
    // The knee falls between channels 10 and 11, as 0.04045 * 255 is about 10.3, so these two
    // neighbours exercise both branches of the curve.
    const Case cases[] = {
        {0, 0.0},
        {10, 10.0 / 255.0 / 12.92},  // below the 0.04045 knee: the straight part
        {11, std::pow((11.0 / 255.0 + 0.055) / 1.055, 2.4)},
        {128, 0.21586050011389926},
        {255, 1.0},
    };
    // The cast makes a failure print the channel as a number; a uint8_t would be streamed as a
    // character.
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(srgb_to_linear(c.channel), c.linear) << int(c.channel);

    // Checks the helper against plain numbers, since the other tests take its result as the
    // expected value.
    auto base = linear(OTTOMAN_BASE);
    EXPECT_NEAR(base[0], 0.838, 0.001);
    EXPECT_NEAR(base[1], 0.768, 0.001);
    EXPECT_NEAR(base[2], 0.624, 0.001);
    // Stored as the nearest f32 of the double result.
    auto bytes = view_record(4, 4, 0.0, TrayLook{{255, 10, 0}, {{255, 255, 255}}});
    EXPECT_EQ(floats_at(bytes, 16), (std::array<float, 4>{1.0f, float(10.0 / 255.0 / 12.92), 0.0f, 1.0f}));
    EXPECT_EQ(floats_at(bytes, 32), (std::array<float, 4>{1.0f, 1.0f, 1.0f, 1.0f}));
}

// What a shader sees of the record, through the rendering prelude: `worldAt` of the
// top-left pixel centre and the fields in order.
constexpr const char* PROBE = R"(
@group(1) @binding(0) var<storage, read_write> probe: array<vec4f, 10>;

@compute @workgroup_size(1)
fn viewProbe() {
    probe[0] = vec4f(worldAt(vec2f(0.5, 0.5), view), view.scale, view.time);
    probe[1] = vec4f(view.size, 0.0, 0.0);
    probe[2] = view.base;
    probe[3] = view.colors[4];
    probe[4] = view.colors[7];
    probe[5] = view.look;
    probe[6] = view.surface;
    probe[7] = view.texture;
    probe[8] = view.light;
    probe[9] = view.colors[0];
}
)";

// Runs viewProbe once over the given buffer and returns the ten vectors it wrote. The buffer must
// hold at least VIEW_BYTES, because the binding covers that many.
std::vector<std::array<float, 4>> probe_view(vesmarin::Gpu& gpu, WGPUBuffer view) {
    WGPUDevice device = gpu.device.get();
    // The raster module's text brings the prelude and declares `view` at group 0, binding 0.
    auto module = vesmarin::create_shader(device, "probe", std::string(shader_text(Shader::Raster)) + PROBE);
    // No pipeline layout is set, so it is derived from the shader and holds only the bindings
    // viewProbe uses; nothing else the raster text may declare has to be bound.
    WGPUComputePipelineDescriptor d = WGPU_COMPUTE_PIPELINE_DESCRIPTOR_INIT;
    d.compute.module = module.get();
    d.compute.entryPoint = vesmarin::sv("viewProbe");
    vesmarin::ComputePipeline pipeline{wgpuDeviceCreateComputePipeline(device, &d)};
    // Ten vec4f of 16 bytes make 160. This size, the array length in PROBE and the count passed to
    // read_buffer must change together.
    auto out = vesmarin::create_buffer(device, "probe", 160, WGPUBufferUsage_Storage | WGPUBufferUsage_CopySrc);

    WGPUBindGroupEntry view_entry = WGPU_BIND_GROUP_ENTRY_INIT;
    view_entry.binding = 0;
    view_entry.buffer = view;
    view_entry.size = VIEW_BYTES;
    WGPUBindGroupEntry out_entry = WGPU_BIND_GROUP_ENTRY_INIT;
    out_entry.binding = 0;
    out_entry.buffer = out.get();
    out_entry.size = 160;
    // Bind groups made from derived layouts fit only this pipeline, so the layouts are asked of it
    // rather than built by hand.
    vesmarin::BindGroupLayout layouts[2] = {
        vesmarin::BindGroupLayout{wgpuComputePipelineGetBindGroupLayout(pipeline.get(), 0)},
        vesmarin::BindGroupLayout{wgpuComputePipelineGetBindGroupLayout(pipeline.get(), 1)}};
    vesmarin::BindGroup groups[2];
    WGPUBindGroupEntry* entries[2] = {&view_entry, &out_entry};
    for (int g = 0; g < 2; ++g) {
        WGPUBindGroupDescriptor bd = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
        bd.layout = layouts[g].get();
        bd.entryCount = 1;
        bd.entries = entries[g];
        groups[g].reset(wgpuDeviceCreateBindGroup(device, &bd));
    }

    WGPUCommandEncoderDescriptor ed = WGPU_COMMAND_ENCODER_DESCRIPTOR_INIT;
    vesmarin::CommandEncoder encoder{wgpuDeviceCreateCommandEncoder(device, &ed)};
    WGPUComputePassDescriptor pd = WGPU_COMPUTE_PASS_DESCRIPTOR_INIT;
    vesmarin::ComputePass pass{wgpuCommandEncoderBeginComputePass(encoder.get(), &pd)};
    wgpuComputePassEncoderSetPipeline(pass.get(), pipeline.get());
    wgpuComputePassEncoderSetBindGroup(pass.get(), 0, groups[0].get(), 0, nullptr);
    wgpuComputePassEncoderSetBindGroup(pass.get(), 1, groups[1].get(), 0, nullptr);
    wgpuComputePassEncoderDispatchWorkgroups(pass.get(), 1, 1, 1);
    // The pass has to end before the encoder can be finished into a command buffer.
    wgpuComputePassEncoderEnd(pass.get());
    WGPUCommandBufferDescriptor cd = WGPU_COMMAND_BUFFER_DESCRIPTOR_INIT;
    vesmarin::CommandBuffer commands{wgpuCommandEncoderFinish(encoder.get(), &cd)};
    WGPUCommandBuffer raw = commands.get();
    wgpuQueueSubmit(gpu.queue.get(), 1, &raw);
    return read_buffer<std::array<float, 4>>(gpu, out.get(), 0, 10);
}

TEST(View, shaders_read_the_record_the_host_writes) {
    struct Case {
        uint32_t width, height;
    };
    auto& gpu = test_gpu();
    // Wide, tall and single-pixel frames, so the scale comes from the height, then the width, then
    // both alike.
    for (Case c : {Case{640, 400}, Case{300, 500}, Case{1, 1}}) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
        // Opened before the tray exists and closed after the probe, so it spans creation, both
        // writes and the shader run.
        vesmarin::ErrorScope errors(gpu);
        Tray tray(gpu);
        TrayLook look{OTTOMAN_BASE, OTTOMAN_INKS, true, false};
        // The time differs from the one given to resize, so reading 7.5 back shows that the record
        // was written again.
        tray.renderer().write_view(look, 3.25);
        // A resize writes the record again with the new size and the colours kept.
        tray.renderer().resize(c.width, c.height, 7.5);
        auto seen = probe_view(gpu, tray.renderer().view_buffer());
        EXPECT_EQ(errors.close().describe("out of memory: ", ""), "");
        auto bytes = view_record(c.width, c.height, 7.5, look);

        const double w = c.width, h = c.height, m = std::min(w, h);
        // Pixel rows grow downwards and world y upwards, hence the swapped terms for y. At 640 x
        // 400 the expected point is (-0.79875, 0.49875). The shader works in f32, so a few units
        // of rounding are allowed.
        EXPECT_FLOAT_EQ(seen[0][0], float((0.5 - w / 2) / m));
        EXPECT_FLOAT_EQ(seen[0][1], float((h / 2 - 0.5) / m));
        EXPECT_EQ(seen[0][2], float(m));
        EXPECT_EQ(seen[0][3], 7.5f);
        EXPECT_EQ(seen[1], (std::array<float, 4>{float(w), float(h), 0.0f, 0.0f}));
        EXPECT_EQ(seen[2], floats_at(bytes, 16));
        EXPECT_EQ(seen[3], linear(OTTOMAN_INKS[4]));
        // Slot 7 wraps round to ink 2, as 7 mod 5 = 2.
        EXPECT_EQ(seen[4], linear(OTTOMAN_INKS[2]));
        EXPECT_EQ(seen[5], floats_at(bytes, 160));
        EXPECT_EQ(seen[6], floats_at(bytes, 176));
        EXPECT_EQ(seen[7], floats_at(bytes, 192));
        EXPECT_EQ(seen[8], floats_at(bytes, 208));
        EXPECT_EQ(seen[9], linear(OTTOMAN_INKS[0]));
    }
}

}  // namespace
}  // namespace testkit
