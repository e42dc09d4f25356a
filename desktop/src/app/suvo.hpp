// Suvo, the marbling toy: its description for the runtime and the app object that turns
// the pointer and the keyboard into marbling.
#pragma once

#include "app/app_options.hpp"
#include "app/key_map.hpp"
#include "app/memory_line.hpp"
#include "app/tools.hpp"
#include "ui/controls.hpp"
#include "simulation/marbling.hpp"
#include "patterns/pattern_player.hpp"
#include "sheet/sheet_reader.hpp"
#include "sheet/sheet_saver.hpp"
#include "history/snapshots.hpp"
#include "render/tray_renderer.hpp"

#include "vesmarin/run/app.hpp"

#include <any>
#include <memory>
#include <optional>
#include <string_view>

namespace suvo {

// The app's description: title, window size, the untagged surface (the shade pass
// encodes sRGB itself), the tray's background colour and the render-scale cap.
vesmarin::AppConfig app_config(const vesmarin::Args& args);

// Where the maker's logo and e-mail item lead: the project's own address and mailbox,
// kept here and nowhere else.
inline constexpr std::string_view SITE_LINK = "https://suvo.example/";
inline constexpr std::string_view EMAIL_ADDRESS = "hello@suvo.example";
// The smallest window, logical pixels: at 320 x 351 the logo (top left), the e-mail item
// (top right) and the legend (bottom left) keep at least 40 pixels apart in every
// palette (a test lays them out); below it they would run into each other.
inline constexpr float MIN_WINDOW_WIDTH = 320.0f;
inline constexpr float MIN_WINDOW_HEIGHT = 351.0f;
// The brand block of the app's configuration: the interface font, the logo with its link,
// the e-mail item, the hover style and the fade-in (a window's, or none offscreen).
vesmarin::overlay::ChromeSpec brand_block(bool window);

std::unique_ptr<vesmarin::App> make_app(vesmarin::AppContext& context);
// The app opening `sheet` instead of playing the opening pattern (a sheet named on the
// command line, or kept at the last quit).
std::unique_ptr<vesmarin::App> make_sheet_app(vesmarin::AppContext& context, std::shared_ptr<const OpenedSheet> sheet);

// What a sheet that can't be opened says on screen and, after the program's prefix, on
// standard error: "Can't open NAME: why", NAME the file's name without its folder.
std::string cant_open(const std::string& path, const std::string& why);

enum class Gesture : uint8_t { Idle, Pressed, Holding, Dragging };

// What the app hands over when its device is lost (App::hand_over), for the app built on
// the new device: the tray as last copied to the host at rest, none when no copy was made
// yet, and what a person expects to find again after the reset.
struct KeptTray {
    std::optional<SheetInk> ink;
    size_t palette = 0;
    bool unsaved = false;  // the tray had changed since it was last saved or opened
    Tool tool = Tool::Drop;
    ToolSizes sizes;
    std::optional<uint32_t> chosen_ink;
    uint32_t colour_counter = 0;
};

class Suvo final : public vesmarin::App {
public:
    // A press shorter than this is a click; a longer one grows a held drop.
    static constexpr double HOLD_DELAY = 0.14;
    // Pointer travel (logical pixels) beyond which a press becomes a drag.
    static constexpr double DRAG_DISTANCE = 6.0;
    static constexpr double HELD_GROWTH = 0.09;       // radius per second of holding
    static constexpr double HELD_RADIUS_LIMIT = 0.3;
    static constexpr double MAXIMUM_STEP = 0.05;      // longest update time step
    static constexpr double IDLE_AFTER = 1.0;         // seconds of nothing before frames stop
    static constexpr uint32_t SETTLE_LIMIT = 4000;    // updates a settle may take
    // Rate (per second) at which the drag point closes on the pointer: it trails it
    // smoothly instead of jumping with every motion event.
    static constexpr double DRAG_FOLLOW = 12.0;
    // How long a tool's size stays on screen after it changes, seconds.
    static constexpr double SIZE_NOTICE_SECONDS = 1.5;
    // The spray's drops that may wait for their rings at once.
    static constexpr uint32_t SPRAY_QUEUE = 4;
    // The tool's marks over the tray, in the legend's grey.
    static constexpr float TOOL_ALPHA = 0.45f;
    // How long the notice that undo lost steps stays, seconds.
    static constexpr double HISTORY_NOTICE_SECONDS = 6.0;
    static constexpr const char* NO_ROOM_FOR_UNDO = "No room on the GPU for undo: the steps before this are gone";
    // Said on screen (and on standard error) by the app built again after a device loss;
    // the first when the tray came back from its copy, the second when there was none
    // (the loss came before the ink first rested).
    static constexpr const char* GPU_RESET_KEPT = "The GPU was reset: the sheet was kept";
    static constexpr const char* GPU_RESET = "The GPU was reset";
    static constexpr double GPU_RESET_NOTICE_SECONDS = 8.0;

