// The overlay: the user interface drawn over the app's frame as one flat list of
// instanced quads of one shader ("vesmarin-chrome"): rounded rectangles and rings,
// glyphs covered straight from their outlines, and pictures (SVG documents rasterized at
// the size they are drawn).
//
// How to use it, step by step (one overlay per window, built with the GPU device):
//   1. `Overlay overlay(gpu, target_format);` (the Gpu must outlive it) then check
//      `overlay.failure()` is empty before anything that uses it is submitted.
//   2. Register fonts and pictures once: `uint32_t font = overlay.add_font(bytes, 400.0f);`,
//      `uint32_t logo = overlay.add_svg(bytes);`. Lay text out with `overlay.layout(source,
//      style)`; the same text and style give the same LayoutId without laying out again.
//   3. Every frame: `overlay.begin_frame(frame)`, then queue drawing in back-to-front
//      order (`rect`, `picture`, `text`; `set_blend`, `set_opacity` apply to what follows;
//      a picture is rasterized here when it is first drawn or its device size changes),
//      then `overlay.prepare()` before the frame's render pass is recorded, and
//      `overlay.draw(pass)` inside a render pass whose colour target has the format given
//      at construction.
//   4. For `Blend::Difference`, hand it the texture the difference is taken against with
//      `set_backdrop(view)` (the caller keeps the texture alive).
//
// What it does NOT do: it never begins, ends or submits a render pass or a command
// encoder, never waits on the GPU, never sorts what was queued (draw order is queue order)
// and never shrinks its buffers.
#pragma once

#include "vesmarin/gpu/gpu.hpp"
#include "vesmarin/window/input.hpp"
#include "vesmarin/overlay/chrome.hpp"
#include "vesmarin/overlay/color.hpp"
#include "vesmarin/overlay/fonts.hpp"
#include "vesmarin/overlay/geometry.hpp"
#include "vesmarin/overlay/glyph_store.hpp"
#include "vesmarin/overlay/interaction.hpp"
#include "vesmarin/overlay/text_layout.hpp"
#include "vesmarin/gpu/wgpu.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vesmarin::overlay {

inline constexpr uint32_t KIND_RECT = 0;
inline constexpr uint32_t KIND_GLYPH = 1;
inline constexpr uint32_t KIND_IMAGE = 2;
inline constexpr uint32_t KIND_TINTED_IMAGE = 3;

// GPU record: the shader's `Uniforms`, one 16-byte uniform buffer.
struct Uniforms {
    float resolution[2] = {0.0f, 0.0f};  // target size in device pixels
    float is_srgb = 0.0f;                // 1 when the target encodes to sRGB on write
    float padding = 0.0f;
};
static_assert(sizeof(Uniforms) == 16);

// GPU record: one instance of the chrome shader (vertex buffer, stepped per instance).
//
// | offset | field | location | meaning                                                |
// |--------|-------|----------|--------------------------------------------------------|
// | 0      | rect  | 0        | x, y, width, height in device pixels                   |
// | 16     | uv    | 1        | texture or em coordinates at top-left (xy), bottom-right (zw) |
// | 32     | color | 2        | straight alpha, sRGB-encoded                            |
// | 48     | bands | 3        | glyphs: band transform (scale x, scale y, offset x, offset y); soft rectangles: the colour at the bottom (rgb) |
// | 64     | data  | 4        | kind; glyphs: band header location, last vertical band, last horizontal band |
// | 80     | shape | 5        | corner radius, border width, feather (device pixels), 0 |
struct Instance {
    float rect[4] = {0, 0, 0, 0};
    float uv[4] = {0, 0, 0, 0};
    float color[4] = {0, 0, 0, 0};
    float bands[4] = {0, 0, 0, 0};
    uint32_t data[4] = {0, 0, 0, 0};
    float shape[4] = {0, 0, 0, 0};
};
static_assert(sizeof(Instance) == 96);

// One run of consecutive instances drawn with the same pipeline and picture.
struct DrawBatch {
    bool has_picture = false;
    uint32_t picture = 0;  // index into the overlay's pictures when has_picture
    uint32_t end = 0;      // one past the last instance
    uint32_t start = 0;
    Blend blend = Blend::Normal;
    bool operator==(const DrawBatch&) const = default;
};

