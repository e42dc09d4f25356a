// The overlay itself: its GPU objects, the drawing calls that queue a frame's instances
// and batches, their upload and the pass that draws them. Text layout, fonts, the glyph
// store, pictures and interaction, which it draws with, each have a file of their own.
#include "vesmarin/overlay/overlay.hpp"

#include "vesmarin/offscreen/images.hpp"
#include "vesmarin/overlay/pictures.hpp"
#include "vesmarin/gpu/runtime_shaders.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vesmarin::overlay {

// std::round takes halves away from zero, 2.5 to 3 and -2.5 to -3, whatever the current rounding
// mode is. Box edges and text baselines both go through here, so they land on the same pixel grid.
float round_half_away(float value) { return std::round(value); }

// Rounds the two edges rather than the size, so rectangles that share an edge still share it in
// device pixels. At scale 1.5, x 1 with width 1 gives edges 2 and 3, and its neighbour at x 2
// gives 3 and 5: the widths differ, but there is neither a gap nor an overlap.
DeviceBox snap_to_pixels(Rect rect, float scale) {
    DeviceBox box;
    box.x0 = round_half_away(rect.x * scale);
    box.y0 = round_half_away(rect.y * scale);
    // A thin rectangle keeps at least one pixel: at scale 1, y 10 with height 0.2 rounds to 10 and
    // 10, and the far edge is then moved to 11.
    box.x1 = std::max(round_half_away((rect.x + rect.width) * scale), box.x0 + 1.0f);
    box.y1 = std::max(round_half_away((rect.y + rect.height) * scale), box.y0 + 1.0f);
    return box;
}

namespace {

// The smallest power of two not less than `count` (count >= 1).
uint32_t grown_capacity(size_t count) {
    // 5 gives 8, 8 stays 8 and 0 gives 1. Growing in powers of two keeps the number of remade
    // buffers small while a stream grows a little at a time.
    return static_cast<uint32_t>(std::bit_ceil(std::max<size_t>(count, 1)));
}

// Sends what an append-only stream gained since the last upload into its storage buffer.
// The buffer is remade, larger by powers of two, when the stream outgrows it; then all of
// the stream goes up again and `replaced` is set, since bind groups name the old buffer.
// Returns the number of elements written.
uint32_t upload_tail(WGPUDevice device, WGPUQueue queue, const char* label, const void* data, size_t count,
                     size_t element_bytes, Buffer& buffer, uint32_t& capacity, uint32_t& uploaded, bool& replaced) {
    // With capacity 4 and four elements uploaded, a fifth makes the capacity 8 and sends all five.
    // A stream that exactly fills its buffer keeps it.
    if (count > capacity) {
        capacity = grown_capacity(count);
        buffer = create_buffer(device, label, uint64_t(capacity) * element_bytes,
                               WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst);
        // The new buffer holds nothing of the old one, so the write below has to start from
        // element 0 again.
        uploaded = 0;
        // The flag is set here but not cleared, so a caller can hand the same one to several
        // uploads and test it once at the end.
        replaced = true;
    }
    // Elements already sent are not compared again, so one changed in place in the stream would
    // not reach the GPU. The early return also avoids an empty write.
    if (count <= uploaded) return 0;
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Offsets in the buffer and in the stream advance together. With 16-byte elements, 100
    // uploaded and 130 present, this writes 480 bytes at offset 1600.
    wgpuQueueWriteBuffer(queue, buffer.get(), uint64_t(uploaded) * element_bytes, bytes + uploaded * element_bytes,
                         (count - uploaded) * element_bytes);
    const auto written = static_cast<uint32_t>(count - uploaded);
    uploaded = static_cast<uint32_t>(count);
    return written;
}

// Instances compare field by field as numbers (a NaN always differs), `data` bit for bit.
bool same_instance(const Instance& a, const Instance& b) {
    // Each test is a negated equality, which is what makes a NaN count as a difference; an
    // instance holding one is sent again at each prepare. Zero and minus zero count as equal, so
    // that change alone sends nothing.
    for (int i = 0; i < 4; ++i) {
        if (!(a.rect[i] == b.rect[i]) || !(a.uv[i] == b.uv[i]) || !(a.color[i] == b.color[i]) ||
            !(a.bands[i] == b.bands[i]) || a.data[i] != b.data[i] || !(a.shape[i] == b.shape[i]))
            return false;
    }
    return true;
}

// The six attributes of `Instance`, in the order of the shader's locations.
constexpr WGPUVertexAttribute INSTANCE_ATTRIBUTES[6] = {
    {nullptr, WGPUVertexFormat_Float32x4, offsetof(Instance, rect), 0},
    {nullptr, WGPUVertexFormat_Float32x4, offsetof(Instance, uv), 1},
    {nullptr, WGPUVertexFormat_Float32x4, offsetof(Instance, color), 2},
    {nullptr, WGPUVertexFormat_Float32x4, offsetof(Instance, bands), 3},
    {nullptr, WGPUVertexFormat_Uint32x4, offsetof(Instance, data), 4},
    {nullptr, WGPUVertexFormat_Float32x4, offsetof(Instance, shape), 5},
};

WGPUBlendComponent component(WGPUBlendFactor src, WGPUBlendFactor dst,
                             WGPUBlendOperation operation = WGPUBlendOperation_Add) {
    WGPUBlendComponent c = WGPU_BLEND_COMPONENT_INIT;
    c.operation = operation;
    c.srcFactor = src;
    c.dstFactor = dst;
    return c;
}

// One of the overlay's pipelines: the shared vertex stage over `Instance` records, one
// instance per quad, and the fragment entry and blend of its kind.
RenderPipeline make_pipeline(WGPUDevice device, const char* label, WGPUPipelineLayout layout, WGPUShaderModule module,
                             const char* fragment_entry, WGPUTextureFormat format, WGPUBlendState blend) {
    WGPUVertexBufferLayout instances = WGPU_VERTEX_BUFFER_LAYOUT_INIT;
    // The attributes advance once per instance, so the six vertices of a quad read the same
    // record. The stride is the size of the C++ struct, which lets the instance vector be copied
    // into the buffer as it is and lets batch ranges serve as instance numbers.
    instances.stepMode = WGPUVertexStepMode_Instance;
    instances.arrayStride = sizeof(Instance);
    instances.attributeCount = 6;
    instances.attributes = INSTANCE_ATTRIBUTES;
    return make_render_pipeline(device, label, layout, module, "vertex", fragment_entry, format, &blend, &instances);
}

// Exits with status 1 after printing the message. Since it doesn't return, callers may use the
// value they checked straight after the call, without another branch.
[[noreturn]] void stop(const char* message) {
    std::fprintf(stderr, "[vesmarin-native] %s\n", message);
    std::exit(1);
}

}  // namespace

