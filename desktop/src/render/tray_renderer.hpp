// Rendering of the tray: contour rasterization, jump flooding and shading, with the
// `View` record that the raster and shade shaders share. Each pass is a class of its own
// (raster_pass, jump_flood, shade_pass); TrayRenderer composes them, owns the "view"
// record and the frame-size-dependent targets, and keeps whether a rasterization is due.
//
// How to use it, step by step:
//   1. Build a TrayRenderer once with the engine, handing it the simulation's buffers:
//      both vertex stores, "contours" and "state", and the vertex capacity. It builds the
//      shader modules, pipelines, layouts, the "view" buffer and the 16 "jump" buffers.
//   2. Call `write_view(look, time)` with the palette's colours and the shading flags, and
//      `resize(width, height, time)` whenever the frame size may have changed. Both write
//      the "view" record; after either, rasterize again.
//   3. Per frame, after the simulation step: when `needs_raster()`,
//      `encode_raster(encoder, timer, ping)` (clears, the "raster" pass, the "flood" pass).
//   4. Per frame, always: `begin_shade_pass(encoder, target, timer, ping)` opens the
//      "shade" render pass on the frame target, cleared to opaque black, with the tray
//      drawn; draw the overlay into it, then end it with wgpuRenderPassEncoderEnd.
//      (Or record the draw alone with `encode_shade(pass, ping)` into a pass of your own.)
//   A window keeps its picture instead (steps 3 and 4 in one): tell it where a step moved
//   the ink (`ink_moved_in(box)`, or `ink_changed()` when it moved everywhere), then per
//   frame `encode_picture(encoder, timer, ping)` brings the kept picture up to date, by
//   the part the ink moved in when that is small, and `encode_present(pass)` puts it on
//   the frame's pass (with the overlay drawn after it).
//   The paper look that no ink changes (speckle, mottle, vignette, sheen, dither) is kept
//   in the "paper" buffer: the first `encode_raster` or `begin_shade_pass` after a
//   `write_view` or `resize` recomputes it, in an untimed compute pass of its own, from
//   what the "view" buffer holds then.
//
// Whether a rasterization is due is kept here (`needs_raster`): a view write or a resize
// sets it, and so does `ink_changed()`, which the caller sends whenever the simulation
// moved or emptied the contours; a rasterization with targets clears it.
//
// What it does NOT do: it never rasterizes on its own (the caller asks for it, after
// looking at needs_raster), never reads anything back, never submits, and never touches
// the simulation's buffers beyond binding them. Before the first resize nothing is
// rasterized or shaded.
#pragma once

#include "gpu/gpu_contract.hpp"
#include "render/jump_flood.hpp"
#include "render/moved_region.hpp"
#include "render/palettes.hpp"
#include "render/raster_pass.hpp"
#include "render/raster_targets.hpp"
#include "render/shade_pass.hpp"

#include "vesmarin/gpu/gpu.hpp"
#include "vesmarin/gpu/wgpu.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesmarin {
class GpuTimer;
}

namespace suvo {

// How far a change of the contours reaches into the picture, in pixels: the flood carries
// a seed 32 pixels (its strides 16 + 8 + 4 + 2 + 1 + 1), and which seed a pixel ends with
// depends on what its neighbours up to that far held on the way. A pixel drawn as the
// whole picture would draw it needs the contours this far around it, and a pixel this far
// from every moved contour keeps its colour.
inline constexpr uint32_t FLOOD_REACH = 64;

// Everything `View` is made of besides the frame size and the clock.
struct TrayLook {
    Srgb8 base{0, 0, 0};
    std::vector<Srgb8> inks;  // the palette's inks in slot order (4 or 5 in this program)
    bool lines = false;      // --lines: dark contour lines
    bool claims = false;     // --claims: stored in the record, read by no shader
    std::string palette;     // the palette's name, which a saved sheet records
};

// Where a frame sits in the picture it is part of. The default is a frame that is its
// own whole picture, drawn with the window's look.
struct PictureFrame {
    uint32_t x = 0, y = 0;                       // the frame's top-left pixel in the picture
    uint32_t whole_width = 0, whole_height = 0;  // the picture's size (0: the frame's own)
    float detail = 1.0f;                         // picture pixels per pixel of the window's look
};

// The bytes of `View` (a ViewRecord) for a frame of width x height pixels (each at least
// 1) at app clock `time`, placed in its picture by `picture`. Its colours follow
// `colour_slots`: slot i of `colors` holds ink i mod n; with no inks at all every slot
// holds the base colour.
std::array<uint8_t, VIEW_BYTES> view_record(uint32_t width, uint32_t height, double time, const TrayLook& look,
                                            const PictureFrame& picture = {});

// Writes the record whole into a "view" buffer at offset 0.
void write_view(WGPUQueue queue, WGPUBuffer view, uint32_t width, uint32_t height, double time, const TrayLook& look);

class TrayRenderer {
public:
    // `vertices` are the two vertex stores (store A when ping is 0, store B when 1),
    // `state` the simulation counters (word 0: vertex count). The buffers are borrowed:
    // they must outlive this object. The shade pipeline draws in `gpu.format`.
    TrayRenderer(vesmarin::Gpu& gpu, std::array<WGPUBuffer, 2> vertices, WGPUBuffer contours, WGPUBuffer state,
                 uint32_t vertex_capacity);
    TrayRenderer(const TrayRenderer&) = delete;
    TrayRenderer& operator=(const TrayRenderer&) = delete;