// What `begin_frame` needs from the frame loop.
struct OverlayFrame {
    double time = 0.0;  // seconds since the run began
    float dt = 0.0f;
    uint32_t device_width = 1440, device_height = 900;  // the render target
    float logical_width = 1440.0f, logical_height = 900.0f;
    float scale = 1.0f;  // logical to device pixels (the render scale)
    bool reduced_motion = false;
    // The frame's input (pointer events, keys, pointer position, touch flag), read by the
    // interaction update; none: no events this frame.
    const Input* input = nullptr;
};

// What the last `prepare` wrote, for tests and benchmarks.
struct UploadReport {
    uint32_t instances_first = 0, instances_end = 0;  // the instance range written; empty when equal
    bool instance_buffer_grown = false;
    bool uniforms_written = false;
    uint32_t bands_written = 0, curves_written = 0;  // elements
    bool globals_rebuilt = false;                     // bind group 0 made again
    uint64_t bytes() const {
        return uint64_t(instances_end - instances_first) * sizeof(Instance) + (uniforms_written ? 16 : 0) +
               uint64_t(bands_written) * 4 + uint64_t(curves_written) * 16;
    }
};

// A registered picture: an SVG document, rasterized lazily at the device size it is drawn.
struct Picture {
    std::span<const unsigned char> source;  // the document's bytes, kept by the caller
    float width = 0.0f, height = 0.0f;      // intrinsic size of the parsed document
    uint32_t raster_width = 0, raster_height = 0;  // 0 until the first rasterization
    uint32_t rasterizations = 0;
    Texture texture;
    TextureView view;
    BindGroup bind_group;  // absent until the first rasterization
};

class Overlay {
public:
    static constexpr uint32_t INITIAL_INSTANCES = 256;
    static constexpr uint32_t INITIAL_BATCHES = 16;
    static constexpr uint32_t INITIAL_BAND_WORDS = 16384;  // 64 KiB
    static constexpr uint32_t INITIAL_CURVE_TEXELS = 4096;  // 64 KiB

    // Creates every GPU object of the overlay for targets of `format`.
    Overlay(const Gpu& gpu, WGPUTextureFormat format);
    Overlay(const Overlay&) = delete;
    Overlay& operator=(const Overlay&) = delete;
    ~Overlay();

    // Why the overlay cannot draw, in one line (empty while all is well). Checked once
    // after construction: a frame that used a broken pipeline would abort the process
    // inside the GPU library.
    const std::string& failure() const { return failure_; }
    WGPUTextureFormat format() const { return format_; }

    // ---- per frame ----
    void begin_frame(const OverlayFrame& frame);
    // A filled rectangle (radius 0, border 0: snapped to whole device pixels), a rounded
    // one, or with border > 0 a ring of that width inside the edge. Logical pixels.
    void rect(Rect rect, float radius, float border, Color color);
    // A filled rounded rectangle whose edge fades out over `feather` logical pixels
    // outside it (a smooth step from full cover at the edge to none): a soft backdrop.
    // Its colour runs from `top` at the top of the fading band to the rgb of `bottom` at
    // its bottom (straight down, in the colours' own sRGB values); `top`'s alpha is the
    // whole rectangle's.
    void soft_rect(Rect rect, float radius, float feather, Color top, Color bottom);
    void soft_rect(Rect rect, float radius, float feather, Color color) { soft_rect(rect, radius, feather, color, color); }
    // A picture in `rect` (snapped like a plain rectangle), its own colours or, tinted,
    // its alpha as a mask for `color`.
    void picture(uint32_t picture, Rect rect, float radius, Color color, bool tinted);
    // A glyph of the store at pen position (x, baseline y) in logical pixels, `size`
    // logical pixels per em.
    void draw_glyph(const GlyphEntry& glyph, float x, float y, float size, Color color);

    void set_blend(Blend blend) { blend_ = blend; }
    Blend blend() const { return blend_; }
    void set_opacity(float opacity) { opacity_ = opacity; }
    float opacity() const { return opacity_; }
    float scale() const { return scale_; }

    // The texture `Blend::Difference` reads (not filtered, read as stored). Kept until
    // replaced; the caller keeps the texture alive. A view the overlay cannot bind (not
    // made for texture binding, or not a float 2D texture) is refused with one line on
    // standard error and false, and the previous backdrop stays.
    bool set_backdrop(WGPUTextureView backdrop);