// Keeps a pointer to `gpu` as well as its raw device and queue handles, so `gpu` must outlive the
// overlay and stay at the same address. Creation errors don't leave as exceptions from here; their
// description ends up in `failure_`.
Overlay::Overlay(const Gpu& gpu, WGPUTextureFormat format)
    : gpu_(&gpu), device_(gpu.device.get()), queue_(gpu.queue.get()), format_(format) {
    instances_.reserve(INITIAL_INSTANCES);
    uploaded_.reserve(INITIAL_INSTANCES);
    batches_.reserve(INITIAL_BATCHES);
    // A limit reported as 0 counts as 8192. `rasterize` caps its textures with this value.
    max_texture_side_ = gpu.limits.maxTextureDimension2D ? gpu.limits.maxTextureDimension2D : 8192;

    ErrorScope scope(gpu);
    // The layouts come first: the globals need their bind group layout, the blank image needs the
    // image layout and the sampler, and the pipelines need the pipeline layouts and the shader.
    // All of it runs inside the error scope, which is closed only after the last object is made.
    make_layouts();
    make_globals();
    make_blank_image();
    instance_buffer_ = create_buffer(device_, "vesmarin-chrome-instances", uint64_t(instance_capacity_) * sizeof(Instance),
                                     WGPUBufferUsage_Vertex | WGPUBufferUsage_CopyDst);
    make_pipelines();
    failure_ = scope.close().describe("the GPU is out of memory for the overlay: ", "the overlay's GPU objects are invalid: ");
}

// The bind group layouts (globals; an image and its sampler; the backdrop Difference
// reads), the two pipeline layouts, the shader and the sampler.
void Overlay::make_layouts() {
    WGPUBindGroupLayoutEntry globals[3] = {WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT, WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT,
                                           WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT};
    globals[0].binding = 0;
    globals[0].visibility = WGPUShaderStage_Vertex | WGPUShaderStage_Fragment;
    globals[0].buffer.type = WGPUBufferBindingType_Uniform;
    // Bindings 1 and 2 are the glyph bands and curves, in that order. `make_globals` and `prepare`
    // both build a group for this layout, so a change of binding has to be made in all three
    // places.
    for (uint32_t i = 1; i < 3; ++i) {
        globals[i].binding = i;
        globals[i].visibility = WGPUShaderStage_Fragment;
        globals[i].buffer.type = WGPUBufferBindingType_ReadOnlyStorage;
    }
    globals_layout_ = make_layout(device_, "vesmarin-chrome-globals", globals);

    // The sampler filters linearly, and WebGPU then wants both a filtering sampler binding and a
    // filterable float texture. Pictures and the blank texture share this layout, so either can
    // fill group 1.
    const WGPUBindGroupLayoutEntry image[2] = {
        texture_entry(0, WGPUShaderStage_Fragment, WGPUTextureSampleType_Float),
        sampler_entry(1, WGPUShaderStage_Fragment, WGPUSamplerBindingType_Filtering)};
    image_layout_ = make_layout(device_, "vesmarin-chrome-image", image);

    // Unfilterable float also admits formats that can't be sampled linearly. The layout has no
    // sampler of its own for the backdrop.
    const WGPUBindGroupLayoutEntry backdrop[1] = {
        texture_entry(0, WGPUShaderStage_Fragment, WGPUTextureSampleType_UnfilterableFloat)};
    backdrop_layout_ = make_layout(device_, "vesmarin-chrome-backdrop", backdrop);

    // The position in these arrays is the group number that `draw` binds: 0 for the globals, 1 for
    // the image, 2 for the backdrop. The first two entries are the same in both, so groups 0 and 1
    // stay valid when `draw` switches to or from the Difference pipeline.
    WGPUBindGroupLayout two[2] = {globals_layout_.get(), image_layout_.get()};
    WGPUBindGroupLayout three[3] = {globals_layout_.get(), image_layout_.get(), backdrop_layout_.get()};
    layout_ = make_pipeline_layout(device_, "vesmarin-chrome", two);
    difference_layout_ = make_pipeline_layout(device_, "vesmarin-chrome-difference", three);
    shader_ = create_shader(device_, "vesmarin-chrome", runtime_shader("vesmarin-chrome"));

    sampler_ = make_sampler(device_, "vesmarin-chrome", WGPUFilterMode_Linear, WGPUMipmapFilterMode_Linear);
}

// The uniforms and the glyph data's first buffers, at their initial capacities, and the
// bind group that names them (remade whenever a glyph buffer grows).
void Overlay::make_globals() {
    uniforms_ = create_buffer(device_, "vesmarin-chrome-uniforms", sizeof(Uniforms),
                              WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst);
    // Capacities count elements, and the factors 4 and 16 are the bytes of one band and one curve
    // element. They must agree with the element sizes `prepare` passes to `upload_tail`, which
    // trusts the capacity when it decides whether new data fits.
    bands_ = create_buffer(device_, "vesmarin-glyph-bands", uint64_t(band_capacity_) * 4,
                           WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst);
    curves_ = create_buffer(device_, "vesmarin-glyph-curves", uint64_t(curve_capacity_) * 16,
                            WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst);
    WGPUBindGroupEntry g[3] = {bind_buffer(0, uniforms_.get()), bind_buffer(1, bands_.get()),
                               bind_buffer(2, curves_.get())};
    globals_ = make_bind_group(device_, "vesmarin-chrome-globals", globals_layout_.get(), g);
}

