// The app object: pointer gestures, keys, the panel and the history turned into marbling
// operations each frame, and the frame drawn from the engine's store.
#include "app/suvo.hpp"

#include "app/key_map.hpp"

#include "render/moved_region.hpp"
#include "render/palettes.hpp"
#include "sheet/crossings.hpp"
#include "vesmarin/overlay/overlay.hpp"
#include "vesmarin/window/events.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "vesmarin/offscreen/files.hpp"

namespace suvo {

std::unique_ptr<vesmarin::App> make_app(vesmarin::AppContext& context) { return std::make_unique<Suvo>(context); }

std::unique_ptr<vesmarin::App> make_sheet_app(vesmarin::AppContext& context, std::shared_ptr<const OpenedSheet> sheet) {
    return std::make_unique<Suvo>(context, std::move(sheet));
}

std::string cant_open(const std::string& path, const std::string& why) {
    std::string name = path;
    if (const size_t slash = name.find_last_of('/'); slash != std::string::npos && slash + 1 < name.size())
        name.erase(0, slash + 1);
    return "Can't open " + name + ": " + why;
}

namespace {

TrayLook look_of(size_t palette, const AppOptions& options) {
    const Palette& p = PALETTES[palette % PALETTE_COUNT];
    TrayLook look;
    look.base = parse_colour(p.base);
    for (auto ink : p.inks) look.inks.push_back(parse_colour(ink));
    look.palette = std::string(p.name);
    look.lines = options.lines;
    look.claims = options.claims;
    return look;
}

// A tool's size as the legend and the size notice show it.
std::string size_text(double size) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", size);
    return text;
}

// A seed that differs from run to run and from press to press.
uint32_t fresh_seed() {
    static uint32_t calls = 0;
    const auto now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    uint64_t x = now ^ (uint64_t{++calls} * 0x9E3779B97F4A7C15ull);
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    return static_cast<uint32_t>(x);
}

bool input_arrived(const vesmarin::Input& in) {
    return !in.pointer_events.empty() || !in.keys_pressed.empty() || !in.keys_released.empty() ||
           !in.keys_repeated.empty() || in.wheel_events > 0 || in.activity || !in.text.empty() ||
           !in.dropped_files.empty();
}

}  // namespace

Suvo::Suvo(vesmarin::AppContext& context, std::shared_ptr<const OpenedSheet> sheet) : gpu_(context.gpu) {
    options_ = read_app_options(context.args);
    offscreen_ = !context.options.is_window();
    width_ = std::max<uint32_t>(context.metrics.render_width, 1);
    height_ = std::max<uint32_t>(context.metrics.render_height, 1);
    scale_ = context.metrics.render_scale;
    logical_width_ = context.metrics.logical_width;
    logical_height_ = context.metrics.logical_height;
    saver_ = std::make_unique<SheetSaver>([](const char* name) { return std::getenv(name); });

    engine_ = std::make_unique<Marbling>(gpu_);
    engine_->driver().set_size(width_, height_);
    renderer_ = std::make_unique<TrayRenderer>(gpu_, std::array<WGPUBuffer, 2>{engine_->vertices(0), engine_->vertices(1)},
                                               engine_->contours(), engine_->state(),
                                               engine_->driver().vertex_capacity());
    // A capture's frames are drawn whole, as every picture before them was; the window's
    // and a benchmark's are drawn where the ink moved.
    if (std::holds_alternative<vesmarin::CaptureMode>(context.options.mode)) renderer_->allow_parts(0.0);
    history_ = std::make_unique<TrayHistory>(gpu_, *engine_);
    stats_ = context.options.stats;
    palette_ = 0;

    // Built again after a device loss: the tray comes back from the copy the app before
    // kept, in its palette, instead of the pattern or the sheet the run began with.
    std::optional<KeptTray> kept;
    if (context.handed_over) {
        if (auto* handed = std::any_cast<KeptTray>(context.handed_over)) kept = std::move(*handed);
        else kept.emplace();
        reset_notice_ = GPU_RESET;
        if (kept->ink) sheet.reset();
    }

    // The pattern is made from the palette current now, the first one; the palette the
    // options ask for is applied afterwards and only recolours it.
    pattern_kind_ = options_.pattern;
    pattern_seed_ = options_.seed.value_or(PATTERN_SEED);
    // An opened sheet, or the kept tray, is the tray's start instead of the pattern.
    if (!sheet && !(kept && kept->ink)) pattern_.load(generate_pattern(pattern_kind_, PALETTES[palette_], width_, height_, pattern_seed_));
    if (options_.tool) tool_ = *options_.tool;
    if (options_.tool_size) sizes_.set(tool_, *options_.tool_size);
    chosen_ink_ = options_.ink;
    // Each run sprays differently, but a scripted one the same every time.
    spray_random_ = Mulberry32(offscreen_ ? pattern_seed_ : fresh_seed());
    reduced_option_ = context.options.reduced_motion;
    // The pattern, or the opened sheet, is the first gesture: undoing it gives the bare tray.
    begin_gesture();
    if (sheet && failure().empty()) {
        if (start_from(sheet->ink, sheet->palette)) {
            saved_changes_ = changes_;  // the tray is what its file holds
            if (!options_.palette) panel_.set_theme(PALETTES[palette_].dark, 0.0, true);
        }
    }
    if (kept && kept->ink && failure().empty() && start_from(*kept->ink, kept->palette)) {
        panel_.set_theme(PALETTES[palette_].dark, 0.0, true);
        // Unsaved before the loss is unsaved still: quitting keeps it.
        if (!kept->unsaved) saved_changes_ = changes_;
        // The tray on the GPU is the copy itself: no need to read it back again.
        kept_ink_ = std::move(kept->ink);
        kept_changes_ = changes_;
        reset_notice_ = GPU_RESET_KEPT;
    }
    if (kept) {
        tool_ = kept->tool;
        sizes_ = kept->sizes;
        chosen_ink_ = kept->chosen_ink;
        colour_counter_ = kept->colour_counter;
    }
    // A window's user may take a step back at any moment: have the copies ready.
    if (!offscreen_ && failure().empty()) history_->prepare();
    // Settling submits simulation steps: never with GPU objects that failed to build.
    if (failure().empty() && options_.settle_at_build(offscreen_, reduced_option_)) settle();
    // A palette asked for on the command line recolours an opened sheet too (the kept
    // tray keeps the palette it was in).
    if (auto start = options_.starting_palette(); !kept_ink_ && (start || (sheet && options_.palette))) {
        if (!start) start = 0;
        palette_ = *start;
        // The first frame already shows the starting palette's grey.
        panel_.set_theme(PALETTES[palette_].dark, 0.0, true);
    }
    write_view();
    script_ = options_.scripted_gestures(offscreen_);
}

