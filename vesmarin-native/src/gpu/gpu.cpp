// Creating the GPU context (instance, adapter, device, queue) and checking what the
// adapter offers before asking for it, since a refused request may abort inside wgpu.
#include "vesmarin/gpu/gpu.hpp"

#include "vesmarin/run/app.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace vesmarin {

// Brings up wgpu and supplies the helpers that build GPU objects and read results back. create_gpu
// works in a fixed order: instance, surface when a maker is given, adapter, feature check, device
// and queue, frame format, sampler; later steps use the results of earlier ones, and a failure
// returns an error text without a Gpu. configure_surface comes afterwards, since it needs the
// device and the chosen format. The read_ functions block until the data has been copied out,
// while map_for_reading returns at once with a shared answer.
Gpu::~Gpu() {
    // Release in dependency order: the sampler and queue before the device, the surface
    // before the instance.
    linear_sampler.reset();
    queue.reset();
    // Releasing the device can lead to on_device_lost, which holds a raw pointer to the flag
    // behind device_lost. Members are destroyed after this body ends, so the flag still exists
    // here.
    device.reset();
    adapter.reset();
    surface.reset();
    instance.reset();
}

std::string format_name(WGPUTextureFormat format) {
    switch (format) {
        case WGPUTextureFormat_BGRA8Unorm: return "Bgra8Unorm";
        case WGPUTextureFormat_BGRA8UnormSrgb: return "Bgra8UnormSrgb";
        case WGPUTextureFormat_RGBA8Unorm: return "Rgba8Unorm";
        case WGPUTextureFormat_RGBA8UnormSrgb: return "Rgba8UnormSrgb";
        case WGPUTextureFormat_RGB10A2Unorm: return "Rgb10a2Unorm";
        case WGPUTextureFormat_RGBA16Float: return "Rgba16Float";
        case WGPUTextureFormat_RGBA32Float: return "Rgba32Float";
        case WGPUTextureFormat_R32Uint: return "R32Uint";
        default: {
            char text[32];
            // An unlisted format shows its number, so 7 reads "Format(7)". The longest result is
            // 18 characters plus the terminator, and the return copies the text into a string
            // before the array goes away.
            std::snprintf(text, sizeof text, "Format(%u)", static_cast<unsigned>(format));
            return text;
        }
    }
}

bool format_is_srgb(WGPUTextureFormat format) {
    switch (format) {
        case WGPUTextureFormat_BGRA8UnormSrgb:
        case WGPUTextureFormat_RGBA8UnormSrgb:
        case WGPUTextureFormat_BC1RGBAUnormSrgb:
        case WGPUTextureFormat_BC2RGBAUnormSrgb:
        case WGPUTextureFormat_BC3RGBAUnormSrgb:
        case WGPUTextureFormat_BC7RGBAUnormSrgb:
        case WGPUTextureFormat_ETC2RGB8UnormSrgb:
        case WGPUTextureFormat_ETC2RGB8A1UnormSrgb:
        case WGPUTextureFormat_ETC2RGBA8UnormSrgb:
            return true;
        default:
            return false;
    }
}

std::string backend_name(WGPUBackendType backend) {
    switch (backend) {
        case WGPUBackendType_Vulkan: return "Vulkan";
        case WGPUBackendType_Metal: return "Metal";
        case WGPUBackendType_D3D12: return "Dx12";
        case WGPUBackendType_OpenGL:
        case WGPUBackendType_OpenGLES: return "Gl";
        case WGPUBackendType_WebGPU: return "BrowserWebGpu";
        default: return "Noop";
    }
}

std::string present_mode_name(WGPUPresentMode mode) {
    switch (mode) {
        case WGPUPresentMode_Fifo: return "Fifo";
        case WGPUPresentMode_FifoRelaxed: return "FifoRelaxed";
        case WGPUPresentMode_Immediate: return "Immediate";
        case WGPUPresentMode_Mailbox: return "Mailbox";
        default: return "AutoVsync";
    }
}

Buffer create_buffer(WGPUDevice device, const char* label, uint64_t size, WGPUBufferUsage usage) {
    WGPUBufferDescriptor d = WGPU_BUFFER_DESCRIPTOR_INIT;
    d.label = sv(label);
    d.size = size;
    d.usage = usage;
    d.mappedAtCreation = false;
    return Buffer{wgpuDeviceCreateBuffer(device, &d)};
}

// One mip level and one sample, which fits make_render_pipeline, whose sample count is 1 too. The
// usage must name each later use: read_texture, for one, needs CopySrc.
Texture create_texture(WGPUDevice device, const char* label, uint32_t width, uint32_t height, WGPUTextureFormat format,
                       WGPUTextureUsage usage) {
    WGPUTextureDescriptor d = WGPU_TEXTURE_DESCRIPTOR_INIT;
    d.label = sv(label);
    d.usage = usage;
    d.dimension = WGPUTextureDimension_2D;
    d.size = {width, height, 1};
    d.format = format;
    d.mipLevelCount = 1;
    d.sampleCount = 1;
    return Texture{wgpuDeviceCreateTexture(device, &d)};
}

// Finishing ends the recording, so the encoder takes no more commands afterwards. The encoder
// stays the caller's to release; the command buffer is released here once the queue has it.
void submit(WGPUQueue queue, WGPUCommandEncoder encoder) {
    WGPUCommandBufferDescriptor cd = WGPU_COMMAND_BUFFER_DESCRIPTOR_INIT;
    CommandBuffer commands{wgpuCommandEncoderFinish(encoder, &cd)};
    WGPUCommandBuffer raw = commands.get();
    wgpuQueueSubmit(queue, 1, &raw);
}