// A 1x1 white texture and its image bind group, for the draws that sample no picture.
void Overlay::make_blank_image() {
    WGPUTextureDescriptor td = WGPU_TEXTURE_DESCRIPTOR_INIT;
    td.label = sv("vesmarin-chrome-blank");
    td.dimension = WGPUTextureDimension_2D;
    td.size = {1, 1, 1};
    td.format = WGPUTextureFormat_RGBA8Unorm;
    td.usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst;
    td.mipLevelCount = 1;
    td.sampleCount = 1;
    blank_ = Texture{wgpuDeviceCreateTexture(device_, &td)};
    // Pipelines built on the image layout need something in group 1 even for a rectangle or a
    // glyph, and this texel fills that place.
    const uint8_t white[4] = {255, 255, 255, 255};
    WGPUTexelCopyTextureInfo to = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
    to.texture = blank_.get();
    WGPUTexelCopyBufferLayout layout = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
    layout.bytesPerRow = 4;
    layout.rowsPerImage = 1;
    WGPUExtent3D one{1, 1, 1};
    wgpuQueueWriteTexture(queue_, &to, white, 4, &layout, &one);
    blank_view_ = TextureView{wgpuTextureCreateView(blank_.get(), nullptr)};
    const WGPUBindGroupEntry b[2] = {bind_view(0, blank_view_.get()), bind_sampler(1, sampler_.get())};
    blank_group_ = make_bind_group(device_, "vesmarin-chrome-image", image_layout_.get(), b);
}

// One pipeline per blend: the same vertex stage, told apart by fragment entry and blend state.
void Overlay::make_pipelines() {
    // Premultiplied "over"; exclusion gives S(1 - D) + D(1 - S) per channel.
    const WGPUBlendComponent over = component(WGPUBlendFactor_One, WGPUBlendFactor_OneMinusSrcAlpha);
    // The first component of the pair blends colour and the second alpha. "Over" gives S + D(1 -
    // a), so the colour that leaves the shader must already be multiplied by its alpha.
    normal_ = make_pipeline(device_, "vesmarin-chrome", layout_.get(), shader_.get(), "fragment", format_, {over, over});
    // White over 0.25 gives 1 * 0.75 + 0.25 * 0 = 0.75, while a source of 0 leaves the target as
    // it was. Alpha is still blended as "over".
    exclusion_ = make_pipeline(device_, "vesmarin-chrome-exclusion", layout_.get(), shader_.get(), "fragment", format_,
                               {component(WGPUBlendFactor_OneMinusDst, WGPUBlendFactor_OneMinusSrc), over});
    // The fixed blend stage has no absolute difference, so this pipeline has its own fragment
    // entry and a third bind group for the backdrop, and its result is laid down with plain
    // "over". Group 2 must be bound before it draws.
    difference_ = make_pipeline(device_, "vesmarin-chrome-difference", difference_layout_.get(), shader_.get(),
                                "fragment_difference", format_, {over, over});
    // Lighten and Darken take the larger or the smaller of the two values, channel by
    // channel (WebGPU's max and min ignore the factors, which must be one). The shader's
    // output already carries the alpha: toward black for Lighten, toward white for Darken,
    // so a transparent pixel changes nothing either way. The target's alpha only grows.
    const WGPUBlendComponent larger = component(WGPUBlendFactor_One, WGPUBlendFactor_One, WGPUBlendOperation_Max);
    const WGPUBlendComponent smaller = component(WGPUBlendFactor_One, WGPUBlendFactor_One, WGPUBlendOperation_Min);
    lighten_ = make_pipeline(device_, "vesmarin-chrome-lighten", layout_.get(), shader_.get(), "fragment", format_,
                             {larger, larger});
    // Darken needs its own fragment entry because its neutral value is white: min(1, 0.3) leaves
    // 0.3, where a transparent pixel sent as black would turn the target black. Alpha uses the
    // larger value, as in Lighten.
    darken_ = make_pipeline(device_, "vesmarin-chrome-darken", layout_.get(), shader_.get(), "fragment_darken", format_,
                            {smaller, larger});
}

Overlay::~Overlay() = default;

// Starts a frame. The drawing calls read the scale, size and time set here, so the order is this,
// then the drawing calls, then `prepare`, then `draw`. Blend and opacity go back to their
// defaults, so what one frame sets doesn't carry into the next.
void Overlay::begin_frame(const OverlayFrame& frame) {
    time_ = frame.time;
    dt_ = frame.dt;
    device_width_ = frame.device_width;
    device_height_ = frame.device_height;
    logical_width_ = frame.logical_width;
    logical_height_ = frame.logical_height;
    scale_ = frame.scale;
    reduced_motion_ = frame.reduced_motion;
    // Only the queue is emptied. `uploaded_` keeps the previous frame's instances, which `prepare`
    // needs to find out what changed.
    instances_.clear();
    batches_.clear();
    blend_ = Blend::Normal;
    opacity_ = 1.0f;
    interaction_.begin_frame(time_, reduced_motion_, frame.input);
}

// Queues one instance and either extends the last batch or opens a new one. Only the last batch is
// considered, so the paint order stays the call order: two rectangles, picture 3 and another
// rectangle give the ranges 0 to 2, 2 to 3 and 3 to 4, with the end not included.
void Overlay::push(const Instance& instance, std::optional<uint32_t> picture) {
    const uint32_t n = static_cast<uint32_t>(instances_.size());
    const bool has_picture = picture.has_value();
    const uint32_t index = picture.value_or(0);
    if (!batches_.empty()) {
        DrawBatch& last = batches_.back();
        // Without a picture the stored index is just a filler 0, so it is compared only when there
        // is one. The end must equal the new instance's index, because a batch is drawn as one
        // unbroken range.
        if (last.has_picture == has_picture && (!has_picture || last.picture == index) && last.blend == blend_ &&
            last.end == n) {
            last.end = n + 1;
            instances_.push_back(instance);
            return;
        }
    }
    batches_.push_back(DrawBatch{has_picture, index, n + 1, n, blend_});
    instances_.push_back(instance);
}