Suvo::~Suvo() {
    if (stats_ && renderer_->parts_drawn() > 0) {
        const double frame = std::max<double>(double(renderer_->active_width()) * renderer_->active_height(), 1.0);
        std::fprintf(stderr, "[stats] pictures: %llu drawn where the ink moved (%.0f%% of the frame on average, with "
                     "their margins), %llu whole\n",
                     static_cast<unsigned long long>(renderer_->parts_drawn()),
                     100.0 * double(renderer_->part_pixels()) / double(renderer_->parts_drawn()) / frame,
                     static_cast<unsigned long long>(renderer_->wholes_drawn()));
    }
    if (saver_->working() && !gpu_.device_lost->load()) {
        std::fputs("[vesmarin-native] finishing the sheet before closing…\n", stderr);
        saver_->finish(frame_time_);
    }
}

std::any Suvo::hand_over() {
    KeptTray kept;
    kept.ink = std::move(kept_ink_);
    kept.palette = palette_;
    kept.unsaved = changed_since_saved();
    kept.tool = tool_;
    kept.sizes = sizes_;
    kept.chosen_ink = chosen_ink_;
    kept.colour_counter = colour_counter_;
    return kept;
}

uint64_t Suvo::kept_bytes() const {
    const auto bytes = [](const SheetInk& ink) {
        return ink.contours.capacity() * sizeof(ContourRecord) + ink.vertices.capacity() * sizeof(VertexRecord);
    };
    return (kept_ink_ ? bytes(*kept_ink_) : 0) + copy_cache_.bytes() + (copying_ ? copying_->memory_bytes() : 0);
}

void Suvo::keep_host_copy() {
    if (offscreen_ || gpu_.device_lost->load()) return;
    if (copying_) {
        const SheetRender::Status status = copying_->advance(false);
        if (status == SheetRender::Working) return;
        if (status == SheetRender::Done) {
            // One copy at a time: the new one replaces the old.
            kept_ink_ = std::move(copying_->ink());
            kept_changes_ = copying_changes_;
        } else {
            std::fprintf(stderr, "[vesmarin-native] the tray's copy for a GPU reset failed: %s\n",
                         copying_->error().c_str());
            copy_failed_changes_ = copying_changes_;
        }
        copying_.reset();
        if (stats_) std::fprintf(stderr, "[stats] kept tray: %.1f MiB\n", kept_bytes() / (1024.0 * 1024.0));
    }
    // At rest only: a copy taken while the ink moves would be stale before it arrived,
    // and a copy per frame would cost the frames. A tray never changed is the pattern
    // or the sheet the run starts from again.
    if (changes_ == kept_changes_ || copy_failed_changes_ == changes_ || moving()) return;
    SheetRequest request;  // no picture: the contours alone
    request.look = look_of(palette_, options_);
    copying_changes_ = changes_;
    copying_ = std::make_unique<SheetRender>(gpu_, *engine_, request, &copy_cache_);
}

std::string Suvo::failure() const {
    if (!engine_->error().empty()) return engine_->error();
    if (!renderer_->error().empty()) return renderer_->error();
    return history_->error();
}

