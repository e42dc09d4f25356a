// The controls panel: the legend in the lower-left corner that says what the pointer and
// the keys do, six of whose lines (the tool's, "Colors", "Pattern", "Fresh Tray", "Undo", "Save")
// are buttons and one of which holds the palette's inks as swatches to choose from, drawn
// every rendered frame through the overlay. Its grey follows a theme value that glides between
// dark text for the light palettes and white text for the dark one.
//
// How to use it, step by step:
//   1. The app builds one ControlsPanel (the theme at rest for the first palette), and
//      on every palette change calls `panel.set_theme(dark, now, instant)`: instant in
//      offscreen runs and for the palette the options choose at build.
//   2. Before handing a primary press to the tray, the app asks `panel.covers(overlay, x, y)`:
//      a press on the interface (an element of the overlay's previous frame, or anywhere on
//      the panel as last drawn, its lines that are no buttons included) is not ink.
//   3. `panel.clicked(overlay)` tells which of its buttons was activated this frame: a
//      row's button, or INK_BUTTON + n for the n-th ink's swatch (by the pointer, or by
//      Tab and Enter: the swatches are the panel's only elements the keyboard reaches).
//   4. Every frame that is drawn, after the update: `panel.draw(overlay, frame)`, with the
//      tray's paper look so the veil behind the legend matches the paper; every frame that
//      is not: `panel.keep_regions(overlay)`.
//   5. The idle check asks `panel.animating(overlay, now)`: the chrome still fading in,
//      the theme still gliding, or the last drawn frame caught on the way keep the frames
//      coming.
//
// The layout itself is a plain function of the logical window size and the measured text
// widths (`layout_panel`), so every length is checked without a GPU.
//
// What it does NOT do: it never clips (a window lower than the panel puts its top above the
// window's edge), never takes the keyboard focus for its rows (their buttons answer only to
// the pointer; the keys of their chips do the same) and never acts on a click itself: the
// app changes the tool, the palette, the pattern or the ink, empties the tray, undoes or saves.
#pragma once

#include "vesmarin/overlay/overlay.hpp"

#include <array>
#include <cstdint>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace suvo {

using vesmarin::overlay::Color;
using vesmarin::overlay::Rect;

// The buttons' element numbers.
inline constexpr uint32_t COLORS_BUTTON = 101;
inline constexpr uint32_t FRESH_TRAY_BUTTON = 102;
inline constexpr uint32_t SAVE_BUTTON = 103;
inline constexpr uint32_t TOOL_BUTTON = 104;
inline constexpr uint32_t PATTERN_BUTTON = 105;
inline constexpr uint32_t UNDO_BUTTON = 106;
// The swatches: INK_BUTTON + the ink's place in the palette.
inline constexpr uint32_t INK_BUTTON = 110;
inline constexpr size_t MAXIMUM_SWATCHES = 8;

// What a row shows besides its key and action: a value in a pill after the action (the
// size, the palette, the pattern), the inks' swatches there, or (the tool) the tool's
// name in place of the key label.
enum class RowValue : uint8_t { None, Tool, Size, Inks, Palette, Pattern };

struct ControlRow {
    std::string_view key_label;
    std::string_view action;
    std::optional<uint32_t> button;
    RowValue value = RowValue::None;
};