// Takes logical units and queues device pixels. The tests are written as negated comparisons so
// that a NaN alpha, width or height is dropped along with zero and negative ones.
void Overlay::rect(Rect rect, float radius, float border, Color color) {
    const float s = scale_;
    const float a = color.a * opacity_;
    if (!(a > 0.0f) || !(rect.width > 0.0f) || !(rect.height > 0.0f)) return;
    Instance instance;
    // A rounded or bordered rectangle keeps its fractional position; a plain one is snapped, so
    // its edges fall on whole pixels and it is at least one pixel thick.
    if (radius > 0.0f || border > 0.0f) {
        instance.rect[0] = rect.x * s;
        instance.rect[1] = rect.y * s;
        instance.rect[2] = rect.width * s;
        instance.rect[3] = rect.height * s;
    } else {
        DeviceBox box = snap_to_pixels(rect, s);
        instance.rect[0] = box.x0;
        instance.rect[1] = box.y0;
        instance.rect[2] = box.x1 - box.x0;
        instance.rect[3] = box.y1 - box.y0;
    }
    instance.color[0] = color.r;
    instance.color[1] = color.g;
    instance.color[2] = color.b;
    // The frame's opacity is folded into alpha here, at the time of the call, so a later change of
    // `opacity_` doesn't touch what is already queued. The colour channels go in without being
    // multiplied by alpha.
    instance.color[3] = a;
    instance.data[0] = KIND_RECT;
    instance.shape[0] = radius * s;
    instance.shape[1] = border * s;
    push(instance, std::nullopt);
}

// A rectangle with a fading edge and a second colour. The alpha comes from `color` alone; that of
// `bottom` is not read.
void Overlay::soft_rect(Rect rect, float radius, float feather, Color color, Color bottom) {
    const float s = scale_;
    const float a = color.a * opacity_;
    if (!(a > 0.0f) || !(rect.width > 0.0f) || !(rect.height > 0.0f)) return;
    // A negative feather counts as 0. With x 10, width 100, feather 8 and scale 2, f is 16 and the
    // quad runs from 4 with a width of 232, which is 16 pixels more on either side.
    const float f = std::max(feather, 0.0f) * s;
    Instance instance;
    // The quad takes in the fading band around the rectangle.
    instance.rect[0] = rect.x * s - f;
    instance.rect[1] = rect.y * s - f;
    instance.rect[2] = rect.width * s + 2.0f * f;
    instance.rect[3] = rect.height * s + 2.0f * f;
    instance.color[0] = color.r;
    instance.color[1] = color.g;
    instance.color[2] = color.b;
    instance.color[3] = a;
    // A rectangle has no glyph bands, so these fields carry the second colour instead. The shader
    // input has one fixed set of fields, and what they mean depends on the kind in `data[0]`.
    instance.bands[0] = bottom.r;
    instance.bands[1] = bottom.g;
    instance.bands[2] = bottom.b;
    instance.data[0] = KIND_RECT;
    instance.shape[0] = radius * s;
    // At least a hundredth of a pixel: a feather of 0 would make it a plain rectangle,
    // which keeps one colour.
    instance.shape[2] = std::max(f, 0.01f);
    push(instance, std::nullopt);
}

// `x` and `y` are the glyph's origin on the baseline in logical units. The glyph's box is in units
// of the font size, so multiplying by size and scale gives device pixels.
void Overlay::draw_glyph(const GlyphEntry& glyph, float x, float y, float size, Color color) {
    const float a = color.a * opacity_;
    if (!glyph.has_outline || !(a > 0.0f)) return;
    const float s = scale_;
    // One device pixel in the units of the glyph's box: size 16 at scale 2 is 32 pixels, so e is
    // 0.03125. The quad grows by a pixel on each side and the uv range by e, which keeps the two
    // in step. The lower bound avoids dividing by zero.
    const float e = 1.0f / std::max(size * s, 0.001f);
    // The baseline sits on a whole pixel so that the glyphs of a line share it. The horizontal
    // position stays fractional, which keeps the spacing of the layout.
    const float baseline = round_half_away(y * s);
    const auto& [min_x, min_y, max_x, max_y] = glyph.box;
    Instance instance;
    instance.rect[0] = x * s + min_x * size * s - 1.0f;
    // Outlines have y upward and the screen has it downward, so the top edge comes from `max_y`.
    // With the baseline at 100, `max_y` 0.7 and 32 pixels to the size, the top is 100 - 22.4 - 1 =
    // 76.6. The uv values below run from `max_y` down to `min_y` for the same reason.
    instance.rect[1] = baseline - max_y * size * s - 1.0f;
    instance.rect[2] = (max_x - min_x) * size * s + 2.0f;
    instance.rect[3] = (max_y - min_y) * size * s + 2.0f;
    instance.uv[0] = min_x - e;
    instance.uv[1] = max_y + e;
    instance.uv[2] = max_x + e;
    instance.uv[3] = min_y - e;
    instance.color[0] = color.r;
    instance.color[1] = color.g;
    instance.color[2] = color.b;
    instance.color[3] = a;
    for (int i = 0; i < 4; ++i) instance.bands[i] = glyph.band_transform[i];
    instance.data[0] = KIND_GLYPH;
    instance.data[1] = glyph.location;
    instance.data[2] = static_cast<uint32_t>(glyph.last_vertical);
    instance.data[3] = static_cast<uint32_t>(glyph.last_horizontal);
    push(instance, std::nullopt);
}

uint32_t Overlay::add_font(std::span<const unsigned char> data, std::optional<float> weight) {
    return fonts_.add(data, weight);
}

// Lays a block out once and returns its index in `layouts_`; `text` can then draw it at any place
// and in any colour without laying it out again.
LayoutId Overlay::layout(const TextSpec& source, const TextStyle& style) {
    const LayoutId id = layouts_.layout(fonts_, source, style);
    // A block laid out with a string key is a link: activating it opens the key.
    for (const Link& link : layouts_[id].links) interaction_.state(link.id).link = link.text;
    return id;
}

// Asks the glyph store for an entry and gives it the means to build one from the font's outline.
// The callback answers nullopt when the font yields no outline. Data for new glyphs joins the band
// and curve streams, which go to the GPU in `prepare`, so text has to be queued before that.
const GlyphEntry& Overlay::glyph(uint32_t font, uint16_t glyph) {
    return glyphs_.glyph(GlyphKey{font, glyph}, [&]() -> std::optional<glyphs::GlyphData> {
        glyphs::GlyphBuilder builder(fonts_.units_per_em(font));
        if (!fonts_.outline(font, glyph, builder)) return std::nullopt;
        return glyphs::build_glyph(builder);
    });
}