    // Keeps `look` for later writes and writes the record with the current size.
    void write_view(const TrayLook& look, double time);
    // Places the frame in a larger picture (a tile of a print) for this and later writes;
    // the default PictureFrame puts it back as its own whole picture. Rasterize again after.
    void set_picture(const PictureFrame& picture, double time);

    // The contours changed (a simulation step ran, or the tray was emptied).
    void ink_changed() {
        needs_raster_ = true;
        moved_everywhere_ = true;
    }
    // The view or the ink changed since the last rasterization with targets.
    bool needs_raster() const { return needs_raster_; }

    // Sizes below 1 become 1. Rebuilds the targets and their bind groups when there are
    // none yet or the size differs; writes the record either way. Returns whether the
    // targets were rebuilt. Either way the caller should rasterize again.
    bool resize(uint32_t width, uint32_t height, double time);

    // Draws the tray at `width` x `height`, the top-left part of the targets (clamped to
    // them), until the next call or resize, which draws at the full size again. The
    // targets stay as they are; the record, the paper look and the rasterization follow
    // the new size when it changed (returns whether it did).
    bool set_active_size(uint32_t width, uint32_t height, double time);
    uint32_t active_width() const { return active_width_; }
    uint32_t active_height() const { return active_height_; }

    // The clears, the "raster" compute pass and the "flood" compute pass, timed under
    // "raster" and "flood" when the timer gives timestamp writes; clears needs_raster.
    // Nothing before the first resize. `ping` selects the vertex store holding the
    // current vertices.
    void encode_raster(WGPUCommandEncoder encoder, vesmarin::GpuTimer* timer, uint32_t ping);
    // The two halves of encode_raster, for measuring them apart.
    void encode_raster_pass(WGPUCommandEncoder encoder, vesmarin::GpuTimer* timer, uint32_t ping);
    void encode_flood(WGPUCommandEncoder encoder, vesmarin::GpuTimer* timer);

    // Draws the tray into an open render pass whose colour target has `gpu.format`.
    void encode_shade(WGPURenderPassEncoder pass, uint32_t ping);

    // --- the window's picture, kept between frames ---
    // The ink moved within `moved` (pixels of the active frame) only: the next
    // `encode_picture` may shade that part alone. `ink_changed()` is all of it.
    void ink_moved_in(const PixelBox& moved);
    // The largest part of the frame, as a share of its pixels with the part's margins,
    // that is drawn as a part (past about half of it a part saves little and costs its
    // margins); 0 draws every picture whole (a capture does).
    void allow_parts(double largest_share) { part_share_ = largest_share; }
    // Brings the kept picture up to date: nothing when nothing changed since it was
    // drawn; the part the moved ink can have changed, rasterized with a margin of
    // FLOOD_REACH and shaded at its place, when that part is small against the frame and
    // the view is as it was; otherwise the whole (as encode_raster, then the shading,
    // timed under "shade").
    void encode_picture(WGPUCommandEncoder encoder, vesmarin::GpuTimer* timer, uint32_t ping);
    // Puts the kept picture on the frame (the active size) in an open render pass.
    void encode_present(WGPURenderPassEncoder pass);
    // Pictures drawn part by part, and whole, so far; and the pixels the parts rasterized
    // (with their margins), summed.
    uint64_t parts_drawn() const { return parts_drawn_; }
    uint64_t wholes_drawn() const { return wholes_drawn_; }
    uint64_t part_pixels() const { return part_pixels_; }
    // Whether a part was drawn since the picture was last drawn whole.
    bool drawn_in_parts() const { return parts_since_whole_; }
    // The part drawn last (empty when the picture was drawn whole): its kept pixels.
    const PixelBox& last_part() const { return last_part_; }