inline constexpr std::string_view CONTROLS_TITLE = "Controls";
inline constexpr std::array<ControlRow, 9> CONTROL_ROWS{{
    {"Click", "Drop Ink, Hold to Grow", std::nullopt},
    // The chip names the tool in hand ("Drop" until another is chosen).
    {"Drop", "Drag to Draw, 1-4 Tools", TOOL_BUTTON, RowValue::Tool},
    {"Wheel", "Size", std::nullopt, RowValue::Size},
    {"Tab", "Ink", std::nullopt, RowValue::Inks},
    {"Space", "Colors", COLORS_BUTTON, RowValue::Palette},
    {"P", "Pattern", PATTERN_BUTTON, RowValue::Pattern},
    {"D", "Fresh Tray", FRESH_TRAY_BUTTON},
    {"Ctrl+Z", "Undo", UNDO_BUTTON},
    {"S", "Save", SAVE_BUTTON},
}};
inline constexpr size_t ROW_COUNT = CONTROL_ROWS.size();
// The row of the palette's name, and the row of the swatches.
inline constexpr size_t PALETTE_ROW = 4;
inline constexpr size_t INK_ROW = 3;
inline constexpr size_t TOOL_ROW = 1;
static_assert(CONTROL_ROWS[PALETTE_ROW].value == RowValue::Palette && CONTROL_ROWS[INK_ROW].value == RowValue::Inks &&
              CONTROL_ROWS[TOOL_ROW].value == RowValue::Tool);

// Size, line height and tracking in logical pixels.
struct PanelText {
    float size = 0.0f;
    float line_height = 0.0f;
    float tracking = 0.0f;
};
inline constexpr PanelText TITLE_TEXT{14.0f, 22.0f, -0.2f};
inline constexpr PanelText KEY_TEXT{11.0f, 18.0f, -0.2f};
inline constexpr PanelText ACTION_TEXT{13.0f, 22.0f, -0.2f};
inline constexpr PanelText PALETTE_NAME_TEXT{10.0f, 16.0f, 0.4f};

// Lengths of the panel, logical pixels.
inline constexpr float NARROW_WINDOW = 640.0f;   // at most this wide: the narrow margin
inline constexpr float NARROW_MARGIN = 16.0f;
inline constexpr float WIDE_MARGIN = 24.0f;
inline constexpr float FIRST_ROW = 32.0f;        // from the panel's top to row 0's top
inline constexpr float ROW_PITCH = 25.0f;
inline constexpr float ROW_HEIGHT = 22.0f;       // a button's hit region
// The title and the rows: 32 + 8 x 25 + 22 = 254 for nine rows.
inline constexpr float PANEL_HEIGHT = FIRST_ROW + (ROW_COUNT - 1) * ROW_PITCH + ROW_HEIGHT;
static_assert(PANEL_HEIGHT == 254.0f);
// A swatch and the gap between two; the next ink's mark lies this far outside its swatch.
inline constexpr float SWATCH_SIZE = 14.0f;
inline constexpr float SWATCH_GAP = 5.0f;
inline constexpr float SWATCH_MARK = 2.0f;
inline constexpr float CHIP_PADDING = 12.0f + 2.0f;  // around the key label, borders included
inline constexpr float ACTION_GAP = 17.0f;       // from the widest chip to the action texts

// Alphas of the panel's parts.
inline constexpr float TEXT_ALPHA = 0.86f;       // title, key labels, palette name, chrome text
inline constexpr float PLAIN_ACTION_ALPHA = 0.6f;  // action texts; buttons rise by HOVER_ALPHA
inline constexpr float HOVER_ALPHA = 0.26f;
inline constexpr float OUTLINE_ALPHA = 0.22f;    // chips and the pill
inline constexpr float SHADOW_ALPHA = 0.14f;     // the line under a chip

// The hover ramp of a button takes this long from 0 to 1 (a linear ramp of the panel's own).
inline constexpr float HOVER_RAMP = 0.15f;

// The veil behind the legend, and one behind each of the chrome's logo and links: a soft
// rounded backdrop in the colour of the paper around it, laid with Blend::Lighten for the
// light palettes and Blend::Darken for the dark one.
// Over ink it lifts (lowers) what lies beneath to the paper's colour, so the texts read as
// they do on bare paper; the paper itself stays exactly as it was, because the veil's
// colour is, at every height, the darkest (lightest) the paper look paints there. Lengths
// in logical pixels.
inline constexpr float VEIL_PADDING = 16.0f;  // around the panel's rectangle, at full strength
inline constexpr float VEIL_FEATHER = 24.0f;  // beyond that, fading out
inline constexpr float VEIL_RADIUS = 16.0f;