void Suvo::save_sheet() {
    SheetRequest request;
    const auto [w, h] = print_size(logical_width_, logical_height_);
    request.width = w;
    request.height = h;
    // The window's look measured in its own pixels, carried over to the print's.
    request.detail = static_cast<float>(static_cast<double>(w) / std::max<uint32_t>(width_, 1));
    request.look = look_of(palette_, options_);
    request.clock = clock_;
    request.tag = changes_;
    // Through the store and read buffer the tray's copies for a GPU reset keep: one
    // staging copy of the store serves both.
    saver_->start(gpu_, *engine_, request, logical_width_, logical_height_, frame_time_, &copy_cache_);
}

std::optional<vesmarin::Image> Suvo::large_picture(vesmarin::Gpu&, uint32_t width, uint32_t height,
                                                  std::string& error) {
    SheetRequest request;
    request.width = width;
    request.height = height;
    // The frames ran smaller than the picture: the look keeps its proportions.
    request.detail = static_cast<float>(static_cast<double>(width) / std::max<uint32_t>(width_, 1));
    request.look = look_of(palette_, options_);
    request.clock = clock_;
    SheetRender sheet(gpu_, *engine_, request);
    std::fprintf(stderr, "[vesmarin-native] drawing the %ux%u capture in tiles…\n", width, height);
    if (sheet.advance(true) != SheetRender::Done) {
        error = sheet.error();
        return std::nullopt;
    }
    return std::move(sheet.picture());
}

void Suvo::write_capture_svg() {
    svg_written_ = true;
    SheetRequest request;  // no picture: the contours alone
    request.look = look_of(palette_, options_);
    SheetRender sheet(gpu_, *engine_, request);
    std::string why;
    if (sheet.advance(true) == SheetRender::Done) {
        const std::string svg = sheet_svg(sheet.ink(), request.look, logical_width_, logical_height_);
        if (stats_) report_crossings(sheet.ink());
        auto error = vesmarin::save_file(*options_.svg, {reinterpret_cast<const uint8_t*>(svg.data()), svg.size()});
        if (!error) {
            std::printf("[capture] %s\n", options_.svg->c_str());
            std::fflush(stdout);
            return;
        }
        why = *error;
    } else {
        why = sheet.error();
    }
    std::fprintf(stderr, "[vesmarin-native] the SVG didn't save: %s\n", why.c_str());
}

// The sheet's contours checked for crossings, in the window's logical pixels: a crossing
// deeper than a quarter pixel moves ink a reader could see; shallower ones are contours
// pressed closer than floats can keep apart.
void Suvo::report_crossings(const SheetInk& ink) const {
    const double pixel = 1.0 / std::max(std::min(logical_width_, logical_height_), 1.0);
    const Crossings found = find_crossings(contour_polygons(ink), 8.0 * pixel, 0.25 * pixel);
    std::fprintf(stderr, "[stats] crossings: %u self-crossing contours, %llu crossing pairs, %llu crossing segments (deeper than 1/4 px)\n",
                 found.self_crossing, static_cast<unsigned long long>(found.crossing_pairs),
                 static_cast<unsigned long long>(found.segment_crossings));
}

// What the history, the saves and the tray kept for a lost GPU hold, whenever it changes: the figures a long run's
// resident memory is judged against (bench/monkey.sh).
void Suvo::report_memory() {
    const MemoryShare shares[] = {
        {"history", history_->memory_bytes(), bound_note(history_->rules().memory_cap())},
        {"saving", saver_->memory_bytes(),
         std::to_string(saver_->in_flight()) + " of " + std::to_string(MAXIMUM_SAVES_IN_FLIGHT) + " sheets"},
        {"kept tray", kept_bytes(), ""},
    };
    if (memory_report_.changed(shares)) std::fprintf(stderr, "[stats] %s\n", memory_report_.line().c_str());
}

void Suvo::write_view() {
    renderer_->write_view(look_of(palette_, options_), clock_);
}

PaperLook Suvo::paper_look() const {
    // Read from the very record the shade pass paints with, so the veil follows the paper.
    return paper_look_of(view_record(width_, height_, clock_, look_of(palette_, options_)), static_cast<float>(scale_));
}

void Suvo::resize(vesmarin::Gpu&, const vesmarin::Metrics& metrics) {
    width_ = std::max<uint32_t>(metrics.render_width, 1);
    height_ = std::max<uint32_t>(metrics.render_height, 1);
    scale_ = metrics.render_scale;
    logical_width_ = metrics.logical_width;
    logical_height_ = metrics.logical_height;
    engine_->driver().set_size(width_, height_);
    renderer_->resize(width_, height_, clock_);
}

Vec2 Suvo::world(double x, double y) const {
    double m = std::min(width_, height_);
    return {(scale_ * x - width_ / 2.0) / m, (height_ / 2.0 - scale_ * y) / m};
}

uint32_t Suvo::next_ink() const {
    const uint32_t inks = static_cast<uint32_t>(std::max<size_t>(PALETTES[palette_].inks.size(), 1));
    return (chosen_ink_ ? *chosen_ink_ : colour_counter_) % inks;
}

uint32_t Suvo::take_ink() {
    const uint32_t ink = next_ink();
    // The counter moves on even for a chosen ink: the tray's history keeps it, and taking
    // the choice back goes on cycling from where the drops got to.
    colour_counter_ += 1;
    return ink;
}

