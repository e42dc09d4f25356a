// The sheet as it stands: the contour store read back from the GPU for the SVG, and the
// picture rendered at print size in tiles for the PNG.
//
// How to use it (main thread; the GPU work is the caller's queue's):
//   SheetRender sheet(gpu, engine, request);   // copies the store now, in queue order
//   while (sheet.advance(false) == SheetRender::Working) { ...next frame... }
//   if (sheet.status() == SheetRender::Done) { sheet.ink(); sheet.picture(); }
//   else report(sheet.error());
// Each advance does at most one tile: it maps what the GPU finished and records the next
// tile, so a window keeps its frames coming. advance(true) waits for the GPU instead
// (offscreen runs, tests) and goes on to the end.
//
// The store is copied the moment the object is made, in queue order: later simulation
// steps move the ink on without changing the sheet. The copy is the undo history's
// (SnapshotStore): the live vertices copied on the GPU by a dispatch sized from the
// counters there; once the counts have come back, only that live part goes into a buffer
// the host maps, never the store's whole capacity.
//
// Tiles are drawn through the view with a margin of FLOOD_REACH pixels that is drawn and
// thrown away, so each tile's edge pixels find the same nearest edges the whole picture
// would.
//
// What it does NOT do: encode or write files (sheet_svg, sheet_files), or draw the
// interface.
#pragma once

#include "simulation/marbling.hpp"
#include "sheet/sheet_svg.hpp"
#include "render/tray_renderer.hpp"

#include "vesmarin/gpu/gpu.hpp"
#include "vesmarin/offscreen/images.hpp"

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace suvo {

class SnapshotStore;
class TraySnapshot;

// A tile's margin is FLOOD_REACH (tray_renderer.hpp): twice the 32 pixels within which
// the flood carries a seed.
// The side of a tile's kept part; a tile's target is this plus the margins.
inline constexpr uint32_t SHEET_TILE = 512;
// The print's largest side.
inline constexpr uint32_t SHEET_MAXIMUM_SIDE = 16384;
// The print is this many times the window's logical size per side.
inline constexpr double SHEET_PRINT_SCALE = 4.0;

struct SheetRequest {
    uint32_t width = 0, height = 0;  // the picture in pixels; 0: the SVG's contours only
    float detail = 1.0f;             // picture pixels per pixel of the window's look
    TrayLook look;
    double clock = 0.0;
    uint32_t tile = SHEET_TILE;      // the kept part of a tile (tests draw small tiles)
    uint64_t tag = 0;                // the caller's mark of the state saved (SheetSaver::saved_tag)
};

// The print's size for a window of logical size w x h: SHEET_PRINT_SCALE per side, the
// whole scaled down to keep both sides within SHEET_MAXIMUM_SIDE (the shape kept).
std::pair<uint32_t, uint32_t> print_size(double logical_width, double logical_height);

// What a caller that copies the tray again and again keeps from one copy to the next:
// the copy's pipelines and staging, and the buffer the host maps (grown when a tray needs
// more, never shrunk). Made afresh for every copy they were compiled, allocated and
// cleared at every rest, and the GPU library keeps the blocks of the buffers let go: a
// window's resident memory climbed with each copy. One copy uses it at a time.
struct SheetCopyCache {
    SheetCopyCache();
    ~SheetCopyCache();  // where the store's type is whole
    SheetCopyCache(const SheetCopyCache&) = delete;
    SheetCopyCache& operator=(const SheetCopyCache&) = delete;

    std::unique_ptr<SnapshotStore> store;
    vesmarin::Buffer read;
    uint64_t read_capacity = 0;  // 0 while a copy has the buffer, or before there is one
    uint64_t bytes() const;
};

class SheetRender {
public:
    enum Status { Working, Done, Failed };

    // With a cache, the copy borrows its store and read buffer and gives the buffer back.
    SheetRender(vesmarin::Gpu& gpu, const Marbling& engine, SheetRequest request, SheetCopyCache* cache = nullptr);
    ~SheetRender();
    SheetRender(const SheetRender&) = delete;
    SheetRender& operator=(const SheetRender&) = delete;

    Status advance(bool wait);
    Status status() const { return status_; }
    const std::string& error() const { return error_; }
    // Once Done: the contours, and the picture (empty without a picture size).
    SheetInk& ink() { return ink_; }
    vesmarin::Image& picture() { return picture_; }
    // Tiles drawn so far and in all.
    uint32_t tiles_done() const { return next_tile_; }
    uint32_t tile_count() const { return columns_ * rows_; }
    // Moves the copy of the store on as far as it goes without waiting, and draws nothing:
    // a sheet waiting its turn soon holds only the live part of the store, no staging.
    void take_store();
    // The bytes of the store mapped for the host: its counters and live part (0 until the
    // counts are known).
    uint64_t read_back_bytes() const { return read_back_bytes_; }
    // The memory the sheet holds now, on the GPU and on the host: the copy of the store,
    // the contours, the picture and the tiles' targets and buffers. A finished sheet
    // holds its contours and picture until it is let go.
    uint64_t memory_bytes() const;

private:
    void fail(std::string why);
    bool map(WGPUBuffer buffer, uint64_t size);
    bool mapped_ready(bool wait);
    bool snapshot_ready(bool wait);
    void read_back_live_part();
    void read_store();
    bool start_tiles();
    void record_tile();
    void keep_tile();

    vesmarin::Gpu& gpu_;
    SheetRequest request_;
    Status status_ = Working;
    std::string error_;
    SheetInk ink_;
    vesmarin::Image picture_;

    // The copy of the store on the GPU until its counts are back (the store's capacity in
    // staging), then the live part mapped for the host.
    SheetCopyCache* cache_ = nullptr;
    std::unique_ptr<SnapshotStore> own_snapshots_;
    SnapshotStore* snapshots_ = nullptr;  // the own store or the cache's, until the counts are back
    std::shared_ptr<TraySnapshot> snapshot_;
    // The answer of the mapping in progress.
    std::shared_ptr<vesmarin::MapAnswer> reply_;
    vesmarin::Buffer store_read_;  // "state", then the contours in use, then the vertices in use
    uint64_t read_back_bytes_ = 0, read_capacity_ = 0;
    uint32_t read_back_contours_ = 0, read_back_vertices_ = 0;

    // The copy the tiles draw from, and the renderer that draws them.
    vesmarin::Buffer vertices_, contours_, state_;
    std::unique_ptr<TrayRenderer> renderer_;
    vesmarin::Texture target_;
    vesmarin::TextureView target_view_;
    vesmarin::Buffer tile_read_;
    uint32_t target_width_ = 0, target_height_ = 0, row_bytes_ = 0;
    uint32_t columns_ = 0, rows_ = 0, next_tile_ = 0;
    bool tile_in_flight_ = false;
    // The tile in flight: its drawn rectangle and the kept part within the picture.
    uint32_t drawn_x_ = 0, drawn_y_ = 0, drawn_w_ = 0, drawn_h_ = 0;
    uint32_t keep_x_ = 0, keep_y_ = 0, keep_w_ = 0, keep_h_ = 0;
};

}  // namespace suvo