    // With a sheet, the tray starts from it (start_from) and no pattern plays.
    explicit Suvo(vesmarin::AppContext& context, std::shared_ptr<const OpenedSheet> sheet = nullptr);
    // Sheets still being drawn are finished before the window goes: a save once asked
    // for is not lost by closing the window.
    ~Suvo() override;
    // The window closes: the tray, when it changed since it was last saved or opened, is
    // kept as last.svg in the state folder (keep_tray).
    void closing(vesmarin::Gpu& gpu) override;

    void resize(vesmarin::Gpu& gpu, const vesmarin::Metrics& metrics) override;
    void update(vesmarin::FrameContext& frame) override;
    void render(vesmarin::RenderFrame& frame) override;
    // The engine's or the renderer's GPU error, or empty.
    std::string failure() const override;
    // The device is lost: the tray's last copy on the host and the settings, for the app
    // built next (KeptTray).
    std::any hand_over() override;
    // The tray at a size past one frame (a large capture), drawn in tiles through the view.
    std::optional<vesmarin::Image> large_picture(vesmarin::Gpu& gpu, uint32_t width, uint32_t height,
                                                 std::string& error) override;

    // Gestures, in logical pixels.
    void press(double x, double y);
    void release();
    void move_pointer(double x, double y);
    void next_palette();
    void clear_tray();
    // The tool a press and a drag use (keys 1-4, the legend's tool row).
    void choose_tool(Tool tool);
    Tool tool() const { return tool_; }
    // The current tool's size, a step per notch (the wheel, [ and ]); shown for a moment.
    void change_size(double notches);
    const ToolSizes& sizes() const { return sizes_; }
    // The ink every drop takes from now (its place in the palette, mod its inks); none:
    // the inks cycle.
    void choose_ink(std::optional<uint32_t> ink);
    const std::optional<uint32_t>& chosen_ink() const { return chosen_ink_; }
    // The ink the next drop takes, as the legend marks it.
    uint32_t next_ink() const;
    // A fresh tray playing the pattern `step` places on from the current one, with a new
    // seed (P, Shift+P, the legend's pattern row).
    void play_pattern(int step);
    Pattern pattern_kind() const { return pattern_kind_; }
    uint32_t pattern_seed() const { return pattern_seed_; }
    // Shift held: a drag keeps to a straight line from its press.
    void set_shift(bool held);
    // Ctrl+Z and Ctrl+Shift+Z / Ctrl+Y: carried out at the next update that can.
    void undo() { history_->request(HistoryAction::Undo); }
    void redo() { history_->request(HistoryAction::Redo); }
    // Saves the sheet as it stands into the pictures folder: a print-size PNG and the SVG
    // (S, Ctrl+S, the panel's "Save"). The ink goes on while the files are written.
    void save_sheet();
    SheetSaver& saver() { return *saver_; }
    // Starts the tray from contours kept on the host (an opened sheet, a copy of the tray
    // read back): `ink` in place of what the tray holds, in `palette` (an index of
    // PALETTES). The tray before becomes a step back, so Ctrl+Z takes the opening back;
    // the pattern stops and every gesture in flight is forgotten. False, and nothing
    // changed, when the ink exceeds the store.
    bool start_from(const SheetInk& ink, size_t palette);
    // Opens the sheet in the file at `path` (a file dropped on the window). A file that is
    // no sheet changes nothing: one line on standard error and "Can't open NAME: why" on
    // screen for OPEN_NOTICE_SECONDS. True when the sheet was opened.
    bool open_sheet(const std::string& path);
    static constexpr double OPEN_NOTICE_SECONDS = 6.0;
    // Writes the tray as it stands into `folder`/last.svg, replacing the one there (the
    // state folder at quit; a test's own folder). Empty, or why not in one line.
    std::string keep_tray(const std::string& folder);
    // The tray changed since it was last saved (a save that ended well) or opened.
    bool changed_since_saved() const { return changes_ != saved_changes_; }
    // Runs the pattern to its end at once: drops placed and grown, strokes not awaited.
    // Once it has run longer than settle_notice_after seconds it says so, once, on
    // standard error, so nobody waits in silence.
    void settle();
    double settle_notice_after = 1.0;
    // The update proper: clock, staged operations, pattern, gesture step, the step batch.
    void update_proper(double dt);