void Suvo::queue_pointer_drop(bool held) {
    auto tracker = engine_->driver().queue_drop(
        PendingDrop{nullptr, sizes_.of(Tool::Drop), press_world_, take_ink(), DropOrigin::Pointer});
    tracker->held = held;
    if (held) held_drop_ = tracker;
}

void Suvo::spray(Vec2 centre, uint32_t count) {
    for (const SprayDrop& d : spray_drops(spray_random_, centre, sizes_.of(Tool::Spray), count))
        engine_->driver().queue_drop(PendingDrop{nullptr, d.radius, d.centre, spray_ink_, DropOrigin::Pointer});
}

void Suvo::choose_tool(Tool tool) {
    tool_ = tool;
    size_shown_until_ = clock_ + SIZE_NOTICE_SECONDS;
}

void Suvo::change_size(double notches) {
    sizes_.change(tool_, notches);
    size_shown_until_ = clock_ + SIZE_NOTICE_SECONDS;
}

void Suvo::choose_ink(std::optional<uint32_t> ink) { chosen_ink_ = ink; }

std::string Suvo::size_notice() const {
    if (clock_ >= size_shown_until_) return {};
    const SizeRange range = size_range(tool_);
    return std::string(tool_label(tool_)) + ": " + std::string(range.what) + " " + size_text(sizes_.of(tool_));
}

void Suvo::set_shift(bool held) {
    if (held == shift_) return;
    shift_ = held;
    if (!held) {
        guide_.reset();
    } else if (gesture_ == Gesture::Dragging) {
        // Shift pressed in the middle of a pull: the guide runs from the press through
        // where the pull has got to.
        guide_ = guide_direction(drag_position_ - press_world_);
    }
}

void Suvo::play_pattern(int step) {
    pattern_kind_ = next_pattern(pattern_kind_, step);
    pattern_seed_ = fresh_seed();
    // The tray as it was is a step back; a bare tray becomes one too, so the pattern
    // itself can be taken back.
    if (tray_bare()) begin_gesture();
    clear_tray();
    pattern_.load(generate_pattern(pattern_kind_, PALETTES[palette_], width_, height_, pattern_seed_));
    if (stats_)
        std::fprintf(stderr, "[stats] pattern %.*s, seed %u\n", int(pattern_name(pattern_kind_).size()),
                     pattern_name(pattern_kind_).data(), pattern_seed_);
}

TrayHost Suvo::tray_host() const { return {engine_->driver().next_contour(), colour_counter_}; }

void Suvo::begin_gesture() { history_->begin_gesture(tray_host(), tray_bare()); }

void Suvo::ink_moved(const std::optional<PixelBox>& within) {
    ++changes_;
    if (within) renderer_->ink_moved_in(*within);
    else renderer_->ink_changed();
    history_->ink_changed();
}

bool Suvo::start_from(const SheetInk& ink, size_t palette) {
    if (ink.contours.size() > MAXIMUM_CONTOURS || ink.vertices.size() > engine_->driver().vertex_capacity())
        return false;
    // The tray as it is becomes the step back, copied before the new ink is written.
    begin_gesture();
    if (!engine_->load_tray(gpu_.queue.get(), ink.contours, ink.vertices)) return false;
    gesture_ = Gesture::Idle;
    held_drop_.reset();
    pattern_.clear();
    palette_ = palette % PALETTE_COUNT;
    write_view();
    panel_.set_theme(PALETTES[palette_].dark, frame_time_, offscreen_);
    ink_moved();
    return true;
}

bool Suvo::open_sheet(const std::string& path) {
    OpenedSheet sheet;
    std::string why;
    if (open_sheet_file(path, sheet, why) && !start_from(sheet.ink, sheet.palette))
        why = "the tray has no room for its ink";
    if (why.empty()) {
        saved_changes_ = changes_;
        open_notice_until_ = -1.0;
        std::fprintf(stderr, "[vesmarin-native] opened %s\n", path.c_str());
        return true;
    }
    open_notice_ = cant_open(path, why);
    open_notice_until_ = frame_time_ + OPEN_NOTICE_SECONDS;
    std::fprintf(stderr, "[vesmarin-native] %s\n", cant_open(path, why).c_str());
    return false;
}

std::string Suvo::keep_tray(const std::string& folder) {
    SheetRequest request;  // no picture: the contours alone
    request.look = look_of(palette_, options_);
    // The copy kept for a GPU reset is the tray when nothing moved since it was taken:
    // the quit needn't wait on the GPU for it again.
    std::optional<SheetRender> sheet;
    const bool kept_is_current = kept_ink_ && kept_changes_ == changes_;
    if (!kept_is_current) {
        copying_.reset();
        sheet.emplace(gpu_, *engine_, request, &copy_cache_);
        if (sheet->advance(true) != SheetRender::Done) return sheet->error();
    }
    const SheetInk& ink = kept_is_current ? *kept_ink_ : sheet->ink();
    try {
        const std::string svg = sheet_svg(ink, request.look, logical_width_, logical_height_);
        return replace_file(folder, LAST_SHEET, {reinterpret_cast<const uint8_t*>(svg.data()), svg.size()});
    } catch (const std::bad_alloc&) {
        return "not enough memory to write it";
    }
}