// With a clear colour the target's old contents are replaced; without one they are loaded and
// drawn over, so several passes can build up one image. A null `writes` leaves the pass untimed.
// The caller must end the pass before the encoder is finished.
RenderPass begin_color_pass(WGPUCommandEncoder encoder, WGPUTextureView target, const char* label,
                            std::optional<WGPUColor> clear, const WGPUPassTimestampWrites* writes) {
    WGPURenderPassColorAttachment color = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
    color.view = target;
    color.loadOp = clear ? WGPULoadOp_Clear : WGPULoadOp_Load;
    color.storeOp = WGPUStoreOp_Store;
    if (clear) color.clearValue = *clear;
    WGPURenderPassDescriptor d = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
    d.label = sv(label);
    d.colorAttachmentCount = 1;
    d.colorAttachments = &color;
    d.timestampWrites = writes;
    return RenderPass{wgpuCommandEncoderBeginRenderPass(encoder, &d)};
}

// The WGSL text travels in a chained struct, because the descriptor has no field for source.
// WebGPU reports a compile error as a validation error, so an ErrorScope around the call is how a
// caller learns of it.
ShaderModule create_shader(WGPUDevice device, const char* label, std::string_view wgsl) {
    WGPUShaderSourceWGSL source = WGPU_SHADER_SOURCE_WGSL_INIT;
    source.code = sv(wgsl);
    WGPUShaderModuleDescriptor d = WGPU_SHADER_MODULE_DESCRIPTOR_INIT;
    d.nextInChain = &source.chain;
    d.label = sv(label);
    return ShaderModule{wgpuDeviceCreateShaderModule(device, &d)};
}

BindGroupLayout make_layout(WGPUDevice device, const char* label, std::span<const WGPUBindGroupLayoutEntry> entries) {
    WGPUBindGroupLayoutDescriptor d = WGPU_BIND_GROUP_LAYOUT_DESCRIPTOR_INIT;
    d.label = sv(label);
    d.entryCount = entries.size();
    d.entries = entries.data();
    return BindGroupLayout{wgpuDeviceCreateBindGroupLayout(device, &d)};
}

// A layout's position in `groups` is its @group number in the shader, so the order matters.
PipelineLayout make_pipeline_layout(WGPUDevice device, const char* label, std::span<const WGPUBindGroupLayout> groups) {
    WGPUPipelineLayoutDescriptor d = WGPU_PIPELINE_LAYOUT_DESCRIPTOR_INIT;
    d.label = sv(label);
    d.bindGroupLayoutCount = groups.size();
    d.bindGroupLayouts = groups.data();
    return PipelineLayout{wgpuDeviceCreatePipelineLayout(device, &d)};
}

PipelineLayout make_pipeline_layout(WGPUDevice device, const char* label, WGPUBindGroupLayout layout) {
    // The span of one points at the parameter itself, which lives until the call returns.
    return make_pipeline_layout(device, label, std::span<const WGPUBindGroupLayout>(&layout, 1));
}

// The entries must match the layout's binding numbers and kinds: a slot described by buffer_entry,
// texture_entry or sampler_entry is filled by bind_buffer, bind_view or bind_sampler.
BindGroup make_bind_group(WGPUDevice device, const char* label, WGPUBindGroupLayout layout,
                          std::span<const WGPUBindGroupEntry> entries) {
    WGPUBindGroupDescriptor d = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
    d.label = sv(label);
    d.layout = layout;
    d.entryCount = entries.size();
    d.entries = entries.data();
    return BindGroup{wgpuDeviceCreateBindGroup(device, &d)};
}

// The entry point's name doubles as the label. `constants` sets the shader's override constants;
// with an empty span the defaults written in the shader stand.
ComputePipeline make_compute(WGPUDevice device, WGPUPipelineLayout layout, WGPUShaderModule module, const char* entry,
                             std::span<const WGPUConstantEntry> constants) {
    WGPUComputePipelineDescriptor d = WGPU_COMPUTE_PIPELINE_DESCRIPTOR_INIT;
    d.label = sv(entry);
    d.layout = layout;
    d.compute.module = module;
    d.compute.entryPoint = sv(entry);
    d.compute.constantCount = constants.size();
    d.compute.constants = constants.data();
    return ComputePipeline{wgpuDeviceCreateComputePipeline(device, &d)};
}

// Both stages come from one module and draw to one colour target without a depth buffer. A null
// `blend` overwrites the target, and a null `vertices` suits shaders that work out positions from
// the vertex index. `format` must equal that of the view given to begin_color_pass, or the draw
// fails validation.
RenderPipeline make_render_pipeline(WGPUDevice device, const char* label, WGPUPipelineLayout layout,
                                    WGPUShaderModule module, const char* vertex_entry, const char* fragment_entry,
                                    WGPUTextureFormat format, const WGPUBlendState* blend,
                                    const WGPUVertexBufferLayout* vertices) {
    WGPUColorTargetState target = WGPU_COLOR_TARGET_STATE_INIT;
    target.format = format;
    target.blend = blend;
    target.writeMask = WGPUColorWriteMask_All;
    WGPUFragmentState fragment = WGPU_FRAGMENT_STATE_INIT;
    fragment.module = module;
    fragment.entryPoint = sv(fragment_entry);
    fragment.targetCount = 1;
    fragment.targets = &target;
    WGPURenderPipelineDescriptor d = WGPU_RENDER_PIPELINE_DESCRIPTOR_INIT;
    d.label = sv(label);
    d.layout = layout;
    d.vertex.module = module;
    d.vertex.entryPoint = sv(vertex_entry);
    d.vertex.bufferCount = vertices ? 1 : 0;
    d.vertex.buffers = vertices;
    d.primitive.topology = WGPUPrimitiveTopology_TriangleList;
    // Without culling, the winding order of the triangles doesn't matter.
    d.primitive.cullMode = WGPUCullMode_None;
    d.multisample.count = 1;
    d.fragment = &fragment;
    return RenderPipeline{wgpuDeviceCreateRenderPipeline(device, &d)};
}