void Overlay::text(LayoutId id, float x, float y, Color color) {
    const TextLayout& block = layouts_[id];
    // A span's own colour wins over the one passed in. The bounds check gives spans without an
    // entry the passed colour too.
    auto span_color = [&](uint16_t span) {
        if (span < block.span_colors.size() && block.span_colors[span].has_color) return block.span_colors[span].color;
        return color;
    };
    const HoverStyle& style = interaction_.hover_style();
    const HoverFade* fade = std::get_if<HoverFade>(&style);
    for (const PlacedGlyph& placed : block.glyphs) {
        Color c = span_color(placed.span);
        // Moves alpha toward the hover alpha by the span's hover value: from 1.0 toward 0.4 at
        // value 0.5 gives 0.7. Spans that aren't interactive keep their colour.
        if (fade && placed.span < block.span_ids.size() && block.span_ids[placed.span].interactive)
            c.a += (fade->alpha - c.a) * interaction_.value(block.span_ids[placed.span].id);
        // Checked before the cache so that an invisible text does not outline anything.
        if (!(c.a * opacity_ > 0.0f)) continue;
        draw_glyph(glyph(placed.font, placed.glyph), x + placed.x, y + placed.baseline, block.size, c);
    }
    const bool underline = std::holds_alternative<HoverUnderline>(style);
    for (const TextRun& run : block.runs) {
        const Rect area{x + run.x, y + run.top, run.width, run.height};
        // Registered before the hover style and the colour are looked at, so a link with no
        // underline, or one drawn fully transparent, still has its area. The focus ring also finds
        // its place through these regions.
        interaction_.region(run.id, area);
        if (!underline) continue;
        const float v = interaction_.value(run.id);
        if (!(v > 0.0f)) continue;
        // The line grows from the left end while rising and withdraws to the right end
        // while falling, so it seems to pass under the text.
        const float width = area.width * v;
        // For an area at x 10 with width 100 and a value of 0.3, the line covers 10 to 40 while
        // rising and 80 to 110 while falling.
        const float left = interaction_.state(run.id).rising ? area.x : area.x + area.width - width;
        rect(Rect{left, area.y + area.height - 1.0f, width, 1.0f}, 0.0f, 0.0f, span_color(run.span));
    }
}

// Without chrome, or once its fade counts as finished, this is 1. Otherwise it follows the frame
// time, so it changes only between calls of `begin_frame`.
float Overlay::chrome_opacity() const {
    if (!chrome_ || chrome_->fade_finished) return 1.0f;
    return fade_in_opacity(chrome_->brand.fade_in, time_);
}

// Changes the working copy, not the brand it came from. Before `install_chrome` there is nothing
// to change and the call has no effect; installing again starts from the brand's values. The two
// setters below follow the same rule.
void Overlay::set_chrome_text_color(Color color) {
    if (chrome_) chrome_->text_color = color;
}

void Overlay::set_chrome_logo_tint(Color color) {
    if (chrome_) chrome_->logo_tint = color;
}

void Overlay::set_chrome_sound_playing(bool playing) {
    if (chrome_) chrome_->sound_playing = playing;
}

// Builds the chrome in a local value and stores it at the end, so the drawing code sees either the
// former chrome or the complete new one. `intro_played` marks the fade as finished from the start.
void Overlay::install_chrome(const ChromeSpec& brand, bool intro_played) {
    Chrome c;
    c.brand = brand;
    c.text_color = brand.text_color;
    c.logo_tint = brand.logo_tint;
    c.fade_finished = intro_played;
    // The style comes first: the states the item layouts create take its curve.
    interaction_.set_hover_style(brand.hover);
    interaction_.set_focus_ring(brand.focus_ring_color, brand.focus_ring_offset);
    c.font = add_font(brand.font, brand.font_weight);
    if (brand.logo) {
        c.logo_picture = add_svg(brand.logo->svg);
        // The id is derived from the link text, so a logo and an item with the same link share one
        // id, and with it their hover and focus state.
        c.logo_id = Id::from_key(brand.logo->link);
        interaction_.state(*c.logo_id).link = brand.logo->link;
    }
    // Both sizes are laid out now, so a window that crosses the narrow limit just picks the other
    // set while drawing.
    for (const float size : {CHROME_WIDE_SIZE, CHROME_NARROW_SIZE}) {
        const TextStyle style{c.font, brand.item_tracking, brand.item_line_height, size, false};
        // The exact comparison of floats is sound here because `size` is a copy of one of the two
        // constants.
        auto& items = size == CHROME_WIDE_SIZE ? c.wide_items : c.narrow_items;
        for (const ChromeItem& item : brand.items) items.push_back(layout(TextSpec{item.label, item.link, {}, {}}, style));
        if (brand.title) {
            const LayoutId title = layout(TextSpec{*brand.title, {}, {}, {}}, style);
            (size == CHROME_WIDE_SIZE ? c.wide_title : c.narrow_title) = title;
        }
    }
    // The chrome's links lead the keyboard's focus order (the logo, then the items from
    // left to right) whatever an app registers before the chrome is drawn: they are the
    // first things at the window's top, and Tab has always reached them first.
    int32_t order = 1;
    // With a logo, it takes 1 and the linked items follow from 2; without one, the first linked
    // item takes 1. Items without a link are skipped and use up no number.
    if (c.logo_id) interaction_.set_tab_index(*c.logo_id, order++);
    for (const ChromeItem& item : brand.items)
        if (!item.link.empty()) interaction_.set_tab_index(Id::from_key(item.link), order++);
    chrome_ = std::move(c);
}

// Gives the logo's and the items' rectangles without drawing, the logo first if there is one. The
// geometry repeats that of `draw_chrome`, so the two must change together. The title and the sound
// indicator are not included, and the width is that of the last `begin_frame`.
std::vector<Rect> Overlay::chrome_areas() const {
    std::vector<Rect> areas;
    if (!chrome_) return areas;
    const Chrome& c = *chrome_;
    const float m = chrome_margin(logical_width_);
    if (c.logo_picture && c.logo_id) areas.push_back({m, m, CHROME_LOGO_WIDTH, CHROME_LOGO_HEIGHT});
    const auto& items = chrome_is_narrow(logical_width_) ? c.narrow_items : c.wide_items;
    std::vector<float> widths;
    for (LayoutId item : items) widths.push_back(layouts_[item].width);
    const std::vector<float> lefts = chrome_item_lefts(widths, logical_width_ - m);
    for (size_t i = 0; i < items.size(); ++i) areas.push_back({lefts[i], m, widths[i], layouts_[items[i]].height});
    return areas;
}

