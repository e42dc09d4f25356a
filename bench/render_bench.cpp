// Times the tray's rendering passes on the GPU: the "raster" pass, the "flood" pass and
// the "shade" pass for a 1280 x 800 frame holding a few hundred drops, and the shade
// pass alone as an unchanged frame draws it. Wall clock around waited submissions, so
// every figure includes one submission's overhead (printed as "submit"). Each line also
// gives the process's CPU time per run (all threads, the software GPU's included): on a
// machine shared with other work it varies far less than the wall clock.
//
//   bench-render [--drops N] [--repeat N] [--width W] [--height H] [--capacity N]
//                [--picture out.png]
//
// --capacity sets the vertex capacity that sizes the vertex dispatches (the program's is
// 4,194,304), to see how much of the raster pass is their fixed cost.
//
// With --picture it also writes the shaded frame as a PNG, for looking at.
#include "render/tray_renderer.hpp"

#include "vesmarin/run/app.hpp"
#include "vesmarin/gpu/gpu.hpp"
#include "vesmarin/offscreen/images.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace {

using suvo::ContourRecord;
using suvo::MAXIMUM_CONTOURS;
using suvo::StateRecord;
using suvo::VERTEX_CAPACITY;
using suvo::VertexRecord;

struct Ring {
    std::vector<std::array<double, 3>> points;  // x, y, arc (world units)
    int32_t parent;
    uint32_t look;
};

// Drops laid one after another on a tray of the given aspect: each opens a disc and
// pushes every earlier ring outwards, keeping areas (|p - c|^2 grows by r^2), and rings
// are refined so that no segment is longer than `longest` world units.
std::vector<Ring> lay_drops(int count, double half_width, double half_height, double longest, uint32_t seed) {
    auto random = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) / double(1u << 24);
    };
    std::vector<Ring> rings;
    for (int d = 0; d < count; ++d) {
        const double cx = (random() * 2 - 1) * half_width * 0.9;
        const double cy = (random() * 2 - 1) * half_height * 0.9;
        const double r = 0.025 + random() * 0.05;
        const double r2 = r * r;
        auto push = [&](const std::array<double, 3>& p) -> std::array<double, 3> {
            double dx = p[0] - cx, dy = p[1] - cy;
            double grow = std::sqrt(1.0 + r2 / std::max(dx * dx + dy * dy, 1e-18));
            return {cx + dx * grow, cy + dy * grow, p[2]};
        };
        // Points are split before they are pushed, as the simulation refines: a segment
        // that passes near the centre wraps around the new disc instead of cutting it.
        std::function<void(const std::array<double, 3>&, const std::array<double, 3>&, const std::array<double, 3>&,
                           const std::array<double, 3>&, int, std::vector<std::array<double, 3>>&)>
            split = [&](const auto& a, const auto& b, const auto& pa, const auto& pb, int depth, auto& out) {
                if (depth == 0 || std::hypot(pb[0] - pa[0], pb[1] - pa[1]) <= longest) {
                    out.push_back(pa);
                    return;
                }
                std::array<double, 3> m{(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2};
                auto pm = push(m);
                split(a, m, pa, pm, depth - 1, out);
                split(m, b, pm, pb, depth - 1, out);
            };
        for (auto& ring : rings) {
            std::vector<std::array<double, 3>> moved;
            const auto& pts = ring.points;
            for (size_t i = 0; i < pts.size(); ++i) {
                const auto& a = pts[i];
                auto b = pts[(i + 1) % pts.size()];
                if (i + 1 == pts.size()) b[2] = a[2] + std::hypot(b[0] - a[0], b[1] - a[1]);
                split(a, b, push(a), push(b), 24, moved);
            }
            ring.points = std::move(moved);
        }
        // The parent is the newest ring around the centre.
        int32_t parent = -1;
        for (int i = int(rings.size()) - 1; i >= 0 && parent < 0; --i) {
            bool in = false;
            const auto& pts = rings[i].points;
            for (size_t a = 0, b = pts.size() - 1; a < pts.size(); b = a++)
                if ((pts[a][1] > cy) != (pts[b][1] > cy) &&
                    cx < (pts[b][0] - pts[a][0]) * (cy - pts[a][1]) / (pts[b][1] - pts[a][1]) + pts[a][0])
                    in = !in;
            if (in) parent = i;
        }
        Ring ring;
        const int vertices = std::clamp(static_cast<int>(2 * M_PI * r / longest), 64, 200);
        for (int i = 0; i < vertices; ++i) {
            double a = 2 * M_PI * i / vertices;
            ring.points.push_back({cx + r * std::cos(a), cy + r * std::sin(a), r * a});
        }
        ring.parent = parent;
        ring.look = uint32_t(d % 5) | (uint32_t(d + 2) << 8);
        rings.push_back(std::move(ring));
    }
    return rings;
}