void Suvo::closing(vesmarin::Gpu&) {
    if (offscreen_ || !changed_since_saved()) return;
    const PicturesFolder folder = state_folder([](const char* name) { return std::getenv(name); });
    const std::string why = folder.path ? keep_tray(*folder.path) : folder.error;
    if (why.empty())
        std::fprintf(stderr, "[vesmarin-native] the tray is kept in %s/%s (suvo --resume opens it)\n",
                     folder.path->c_str(), LAST_SHEET);
    else
        std::fprintf(stderr, "[vesmarin-native] the tray isn't kept: %s\n", why.c_str());
}

std::string Suvo::notice_text(double time, std::string& link) const {
    // A step that undo lost is said first: the next Ctrl+Z would otherwise surprise.
    if (time < history_notice_until_) return NO_ROOM_FOR_UNDO;
    if (time < reset_notice_until_) return reset_notice_;
    if (auto saving = saver_->notice(time)) {
        link = saver_->notice_folder(time).value_or(std::string());
        return *saving;
    }
    if (time < open_notice_until_) return open_notice_;
    return size_notice();
}

void Suvo::restored(const TrayHost& host) {
    SimulationDriver& driver = engine_->driver();
    driver.clear_host();
    driver.drop_pending_step();
    driver.set_next_contour(host.next_contour);
    colour_counter_ = host.colour_counter;
    ++changes_;
    gesture_ = Gesture::Idle;
    held_drop_.reset();
    // What was still playing belongs to the state taken back (or to the one left).
    pattern_.clear();
    renderer_->ink_changed();
}

void Suvo::press(double x, double y) {
    begin_gesture();
    pattern_.interrupt(engine_->driver());
    if (gesture_ != Gesture::Idle && held_drop_) {
        // A second press (say a touch while the mouse holds a drop) ends that hold.
        held_drop_->held = false;
        held_drop_.reset();
    }
    press_time_ = clock_;
    press_world_ = world(x, y);
    press_x_ = x;
    press_y_ = y;
    held_drop_.reset();
    drag_position_ = pointer_position_ = swung_position_ = press_world_;
    guide_.reset();
    pulled_ = 0.0;
    spray_owed_ = 0.0;
    // A spray's drops all take one ink, the gesture's.
    if (tool_ == Tool::Spray) spray_ink_ = take_ink();
    gesture_ = Gesture::Pressed;
}

void Suvo::release() {
    Gesture was = gesture_;
    gesture_ = Gesture::Idle;
    if (was == Gesture::Idle) return;
    if (was == Gesture::Pressed) {
        if (tool_ == Tool::Spray) spray(press_world_, SPRAY_BURST);
        else queue_pointer_drop(false);
    }
    if (held_drop_) held_drop_->held = false;
    if (was == Gesture::Dragging) pull_to(drag_target());
    engine_->driver().release_drag();
    held_drop_.reset();
}

void Suvo::move_pointer(double x, double y) {
    pointer_position_ = world(x, y);
    if (gesture_ == Gesture::Pressed || (gesture_ == Gesture::Holding && tool_ == Tool::Spray)) {
        double d = std::hypot(x - press_x_, y - press_y_);
        if (!(d <= DRAG_DISTANCE)) {  // also when not finite
            gesture_ = Gesture::Dragging;
            // The pull's direction as it sets out: a wave swings across it, and with
            // Shift held it is the guide (snapped when near an axis or a diagonal).
            const Vec2 motion = pointer_position_ - press_world_;
            if (auto direction = guide_direction(motion)) heading_ = *direction;
            if (shift_) guide_ = guide_direction(motion);
            if (guide_) heading_ = *guide_;
        }
    }
}

Vec2 Suvo::drag_target() const {
    return guide_ ? on_guide(press_world_, *guide_, pointer_position_) : pointer_position_;
}

void Suvo::pull_to(Vec2 next) {
    SimulationDriver& driver = engine_->driver();
    const double size = sizes_.of(tool_);
    if (tool_ == Tool::Wave) {
        // The comb's teeth stay across the pull; the comb swings along them.
        pulled_ += length(next - drag_position_);
        const Vec2 across{-heading_.y, heading_.x};
        const Vec2 swung = next + across * wave_offset(size, pulled_);
        driver.drag_to(swung_position_, swung, tool_drag(tool_, size), across);
        swung_position_ = swung;
    } else if (tool_ != Tool::Spray) {
        // A guided comb keeps its teeth square to the guide; a free one turns with the hand.
        std::optional<Vec2> across;
        if (guide_) across = Vec2{-guide_->y, guide_->x};
        driver.drag_to(drag_position_, next, tool_drag(tool_, size), across);
    }
    drag_position_ = next;
}