// Draws with the chrome's own blend and opacity, replacing the app's rather than multiplying with
// them, and puts the app's back afterwards. The focus ring comes last, and also without chrome: it
// lies over what was queued before and can find the regions registered just above.
void Overlay::draw_chrome() {
    const float app_opacity = opacity_;
    const Blend app_blend = blend_;
    if (chrome_) {
        const Chrome& c = *chrome_;
        const float w = logical_width_, h = logical_height_;
        const float m = chrome_margin(w);
        const bool narrow = chrome_is_narrow(w);
        blend_ = c.brand.blend;
        opacity_ = chrome_opacity();

        if (c.logo_picture && c.logo_id) {
            const Rect box{m, m, CHROME_LOGO_WIDTH, CHROME_LOGO_HEIGHT};
            const Picture& p = pictures_[*c.logo_picture];
            picture(*c.logo_picture, fit_into(p.width, p.height, box), 0.0f, c.logo_tint, true);
            // The region is the whole logo box, not the fitted picture, so the area stays the same
            // whatever the logo's proportions.
            interaction_.region(*c.logo_id, box);
        }

        const auto& items = narrow ? c.narrow_items : c.wide_items;
        std::vector<float> widths;
        widths.reserve(items.size());
        for (LayoutId item : items) widths.push_back(layouts_[item].width);
        const std::vector<float> lefts = chrome_item_lefts(widths, w - m);
        for (size_t i = 0; i < items.size(); ++i) text(items[i], lefts[i], m, c.text_color);

        // The title rests on the bottom margin: with a height of 800, a margin of 24 and a title
        // 20 high, its top is at 756.
        if (const auto& title = narrow ? c.narrow_title : c.wide_title)
            text(*title, m, h - m - layouts_[*title].height, c.text_color);

        if (c.brand.sound_indicator) draw_sound_indicator(m);
    }
    opacity_ = app_opacity;
    blend_ = app_blend;
    draw_focus_ring();
}

// Dereferences `chrome_` without a check, so it may run only while chrome is installed;
// `draw_chrome` calls it inside that test. The four bars take 4 * 2 + 3 * 4 = 20 units and stand
// on the bottom margin at the right.
void Overlay::draw_sound_indicator(float margin) {
    const Chrome& c = *chrome_;
    constexpr float BAR_WIDTH = 2.0f, BAR_GAP = 4.0f, BAR_HEIGHT = 12.0f, PERIOD = 0.9f;
    constexpr float PHASES[4] = {0.0f, -0.45f, -0.2f, -0.7f};
    constexpr float WIDTH = 4 * BAR_WIDTH + 3 * BAR_GAP;
    const float right = logical_width_ - margin, bottom = logical_height_ - margin;
    const float left = right - WIDTH;
    for (int i = 0; i < 4; ++i) {
        float level = 0.2f;  // at rest while nothing plays
        // Reduced motion is tested first, so the bars then stand at a fixed height whether or not
        // sound plays.
        if (reduced_motion_) {
            level = 0.7f;
        } else if (c.sound_playing) {
            // One cycle lasts 0.9 s, and the phases shift the bars against one another. The first
            // bar is at 0.2 of its height at time 0 and at full height at 0.45 s, where the cosine
            // reaches -1.
            const double phase = (time_ + PHASES[i]) / PERIOD;
            const float wave = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * 3.14159265358979323846 * phase));
            level = 0.2f + 0.8f * wave;
        }
        const float bar = BAR_HEIGHT * level;
        rect(Rect{left + i * (BAR_WIDTH + BAR_GAP), bottom - bar, BAR_WIDTH, bar}, 0.0f, 0.0f, c.text_color);
    }
    // The region has the full bar height, so the target doesn't change size as the bars move.
    interaction_.region(Id::from_number(SOUND_INDICATOR_NUMBER), Rect{left, bottom - BAR_HEIGHT, WIDTH, BAR_HEIGHT});
}

// Draws the ring around the first region that has the focused id, so a link broken over several
// runs gets one ring, at its first run. If no region has that id, nothing is drawn.
void Overlay::draw_focus_ring() {
    const FocusRing& ring = interaction_.focus_ring();
    const auto focused = interaction_.focused();
    if (!ring.enabled || !focused) return;
    for (const HitRegion& r : interaction_.regions()) {
        if (r.id != *focused) continue;
        const float app_opacity = opacity_;
        const Blend app_blend = blend_;
        opacity_ = 1.0f;
        blend_ = Blend::Normal;
        // The extra 1 is the border width passed below. With an offset of 2, a region of 100 by 20
        // gets a ring of 106 by 26.
        const float grow = ring.offset + 1.0f;
        rect(Rect{r.x - grow, r.y - grow, r.width + 2 * grow, r.height + 2 * grow}, 0.0f, 1.0f, ring.color);
        opacity_ = app_opacity;
        blend_ = app_blend;
        return;
    }
}

// Returns false and keeps the former backdrop if the view can't be bound. Until one has been
// accepted, `draw` replaces Difference by Exclusion.
bool Overlay::set_backdrop(WGPUTextureView backdrop) {
    // A bind group made from an unsuitable view would abort the process at the first
    // submission that uses it, so it is checked here, once.
    ErrorScope scope(*gpu_);
    WGPUBindGroupEntry e[1] = {bind_view(0, backdrop)};
    BindGroup group = make_bind_group(device_, "vesmarin-chrome-backdrop", backdrop_layout_.get(), e);
    ScopeErrors errors = scope.close();
    if (errors.any() || !group) {
        std::fprintf(stderr, "[vesmarin-native] the overlay can't read that backdrop: %s\n",
                     errors.describe("out of memory: ", "").c_str());
        return false;
    }
    backdrop_group_ = std::move(group);
    return true;
}

// Also true when the last prepared frame was still moving, even if the motion has ended since, so
// that the resting state gets a frame of its own.
bool Overlay::animating() const { return drawn_moving_ || !chrome_faded_in() || interaction_.transitions_running(); }