    // Uploads glyph data, uniforms and the instances that changed since the last frame.
    // Called for the frames that are drawn, so it also notes whether this one was drawn
    // with a transition still under way (see `animating`).
    void prepare();
    // Whether frames must keep coming for the overlay's own transitions (the chrome's
    // fade-in, an element's hover or focus): one still moves at the frame's time, or the
    // last drawn frame showed one in the middle of its way. A window that went idle right
    // after a frame drawn mid-way would keep that frame on screen.
    bool animating() const;
    // Records the draw calls into a pass whose target has the overlay's format. Draws
    // what the last `prepare` uploaded, nothing queued after it. The backdrop must not be
    // the pass's own target.
    void draw(WGPURenderPassEncoder pass);

    // ---- interaction (interaction.hpp) ----
    // Adds an active hit region for this frame.
    void region(Id id, Rect rect) { interaction_.region(id, rect); }
    // The element's state, created on first use.
    ElementState& state(Id id) { return interaction_.state(id); }
    // The element's eased hover value, 0 to 1.
    float value(Id id) { return interaction_.value(id); }
    // -1 (any negative): never focused by Tab; positive: focused before those without one.
    void set_tab_index(Id id, int32_t index) { interaction_.set_tab_index(id, index); }
    // The element activated this frame (by the pointer or the keys), unless it is a link.
    std::optional<Id> clicked() const { return interaction_.clicked(); }
    std::optional<Id> hovered() const { return interaction_.hovered(); }
    std::optional<Id> focused() const { return interaction_.focused(); }
    // Enables the focus ring (and the keys that move the focus).
    void set_focus_ring(Color color, float offset) { interaction_.set_focus_ring(color, offset); }
    Interaction& interaction() { return interaction_; }
    const Interaction& interaction() const { return interaction_; }

    // ---- the chrome (chrome.hpp) ----
    // Registers the chrome's font and logo and lays its items out. `intro_played`: the
    // fade-in already ran (an overlay rebuilt after a device loss) and is not repeated.
    // A font or logo that does not parse stops the program.
    void install_chrome(const ChromeSpec& brand, bool intro_played = false);
    // Queues the chrome over what the app drew, then the focus ring. Nothing without a chrome.
    void draw_chrome();
    // Where the chrome's logo and text items will be drawn in this frame's window, logical
    // pixels (none without a chrome): an app lays what must sit under them (a veil that
    // keeps them legible over its picture) before the chrome is drawn.
    std::vector<Rect> chrome_areas() const;
    const Chrome* chrome() const { return chrome_ ? &*chrome_ : nullptr; }
    // The fade-in opacity at the frame's time (1 without a chrome or a fade-in).
    float chrome_opacity() const;
    // Whether the fade-in has reached full opacity (true without a chrome or a fade-in).
    bool chrome_faded_in() const { return chrome_opacity() >= 1.0f; }
    // The colours the app gives the chrome (kept until set again).
    void set_chrome_text_color(Color color);
    void set_chrome_logo_tint(Color color);
    // Whether sound plays (the sound indicator's bars move).
    void set_chrome_sound_playing(bool playing);

    // ---- pictures ----
    // Registers an SVG document (gzip-compressed too); the bytes must outlive the overlay.
    // A document that does not parse stops the program: only embedded pictures are
    // registered.
    uint32_t add_svg(std::span<const unsigned char> data);
    const Picture& picture_at(uint32_t index) const { return pictures_[index]; }

    // ---- fonts and text ----
    // Registers a font; the bytes must outlive the overlay. A font that does not parse
    // stops the program: only embedded fonts are registered.
    uint32_t add_font(std::span<const unsigned char> data, std::optional<float> weight);
    LayoutId layout(const TextSpec& source, const TextStyle& style);
    const TextLayout& layout_at(LayoutId id) const { return layouts_[id]; }
    float layout_width(LayoutId id) const { return layouts_[id].width; }
    // Queues the block's glyphs with its top-left corner at (x, y), logical pixels. A
    // colour the text itself carries wins over `color`. An interactive block adds a hit
    // region per text run and shows its hover value in the hover style (a fade of its
    // glyphs' alpha, or an underline).
    void text(LayoutId layout, float x, float y, Color color);
    Fonts& fonts() { return fonts_; }