void Suvo::gesture_step(double dt) {
    if (gesture_ == Gesture::Pressed && clock_ - press_time_ >= HOLD_DELAY) {
        if (tool_ != Tool::Spray) queue_pointer_drop(true);
        gesture_ = Gesture::Holding;
    }
    if (gesture_ == Gesture::Holding && held_drop_ && held_drop_->held) {
        held_drop_->held_time += dt;
        held_drop_->radius = std::min(sizes_.of(Tool::Drop) + HELD_GROWTH * held_drop_->held_time, HELD_RADIUS_LIMIT);
        held_drop_->target_area = held_drop_->radius * held_drop_->radius;
    }
    if (gesture_ == Gesture::Dragging) {
        double k = 1.0 - std::exp(-DRAG_FOLLOW * dt);
        pull_to(drag_position_ + (drag_target() - drag_position_) * k);
    }
    if (tool_ == Tool::Spray && (gesture_ == Gesture::Holding || gesture_ == Gesture::Dragging)) {
        // The engine places one new drop a frame: what the spray owes beyond a short queue
        // is let go, so letting go of the button stops the spray at once.
        spray_owed_ = std::min(spray_owed_ + SPRAY_RATE * dt, static_cast<double>(SPRAY_QUEUE));
        while (spray_owed_ >= 1.0 && engine_->driver().pending().size() < SPRAY_QUEUE) {
            spray(drag_position_, 1);
            spray_owed_ -= 1.0;
        }
    }
}

void Suvo::next_palette() {
    palette_ = next_palette_index(palette_);
    write_view();
    panel_.set_theme(PALETTES[palette_].dark, frame_time_, offscreen_);
}

void Suvo::clear_tray() {
    // Emptying a tray that holds ink can be taken back; a bare tray has nothing to lose.
    if (!tray_bare()) begin_gesture();
    engine_->clear_tray(gpu_.queue.get());
    gesture_ = Gesture::Idle;
    held_drop_.reset();
    pattern_.clear();
    colour_counter_ = 0;
    ink_moved();
}

void Suvo::update_proper(double dt) {
    clock_ += dt;
    SimulationDriver& driver = engine_->driver();
    driver.reset_operations();
    pattern_.play(dt, driver);
    gesture_step(dt);
    driver.build_step(dt);
}

void Suvo::settle() {
    SimulationDriver& driver = engine_->driver();
    driver.settling = true;
    uint32_t updates = 0;
    const auto started = std::chrono::steady_clock::now();
    bool noticed = false;
    auto step = [&] {
        update_proper(FIXED_STEP);
        if (engine_->simulate_now(gpu_)) ink_moved();
        ++updates;
        // Let the device retire finished steps so a long settle does not pile them up.
        wgpuDevicePoll(gpu_.device.get(), false, nullptr);
        if (!noticed && std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() >
                            settle_notice_after) {
            noticed = true;
            std::fputs("settling the pattern…\n", stderr);
        }
    };
    // Settled: every pattern drop released, placed and grown to its size (strokes still
    // coasting are not awaited).
    while (updates < SETTLE_LIMIT && (pattern_.has_events() || driver.dropping())) step();
    driver.settling = false;
}

bool Suvo::moving() const {
    return engine_->driver().busy() || gesture_ != Gesture::Idle || pattern_.has_events() || pattern_.has_strokes();
}

bool Suvo::busy(const vesmarin::FrameContext& frame) const {
    return offscreen_ || moving() || renderer_->needs_raster() || input_arrived(frame.input) || history_->busy() ||
           notice_changed_;
}

void Suvo::update(vesmarin::FrameContext& frame) {
    frame_time_ = frame.time;

    // 1. A step left over from a frame that was not drawn runs now: steps are never
    // merged or lost.
    if (engine_->simulate_now(gpu_)) ink_moved();

    // 2. A pattern not settled at build settles now when the system asks for reduced motion.
    if (first_update_) {
        first_update_ = false;
        if (reset_notice_) {
            reset_notice_until_ = frame.time + GPU_RESET_NOTICE_SECONDS;
            std::fprintf(stderr, "[vesmarin-native] %s\n", reset_notice_);
        }
        if (options_.settle_at_first_update(offscreen_, reduced_option_, frame.reduced_motion)) settle();
    }

    // 3. Pointer, 4. keys, 5. the panel's buttons.
    read_pointer(frame);
    for (KeyAction action : key_actions(frame.input)) act(action, frame);
    read_panel(frame.overlay);
    // 5a. A file dropped on the window: a sheet to open.
    for (const vesmarin::DroppedFile& dropped : frame.input.dropped_files) open_sheet(dropped.path);

    // 5b. The history: copies that arrived, and a step back or forward when one is due.
    if (gpu_.device_lost->load()) history_->device_lost();
    else if (auto host = history_->step(tray_host())) restored(*host);
    if (history_->take_failed()) history_notice_until_ = frame.time + HISTORY_NOTICE_SECONDS;
    if (stats_ && history_->take_changed()) std::fprintf(stderr, "[stats] %s\n", history_->describe().c_str());

    // 6. The update proper. Headless runs step a simulated 1/60 s and skip frame 0.
    if (offscreen_) {
        if (frame.frame_index > 0) update_proper(FIXED_STEP);
    } else {
        update_proper(std::min(static_cast<double>(frame.dt), MAXIMUM_STEP));
    }
    // 6a. Ink come to rest after frames drawn where it moved: the next frame draws the
    // whole picture, so the picture at rest is the one a capture draws, pixel for pixel
    // (a part keeps, in a few crowded pixels, the segments the store's order chose then).
    if (!moving() && !engine_->driver().has_pending_step() && renderer_->drawn_in_parts()) renderer_->ink_changed();
    update_saver(frame.time);
    keep_host_copy();
    if (stats_) report_memory();

    // 7. Nothing going on for a second: let the runtime stop drawing. 8. The panel.
    draw_panel(frame, rest_when_idle(frame));
}