// Uploads what the queued frame needs, after the last drawing call and before `draw`. Data that
// hasn't changed isn't sent again, and `upload_` records what was.
void Overlay::prepare() {
    drawn_moving_ = !chrome_faded_in() || interaction_.transitions_running();
    upload_ = UploadReport{};
    // Glyph data: appended on the CPU, only the new tail goes up.
    const auto& bands = glyphs_.bands();
    const auto& curves = glyphs_.curves();
    // Shared by both uploads below, so the bind group is rebuilt once even if both buffers were
    // replaced.
    bool globals_stale = false;
    upload_.bands_written = upload_tail(device_, queue_, "vesmarin-glyph-bands", bands.data(), bands.size(),
                                        sizeof bands[0], bands_, band_capacity_, bands_uploaded_, globals_stale);
    upload_.curves_written = upload_tail(device_, queue_, "vesmarin-glyph-curves", curves.data(), curves.size(),
                                         sizeof curves[0], curves_, curve_capacity_, curves_uploaded_, globals_stale);
    if (globals_stale) {
        WGPUBindGroupEntry g[3] = {bind_buffer(0, uniforms_.get()), bind_buffer(1, bands_.get()),
                                   bind_buffer(2, curves_.get())};
        globals_ = make_bind_group(device_, "vesmarin-chrome-globals", globals_layout_.get(), g);
        upload_.globals_rebuilt = true;
    }

    Uniforms u;
    u.resolution[0] = float(device_width_);
    u.resolution[1] = float(device_height_);
    u.is_srgb = format_is_srgb(format_) ? 1.0f : 0.0f;
    // The first call finds no earlier value and writes; later ones write only after the size in
    // pixels has changed.
    if (!written_uniforms_ || std::memcmp(&*written_uniforms_, &u, sizeof u) != 0) {
        wgpuQueueWriteBuffer(queue_, uniforms_.get(), 0, &u, sizeof u);
        written_uniforms_ = u;
        upload_.uniforms_written = true;
    }

    if (instances_.size() > instance_capacity_) {
        instance_capacity_ = grown_capacity(instances_.size());
        instance_buffer_ = create_buffer(device_, "vesmarin-chrome-instances", uint64_t(instance_capacity_) * sizeof(Instance),
                                         WGPUBufferUsage_Vertex | WGPUBufferUsage_CopyDst);
        // Forgetting the mirror makes the comparison below start at 0 and send the whole frame,
        // which the new, empty buffer needs.
        uploaded_.clear();
        upload_.instance_buffer_grown = true;
    }
    // Only the range between the first and the last difference goes up.
    const size_t n = instances_.size(), m = uploaded_.size();
    size_t first = 0;
    while (first < std::min(n, m) && same_instance(instances_[first], uploaded_[first])) ++first;
    size_t end = n;
    // The end can be trimmed only when both frames have the same length, since otherwise equal
    // tails sit at different positions. If only index 2 of 5 changed, the range is 2 to 3. If a
    // sixth instance was appended, it is 5 to 6. If the frame just got shorter, nothing is sent.
    if (n == m) {
        while (end > first && same_instance(instances_[end - 1], uploaded_[end - 1])) --end;
    }
    if (first < end) {
        wgpuQueueWriteBuffer(queue_, instance_buffer_.get(), uint64_t(first) * sizeof(Instance), instances_.data() + first,
                             (end - first) * sizeof(Instance));
        upload_.instances_first = static_cast<uint32_t>(first);
        upload_.instances_end = static_cast<uint32_t>(end);
    }
    // The mirror takes the length of this frame. Older instances may remain further on in the GPU
    // buffer, but they no longer count as uploaded, so a longer frame later sends that part again.
    uploaded_.assign(instances_.begin(), instances_.end());
}

void Overlay::draw(WGPURenderPassEncoder pass) {
    // Only what `prepare` put into the buffer is drawn: instances queued after it (or a
    // missing prepare) would reach past the buffer, which the GPU library answers by
    // aborting the process at submission.
    const uint32_t available = static_cast<uint32_t>(std::min(uploaded_.size(), instances_.size()));
    if (available == 0) return;
    wgpuRenderPassEncoderSetBindGroup(pass, 0, globals_.get(), 0, nullptr);
    wgpuRenderPassEncoderSetVertexBuffer(pass, 0, instance_buffer_.get(), 0, WGPU_WHOLE_SIZE);
    // The pipeline and group 1 are set only when they change. The empty optional differs from any
    // blend, so the first batch sets its pipeline.
    std::optional<Blend> bound_blend;
    // What group 1 holds: nothing yet, the blank texture, or a picture.
    enum class Bound { Nothing, Blank, Picture } bound = Bound::Nothing;
    uint32_t bound_picture = 0;
    for (const DrawBatch& batch : batches_) {
        // Batches are in order of their start, so once one begins past the uploaded part, so do
        // those after it.
        if (batch.start >= available) break;
        Blend blend = batch.blend;
        // Replaced before the comparison below, so a Difference batch next to an Exclusion batch
        // causes no pipeline switch. The notice is printed once in the overlay's lifetime.
        if (blend == Blend::Difference && !backdrop_group_) {
            blend = Blend::Exclusion;
            if (!warned_difference_) {
                warned_difference_ = true;
                std::fprintf(stderr, "%s\n", DIFFERENCE_FALLBACK_LINE);
            }
        }
        if (blend != bound_blend) {
            switch (blend) {
                case Blend::Normal: wgpuRenderPassEncoderSetPipeline(pass, normal_.get()); break;
                case Blend::Exclusion: wgpuRenderPassEncoderSetPipeline(pass, exclusion_.get()); break;
                case Blend::Lighten: wgpuRenderPassEncoderSetPipeline(pass, lighten_.get()); break;
                case Blend::Darken: wgpuRenderPassEncoderSetPipeline(pass, darken_.get()); break;
                case Blend::Difference:
                    wgpuRenderPassEncoderSetPipeline(pass, difference_.get());
                    // Only the Difference pipeline has a group 2, so the backdrop is bound along
                    // with it.
                    wgpuRenderPassEncoderSetBindGroup(pass, 2, backdrop_group_.get(), 0, nullptr);
                    break;
            }
            bound_blend = blend;
        }
        // A picture with no bind group yet, or an index out of range, is drawn with the blank
        // texture, so group 1 is filled in either case.
        WGPUBindGroup group = blank_group_.get();
        if (batch.has_picture && batch.picture < pictures_.size() && pictures_[batch.picture].bind_group)
            group = pictures_[batch.picture].bind_group.get();
        const bool is_picture = group != blank_group_.get();
        if (is_picture ? (bound != Bound::Picture || bound_picture != batch.picture) : bound != Bound::Blank) {
            wgpuRenderPassEncoderSetBindGroup(pass, 1, group, 0, nullptr);
            bound = is_picture ? Bound::Picture : Bound::Blank;
            bound_picture = batch.picture;
        }
        // Six vertices per quad, with the batch's start as the first instance. The count is cut to
        // what was uploaded: a batch from 8 to 14 with 10 available draws 2.
        wgpuRenderPassEncoderDraw(pass, 6, std::min(batch.end, available) - batch.start, 0, batch.start);
    }
}