// The range starts at offset 0, so `size` counts from the start of the buffer; it must reach the
// min_size its layout entry was given in buffer_entry.
WGPUBindGroupEntry bind_buffer(uint32_t binding, WGPUBuffer buffer, uint64_t size) {
    WGPUBindGroupEntry e = WGPU_BIND_GROUP_ENTRY_INIT;
    e.binding = binding;
    e.buffer = buffer;
    e.offset = 0;
    e.size = size;
    return e;
}

WGPUBindGroupEntry bind_view(uint32_t binding, WGPUTextureView view) {
    WGPUBindGroupEntry e = WGPU_BIND_GROUP_ENTRY_INIT;
    e.binding = binding;
    e.textureView = view;
    return e;
}

WGPUBindGroupEntry bind_sampler(uint32_t binding, WGPUSampler sampler) {
    WGPUBindGroupEntry e = WGPU_BIND_GROUP_ENTRY_INIT;
    e.binding = binding;
    e.sampler = sampler;
    return e;
}

// The sample type must suit both the texture's format and the sampler used with it: a Float entry
// may be filtered, an UnfilterableFloat one may not.
WGPUBindGroupLayoutEntry texture_entry(uint32_t binding, WGPUShaderStage visibility, WGPUTextureSampleType sample) {
    WGPUBindGroupLayoutEntry e = WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT;
    e.binding = binding;
    e.visibility = visibility;
    e.texture.sampleType = sample;
    e.texture.viewDimension = WGPUTextureViewDimension_2D;
    e.texture.multisampled = false;
    return e;
}

// A Filtering slot accepts linear samplers, while a NonFiltering slot refuses them.
WGPUBindGroupLayoutEntry sampler_entry(uint32_t binding, WGPUShaderStage visibility, WGPUSamplerBindingType type) {
    WGPUBindGroupLayoutEntry e = WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT;
    e.binding = binding;
    e.visibility = visibility;
    e.sampler.type = type;
    return e;
}

// The true makes the poll block until submitted work is done, so a call in each frame makes the
// CPU wait for the GPU.
void wait_idle(WGPUDevice device) { wgpuDevicePoll(device, true, nullptr); }

// Starts the mapping; the outcome reaches the returned answer through the callback. The buffer
// needs MapRead usage, must stay out of submitted work while the map is pending, and is the
// caller's to unmap after reading.
std::shared_ptr<MapAnswer> map_for_reading(WGPUBuffer buffer, uint64_t size) {
    auto answer = std::make_shared<MapAnswer>();
    WGPUBufferMapCallbackInfo cb = WGPU_BUFFER_MAP_CALLBACK_INFO_INIT;
    cb.mode = WGPUCallbackMode_AllowSpontaneous;
    cb.callback = [](WGPUMapAsyncStatus status, WGPUStringView, void* user, void*) {
        auto* shared = static_cast<std::shared_ptr<MapAnswer>*>(user);
        // `ready` is stored before `answered`, so a reader that sees `answered` with acquire order
        // also sees the final `ready`. In the opposite order it could take a successful map for a
        // failed one between the two stores.
        if (status == WGPUMapAsyncStatus_Success) (*shared)->ready.store(true, std::memory_order_release);
        (*shared)->answered.store(true, std::memory_order_release);
        delete shared;
    };
    // The callback gets its own heap copy of the shared pointer and deletes it, so the answer
    // survives a caller that drops its copy early. The delete relies on one callback per request.
    cb.userdata1 = new std::shared_ptr<MapAnswer>(answer);
    wgpuBufferMapAsync(buffer, WGPUMapMode_Read, 0, static_cast<size_t>(size), cb);
    return answer;
}

// Goes from the closest match to the loosest: BGRA8, RGBA8, another offered format of the wanted
// kind, then simply the first offered. Untagged with {RGBA16Float, RGBA8Unorm} picks RGBA8Unorm;
// untagged with {BGRA8UnormSrgb} alone takes that, sRGB or not. An empty offer gives none.
std::optional<WGPUTextureFormat> choose_format(std::span<const WGPUTextureFormat> offered, bool untagged) {
    if (offered.empty()) return std::nullopt;
    auto has = [&](WGPUTextureFormat f) { return std::find(offered.begin(), offered.end(), f) != offered.end(); };
    if (untagged) {
        if (has(WGPUTextureFormat_BGRA8Unorm)) return WGPUTextureFormat_BGRA8Unorm;
        if (has(WGPUTextureFormat_RGBA8Unorm)) return WGPUTextureFormat_RGBA8Unorm;
        for (auto f : offered)
            if (!format_is_srgb(f)) return f;
    } else {
        if (has(WGPUTextureFormat_BGRA8UnormSrgb)) return WGPUTextureFormat_BGRA8UnormSrgb;
        if (has(WGPUTextureFormat_RGBA8UnormSrgb)) return WGPUTextureFormat_RGBA8UnormSrgb;
        for (auto f : offered)
            if (format_is_srgb(f)) return f;
    }
    return offered.front();
}

// The same as choose_format's first preference, so frames drawn without a window match those of a
// surface that offers BGRA8.
WGPUTextureFormat offscreen_format(bool untagged) {
    return untagged ? WGPUTextureFormat_BGRA8Unorm : WGPUTextureFormat_BGRA8UnormSrgb;
}

// `requested` keeps the name asked for even after `mode` is replaced, so the caller can report it.
// Mailbox against {Fifo, Immediate} gives mode Fifo, requested "Mailbox" and fell_back true.
PresentResolution resolve_present_mode(PresentChoice choice, std::span<const WGPUPresentMode> offered) {
    PresentResolution r;
    switch (choice) {
        case PresentChoice::Fifo: r.mode = WGPUPresentMode_Fifo; r.requested = "Fifo"; break;
        case PresentChoice::Immediate: r.mode = WGPUPresentMode_Immediate; r.requested = "Immediate"; break;
        case PresentChoice::Mailbox: r.mode = WGPUPresentMode_Mailbox; r.requested = "Mailbox"; break;
    }
    if (std::find(offered.begin(), offered.end(), r.mode) == offered.end()) {
        // Fifo is what every surface must offer; only another request falls back.
        r.fell_back = r.mode != WGPUPresentMode_Fifo;
        r.mode = WGPUPresentMode_Fifo;
    }
    return r;
}