    Vec2 world(double x, double y) const;

    Marbling& engine() { return *engine_; }
    TrayRenderer& renderer() { return *renderer_; }
    PatternPlayer& pattern() { return pattern_; }
    Gesture gesture() const { return gesture_; }
    size_t palette_index() const { return palette_; }
    uint32_t colour_counter() const { return colour_counter_; }
    double clock() const { return clock_; }
    const std::shared_ptr<DropTracker>& held_drop() const { return held_drop_; }
    const ControlsPanel& panel() const { return panel_; }
    const TrayHistory& history() const { return *history_; }
    // The notice line as the last update left it (undo's, saves, an opening that failed,
    // sizes), and what a click on it opens (a saved sheet's folder).
    const std::string& notice() const { return shown_notice_; }
    const std::string& notice_link() const { return shown_notice_link_; }
    // The copy of the tray kept on the host, taken each time the ink comes to rest after
    // a change (windows only), so that a device loss doesn't lose the sheet: none until
    // the first copy arrives. Its bytes, and those of a copy on its way.
    const std::optional<SheetInk>& kept_ink() const { return kept_ink_; }
    uint64_t kept_bytes() const;

private:
    // The steps of an update: the pointer (scripted offscreen), one key action, the panel's
    // buttons, the sheets being saved, the rest when nothing moves, and the panel drawn.
    void read_pointer(const vesmarin::FrameContext& frame);
    void act(KeyAction action, vesmarin::FrameContext& frame);
    void read_panel(vesmarin::overlay::Overlay* overlay);
    void update_saver(double time);
    // Moves the host copy of the tray on: takes what arrived, and starts a copy when the
    // ink rests and changed since the last one.
    void keep_host_copy();
    // Lets the runtime skip drawing after a second of nothing; true when the frame is drawn.
    bool rest_when_idle(vesmarin::FrameContext& frame);
    void draw_panel(const vesmarin::FrameContext& frame, bool drawn);
    // Over the tray, what the tool will do at the pointer: a faint ring of the drop's size
    // or the spray's disc, the comb's teeth as marks along a line across the pull. Drawn by
    // the overlay at full resolution, so never in the ink, a capture or a saved sheet.
    void draw_tool(vesmarin::overlay::Overlay& overlay, const vesmarin::FrameContext& frame);
    void queue_pointer_drop(bool held);
    void gesture_step(double dt);
    // The drag's tool carried to `next` (the eased pointer): a stylus or a comb pulled
    // there, a wave swung about it; the spray only follows.
    void pull_to(Vec2 next);
    // Where a drag heads for the pointer: on the guide while Shift holds one.
    Vec2 drag_target() const;
    // The ink of the next drop, taken: the counter moves on either way.
    uint32_t take_ink();
    // `count` of the spray's drops around `centre`, of the gesture's ink.
    void spray(Vec2 centre, uint32_t count);
    // The size notice: which size changed, shown until `size_shown_until_`.
    std::string size_notice() const;
    void write_view();
    bool busy(const vesmarin::FrameContext& frame) const;
    // The ink goes on changing in the frames to come (a step due, a drop growing, a
    // gesture, the pattern playing): a window may draw it smaller meanwhile.
    bool moving() const;
    // The bare tray's paper look as the shade pass paints it now, for the legend's veil.
    PaperLook paper_look() const;
    // What the host keeps of the tray beside the store, and whether the tray holds no ink
    // (no contour slot handed out since it was emptied).
    TrayHost tray_host() const;
    bool tray_bare() const { return engine_->driver().next_contour() == 0; }
    // A gesture starts: the tray as it is now becomes a step back.
    void begin_gesture();
    // A step back or forward was restored: every gesture in flight is forgotten.
    void restored(const TrayHost& host);
    // A step moved the ink or the tray was emptied: draw again (only `within`, when the
    // ink moved there alone; none: everywhere), and the store no longer equals the
    // snapshot last taken or restored.
    void ink_moved(const std::optional<PixelBox>& within = std::nullopt);
    // The notice that speaks now (undo's, a save's with its folder in `link`, the
    // opening's or the size).
    std::string notice_text(double time, std::string& link) const;