void Suvo::read_pointer(const vesmarin::FrameContext& frame) {
    if (offscreen_) {
        // The scripted gesture, in headless runs.
        if (!script_) return;
        auto at = script_->at_frame(static_cast<uint32_t>(std::min<uint64_t>(frame.frame_index, 0xffffffffu)),
                                    frame.metrics.logical_width, frame.metrics.logical_height);
        if (!at) return;
        if (at->down) press(at->position[0], at->position[1]);
        else move_pointer(at->position[0], at->position[1]);
        if (at->up) release();
        return;
    }
    set_shift(frame.input.shift);
    // The wheel steps the tool's size, a notch a step (up: larger).
    if (frame.input.wheel_events > 0 && frame.input.wheel_y != 0.0f)
        change_size(-static_cast<double>(frame.input.wheel_y) / vesmarin::WHEEL_LINE_PIXELS);
    for (const auto& e : frame.input.pointer_events) {
        switch (e.kind) {
            case vesmarin::PointerKind::Cancel:
            case vesmarin::PointerKind::Up: release(); break;
            case vesmarin::PointerKind::Down:
                // A press on the interface is no ink.
                if (e.button == vesmarin::MouseButton::Left &&
                    !(frame.overlay && panel_.covers(*frame.overlay, e.x, e.y)))
                    press(e.x, e.y);
                break;
            case vesmarin::PointerKind::Move: move_pointer(e.x, e.y); break;
            case vesmarin::PointerKind::Leave: break;
        }
    }
}

void Suvo::act(KeyAction action, vesmarin::FrameContext& frame) {
    switch (action) {
        case KeyAction::NextPalette: next_palette(); break;
        case KeyAction::FreshTray: clear_tray(); break;
        case KeyAction::Fullscreen: frame.set_fullscreen(!frame.fullscreen); break;
        // Every press is a save of its own, even two in one frame: each gets its own files.
        case KeyAction::Save:
            if (!offscreen_) save_sheet();
            break;
        case KeyAction::Undo: undo(); break;
        case KeyAction::Redo: redo(); break;
        case KeyAction::NextPattern: play_pattern(1); break;
        case KeyAction::PreviousPattern: play_pattern(-1); break;
        case KeyAction::DropTool: choose_tool(Tool::Drop); break;
        case KeyAction::CombTool: choose_tool(Tool::Comb); break;
        case KeyAction::WaveTool: choose_tool(Tool::Wave); break;
        case KeyAction::SprayTool: choose_tool(Tool::Spray); break;
        case KeyAction::Smaller: change_size(-1.0); break;
        case KeyAction::Larger: change_size(1.0); break;
    }
}

void Suvo::read_panel(vesmarin::overlay::Overlay* overlay) {
    if (!overlay) return;
    if (auto button = panel_.clicked(*overlay)) {
        if (*button == FRESH_TRAY_BUTTON) clear_tray();
        else if (*button == COLORS_BUTTON) next_palette();
        else if (*button == SAVE_BUTTON) save_sheet();
        else if (*button == TOOL_BUTTON) choose_tool(next_tool(tool_));
        else if (*button == PATTERN_BUTTON) play_pattern(1);
        else if (*button == UNDO_BUTTON) undo();
        else if (*button >= INK_BUTTON && *button < INK_BUTTON + MAXIMUM_SWATCHES) {
            // The chosen ink chosen again lets the inks cycle once more.
            const uint32_t ink = *button - INK_BUTTON;
            choose_ink(chosen_ink_ && next_ink() == ink ? std::nullopt : std::optional<uint32_t>(ink));
        }
    }
}

void Suvo::update_saver(double time) {
    // The sheets being saved: one tile of GPU work at most, and the finished writes. The
    // updates go on while the window rests, so only a change of the notice needs frames:
    // drawing the same "Saving…" again would only take the GPU from the tiles.
    saver_->update(time);
    // A save that ended well covers the tray as it was when it was asked for.
    if (auto tag = saver_->saved_tag()) saved_changes_ = std::max(saved_changes_, *tag);
    std::string link;
    std::string notice = notice_text(time, link);
    notice_changed_ = notice != shown_notice_ || link != shown_notice_link_;
    shown_notice_ = std::move(notice);
    shown_notice_link_ = std::move(link);
}

bool Suvo::rest_when_idle(vesmarin::FrameContext& frame) {
    // The interface fading in or changing its theme keeps the frames coming too.
    if (moving()) frame.moving();
    if (busy(frame)) last_busy_ = frame.time;
    else if (frame.time - last_busy_ > IDLE_AFTER && !(frame.overlay && panel_.animating(*frame.overlay, frame.time))) {
        frame.skip_render();
        return false;
    }
    return true;
}