    // ---- glyphs ----
    // The glyph's cache entry: outlined, banded and appended to the glyph store on first
    // use, at any size.
    const GlyphEntry& glyph(uint32_t font, uint16_t glyph);
    GlyphStore& glyphs() { return glyphs_; }
    const GlyphStore& glyphs() const { return glyphs_; }

    // ---- what was queued and uploaded (tests, benchmarks) ----
    std::span<const Instance> instances() const { return instances_; }
    std::span<const DrawBatch> batches() const { return batches_; }
    const UploadReport& last_upload() const { return upload_; }
    uint32_t instance_capacity() const { return instance_capacity_; }
    uint32_t band_capacity() const { return band_capacity_; }
    uint32_t curve_capacity() const { return curve_capacity_; }
    WGPUBuffer instance_buffer() const { return instance_buffer_.get(); }
    bool has_backdrop() const { return static_cast<bool>(backdrop_group_); }

private:
    // The constructor's steps, in this order: each uses what the ones before it made.
    void make_layouts();
    void make_globals();
    void make_blank_image();
    void make_pipelines();
    void push(const Instance& instance, std::optional<uint32_t> picture);
    void draw_focus_ring();
    void draw_sound_indicator(float margin);
    void rasterize(Picture& picture, uint32_t width, uint32_t height);

    const Gpu* gpu_;  // outlives the overlay: the runtime rebuilds the overlay with the device
    WGPUDevice device_;
    WGPUQueue queue_;
    WGPUTextureFormat format_;
    uint32_t max_texture_side_;
    std::string failure_;

    std::vector<Instance> instances_;
    std::vector<Instance> uploaded_;
    std::vector<DrawBatch> batches_;
    Fonts fonts_;
    TextLayouts layouts_;
    GlyphStore glyphs_;
    std::vector<Picture> pictures_;

    double time_ = 0.0;
    bool drawn_moving_ = false;  // the last prepared frame showed a transition under way
    float dt_ = 0.0f;
    uint32_t device_width_ = 1440, device_height_ = 900;
    float logical_width_ = 1440.0f, logical_height_ = 900.0f;
    float scale_ = 1.0f;
    float opacity_ = 1.0f;
    bool reduced_motion_ = false;
    Blend blend_ = Blend::Normal;
    Interaction interaction_;
    std::optional<Chrome> chrome_;
    std::optional<Uniforms> written_uniforms_;
    bool warned_difference_ = false;
    UploadReport upload_;

    BindGroupLayout globals_layout_;
    BindGroupLayout image_layout_;
    BindGroupLayout backdrop_layout_;
    PipelineLayout layout_;
    PipelineLayout difference_layout_;
    ShaderModule shader_;
    Sampler sampler_;
    Buffer uniforms_;
    Buffer bands_;
    uint32_t band_capacity_ = INITIAL_BAND_WORDS;
    uint32_t bands_uploaded_ = 0;
    Buffer curves_;
    uint32_t curve_capacity_ = INITIAL_CURVE_TEXELS;
    uint32_t curves_uploaded_ = 0;
    BindGroup globals_;
    Texture blank_;
    TextureView blank_view_;
    BindGroup blank_group_;
    Buffer instance_buffer_;
    uint32_t instance_capacity_ = INITIAL_INSTANCES;
    RenderPipeline normal_;
    RenderPipeline exclusion_;
    RenderPipeline lighten_;
    RenderPipeline darken_;
    RenderPipeline difference_;
    BindGroup backdrop_group_;
};

// The line written, once in an overlay's life, when a batch asks for Blend::Difference
// without a backdrop.
inline constexpr const char* DIFFERENCE_FALLBACK_LINE =
    "[vesmarin-native] Blend::Difference needs overlay.set_backdrop(…): drawing Blend::Exclusion until it has one";

// Rounds to the nearest integer, halves away from zero (as the snapping rules say).
float round_half_away(float value);
// A logical rectangle snapped to whole device pixels, at least one pixel each way.
struct DeviceBox {
    float x0, y0, x1, y1;
};
DeviceBox snap_to_pixels(Rect rect, float scale);

}  // namespace vesmarin::overlay