    vesmarin::Gpu& gpu_;
    AppOptions options_;
    bool offscreen_ = false;
    bool reduced_option_ = false;  // the runtime's --reduced-motion
    std::unique_ptr<Marbling> engine_;
    std::unique_ptr<TrayRenderer> renderer_;
    std::unique_ptr<TrayHistory> history_;
    bool stats_ = false;  // --stats: the history's memory is reported when it changes
    MemoryReport memory_report_;  // --stats: the history's and the saves' memory, when it changes
    PatternPlayer pattern_;
    std::optional<GestureScript> script_;

    Gesture gesture_ = Gesture::Idle;
    double press_time_ = 0.0;
    double press_x_ = 0.0, press_y_ = 0.0;
    Vec2 press_world_;
    Vec2 pointer_position_;
    Vec2 drag_position_;
    std::shared_ptr<DropTracker> held_drop_;
    uint32_t colour_counter_ = 0;
    Tool tool_ = Tool::Drop;
    ToolSizes sizes_;
    std::optional<uint32_t> chosen_ink_;
    bool shift_ = false;
    std::optional<Vec2> guide_;     // the line a Shift pull keeps to, from the press
    Vec2 heading_{1.0, 0.0};        // the direction a drag set out in (or its guide's)
    double pulled_ = 0.0;           // a wave's path pulled so far
    Vec2 swung_position_;           // where the wave's comb was last pulled to
    double spray_owed_ = 0.0;       // the spray's drops due and not yet queued
    uint32_t spray_ink_ = 0;
    Mulberry32 spray_random_{PATTERN_SEED};
    Pattern pattern_kind_ = Pattern::Intro;
    uint32_t pattern_seed_ = PATTERN_SEED;
    double size_shown_until_ = -1.0;
    double clock_ = 0.0;
    size_t palette_ = 0;
    uint32_t width_ = 1, height_ = 1;
    double scale_ = 1.0;
    double last_busy_ = 0.0;
    bool first_update_ = true;
    double frame_time_ = 0.0;  // the runtime's time of the current update
    ControlsPanel panel_;
    double logical_width_ = 1.0, logical_height_ = 1.0;
    // The store and read buffer the tray's copies go through (for a GPU reset and for the
    // saves), kept between them. Before the saver: its sheets borrow them.
    SheetCopyCache copy_cache_;
    std::unique_ptr<SheetSaver> saver_;
    // Changes of the tray counted (steps that moved ink, emptying, undo and redo,
    // openings) and the count the last successful save or the last opening saw.
    uint64_t changes_ = 0, saved_changes_ = 0;
    // Why the last dropped file didn't open, shown until open_notice_until_.
    std::string open_notice_;
    double open_notice_until_ = -1.0;
    // --svg in a capture run: written once, from the frame the capture keeps.
    bool svg_written_ = false;
    std::string shown_notice_;     // the notice of the last update (a save's, undo's, the size's)
    std::string shown_notice_link_;  // what a click on it opens (a saved sheet's folder)
    double history_notice_until_ = -1.0;  // undo lost steps: said until then
    bool notice_changed_ = false;  // it changed this update: frames are due to show it
    // The host copy (kept_ink): the one kept, the one on its way and the changes count
    // each stands for; a copy that failed is not tried again until the tray changes.
    std::optional<SheetInk> kept_ink_;
    std::unique_ptr<SheetRender> copying_;
    uint64_t kept_changes_ = 0, copying_changes_ = 0;
    std::optional<uint64_t> copy_failed_changes_;
    // Built again after a device loss: the notice says so from the first update on.
    const char* reset_notice_ = nullptr;
    double reset_notice_until_ = -1.0;
    void write_capture_svg();
    void report_crossings(const SheetInk& ink) const;
    void report_memory();
};

}  // namespace suvo