// Opaque ignores the frame's alpha, so the window can't turn see-through. Without it the first
// offered mode is used, and Auto leaves the choice to wgpu when the list is empty.
WGPUCompositeAlphaMode choose_alpha_mode(std::span<const WGPUCompositeAlphaMode> offered) {
    if (std::find(offered.begin(), offered.end(), WGPUCompositeAlphaMode_Opaque) != offered.end())
        return WGPUCompositeAlphaMode_Opaque;
    if (!offered.empty()) return offered.front();
    return WGPUCompositeAlphaMode_Auto;
}

// Returns the settings actually used, which can differ from those asked for. Without a surface
// nothing is configured and the size and latency are merely recorded. A surface has to be
// configured again when its window changes size.
SurfaceSettings configure_surface(Gpu& gpu, uint32_t width, uint32_t height, PresentChoice choice, uint32_t latency) {
    SurfaceSettings s;
    // WebGPU refuses to configure a surface with a zero side, so 0x600 becomes 1x600.
    s.width = std::max<uint32_t>(width, 1);
    s.height = std::max<uint32_t>(height, 1);
    s.latency = latency;
    if (!gpu.surface) return s;
    WGPUSurfaceCapabilities caps = WGPU_SURFACE_CAPABILITIES_INIT;
    const WGPUStatus asked = wgpuSurfaceGetCapabilities(gpu.surface.get(), gpu.adapter.get(), &caps);
    // A surface whose window system went away (the X server ended) offers nothing, and
    // configuring it anyway aborts inside the GPU library: it is left unconfigured.
    const std::span<const WGPUTextureFormat> formats{caps.formats, caps.formatCount};
    if (asked != WGPUStatus_Success || std::find(formats.begin(), formats.end(), gpu.format) == formats.end()) {
        wgpuSurfaceCapabilitiesFreeMembers(caps);
        s.usable = false;
        return s;
    }
    // The spans point into memory that caps owns, so the present and alpha modes are both chosen
    // before it is freed.
    auto present = resolve_present_mode(choice, {caps.presentModes, caps.presentModeCount});
    if (present.fell_back)
        std::fprintf(stderr, "[vesmarin-native] %s isn't available here: presenting with Fifo\n", present.requested.c_str());
    s.present_mode = present.mode;
    s.alpha_mode = choose_alpha_mode({caps.alphaModes, caps.alphaModeCount});
    wgpuSurfaceCapabilitiesFreeMembers(caps);

    // The frame latency is an extension of wgpu-native and goes in a chained struct. The config
    // points at this local, so it must live until the configure call returns.
    WGPUSurfaceConfigurationExtras extras{};
    extras.chain.sType = static_cast<WGPUSType>(WGPUSType_SurfaceConfigurationExtras);
    extras.desiredMaximumFrameLatency = latency;
    WGPUSurfaceConfiguration config = WGPU_SURFACE_CONFIGURATION_INIT;
    config.nextInChain = &extras.chain;
    config.device = gpu.device.get();
    config.format = gpu.format;
    config.usage = WGPUTextureUsage_RenderAttachment;
    config.width = s.width;
    config.height = s.height;
    config.viewFormatCount = 0;
    config.alphaMode = s.alpha_mode;
    config.presentMode = s.present_mode;
    wgpuSurfaceConfigure(gpu.surface.get(), &config);
    return s;
}

namespace {

// What the adapter callback leaves for the loop waiting in request_adapter. A non-null adapter
// carries a reference that the receiver must release or hand to an owner; a null one means
// failure, with a message that may be empty.
struct AdapterReply {
    bool done = false;
    WGPUAdapter adapter = nullptr;
    std::string message;
};
struct DeviceReply {
    bool done = false;
    WGPUDevice device = nullptr;
    std::string message;
};

// The GPU interface reports a failure over several lines ("Validation Error", blank,
// "Caused by:", the reasons indented); the caller's message is one line, so the reasons
// are joined into it.
std::string one_line(const std::string& message) {
    // The lines "Validation Error", "", "Caused by:", "  In a pass", "    size is 0" leave three
    // parts, and dropping the first gives "In a pass: size is 0". A lone "Validation Error" is
    // kept, since it is all there is to report.
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= message.size()) {
        size_t end = message.find('\n', start);
        if (end == std::string::npos) end = message.size();
        std::string line = message.substr(start, end - start);
        size_t first = line.find_first_not_of(" \t\r");
        size_t last = line.find_last_not_of(" \t\r");
        line = first == std::string::npos ? std::string() : line.substr(first, last - first + 1);
        if (!line.empty() && line != "Caused by:") parts.push_back(line);
        start = end + 1;
    }
    // The first line only names the kind of error when reasons follow it.
    if (parts.size() > 1 && parts.front().ends_with("Error")) parts.erase(parts.begin());
    std::string text;
    for (const std::string& p : parts) text += (text.empty() ? "" : ": ") + p;
    return text;
}

// Receives the errors that no open ErrorScope caught. It prints and returns, so the program
// carries on after a failed call.
void on_uncaptured_error(WGPUDevice const*, WGPUErrorType, WGPUStringView message, void*, void*) {
    std::fprintf(stderr, "[vesmarin-native] GPU error: %s\n", one_line(to_string(message)).c_str());
}