void Suvo::draw_panel(const vesmarin::FrameContext& frame, bool drawn) {
    // The controls panel, over the tray.
    if (!frame.overlay) return;
    if (drawn) {
        PanelFrame panel{frame.time, frame.dt, frame.metrics.logical_width, frame.metrics.logical_height,
                         PALETTES[palette_].name, paper_look(), PALETTES[palette_].dark, shown_notice_};
        panel.notice_link = shown_notice_link_;
        panel.tool = tool_label(tool_);
        panel.size = size_text(sizes_.of(tool_));
        panel.pattern = pattern_name(pattern_kind_);
        for (const Srgb8& c : look_of(palette_, options_).inks)
            panel.inks.push_back({c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, 1.0f});
        panel.next_ink = next_ink();
        panel_.draw(*frame.overlay, panel);
        draw_tool(*frame.overlay, frame);
    } else {
        panel_.keep_regions(*frame.overlay);
    }
}

void Suvo::draw_tool(vesmarin::overlay::Overlay& overlay, const vesmarin::FrameContext& frame) {
    // Captures and benchmarks show the ink alone; a pointer outside the window or over the
    // interface shows no tool.
    if (offscreen_ || !frame.input.inside) return;
    const float x = frame.input.pointer_x, y = frame.input.pointer_y;
    if (gesture_ == Gesture::Idle && panel_.covers(overlay, x, y)) return;
    // Logical pixels per world unit: the tray's shorter side is one unit.
    const float unit = static_cast<float>(std::min(logical_width_, logical_height_));
    const vesmarin::overlay::Color faint = theme_colour(panel_.theme().value(frame.time), TOOL_ALPHA);
    const auto ring = [&](float cx, float cy, double radius) {
        const float r = static_cast<float>(radius) * unit;
        if (!(r > 1.0f)) return;
        overlay.rect({cx - r, cy - r, 2.0f * r, 2.0f * r}, r, 1.0f, faint);
    };
    switch (tool_) {
        case Tool::Drop:
            ring(x, y, held_drop_ && held_drop_->held ? held_drop_->radius : sizes_.of(Tool::Drop));
            break;
        case Tool::Spray: ring(x, y, sizes_.of(Tool::Spray)); break;
        case Tool::Comb:
        case Tool::Wave: {
            // The teeth lie across the pull (across a left-to-right pull before one starts),
            // through the pointer, over the whole window.
            const Vec2 heading = gesture_ == Gesture::Dragging ? heading_ : Vec2{1.0, 0.0};
            const float ax = static_cast<float>(-heading.y), ay = static_cast<float>(-heading.x);  // y down
            const float step = static_cast<float>(sizes_.of(tool_)) * unit;
            if (!(step >= 2.0f)) break;
            const float reach = std::hypot(logical_width_, logical_height_);
            const int teeth = static_cast<int>(std::min(reach / step, 1000.0f));
            for (int k = -teeth; k <= teeth; ++k) {
                const float tx = x + ax * step * k, ty = y + ay * step * k;
                if (tx < 0.0f || ty < 0.0f || tx > logical_width_ || ty > logical_height_) continue;
                overlay.rect({tx - 1.5f, ty - 1.5f, 3.0f, 3.0f}, 1.5f, 0.0f, faint);
            }
            break;
        }
    }
}

void Suvo::render(vesmarin::RenderFrame& frame) {
    vesmarin::GpuTimer* timer = frame.timer();
    // The picture changes where the step's operations can move ink, and no further: a
    // stroke redraws the band it combs, a drop the whole picture.
    if (engine_->encode_step(frame.encoder(), gpu_.queue.get(), timer))
        ink_moved(moved_pixels(engine_->last_step_operations(), renderer_->active_width(), renderer_->active_height()));
    // A frame nobody sees only moves the ink; the drawing stays due for the next.
    if (!frame.draws()) return;
    // While the ink moves a window may draw the tray at part of its size; at rest, whole.
    const auto picture = frame.picture_size().value_or(std::make_pair(width_, height_));
    renderer_->set_active_size(picture.first, picture.second, clock_);
    const uint32_t ping = engine_->driver().ping();
    renderer_->encode_picture(frame.encoder(), timer, ping);
    auto target = frame.target();
    // The frame a capture keeps: its step is submitted with the target, so the copy of
    // the store taken now holds the state the picture shows.
    if (offscreen_ && options_.svg && !svg_written_ && target) write_capture_svg();
    if (!target) return;
    // No clear: the picture covers every pixel of the frame.
    vesmarin::RenderPass pass = vesmarin::begin_color_pass(frame.encoder(), *target, "present", std::nullopt);
    renderer_->encode_present(pass.get());
    // The overlay goes over the tray in the same pass, which spares the runtime a pass of its own.
    if (vesmarin::overlay::Overlay* overlay = frame.overlay()) {
        overlay->draw(pass.get());
        frame.overlay_drawn();
    }
    wgpuRenderPassEncoderEnd(pass.get());
}

}  // namespace suvo