// Only the size is read here; pixels are made when `picture` first learns the size on screen. A
// document that doesn't parse ends the process. The returned index stays valid because pictures
// are only ever appended.
uint32_t Overlay::add_svg(std::span<const unsigned char> data) {
    auto size = parse_svg(data);
    if (!size) stop("the SVG doesn't parse");
    Picture picture;
    picture.source = data;
    picture.width = size->width;
    picture.height = size->height;
    pictures_.push_back(std::move(picture));
    return static_cast<uint32_t>(pictures_.size() - 1);
}

// Queues a picture in a snapped box, even with rounded corners, so that its raster can match the
// box pixel for pixel. An unknown index or an alpha that isn't above 0 draws nothing and
// rasterises nothing.
void Overlay::picture(uint32_t index, Rect rect, float radius, Color color, bool tinted) {
    const float a = color.a * opacity_;
    if (!(a > 0.0f) || index >= pictures_.size()) return;
    const float s = scale_;
    DeviceBox box = snap_to_pixels(rect, s);
    // Converting a float outside the range of the integer type is undefined, so sizes are clamped
    // first: zero, negative or NaN gives 1, and very large values give the highest 32-bit number.
    auto pixels = [](float v) -> uint32_t {
        if (!(v > 0.0f)) return 1;
        return v >= 4294967295.0f ? 0xFFFFFFFFu : std::max<uint32_t>(static_cast<uint32_t>(v), 1);
    };
    const uint32_t w = pixels(box.x1 - box.x0), h = pixels(box.y1 - box.y0);
    Picture& p = pictures_[index];
    // A picture keeps one raster, made for the last size it was drawn at. A picture whose size
    // changes from frame to frame is therefore rasterised anew each time.
    if (w != p.raster_width || h != p.raster_height) rasterize(p, w, h);

    Instance instance;
    instance.rect[0] = box.x0;
    instance.rect[1] = box.y0;
    instance.rect[2] = box.x1 - box.x0;
    instance.rect[3] = box.y1 - box.y0;
    // The uv range covers the whole texture, so the instance doesn't depend on the raster's real
    // size, which may be smaller than the box.
    instance.uv[0] = 0.0f;
    instance.uv[1] = 0.0f;
    instance.uv[2] = 1.0f;
    instance.uv[3] = 1.0f;
    instance.color[0] = color.r;
    instance.color[1] = color.g;
    instance.color[2] = color.b;
    instance.color[3] = a;
    instance.data[0] = tinted ? KIND_TINTED_IMAGE : KIND_IMAGE;
    instance.shape[0] = radius * s;
    push(instance, index);
}

void Overlay::rasterize(Picture& picture, uint32_t width, uint32_t height) {
    if (width >= (1u << 29)) stop("the SVG doesn't rasterise: the SVG has no area");
    // The texture may not exceed the device's largest side (nor cairo's surfaces): a
    // larger box gets the largest raster of the same shape, sampled up.
    const uint32_t limit = std::min<uint32_t>(max_texture_side_, 32767);
    uint32_t rw = width, rh = height;
    // With a limit of 8192, a box of 16384 by 4096 gets the factor 0.5 and a raster of 8192 by
    // 2048. The lower clamp matters for thin shapes: a side of 1 would be cut to 0 by the
    // conversion.
    if (rw > limit || rh > limit) {
        const double f = std::min(double(limit) / rw, double(limit) / rh);
        rw = std::clamp<uint32_t>(uint32_t(rw * f), 1, limit);
        rh = std::clamp<uint32_t>(uint32_t(rh * f), 1, limit);
    }
    std::string reason;
    auto image = rasterize_svg(picture.source, rw, rh, &reason);
    if (!image) stop(reason.c_str());
    std::vector<Image> levels = mip_chain(std::move(image->rgba), rw, rh);

    WGPUTextureDescriptor td = WGPU_TEXTURE_DESCRIPTOR_INIT;
    td.label = sv("vesmarin-chrome-svg");
    td.dimension = WGPUTextureDimension_2D;
    td.size = {rw, rh, 1};
    td.format = WGPUTextureFormat_RGBA8Unorm;
    td.usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst;
    td.mipLevelCount = static_cast<uint32_t>(levels.size());
    td.sampleCount = 1;
    Texture texture{wgpuDeviceCreateTexture(device_, &td)};
    for (uint32_t n = 0; n < levels.size(); ++n) {
        const Image& level = levels[n];
        WGPUTexelCopyTextureInfo to = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
        to.texture = texture.get();
        to.mipLevel = n;
        WGPUTexelCopyBufferLayout layout = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
        // Rows are packed at four bytes per pixel. Writes through the queue don't need the
        // 256-byte row alignment that copies from a buffer do.
        layout.bytesPerRow = 4 * level.width;
        layout.rowsPerImage = level.height;
        WGPUExtent3D extent{level.width, level.height, 1};
        wgpuQueueWriteTexture(queue_, &to, level.rgba.data(), level.rgba.size(), &layout, &extent);
    }
    TextureView view{wgpuTextureCreateView(texture.get(), nullptr)};
    const WGPUBindGroupEntry e[2] = {bind_view(0, view.get()), bind_sampler(1, sampler_.get())};
    picture.bind_group = make_bind_group(device_, "vesmarin-chrome-image", image_layout_.get(), e);
    picture.view = std::move(view);
    picture.texture = std::move(texture);
    // The size asked for is stored, not the reduced `rw` and `rh`. Otherwise a box over the limit
    // would never match in `picture` and would be rasterised again at each draw.
    picture.raster_width = width;
    picture.raster_height = height;
    picture.rasterizations += 1;
}

}  // namespace vesmarin::overlay