void on_device_lost(WGPUDevice const*, WGPUDeviceLostReason reason, WGPUStringView message, void* flag, void*) {
    // Our own release of the device (shutdown or replacement) is not a loss.
    if (reason == WGPUDeviceLostReason_Destroyed || reason == WGPUDeviceLostReason_CallbackCancelled) return;
    std::fprintf(stderr, "[vesmarin-native] the GPU was lost: %s\n", to_string(message).c_str());
    // The callback may arrive spontaneously, outside the program's own event processing, so it
    // sets an atomic flag and leaves the reaction to whoever checks it.
    if (flag) static_cast<std::atomic<bool>*>(flag)->store(true);
}

}  // namespace

Sampler make_sampler(WGPUDevice device, const char* label, WGPUFilterMode filter, WGPUMipmapFilterMode mipmap) {
    WGPUSamplerDescriptor d = WGPU_SAMPLER_DESCRIPTOR_INIT;
    d.label = sv(label);
    d.addressModeU = d.addressModeV = d.addressModeW = WGPUAddressMode_ClampToEdge;
    d.magFilter = filter;
    d.minFilter = filter;
    d.mipmapFilter = mipmap;
    d.lodMinClamp = 0.0f;
    d.lodMaxClamp = 32.0f;
    // Undefined makes this an ordinary sampler; a compare function would turn it into a
    // depth-comparison one, which needs another binding type.
    d.compare = WGPUCompareFunction_Undefined;
    // WebGPU allows anisotropy above 1 only when the filters are all linear, so 1 is valid for
    // nearest filters too.
    d.maxAnisotropy = 1;
    return Sampler{wgpuDeviceCreateSampler(device, &d)};
}

namespace {

// Blocks until wgpu answers. A null surface puts no condition on the adapter; otherwise it must be
// able to present to that surface. `reply` lives on this stack frame, so the function must not
// return before the callback has written to it.
AdapterReply request_adapter(WGPUInstance instance, WGPUSurface surface) {
    WGPURequestAdapterOptions options = WGPU_REQUEST_ADAPTER_OPTIONS_INIT;
    options.compatibleSurface = surface;
    AdapterReply reply;
    WGPURequestAdapterCallbackInfo cb = WGPU_REQUEST_ADAPTER_CALLBACK_INFO_INIT;
    cb.mode = WGPUCallbackMode_AllowProcessEvents;
    cb.callback = [](WGPURequestAdapterStatus status, WGPUAdapter adapter, WGPUStringView message, void* r, void*) {
        auto* out = static_cast<AdapterReply*>(r);
        out->done = true;
        if (status == WGPURequestAdapterStatus_Success) out->adapter = adapter;
        else out->message = one_line(to_string(message));
    };
    cb.userdata1 = &reply;
    wgpuInstanceRequestAdapter(instance, &options, cb);
    while (!reply.done) wgpuInstanceProcessEvents(instance);
    return reply;
}

std::string no_adapter(const AdapterReply& reply) {
    return "no GPU adapter: " + (reply.message.empty() ? std::string("none found") : reply.message);
}

// Mesa's device-select Vulkan layer looks for a Wayland compositor whenever the GPUs
// are listed (to put the one that drives the display first). Without a usable
// XDG_RUNTIME_DIR that look prints "error: XDG_RUNTIME_DIR is invalid or not set in the
// environment." twice on the user's terminal, and no compositor can be reached anyway.
// So when no Wayland display is set and there is no runtime directory, the layer is
// switched off the way the Vulkan loader offers; a user's own device choice
// (MESA_VK_DEVICE_SELECT, DRI_PRIME, NODEVICE_SELECT) is left as it is. With a runtime
// directory the look is silent, and the layer's choice of the GPU that drives an X
// display is kept.
void skip_wayland_probe_without_wayland() {
    // Set means present and not empty, so WAYLAND_DISPLAY="" counts as no display.
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    };
    const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    bool runtime_dir_usable = runtime_dir && runtime_dir[0] == '/';
    if (set("WAYLAND_DISPLAY") || set("WAYLAND_SOCKET") || runtime_dir_usable) return;
    // NODEVICE_SELECT counts as the user's choice even when empty, unlike the other two.
    if (set("MESA_VK_DEVICE_SELECT") || set("DRI_PRIME") || std::getenv("NODEVICE_SELECT")) return;
    // The 0 keeps a value that already exists. This changes the process's environment, so it must
    // come before the Vulkan loader reads it; create_gpu calls it ahead of the first instance.
    setenv("NODEVICE_SELECT", "1", 0);
}

// Writes the numbers as fixed-width hex, so 3 and 11 give "[0x00000003, 0x0000000b]".
std::string feature_list(const std::vector<uint32_t>& missing) {
    std::string text = "[";
    for (size_t i = 0; i < missing.size(); ++i) {
        if (i) text += ", ";
        char buf[24];
        std::snprintf(buf, sizeof buf, "0x%08x", missing[i]);
        text += buf;
    }
    return text + "]";
}

struct ScopeReply {
    bool done = false;
    std::string message;
};

// Pops the innermost error scope and waits for its answer: the error as one line, or
// empty when the scope saw none.
std::string pop_error_scope(WGPUInstance instance, WGPUDevice device) {
    ScopeReply reply;
    WGPUPopErrorScopeCallbackInfo info = WGPU_POP_ERROR_SCOPE_CALLBACK_INFO_INIT;
    info.mode = WGPUCallbackMode_AllowProcessEvents;
    info.callback = [](WGPUPopErrorScopeStatus status, WGPUErrorType type, WGPUStringView message, void* out, void*) {
        auto* r = static_cast<ScopeReply*>(out);
        r->done = true;
        // A scope that can't be read counts as an error, so the caller doesn't mistake it for a
        // clear result.
        if (status != WGPUPopErrorScopeStatus_Success) r->message = "the GPU error scope could not be read";
        else if (type != WGPUErrorType_NoError) r->message = to_string(message);
    };
    info.userdata1 = &reply;
    wgpuDevicePopErrorScope(device, info);
    while (!reply.done) wgpuInstanceProcessEvents(instance);
    return one_line(reply.message);
}

}  // namespace