double now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

struct Figures {
    double median = 0, low = 0;
    double cpu = 0;  // process CPU time per run, ms
};

double cpu_ms() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

Figures time_it(vesmarin::Gpu& gpu, int repeat, const std::function<void(WGPUCommandEncoder)>& record) {
    std::vector<double> samples;
    double cpu = 0;
    for (int i = 0; i < repeat + 1; ++i) {
        WGPUCommandEncoderDescriptor ed = WGPU_COMMAND_ENCODER_DESCRIPTOR_INIT;
        vesmarin::CommandEncoder encoder{wgpuDeviceCreateCommandEncoder(gpu.device.get(), &ed)};
        record(encoder.get());
        WGPUCommandBufferDescriptor cd = WGPU_COMMAND_BUFFER_DESCRIPTOR_INIT;
        vesmarin::CommandBuffer commands{wgpuCommandEncoderFinish(encoder.get(), &cd)};
        WGPUCommandBuffer raw = commands.get();
        double start = now_ms();
        double cpu_start = cpu_ms();
        wgpuQueueSubmit(gpu.queue.get(), 1, &raw);
        vesmarin::wait_idle(gpu.device.get());
        if (i > 0) {  // the first run warms up
            samples.push_back(now_ms() - start);
            cpu += cpu_ms() - cpu_start;
        }
    }
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples.front(), cpu / repeat};
}

// The frame as RGBA8 (the frame format is Bgra8Unorm or Rgba8Unorm); empty when it
// could not be read back.
std::vector<uint8_t> read_target(vesmarin::Gpu& gpu, WGPUTexture texture, uint32_t width, uint32_t height) {
    auto rgba = vesmarin::read_texture(gpu, texture, width, height);
    if (!rgba) return {};
    const bool bgra = gpu.format == WGPUTextureFormat_BGRA8Unorm;
    for (size_t i = 0; i + 3 < rgba->size(); i += 4) {
        if (bgra) std::swap((*rgba)[i], (*rgba)[i + 2]);
        (*rgba)[i + 3] = 255;
    }
    return std::move(*rgba);
}

// The command line; see the top of the file.
struct BenchOptions {
    int drops = 300, repeat = 10;
    uint32_t capacity = VERTEX_CAPACITY;
    uint32_t width = 1280, height = 800;
    std::string picture;
};

BenchOptions read_command_line(int argc, char** argv) {
    BenchOptions o;
    for (int i = 1; i + 1 < argc; ++i) {
        std::string name = argv[i];
        if (name == "--drops") o.drops = std::atoi(argv[++i]);
        else if (name == "--repeat") o.repeat = std::max(1, std::atoi(argv[++i]));
        else if (name == "--width") o.width = std::max(1, std::atoi(argv[++i]));
        else if (name == "--height") o.height = std::max(1, std::atoi(argv[++i]));
        else if (name == "--picture") o.picture = argv[++i];
        else if (name == "--capacity") o.capacity = std::clamp<long>(std::atol(argv[++i]), 1, VERTEX_CAPACITY);
    }
    o.drops = std::clamp(o.drops, 0, int(MAXIMUM_CONTOURS));
    return o;
}

// The scene, in the simulation's records.
struct Scene {
    std::vector<VertexRecord> vertices;
    std::vector<ContourRecord> contours;
};

Scene build_scene(const BenchOptions& o) {
    const double scale = std::min(o.width, o.height);
    auto rings = lay_drops(o.drops, o.width / 2.0 / scale, o.height / 2.0 / scale, 2.0 / scale, 7);
    Scene scene;
    for (size_t c = 0; c < rings.size(); ++c) {
        scene.contours.push_back(
            {uint32_t(scene.vertices.size()), uint32_t(rings[c].points.size()), rings[c].parent, rings[c].look});
        for (const auto& p : rings[c].points) scene.vertices.push_back({float(p[0]), float(p[1]), float(p[2]), float(c)});
    }
    return scene;
}

// The simulation's buffers as the renderer reads them, the scene in store A.
struct Stores {
    vesmarin::Buffer store_a, store_b, contours, state;
};

Stores upload_scene(vesmarin::Gpu& gpu, const Scene& scene, uint32_t capacity) {
    WGPUDevice device = gpu.device.get();
    WGPUQueue queue = gpu.queue.get();
    const auto usage = WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst | WGPUBufferUsage_CopySrc;
    Stores stores{
        vesmarin::create_buffer(device, "vertices", sizeof(VertexRecord) * capacity, usage),
        vesmarin::create_buffer(device, "vertices", sizeof(VertexRecord) * capacity, usage),
        vesmarin::create_buffer(device, "contours", sizeof(ContourRecord) * MAXIMUM_CONTOURS, usage),
        vesmarin::create_buffer(device, "state", sizeof(StateRecord), usage),
    };
    const auto& vertices = scene.vertices;
    const auto& contours = scene.contours;
    if (!vertices.empty())
        wgpuQueueWriteBuffer(queue, stores.store_a.get(), 0, vertices.data(), vertices.size() * sizeof(VertexRecord));
    if (!contours.empty())
        wgpuQueueWriteBuffer(queue, stores.contours.get(), 0, contours.data(), contours.size() * sizeof(ContourRecord));
    StateRecord counts;
    counts.vertex_count = uint32_t(vertices.size());
    counts.contour_count = uint32_t(contours.size());
    wgpuQueueWriteBuffer(queue, stores.state.get(), 0, &counts, sizeof counts);
    return stores;
}