    // Opens the frame's render pass labelled "shade" on `target` (cleared to (0, 0, 0, 1),
    // timed under "shade") and records the tray's draw into it. The caller may draw more
    // (the overlay) and must end the pass with wgpuRenderPassEncoderEnd.
    vesmarin::RenderPass begin_shade_pass(WGPUCommandEncoder encoder, WGPUTextureView target,
                                          vesmarin::GpuTimer* timer, uint32_t ping);

    // Empty when every GPU object was made; otherwise why not, in one line. The pipelines
    // are checked once, the size-dependent targets on every rebuild (a failed rebuild
    // leaves no targets, so nothing is drawn with them).
    const std::string& error() const;

    WGPUBuffer view_buffer() const { return view_.get(); }
    // Four words: the workgroup counts (x, y, z) the last rasterization gave `measure`
    // and `rasterize`, then the vertex capacity.
    WGPUBuffer raster_arguments() const { return raster_.arguments(); }
    // Null before the first resize.
    const RasterTargets* targets() const { return targets_.has_value() ? &*targets_ : nullptr; }
    // The memory of the per-pixel targets (0 without them).
    uint64_t target_bytes() const { return targets_ ? targets_->bytes : 0; }
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    uint32_t vertex_capacity() const { return vertex_capacity_; }

private:
    void build_targets();
    // The borrowed buffers and the "view" record, as the passes bind them.
    TrayBuffers tray_buffers() const { return {view_.get(), vertices_, contours_, state_}; }
    void write_current_view(double time);
    // The jump buffers carry the active size beside their stride: the flood's frame.
    void write_jumps();
    // Recomputes the paper look in a compute pass of its own when the view changed since.
    void encode_paper(WGPUCommandEncoder encoder);
    // A part's record and jumps were written: the next whole drawing writes the frame's
    // own again (the paper stays: it was computed from that very record).
    void restore_frame_view();
    // The "shade" pass on the kept picture, timed under "shade".
    vesmarin::RenderPass begin_picture_pass(WGPUCommandEncoder encoder, vesmarin::GpuTimer* timer);
    // Rasterizes `drawn` as a frame of its own and shades its `kept` pixels into the picture.
    void encode_part(WGPUCommandEncoder encoder, vesmarin::GpuTimer* timer, uint32_t ping, const PixelBox& kept,
                     const PixelBox& drawn);

    vesmarin::Gpu& gpu_;
    std::array<WGPUBuffer, 2> vertices_;
    WGPUBuffer contours_;
    WGPUBuffer state_;
    uint32_t vertex_capacity_;
    uint32_t width_ = 1, height_ = 1;
    uint32_t active_width_ = 1, active_height_ = 1;  // the part drawn (all of it, but while a window moves)
    TrayLook look_;
    PictureFrame picture_;

    vesmarin::Buffer view_;
    RasterPass raster_;
    JumpFlood flood_;
    ShadePass shade_;
    bool paper_stale_ = true;
    bool needs_raster_ = true;
    double time_ = 0.0;  // the clock of the last record written
    // The kept picture: whether it shows the tray as the view and the ink were when it
    // was last drawn (at the active size then), and what moved since.
    bool picture_current_ = false;
    uint32_t picture_width_ = 0, picture_height_ = 0;
    bool moved_everywhere_ = true;
    PixelBox moved_;
    double part_share_ = 0.5;
    bool part_view_written_ = false;
    uint64_t parts_drawn_ = 0, wholes_drawn_ = 0, part_pixels_ = 0;
    bool parts_since_whole_ = false;
    PixelBox last_part_;

    std::optional<RasterTargets> targets_;
    std::string build_error_;
    std::string targets_error_;
};

}  // namespace suvo