// The paper look of the bare tray as the shade pass paints it, from the tray's View
// record: the base colour (linear light) under grain (speckle and mottle), a vignette and
// a sheen, on a frame of `width` x `height` device pixels at `scale` device pixels per
// logical pixel.
struct PaperLook {
    std::array<float, 3> base{};  // linear light
    float speckle = 0.0f, mottle = 0.0f;
    float vignette = 0.0f, sheen = 0.0f;
    float width = 1.0f, height = 1.0f;
    float scale = 1.0f;
};
// The paper look a View record (the bytes of `view_record`) paints with, at `scale`
// device pixels per logical pixel.
PaperLook paper_look_of(std::span<const uint8_t> view, float scale);
// The darkest and the lightest the bare paper is painted anywhere in a box (logical
// pixels), per channel, as stored (sRGB 0 to 1), the shade pass's dither and the target's
// rounding included: every bare pixel of the box lies between them.
struct PaperRange {
    std::array<float, 3> darkest{}, lightest{};
};
PaperRange paper_range(const PaperLook& look, Rect box);

// The veil's rectangle (without its feather) around the panel's.
Rect veil_rect(const Rect& panel);
// The veil's colours (straight sRGB, opaque) at the top and the bottom of its fading band,
// between which it runs straight down: for a light palette, at every height at most the
// darkest the paper is there (it is laid with Blend::Lighten); for the dark one at least
// the lightest (Blend::Darken). The paper's sheen and vignette change with the height, so
// the veil follows them instead of taking one colour for all of it.
struct VeilColours {
    Color top, bottom;
};
VeilColours veil_colours(const PaperLook& paper, const Rect& panel, bool dark);
vesmarin::overlay::Blend veil_blend(bool dark);

// The theme: 0 for the light palettes, 1 for the dark one, gliding along this curve.
inline constexpr vesmarin::overlay::Curve THEME_CURVE{0.25f, 0.1f, 0.25f, 1.0f};
inline constexpr float THEME_DURATION = 0.15f;

// The margin of the panel (and of the chrome): narrow windows keep closer to the edge.
float panel_margin(float logical_width);

// The panel's grey at theme value t (0 light palettes ... 1 dark palette): 28/255 up to 1.
float theme_grey(float theme);
Color theme_colour(float theme, float alpha);

// Widths of the laid-out texts, logical pixels.
struct PanelWidths {
    std::array<float, ROW_COUNT> key_labels{};
    std::array<float, ROW_COUNT> actions{};
    // Each pill's text (the size, the palette's name, the pattern) in the palette-name
    // style; rows without a pill ignore theirs.
    std::array<float, ROW_COUNT> values{};
    size_t swatches = 0;  // the inks' swatches (at most MAXIMUM_SWATCHES)
};

struct PanelRowLayout {
    float top = 0.0f;
    Rect shadow;       // the chip's shadow line
    Rect chip;         // the chip's outline
    float key_x = 0.0f, key_y = 0.0f;        // the key label's top-left corner
    float action_x = 0.0f, action_y = 0.0f;  // the action text's top-left corner
    float width = 0.0f;                      // from the margin to the row's right end
    Rect region;                             // a button's hit region (every row has one here)
    Rect pill;                               // around the row's value (empty without one)
    float value_x = 0.0f, value_y = 0.0f;    // the value's top-left corner
};

struct PanelLayout {
    float margin = 0.0f;      // M
    float top = 0.0f;         // y0: the title's top
    float chip_width = 0.0f;  // K: the widest chip
    float title_x = 0.0f, title_y = 0.0f;
    std::array<PanelRowLayout, ROW_COUNT> rows{};
    std::array<Rect, MAXIMUM_SWATCHES> swatches{};  // in the ink row, the first `swatches`
    Rect panel;               // what keeps presses away from the tray
};