// The first palette's colours, and the view of a `width` x `height` frame.
void set_look_and_size(suvo::TrayRenderer& renderer, uint32_t width, uint32_t height) {
    suvo::TrayLook look;
    look.base = {0xec, 0xe3, 0xcf};
    look.inks = {{0x2f, 0x47, 0x66}, {0xb5, 0x67, 0x5b}, {0x87, 0x97, 0x6b}, {0x5d, 0x45, 0x35}, {0xd3, 0xa4, 0x47}};
    renderer.write_view(look, 0.0);
    renderer.resize(width, height, 0.0);
}

// Each pass alone, an unchanged frame and a changed one, a line each.
void time_passes(vesmarin::Gpu& gpu, suvo::TrayRenderer& renderer, WGPUTextureView frame_view, int repeat) {
    auto shade = [&](WGPUCommandEncoder e) {
        auto pass = renderer.begin_shade_pass(e, frame_view, nullptr, 0);
        wgpuRenderPassEncoderEnd(pass.get());
    };
    auto report = [&](const char* name, Figures f) {
        std::printf("[bench] %-22s median %8.2f ms   best %8.2f ms   cpu %8.2f ms\n", name, f.median, f.low, f.cpu);
    };
    report("submit (empty)", time_it(gpu, repeat, [](WGPUCommandEncoder) {}));
    report("raster", time_it(gpu, repeat, [&](WGPUCommandEncoder e) { renderer.encode_raster_pass(e, nullptr, 0); }));
    report("flood", time_it(gpu, repeat, [&](WGPUCommandEncoder e) { renderer.encode_flood(e, nullptr); }));
    report("shade (unchanged frame)", time_it(gpu, repeat, shade));
    report("changed frame (all 3)", time_it(gpu, repeat, [&](WGPUCommandEncoder e) {
               renderer.encode_raster(e, nullptr, 0);
               shade(e);
           }));
}

// The shaded frame as a PNG at `path`; false, said on stderr, when it could not be written.
bool write_picture(vesmarin::Gpu& gpu, WGPUTexture frame, uint32_t width, uint32_t height, const std::string& path) {
    vesmarin::Image image{width, height, read_target(gpu, frame, width, height)};
    std::string error;
    if (!vesmarin::write_png(path, image, error)) {
        std::fprintf(stderr, "[vesmarin-native] %s\n", error.c_str());
        return false;
    }
    std::printf("[bench] picture written to %s\n", path.c_str());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const BenchOptions options = read_command_line(argc, argv);
    const uint32_t width = options.width, height = options.height;

    vesmarin::AppConfig config;
    config.untagged_surface = true;
    auto made = vesmarin::create_gpu(nullptr, config);
    if (!made.gpu) {
        std::fprintf(stderr, "[vesmarin-native] %s\n", made.error.c_str());
        return 1;
    }
    vesmarin::Gpu& gpu = *made.gpu;

    double build_start = now_ms();
    const Scene scene = build_scene(options);
    if (scene.vertices.size() > options.capacity) {
        std::fprintf(stderr, "[vesmarin-native] %zu vertices exceed the store\n", scene.vertices.size());
        return 1;
    }
    std::printf("[bench] scene %ux%u: %zu drops, %zu vertices, capacity %u (built on the CPU in %.0f ms)\n", width,
                height, scene.contours.size(), scene.vertices.size(), options.capacity, now_ms() - build_start);

    const Stores stores = upload_scene(gpu, scene, options.capacity);
    suvo::TrayRenderer renderer(gpu, {stores.store_a.get(), stores.store_b.get()}, stores.contours.get(),
                                stores.state.get(), options.capacity);
    set_look_and_size(renderer, width, height);

    vesmarin::Texture frame = vesmarin::create_texture(gpu.device.get(), "frame", width, height, gpu.format,
                                                       WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc);
    vesmarin::TextureView frame_view{wgpuTextureCreateView(frame.get(), nullptr)};
    time_passes(gpu, renderer, frame_view.get(), options.repeat);

    if (!options.picture.empty() && !write_picture(gpu, frame.get(), width, height, options.picture)) return 1;
    return 0;
}
