// The sheet read back for saving: the store copied on the GPU, and the print-size picture
// drawn in tiles, one per advance, so the window keeps its frames.
#include "sheet/sheet_render.hpp"

#include "gpu/gpu_contract.hpp"
#include "history/snapshots.hpp"
#include "vesmarin/run/app.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

namespace suvo {

namespace {

// The counters come first in the copied bytes, so this is also the offset at which the contours
// start in read_store().
constexpr uint64_t STATE_BYTES = sizeof(StateRecord);
// The tiles' contour buffer has this size however few contours the sheet holds. The count is
// widened to 64 bits before the product.
constexpr uint64_t CONTOURS_BYTES = uint64_t{MAXIMUM_CONTOURS} * sizeof(ContourRecord);

// Rounds up so a partial tile at the right or bottom edge is counted: 1000 pixels in tiles of 512
// give (1000 + 511) / 512 = 2. b must not be 0, and start_tiles() keeps the tile at 1 or more.
uint32_t ceil_div(uint32_t a, uint32_t b) { return (a + b - 1) / b; }

}  // namespace

// The smallest of three factors wins. A 1200x800 window takes the full 4 and gives 4800x3200; an
// 8192x2048 one is held to 16384 / 8192 = 2 and gives 16384x4096. Raising sides below 1 to 1 first
// keeps zero out of the divisions.
std::pair<uint32_t, uint32_t> print_size(double logical_width, double logical_height) {
    const double w = std::max(logical_width, 1.0), h = std::max(logical_height, 1.0);
    const double scale = std::min({SHEET_PRINT_SCALE, SHEET_MAXIMUM_SIDE / w, SHEET_MAXIMUM_SIDE / h});
    auto side = [&](double v) {
        // Rounds to the nearest pixel. The lower bound matters for extreme shapes: at 100000x1 the
        // scale is 0.16384, the short side rounds to 0 and is lifted to 1.
        return static_cast<uint32_t>(std::clamp(std::floor(v * scale + 0.5), 1.0, double(SHEET_MAXIMUM_SIDE)));
    };
    return {side(w), side(h)};
}

SheetCopyCache::SheetCopyCache() = default;
SheetCopyCache::~SheetCopyCache() = default;

// While a copy has the read buffer, read_capacity is 0 here and SheetRender::memory_bytes() counts
// it, so adding the two figures doesn't count it twice.
uint64_t SheetCopyCache::bytes() const {
    return (store ? store->staging_bytes() : 0) + read_capacity;
}

// Nothing is thrown when the copy can't be made: the status is Failed from the start, and
// advance() then returns it at once without touching the GPU.
SheetRender::SheetRender(vesmarin::Gpu& gpu, const Marbling& engine, SheetRequest request, SheetCopyCache* cache)
    : gpu_(gpu), request_(std::move(request)), cache_(cache) {
    // In queue order: every step submitted so far, and none after, is in the copy.
    if (cache_) {
        // A store already in the cache is used without looking at the engine passed in, so one
        // cache must stay with one GPU and one engine.
        if (!cache_->store) cache_->store = std::make_unique<SnapshotStore>(gpu_, engine);
        snapshots_ = cache_->store.get();
    } else {
        own_snapshots_ = std::make_unique<SnapshotStore>(gpu_, engine);
        snapshots_ = own_snapshots_.get();
    }
    if (!snapshots_->error().empty()) {
        // fail() clears snapshots_, so the pointer is gone before the cache's store it pointed to
        // is dropped.
        fail("the tray could not be copied");
        if (cache_) cache_->store.reset();  // made again for the next copy
        return;
    }
    snapshot_ = snapshots_->capture({});
    if (!snapshot_ || snapshot_->failed()) fail("the GPU has no room to copy the tray");
}

SheetRender::~SheetRender() = default;

// Adds up only what is held at this moment, with the same size formulas the buffers were made
// with. A borrowed store's staging is left to SheetCopyCache::bytes().
uint64_t SheetRender::memory_bytes() const {
    uint64_t sum = 0;
    if (own_snapshots_) sum += own_snapshots_->staging_bytes();
    if (snapshot_) sum += snapshot_->bytes();
    if (store_read_) sum += read_capacity_;
    sum += ink_.contours.capacity() * sizeof(ContourRecord) + ink_.vertices.capacity() * sizeof(VertexRecord);
    sum += picture_.rgba.capacity();
    if (renderer_) sum += renderer_->target_bytes();
    if (vertices_) sum += std::max<uint64_t>(ink_.vertices.size(), 1) * sizeof(VertexRecord);
    if (contours_) sum += CONTOURS_BYTES;
    if (state_) sum += STATE_BYTES;
    if (target_) sum += uint64_t{target_width_} * target_height_ * 4;
    if (tile_read_) sum += uint64_t{row_bytes_} * target_height_;
    return sum;
}

// Ends the job for good and lets go of the renderer and the snapshot. snapshots_ is null
// afterwards, so a caller must return without going on to use the copy. Buffers already made for
// reading or for tiles stay until the object is destroyed.
void SheetRender::fail(std::string why) {
    status_ = Failed;
    error_ = std::move(why);
    renderer_.reset();
    snapshot_.reset();
    snapshots_ = nullptr;
    own_snapshots_.reset();
}

// Only starts the mapping, so the result is true even if the mapping fails later; mapped_ready()
// finds that out. There is one reply_, so one mapping can be under way at a time, and the copy
// that fills the buffer must be submitted first.
bool SheetRender::map(WGPUBuffer buffer, uint64_t size) {
    reply_ = vesmarin::map_for_reading(buffer, size);
    return true;
}

// False means either "not yet" or "failed": fail() has been called in the second case, so callers
// return status_ to tell the two apart.
bool SheetRender::mapped_ready(bool wait) {
    WGPUDevice device = gpu_.device.get();
    const auto answered = [&] { return reply_->answered.load(std::memory_order_acquire); };
    if (!answered()) {
        // The answer is delivered while the device is polled, so one poll that doesn't block is
        // needed even without waiting. The waiting loop also watches for a lost device, or it
        // could spin for an answer that never comes.
        wgpuDevicePoll(device, false, nullptr);
        while (wait && !answered() && !gpu_.device_lost->load()) wgpuDevicePoll(device, true, nullptr);
    }
    if (!answered()) {
        if (gpu_.device_lost->load()) fail("the GPU was lost");
        return false;
    }
    if (!reply_->ready.load(std::memory_order_acquire)) {
        fail("the GPU could not hand the sheet back");
        return false;
    }
    return true;
}

// Follows the same contract as mapped_ready(): on false, status_ says whether to come back later
// or give up. It needs snapshots_, so it may run only while the snapshot is held.
bool SheetRender::snapshot_ready(bool wait) {
    snapshots_->poll();
    while (wait && snapshots_->pending() && !gpu_.device_lost->load()) {
        wgpuDevicePoll(gpu_.device.get(), true, nullptr);
        snapshots_->poll();
    }
    if (snapshots_->pending()) {
        if (gpu_.device_lost->load()) fail("the GPU was lost");
        return false;
    }
    // No longer pending isn't yet success: the copy can have ended without a usable snapshot.
    if (!snapshot_->ready()) {
        fail("the GPU has no room to copy the tray");
        return false;
    }
    return true;
}

// Call it only after snapshot_ready() has said true, since the sizes come from the counts. It
// submits the copy into a mappable buffer and starts the mapping, which advance() picks up later.
void SheetRender::read_back_live_part() {
    // The snapshot's buffer holds "state", the contours in use and the vertices in use,
    // one after the other: exactly what the host needs, and all of it.
    const uint64_t bytes = snapshot_->bytes();
    // Kept in members because the snapshot is let go below, while read_store() still needs the
    // counts to split the bytes.
    read_back_contours_ = snapshot_->contour_count();
    read_back_vertices_ = snapshot_->vertex_count();
    WGPUDevice device = gpu_.device.get();
    if (cache_ && cache_->read_capacity >= bytes) {
        store_read_ = std::move(cache_->read);
        // Zeroing the cache's capacity marks the buffer as lent out until read_store() gives it
        // back.
        read_capacity_ = std::exchange(cache_->read_capacity, 0);
    } else {
        // A cached buffer grows by a quarter more than asked, so a tray that grows a
        // little between rests does not make a new one each time.
        read_capacity_ = cache_ ? (bytes + bytes / 4 + 0xFFFF) / 0x10000 * 0x10000 : bytes;
        // The buffer that was too small goes before the larger one is made, so the two aren't held
        // together. If making the new one fails, the cache is simply empty and the next copy
        // starts afresh.
        if (cache_) {
            cache_->read.reset();
            cache_->read_capacity = 0;
        }
        vesmarin::ErrorScope scope(gpu_);
        store_read_ = vesmarin::create_buffer(device, "sheet store", read_capacity_,
                                              WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
        if (auto errors = scope.close(); errors.any()) {
            store_read_.reset();
            fail(errors.describe("the GPU has no room to copy the tray: ", "the tray could not be copied: "));
            return;
        }
    }
    WGPUCommandEncoderDescriptor ed = WGPU_COMMAND_ENCODER_DESCRIPTOR_INIT;
    ed.label = vesmarin::sv("sheet");
    vesmarin::CommandEncoder encoder{wgpuDeviceCreateCommandEncoder(device, &ed)};
    // Copies and maps just the live bytes, though a cached buffer may be larger; read_back_bytes_
    // remembers how many are valid.
    wgpuCommandEncoderCopyBufferToBuffer(encoder.get(), snapshot_->data(), 0, store_read_.get(), 0, bytes);
    vesmarin::submit(gpu_.queue.get(), encoder.get());
    map(store_read_.get(), bytes);
    read_back_bytes_ = bytes;
    // The staging the GPU copied into goes now (back to the cache's store, free for the
    // next copy); the snapshot's own buffer with it.
    snapshot_.reset();
    snapshots_ = nullptr;
    own_snapshots_.reset();
}

// Does nothing once the live part is on its way, so it can be called every frame. It may end in
// Failed but never in Done.
void SheetRender::take_store() {
    if (status_ == Working && snapshot_ && snapshot_ready(false)) read_back_live_part();
}

void SheetRender::read_store() {
    auto* bytes = static_cast<const uint8_t*>(wgpuBufferGetConstMappedRange(store_read_.get(), 0, read_back_bytes_));
    if (!bytes) {
        fail("the GPU could not hand the tray back");
        return;
    }
    // The parts lie end to end without padding. With 3 contours of 16 bytes each, the vertices
    // start 48 bytes after STATE_BYTES.
    const uint64_t contour_bytes = uint64_t{read_back_contours_} * sizeof(ContourRecord);
    const uint64_t vertex_bytes = uint64_t{read_back_vertices_} * sizeof(VertexRecord);
    std::string why;
    // Stays false if an allocation throws, so the unmapping and the return of the buffer below
    // happen on that path too.
    bool ok = false;
    try {
        ok = sheet_ink_from_bytes({bytes, STATE_BYTES}, {bytes + STATE_BYTES, contour_bytes},
                                  {bytes + STATE_BYTES + contour_bytes, vertex_bytes}, ink_, why);
    } catch (const std::bad_alloc&) {
        why = "not enough memory to copy the tray";
    }
    // A mapped buffer can't be the target of a submitted copy, so it is unmapped before the cache
    // offers it again.
    wgpuBufferUnmap(store_read_.get());
    if (cache_) {
        cache_->read = std::move(store_read_);
        cache_->read_capacity = read_capacity_;
    }
    // An empty store_read_ is how advance() knows that the contours are on the host and the tiles
    // come next.
    store_read_.reset();
    read_capacity_ = 0;
    reply_.reset();
    // Reported last, so a damaged copy doesn't cost the cache its buffer.
    if (!ok) fail(why);
}

// Runs once, after read_store() and with both sides above 0. On false, fail() has already recorded
// the reason.
bool SheetRender::start_tiles() {
    WGPUDevice device = gpu_.device.get();
    const uint32_t W = request_.width, H = request_.height;
    try {
        picture_.width = W;
        picture_.height = H;
        // The whole picture is reserved up front at 4 bytes a pixel, so lack of memory shows
        // before any tile is drawn. The largest print, 16384x16384, takes 1 GiB.
        picture_.rgba.assign(size_t{W} * H * 4, 0);
    } catch (const std::bad_alloc&) {
        fail("not enough memory for a " + std::to_string(W) + "x" + std::to_string(H) + " picture");
        return false;
    }
    // The tile's target must fit the device as a window's frame must; smaller tiles
    // until it does.
    uint32_t tile = std::max<uint32_t>(request_.tile, 1);
    // Starting from 512, this tries 512, 256, 128 and 64, and gives up only after 64 has been
    // refused as well. A picture smaller than a tile with its margins needs a target of just its
    // own size.
    for (;;) {
        target_width_ = std::min(tile + 2 * FLOOD_REACH, W);
        target_height_ = std::min(tile + 2 * FLOOD_REACH, H);
        if (vesmarin::render_size_fits(target_width_, target_height_, gpu_.limits, 4 * CELL_WORDS)) break;
        if (tile <= 64) {
            fail("this GPU can't draw even a small tile of the picture");
            return false;
        }
        tile /= 2;
    }
    // record_tile() places tiles by this value, so it must be the size that fitted and not the one
    // asked for.
    request_.tile = tile;
    columns_ = ceil_div(W, tile);
    rows_ = ceil_div(H, tile);
    // WebGPU wants the rows of a texture-to-buffer copy on multiples of 256 bytes: a target 300
    // pixels wide has 1200 bytes a row and gets 1280.
    row_bytes_ = (target_width_ * 4 + 255) / 256 * 256;

    const uint32_t vertex_count = static_cast<uint32_t>(ink_.vertices.size());
    vesmarin::ErrorScope scope(gpu_);
    const WGPUBufferUsage usage = WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst | WGPUBufferUsage_CopySrc;
    // A sheet without ink still gets room for one vertex, because an empty buffer can't be bound.
    vertices_ = vesmarin::create_buffer(device, "sheet vertices", std::max<uint64_t>(vertex_count, 1) * 16, usage);
    contours_ = vesmarin::create_buffer(device, "sheet contours", CONTOURS_BYTES, usage);
    state_ = vesmarin::create_buffer(device, "sheet state", STATE_BYTES, usage);
    target_ = vesmarin::create_texture(device, "sheet", target_width_, target_height_, gpu_.format,
                                       WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc);
    target_view_.reset(wgpuTextureCreateView(target_.get(), nullptr));
    tile_read_ = vesmarin::create_buffer(device, "sheet tile", uint64_t{row_bytes_} * target_height_,
                                         WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
    if (auto errors = scope.close(); errors.any()) {
        fail(errors.describe("the GPU has no room for the picture's tiles: ", "the picture's tiles could not be made: "));
        return false;
    }
    WGPUQueue queue = gpu_.queue.get();
    if (vertex_count) wgpuQueueWriteBuffer(queue, vertices_.get(), 0, ink_.vertices.data(), size_t{vertex_count} * 16);
    if (!ink_.contours.empty())
        wgpuQueueWriteBuffer(queue, contours_.get(), 0, ink_.contours.data(), ink_.contours.size() * 16);
    StateRecord state;
    // These counts must match the two uploads above, as the contour buffer is larger than what was
    // written to it.
    state.vertex_count = vertex_count;
    state.contour_count = static_cast<uint32_t>(ink_.contours.size());
    state.parent = -1;
    wgpuQueueWriteBuffer(queue, state_.get(), 0, &state, sizeof state);

    // The ink no longer changes, so one vertex buffer fills both places. The renderer gets plain
    // handles to buffers owned here; it is declared after them and so destroyed before them, and
    // advance() keeps that order too.
    renderer_ = std::make_unique<TrayRenderer>(gpu_, std::array<WGPUBuffer, 2>{vertices_.get(), vertices_.get()},
                                               contours_.get(), state_.get(), std::max<uint32_t>(vertex_count, 1));
    renderer_->write_view(request_.look, request_.clock);
    renderer_->resize(target_width_, target_height_, request_.clock);
    if (!renderer_->error().empty()) {
        fail(renderer_->error());
        return false;
    }
    return true;
}

// Tiles go row by row. In a 1000x600 picture with tiles of 512, tile 3 is column 1, row 1: it
// keeps 488x88 pixels from (512, 512). With a FLOOD_REACH of 64 it draws 552x152 from (448, 448),
// the margin being cut at the picture's edge.
void SheetRender::record_tile() {
    const uint32_t W = request_.width, H = request_.height, tile = request_.tile;
    const uint32_t column = next_tile_ % columns_, row = next_tile_ / columns_;
    keep_x_ = column * tile;
    keep_y_ = row * tile;
    keep_w_ = std::min(tile, W - keep_x_);
    keep_h_ = std::min(tile, H - keep_y_);
    // The margin around the kept part, within the picture, and the target's size.
    drawn_x_ = keep_x_ - std::min(keep_x_, FLOOD_REACH);
    // Subtracting the smaller value keeps the unsigned result from wrapping in the first row,
    // where keep_y_ is 0.
    drawn_y_ = keep_y_ - std::min(keep_y_, FLOOD_REACH);
    drawn_w_ = std::min({keep_x_ + keep_w_ + FLOOD_REACH, W}) - drawn_x_;
    drawn_h_ = std::min({keep_y_ + keep_h_ + FLOOD_REACH, H}) - drawn_y_;
    drawn_w_ = std::min(drawn_w_, target_width_);
    drawn_h_ = std::min(drawn_h_, target_height_);

    // Edge tiles cover only part of the shared target, so the active size is set again for each
    // tile.
    renderer_->set_active_size(drawn_w_, drawn_h_, request_.clock);
    renderer_->set_picture(PictureFrame{drawn_x_, drawn_y_, W, H, request_.detail}, request_.clock);

    WGPUDevice device = gpu_.device.get();
    WGPUCommandEncoderDescriptor ed = WGPU_COMMAND_ENCODER_DESCRIPTOR_INIT;
    ed.label = vesmarin::sv("sheet tile");
    vesmarin::CommandEncoder encoder{wgpuDeviceCreateCommandEncoder(device, &ed)};
    // Raster, shading and copy go into one command buffer in this order, so the copy reads the
    // finished tile. The pass must be ended before the copy can be recorded.
    renderer_->encode_raster(encoder.get(), nullptr, 0);
    {
        vesmarin::RenderPass pass = renderer_->begin_shade_pass(encoder.get(), target_view_.get(), nullptr, 0);
        wgpuRenderPassEncoderEnd(pass.get());
    }
    WGPUTexelCopyTextureInfo from = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
    from.texture = target_.get();
    WGPUTexelCopyBufferInfo to = WGPU_TEXEL_COPY_BUFFER_INFO_INIT;
    to.buffer = tile_read_.get();
    // The row length is the full target's even for a narrow tile, so keep_tile() can use the same
    // stride throughout.
    to.layout.bytesPerRow = row_bytes_;
    to.layout.rowsPerImage = target_height_;
    WGPUExtent3D extent{drawn_w_, drawn_h_, 1};
    wgpuCommandEncoderCopyTextureToBuffer(encoder.get(), &from, &to, &extent);
    vesmarin::submit(gpu_.queue.get(), encoder.get());
    map(tile_read_.get(), uint64_t{row_bytes_} * target_height_);
    tile_in_flight_ = true;
}

// Moves only the kept rectangle into the picture. Kept rectangles don't overlap, so each tile
// writes its own pixels.
void SheetRender::keep_tile() {
    const uint64_t size = uint64_t{row_bytes_} * target_height_;
    auto* bytes = static_cast<const uint8_t*>(wgpuBufferGetConstMappedRange(tile_read_.get(), 0, size));
    if (!bytes) {
        fail("the GPU could not hand a tile back");
        return;
    }
    const bool bgra = gpu_.format == WGPUTextureFormat_BGRA8Unorm || gpu_.format == WGPUTextureFormat_BGRA8UnormSrgb;
    const uint32_t W = request_.width;
    for (uint32_t j = 0; j < keep_h_; ++j) {
        // Skips the margin on both axes. For a tile drawn 64 pixels further up and left with rows
        // of 2560 bytes, the first kept pixel is at 2560 * 64 + 64 * 4 = 164096.
        const uint8_t* from = bytes + uint64_t{row_bytes_} * (keep_y_ - drawn_y_ + j) + uint64_t{keep_x_ - drawn_x_} * 4;
        uint8_t* to = picture_.rgba.data() + (uint64_t{keep_y_ + j} * W + keep_x_) * 4;
        std::memcpy(to, from, size_t{keep_w_} * 4);
        for (uint32_t i = 0; i < keep_w_; ++i) {
            // The target has the device's format, which may put blue first, while the picture is
            // stored as RGBA. Alpha is then forced to opaque whatever was drawn.
            if (bgra) std::swap(to[4 * i], to[4 * i + 2]);
            to[4 * i + 3] = 255;
        }
    }
    // Must come before the next record_tile(), which copies into this same buffer.
    wgpuBufferUnmap(tile_read_.get());
    tile_in_flight_ = false;
    ++next_tile_;
}

// The stage is told by what is held: the snapshot, then the mapped store, then a tile in flight.
// The checks must stay in that order, since tile_count() is 0 until start_tiles() has run and
// would pass for finished.
SheetRender::Status SheetRender::advance(bool wait) {
    while (status_ == Working) {
        if (snapshot_) {
            if (!snapshot_ready(wait)) return status_;
            read_back_live_part();
            if (status_ != Working || !wait) return status_;
            continue;
        }
        if (store_read_) {
            if (!mapped_ready(wait)) return status_;
            read_store();
            if (status_ != Working) return status_;
            // Without a picture size the contours are the whole result, so no tile resources are
            // made.
            if (request_.width == 0 || request_.height == 0) {
                status_ = Done;
                return status_;
            }
            if (!start_tiles()) return status_;
            // Both sides are above 0 here, so there is at least one tile to record.
            record_tile();
            if (!wait) return status_;
            continue;
        }
        if (tile_in_flight_) {
            if (!mapped_ready(wait)) return status_;
            keep_tile();
            if (status_ != Working) return status_;
        }
        if (next_tile_ == tile_count()) {
            status_ = Done;
            // The tiles' GPU objects go now; the picture stays for the caller.
            renderer_.reset();
            tile_read_.reset();
            target_view_.reset();
            target_.reset();
            vertices_.reset();
            contours_.reset();
            state_.reset();
            return status_;
        }
        // The next tile is recorded in the same call that kept the last one, so the GPU has work
        // while the caller shows its frame.
        record_tile();
        if (!wait) return status_;
    }
    return status_;
}

}  // namespace suvo