// Every rectangle and text position of the panel in a window of this logical size.
PanelLayout layout_panel(float logical_width, float logical_height, const PanelWidths& widths);

// A button's hover value one frame on: toward `target` by at most dt / HOVER_RAMP.
float ramp_hover(float hover, float target, float dt);

// The panel's rectangle with all its edges inside.
bool inside_panel(const Rect& panel, float x, float y);

// What one drawn frame tells the panel.
struct PanelFrame {
    double time = 0.0;  // the overlay's time of the frame, seconds
    float dt = 0.0f;    // seconds since the previous update
    float logical_width = 0.0f, logical_height = 0.0f;
    std::string_view palette_name;
    std::optional<PaperLook> paper;  // the tray's paper look; none: no veil
    bool dark = false;               // the palette is the dark one
    std::string notice;              // a line above the title ("Saving…"); empty: none
    std::string notice_link;         // what a click on the notice opens (a folder); empty: nothing
    std::string_view tool;           // the tool's name (its row's chip), the size as shown, the pattern's name
    std::string size;
    std::string_view pattern;
    std::vector<Color> inks;         // the palette's inks, opaque sRGB, in slot order
    size_t next_ink = 0;             // marked among them
};
// The notice sits this far above the title's top, in the action texts' style.
inline constexpr float NOTICE_RISE = 26.0f;

// The panel with its state across frames: the theme, the buttons' hover values and the
// rectangle of the last frame it was drawn.
class ControlsPanel {
public:
    // The theme starts settled at the palette's value: 0 light, 1 dark.
    explicit ControlsPanel(bool dark = false);

    // Heads the theme for the palette's darkness: gliding from where it is at `now`, or at
    // once (offscreen runs, and the palette chosen at build).
    void set_theme(bool dark, double now, bool instant);
    const vesmarin::overlay::Transition& theme() const { return theme_; }
    // The chrome still fading in, a hover or the theme still gliding, or the last drawn
    // frame caught one of them on its way: frames must keep coming.
    bool animating(const vesmarin::overlay::Overlay& overlay, double now) const;

    // Whether a primary press at this logical point belongs to the interface rather than the
    // tray: inside an element of the overlay's previous frame, or anywhere on the panel as
    // last drawn (its lines that are no buttons included).
    bool covers(const vesmarin::overlay::Overlay& overlay, float x, float y) const;
    // The panel's button activated this frame, if any.
    std::optional<uint32_t> clicked(const vesmarin::overlay::Overlay& overlay) const;

    // Draws the panel and gives the runtime's chrome the theme's colours.
    void draw(vesmarin::overlay::Overlay& overlay, const PanelFrame& frame);
    // For a frame that is not drawn: the buttons' hit regions of the last drawn frame stay
    // registered, so a press that arrives right after an idle spell still finds them.
    void keep_regions(vesmarin::overlay::Overlay& overlay) const;

    // The panel's rectangle as last drawn; none before the first drawn frame.
    const std::optional<Rect>& rect() const { return rect_; }
    float hover(size_t row) const { return hover_[row]; }

private:
    uint32_t font(vesmarin::overlay::Overlay& overlay);
    void register_button(vesmarin::overlay::Overlay& overlay, uint32_t button, const Rect& region) const;
    void register_swatch(vesmarin::overlay::Overlay& overlay, uint32_t n, const Rect& region) const;

    vesmarin::overlay::Transition theme_;
    float drawn_theme_ = 0.0f;  // the theme value of the last drawn frame
    std::array<float, ROW_COUNT> hover_{};  // per row; only the buttons' ever move
    std::optional<Rect> rect_;
    std::array<std::optional<Rect>, ROW_COUNT> regions_{};  // the buttons' regions as last drawn
    std::array<std::optional<Rect>, MAXIMUM_SWATCHES> swatch_regions_{};
    std::optional<uint32_t> own_font_;  // registered here when the overlay has no chrome
};

}  // namespace suvo