// A min_size of 0 makes WebGPU check the bound size at each draw or dispatch; a real size moves
// that check to the creation of the bind group.
WGPUBindGroupLayoutEntry buffer_entry(uint32_t binding, WGPUShaderStage visibility, WGPUBufferBindingType type,
                                      uint64_t min_size) {
    WGPUBindGroupLayoutEntry e = WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT;
    e.binding = binding;
    e.visibility = visibility;
    e.buffer.type = type;
    e.buffer.hasDynamicOffset = false;
    e.buffer.minBindingSize = min_size;
    return e;
}

namespace {

// Records one copy into a fresh mappable buffer of `size` bytes, submits it and maps
// the result.
template <typename Copy>
std::optional<std::vector<uint8_t>> copy_and_map(const Gpu& gpu, uint64_t size, std::string* reason, Copy copy) {
    WGPUDevice device = gpu.device.get();
    // WebGPU lets MapRead be combined with CopyDst only, so a buffer or texture in use by shaders
    // can't be mapped directly and its data takes this detour.
    Buffer staging = create_buffer(device, "readback", size, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
    WGPUCommandEncoderDescriptor ed = WGPU_COMMAND_ENCODER_DESCRIPTOR_INIT;
    ed.label = sv("readback");
    CommandEncoder encoder{wgpuDeviceCreateCommandEncoder(device, &ed)};
    // `copy` must record the command that fills the staging buffer, and do it now: submit finishes
    // the encoder right after.
    copy(encoder.get(), staging.get());
    submit(gpu.queue.get(), encoder.get());

    struct Reply {
        bool done = false;
        bool ok = false;
        std::string message;
    } reply;
    WGPUBufferMapCallbackInfo info = WGPU_BUFFER_MAP_CALLBACK_INFO_INIT;
    info.mode = WGPUCallbackMode_AllowProcessEvents;
    info.callback = [](WGPUMapAsyncStatus status, WGPUStringView message, void* r, void*) {
        auto* reply = static_cast<Reply*>(r);
        reply->done = true;
        reply->ok = status == WGPUMapAsyncStatus_Success;
        reply->message = to_string(message);
    };
    info.userdata1 = &reply;
    wgpuBufferMapAsync(staging.get(), WGPUMapMode_Read, 0, size, info);
    // The poll waits for the GPU to finish the copy, and processing the instance's events lets the
    // callback run, as its mode asks. Leaving the loop early would leave the callback with a
    // pointer to a dead `reply`.
    while (!reply.done) {
        wgpuDevicePoll(device, true, nullptr);
        wgpuInstanceProcessEvents(gpu.instance.get());
    }
    // The range may be asked for only after a successful map. A null range takes the same failure
    // path.
    const void* mapped = reply.ok ? wgpuBufferGetConstMappedRange(staging.get(), 0, size) : nullptr;
    if (!mapped) {
        if (reason) *reason = reply.message.empty() ? "the buffer could not be mapped" : reply.message;
        return std::nullopt;
    }
    // The mapped pointer is invalid after the unmap, so the bytes are copied out first.
    std::vector<uint8_t> bytes(size);
    std::memcpy(bytes.data(), mapped, size);
    wgpuBufferUnmap(staging.get());
    return bytes;
}

}  // namespace

// Blocks until the copy is done. The source needs CopySrc usage, and WebGPU wants offset and size
// to be multiples of 4. A size of 0 gives an empty vector, which is distinct from the empty
// optional of a failure; `reason` may be null.
std::optional<std::vector<uint8_t>> read_buffer(const Gpu& gpu, WGPUBuffer buffer, uint64_t offset, uint64_t size,
                                                std::string* reason) {
    if (size == 0) return std::vector<uint8_t>{};
    return copy_and_map(gpu, size, reason, [&](WGPUCommandEncoder encoder, WGPUBuffer staging) {
        wgpuCommandEncoderCopyBufferToBuffer(encoder, buffer, offset, staging, 0, size);
    });
}

// Returns rows without padding, at 4 bytes a texel and in the texture's own channel order, so the
// format must be a 4-byte one such as RGBA8Unorm. The texture needs CopySrc usage. A zero side
// gives an empty vector, not a failure.
std::optional<std::vector<uint8_t>> read_texture(const Gpu& gpu, WGPUTexture texture, uint32_t width, uint32_t height,
                                                 std::string* reason) {
    if (width == 0 || height == 0) return std::vector<uint8_t>{};
    // Texture copies take whole rows of a multiple of 256 bytes.
    const uint32_t row_bytes = (width * 4 + 255) / 256 * 256;
    // A width of 100 has 400 bytes of texels a row, padded to 512; ten rows need a staging buffer
    // of 5120 bytes for a result of 4000. The product is taken in 64 bits, as it can exceed 32.
    const uint64_t size = uint64_t{row_bytes} * height;
    auto padded = copy_and_map(gpu, size, reason, [&](WGPUCommandEncoder encoder, WGPUBuffer staging) {
        WGPUTexelCopyTextureInfo from = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
        from.texture = texture;
        WGPUTexelCopyBufferInfo to = WGPU_TEXEL_COPY_BUFFER_INFO_INIT;
        to.buffer = staging;
        to.layout.bytesPerRow = row_bytes;
        to.layout.rowsPerImage = height;
        WGPUExtent3D extent{width, height, 1};
        wgpuCommandEncoderCopyTextureToBuffer(encoder, &from, &to, &extent);
    });
    if (!padded) return std::nullopt;
    std::vector<uint8_t> texels(size_t{width} * height * 4);
    // Drops the padding row by row: at a width of 100, row 2 is read from byte 1024 and written to
    // byte 800.
    for (uint32_t y = 0; y < height; ++y)
        std::memcpy(texels.data() + size_t{y} * width * 4, padded->data() + size_t{y} * row_bytes, size_t{width} * 4);
    return texels;
}

// The texels are moved in unchanged, so `rgba` holds red first only if the texture's format does.
std::optional<Image> read_texture_image(const Gpu& gpu, WGPUTexture texture, uint32_t width, uint32_t height,
                                        std::string* reason) {
    auto texels = read_texture(gpu, texture, width, height, reason);
    if (!texels) return std::nullopt;
    Image image;
    image.width = width;
    image.height = height;
    image.rgba = std::move(*texels);
    return image;
}

// Reports one error at most: running out of memory goes before validation, each behind its own
// lead. With neither the text is empty.
std::string ScopeErrors::describe(std::string_view out_of_memory_lead, std::string_view validation_lead) const {
    if (!out_of_memory.empty()) return std::string(out_of_memory_lead) + out_of_memory;
    if (!validation.empty()) return std::string(validation_lead) + validation;
    return {};
}

// A scope catches one kind of error, so two are opened on the device's stack, validation
// innermost. The handles are kept without a reference, so the Gpu must outlive this object.
ErrorScope::ErrorScope(const Gpu& gpu) : instance_(gpu.instance.get()), device_(gpu.device.get()) {
    wgpuDevicePushErrorScope(device_, WGPUErrorFilter_OutOfMemory);
    wgpuDevicePushErrorScope(device_, WGPUErrorFilter_Validation);
}

// Unclosed scopes would stay on the device's stack and swallow later errors, so they are popped
// here and what they caught is dropped.
ErrorScope::~ErrorScope() {
    if (open_) close();
}

// Blocks until both scopes have answered. A second call returns empty errors and pops nothing,
// since another pop could take a scope that belongs to an enclosing ErrorScope.
ScopeErrors ErrorScope::close() {
    ScopeErrors errors;
    if (!open_) return errors;
    open_ = false;
    // Validation was pushed last, so it pops first. Swapping these two lines would file each error
    // under the other's name.
    errors.validation = pop_error_scope(instance_, device_);
    errors.out_of_memory = pop_error_scope(instance_, device_);
    return errors;
}

// Taking `has` as a function keeps the plan apart from a real adapter. Required features that are
// absent are collected in full, so the error can name them together; optional ones that are absent
// are passed over.
FeaturePlan plan_features(const AppConfig& config, const std::function<bool(WGPUFeatureName)>& has) {
    FeaturePlan plan;
    for (auto f : config.required_features.webgpu) (has(f) ? plan.features.push_back(f) : plan.missing.push_back(f));
    for (auto f : config.required_features.native) {
        auto name = static_cast<WGPUFeatureName>(f);
        (has(name) ? plan.features.push_back(name) : plan.missing.push_back(f));
    }
    // The device won't be requested in this case, so the optional features are not looked at.
    if (!plan.missing.empty()) return plan;
    for (auto f : config.optional_features.webgpu)
        if (has(f)) plan.features.push_back(f);
    for (auto f : config.optional_features.native)
        if (has(static_cast<WGPUFeatureName>(f))) plan.features.push_back(static_cast<WGPUFeatureName>(f));
    // Always asked for when offered, so the pass timer can work.
    if (has(WGPUFeatureName_TimestampQuery)) plan.features.push_back(WGPUFeatureName_TimestampQuery);
    // A feature can stand in several lists, as when the app itself asks for TimestampQuery.
    // Sorting brings equal entries together, which unique needs to drop the repeats.
    std::sort(plan.features.begin(), plan.features.end());
    plan.features.erase(std::unique(plan.features.begin(), plan.features.end()), plan.features.end());
    return plan;
}

namespace {

// The window's surface, made only once some adapter is known to exist: wgpu aborts the
// process when asked for a surface while no backend could start (no GPU driver at all).
// The probe adapter is let go; the real one must suit the surface. Null and `error`
// filled on failure.
WGPUSurface probe_then_make_surface(WGPUInstance instance, const SurfaceMaker& make_surface, std::string& error) {
    AdapterReply probe = request_adapter(instance, nullptr);
    if (!probe.adapter) {
        error = no_adapter(probe);
        return nullptr;
    }
    // The reply carried a reference, and nothing else will release it.
    wgpuAdapterRelease(probe.adapter);
    std::string made_error;
    WGPUSurface surface = make_surface(instance, made_error);
    // The maker may fail without giving a reason, so the error is still filled with a general
    // text.
    if (!surface) error = made_error.empty() ? std::string("the window's surface could not be made") : made_error;
    return surface;
}

void read_adapter_info(Gpu& gpu) {
    WGPUAdapterInfo info = WGPU_ADAPTER_INFO_INIT;
    // A failed query leaves the name and backend as they were; they serve as information, and
    // creation goes on without them.
    if (wgpuAdapterGetInfo(gpu.adapter.get(), &info) != WGPUStatus_Success) return;
    gpu.adapter_name = to_string(info.device);
    if (gpu.adapter_name.empty()) gpu.adapter_name = to_string(info.description);
    gpu.backend = info.backendType;
    // to_string has made its copies by now; the views in info are invalid after this.
    wgpuAdapterInfoFreeMembers(info);
}

// The app's limits when it gives some, else everything the adapter supports (not the
// WebGPU defaults).
WGPULimits device_limits(WGPUAdapter adapter, const AppConfig& config) {
    WGPULimits limits = WGPU_LIMITS_INIT;
    if (config.limits) limits = *config.limits;
    else wgpuAdapterGetLimits(adapter, &limits);
    // The copied struct may carry a pointer to a chain owned by someone else, which must not slip
    // into the device request.
    limits.nextInChain = nullptr;
    return limits;
}

// Requests the device "vesmarin-native" with its error and loss callbacks and reads what
// it enforces. False with `error` filled when the adapter refuses.
bool request_device(Gpu& gpu, const std::vector<WGPUFeatureName>& features, const WGPULimits& limits,
                    std::string& error) {
    WGPUDeviceDescriptor device_desc = WGPU_DEVICE_DESCRIPTOR_INIT;
    device_desc.label = sv("vesmarin-native");
    device_desc.requiredFeatureCount = features.size();
    device_desc.requiredFeatures = features.data();
    device_desc.requiredLimits = &limits;
    device_desc.deviceLostCallbackInfo.mode = WGPUCallbackMode_AllowSpontaneous;
    device_desc.deviceLostCallbackInfo.callback = on_device_lost;
    // This raw pointer goes to on_device_lost, so the flag has to live as long as the device can
    // report a loss.
    device_desc.deviceLostCallbackInfo.userdata1 = gpu.device_lost.get();
    device_desc.uncapturedErrorCallbackInfo.callback = on_uncaptured_error;

    DeviceReply device_reply;
    WGPURequestDeviceCallbackInfo device_cb = WGPU_REQUEST_DEVICE_CALLBACK_INFO_INIT;
    device_cb.mode = WGPUCallbackMode_AllowProcessEvents;
    device_cb.callback = [](WGPURequestDeviceStatus status, WGPUDevice device, WGPUStringView message, void* reply, void*) {
        auto* r = static_cast<DeviceReply*>(reply);
        r->done = true;
        if (status == WGPURequestDeviceStatus_Success) r->device = device;
        else r->message = one_line(to_string(message));
    };
    device_cb.userdata1 = &device_reply;
    wgpuAdapterRequestDevice(gpu.adapter.get(), &device_desc, device_cb);
    while (!device_reply.done) wgpuInstanceProcessEvents(gpu.instance.get());
    if (!device_reply.device) {
        error = "no GPU device: " + (device_reply.message.empty() ? std::string("refused") : device_reply.message);
        return false;
    }
    // From here on the Gpu owns the device's reference and its destructor releases it.
    gpu.device.reset(device_reply.device);
    gpu.queue.reset(wgpuDeviceGetQueue(gpu.device.get()));
    gpu.limits = WGPU_LIMITS_INIT;
    wgpuDeviceGetLimits(gpu.device.get(), &gpu.limits);
    gpu.limits.nextInChain = nullptr;
    // Asked of the device and not the adapter: an offered feature works only if the request
    // included it, which plan_features sees to.
    gpu.timestamps = wgpuDeviceHasFeature(gpu.device.get(), WGPUFeatureName_TimestampQuery) != 0;
    return true;
}

// The frame format: from what the surface offers, or the first preference without one.
std::optional<WGPUTextureFormat> frame_format(const Gpu& gpu, bool untagged) {
    if (!gpu.surface) return offscreen_format(untagged);
    WGPUSurfaceCapabilities caps = WGPU_SURFACE_CAPABILITIES_INIT;
    wgpuSurfaceGetCapabilities(gpu.surface.get(), gpu.adapter.get(), &caps);
    // An empty offer gives none, which create_gpu turns into an error. configure_surface later
    // looks for this same format in a newly fetched list.
    auto chosen = choose_format({caps.formats, caps.formatCount}, untagged);
    wgpuSurfaceCapabilitiesFreeMembers(caps);
    return chosen;
}

}  // namespace

// Returns a complete Gpu or an error text. On an early return the partly built Gpu is destroyed
// with the unique_ptr, releasing what it had so far. A null make_surface means drawing without a
// window, and the format then comes from offscreen_format.
GpuResult create_gpu(const SurfaceMaker* make_surface, const AppConfig& config) {
    static std::once_flag log_once;
    // Runs ahead of the first instance, since the environment has to be settled before the drivers
    // are loaded. With call_once, two threads creating a Gpu can't both change it.
    std::call_once(log_once, [] {
        wgpuSetLogLevel(WGPULogLevel_Off);
        skip_wayland_probe_without_wayland();
    });

    GpuResult result;
    auto gpu = std::make_unique<Gpu>();
    WGPUInstanceDescriptor instance_desc = WGPU_INSTANCE_DESCRIPTOR_INIT;
    gpu->instance.reset(wgpuCreateInstance(&instance_desc));
    if (!gpu->instance) {
        result.error = "no GPU adapter: the GPU interface could not start";
        return result;
    }
    if (make_surface) {
        gpu->surface.reset(probe_then_make_surface(gpu->instance.get(), *make_surface, result.error));
        if (!gpu->surface) return result;
    }

    // Asked again with the surface, because the probe's adapter was chosen without one and may be
    // unable to present to it, as can happen with two GPUs.
    AdapterReply adapter_reply = request_adapter(gpu->instance.get(), gpu->surface.get());
    if (!adapter_reply.adapter) {
        result.error = no_adapter(adapter_reply);
        return result;
    }
    gpu->adapter.reset(adapter_reply.adapter);
    read_adapter_info(*gpu);

    FeaturePlan features =
        plan_features(config, [&](WGPUFeatureName f) { return wgpuAdapterHasFeature(gpu->adapter.get(), f) != 0; });
    if (!features.missing.empty()) {
        result.error = "the GPU lacks the required features " + feature_list(features.missing);
        return result;
    }
    // The features passed on were each reported by the adapter, so the request is not refused for
    // an absent one.
    if (!request_device(*gpu, features.features, device_limits(gpu->adapter.get(), config), result.error))
        return result;

    auto format = frame_format(*gpu, config.untagged_surface);
    if (!format) {
        result.error = "the window's surface offers no format";
        return result;
    }
    gpu->format = *format;
    gpu->linear_sampler = make_sampler(gpu->device.get(), "linear", WGPUFilterMode_Linear);
    // Handed over last, so a result that holds a Gpu has its format and sampler set too.
    result.gpu = std::move(gpu);
    return result;
}

}  // namespace vesmarin
