/*
 * Lays out and draws the on-screen controls panel, and answers which of its buttons was clicked
 * and whether a point lies on it. draw() measures the texts through the overlay, passes their
 * widths to layout_panel(), which is plain arithmetic without the overlay, and paints the result.
 * It also stores the button regions and the panel rectangle, which keep_regions() and covers()
 * read afterwards, so both depend on an earlier draw. Buttons are matched by one id scheme,
 * Id::from_number of the row's button, in registration, hover and click alike.
 */
#include "controls.hpp"

#include "vesmarin/assets.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

namespace suvo {

// The comparison is strict, so a window exactly NARROW_WINDOW wide gets the narrow margin.
float panel_margin(float logical_width) { return logical_width > NARROW_WINDOW ? WIDE_MARGIN : NARROW_MARGIN; }

// Linear from 28/255 at theme 0 to 255/255, full white, at theme 1; a theme of 0.5 gives
// 141.5/255.
float theme_grey(float theme) { return theme * 227.0f / 255.0f + 28.0f / 255.0f; }

Color theme_colour(float theme, float alpha) {
    const float g = theme_grey(theme);
    return {g, g, g, alpha};
}

// Chips keep their own widths, but the action texts share one column set by the widest chip. That
// is why a first pass over the labels has to finish before any row is placed.
PanelLayout layout_panel(float logical_width, float logical_height, const PanelWidths& widths) {
    PanelLayout l;
    const float m = panel_margin(logical_width);
    l.margin = m;
    // Anchored to the bottom edge: a window lower than the panel puts its top above the
    // window's top, and nothing is clipped.
    l.top = logical_height - m - PANEL_HEIGHT;
    l.title_x = m;
    l.title_y = l.top;

    std::array<float, 4> chips{};
    float k = 0.0f;
    for (size_t i = 0; i < chips.size(); ++i) {
        chips[i] = widths.key_labels[i] + CHIP_PADDING;
        k = std::max(k, chips[i]);
    }
    l.chip_width = k;

    float widest = k;
    for (size_t i = 0; i < l.rows.size(); ++i) {
        PanelRowLayout& row = l.rows[i];
        const float y = l.top + FIRST_ROW + ROW_PITCH * static_cast<float>(i);
        row.top = y;
        // The chip spans y + 1 to y + 21, so this one-unit line sits directly under it, inset by 5
        // at either end.
        row.shadow = {m + 5.0f, y + 21.0f, chips[i] - 10.0f, 1.0f};
        row.chip = {m, y + 1.0f, chips[i], 20.0f};
        row.key_x = m + 7.0f;
        row.key_y = y + 2.0f;
        row.action_x = m + k + ACTION_GAP;
        row.action_y = y;
        if (i == PALETTE_ROW) {
            // The pill follows the action text after a gap of 8 and pads the name by 8 on both
            // sides, hence the 16. A name 50 wide gives a pill 66 wide, and the row then ends at
            // the pill's right edge instead of the text's.
            l.pill = {row.action_x + widths.actions[i] + 8.0f, y + 2.0f, widths.palette_name + 16.0f, 18.0f};
            l.name_x = l.pill.x + 8.0f;
            l.name_y = y + 3.0f;
            row.width = l.pill.x + l.pill.width - m;
        } else {
            row.width = k + ACTION_GAP + widths.actions[i];
        }
        row.region = {m, y, row.width, ROW_HEIGHT};
        widest = std::max(widest, row.width);
    }
    l.panel = {m, l.top, widest, PANEL_HEIGHT};
    return l;
}

// Moves linearly and stops at the target, never past it. With dt a quarter of HOVER_RAMP the step
// is 0.25, so 0.9 heading for 1 lands on 1, and 0.9 heading for 0 becomes 0.65.
float ramp_hover(float hover, float target, float dt) {
    if (!(dt > 0.0f)) return hover;  // no time passed (or none that reads)
    const float step = dt / HOVER_RAMP;
    if (hover < target) return std::min(hover + step, target);
    return std::max(hover - step, target);
}

// All four edges count as inside.
bool inside_panel(const Rect& panel, float x, float y) {
    return panel.x <= x && x <= panel.x + panel.width && panel.y <= y && y <= panel.y + panel.height;
}


namespace {

using vesmarin::overlay::Id;
using vesmarin::overlay::Overlay;
using vesmarin::overlay::TextSpec;
using vesmarin::overlay::TextStyle;

TextStyle style_of(const PanelText& text, uint32_t font) {
    TextStyle s;
    s.font = font;
    s.size = text.size;
    s.line_height = text.line_height;
    s.tracking = text.tracking;
    return s;
}

std::string upper_case(std::string_view text) {
    std::string out(text);
    // The cast to unsigned char is required: toupper is undefined for negative values other than
    // EOF, which a plain char above 127 can be.
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

// The curve and timing are set once here for later theme changes; the jump puts the starting theme
// in place without a transition.
ControlsPanel::ControlsPanel(bool dark) {
    theme_.curve = THEME_CURVE;
    theme_.delay = 0.0f;
    theme_.duration = THEME_DURATION;
    theme_.weight = 1.0f;
    theme_.jump(dark ? 1.0f : 0.0f);
}

void ControlsPanel::set_theme(bool dark, double now, bool instant) {
    const float target = dark ? 1.0f : 0.0f;
    if (instant) theme_.jump(target);
    else theme_.retarget(target, now);
}

// True while the chrome is still fading in, since the panel shares its opacity, or while a theme
// change is running.
bool ControlsPanel::animating(const Overlay& overlay, double now) const {
    return !overlay.chrome_faded_in() || theme_.running(now);
}

// The overlay's regions are asked first, so a point on one counts even outside the panel. The
// rectangle adds the gaps between rows; it comes from the last draw, and while there is none only
// the regions count.
bool ControlsPanel::covers(const Overlay& overlay, float x, float y) const {
    if (overlay.interaction().hit(x, y)) return true;
    return rect_ && inside_panel(*rect_, x, y);
}

// A click on an overlay id that belongs to no row gives nullopt, as does no click at all.
std::optional<uint32_t> ControlsPanel::clicked(const Overlay& overlay) const {
    const auto id = overlay.clicked();
    if (!id) return std::nullopt;
    for (const ControlRow& row : CONTROL_ROWS)
        if (row.button && *id == Id::from_number(*row.button)) return row.button;
    return std::nullopt;
}

uint32_t ControlsPanel::font(Overlay& overlay) {
    // The chrome's font is the interface's font. A clean run has no chrome: the panel then
    // registers the same embedded face itself, once.
    if (const auto* chrome = overlay.chrome()) return chrome->font;
    if (!own_font_) own_font_ = overlay.add_font(vesmarin::asset("fonts/Inter.ttf"), 400.0f);
    return *own_font_;
}

void ControlsPanel::register_button(Overlay& overlay, uint32_t button, const Rect& region) const {
    const Id id = Id::from_number(button);
    overlay.region(id, region);
    overlay.state(id);
    // The buttons answer only to the pointer: Tab never stops on them.
    overlay.set_tab_index(id, -1);
}

// Registers the buttons again where the last draw put them, without painting. A row not drawn yet
// has no stored region and is skipped.
void ControlsPanel::keep_regions(Overlay& overlay) const {
    for (size_t i = 0; i < CONTROL_ROWS.size(); ++i)
        if (CONTROL_ROWS[i].button && regions_[i]) register_button(overlay, *CONTROL_ROWS[i].button, *regions_[i]);
}

void ControlsPanel::draw(Overlay& overlay, const PanelFrame& frame) {
    // Sampled once, so the chrome and the panel show the same grey within a frame.
    const float theme = theme_.value(frame.time);

    // 1. The runtime's chrome takes the panel's grey, so the corners follow the palette too.
    overlay.set_chrome_text_color(theme_colour(theme, TEXT_ALPHA));
    const auto* chrome = overlay.chrome();
    // The ring's colour and offset are set in one call, so the offset already in use is passed
    // back, or the spec's default when there is no chrome.
    const float ring_offset = chrome ? chrome->brand.focus_ring_offset : vesmarin::overlay::ChromeSpec{}.focus_ring_offset;
    overlay.set_focus_ring(theme_colour(theme, 1.0f), ring_offset);
    if (chrome && chrome->logo_picture) overlay.set_chrome_logo_tint({theme, theme, theme, 1.0f});

    // 2-3. The texts, laid out once and then found in the overlay's cache.
    const uint32_t f = font(overlay);
    const auto lay = [&](std::string_view text, const PanelText& style) {
        return overlay.layout(TextSpec{.text = std::string(text)}, style_of(style, f));
    };
    const auto title = lay(CONTROLS_TITLE, TITLE_TEXT);
    // These arrays and those in PanelWidths are indexed by row, so CONTROL_ROWS must not outgrow
    // their four entries.
    std::array<vesmarin::overlay::LayoutId, 4> keys{}, actions{};
    PanelWidths widths;
    for (size_t i = 0; i < CONTROL_ROWS.size(); ++i) {
        keys[i] = lay(CONTROL_ROWS[i].key_label, KEY_TEXT);
        actions[i] = lay(CONTROL_ROWS[i].action, ACTION_TEXT);
        widths.key_labels[i] = overlay.layout_width(keys[i]);
        widths.actions[i] = overlay.layout_width(actions[i]);
    }
    // The name is laid out in capitals before it is measured, because the pill's width must fit
    // the text as drawn.
    const auto name = lay(upper_case(frame.palette_name), PALETTE_NAME_TEXT);
    widths.palette_name = overlay.layout_width(name);
    const PanelLayout l = layout_panel(frame.logical_width, frame.logical_height, widths);

    // 4. The panel fades in with the chrome.
    overlay.set_opacity(overlay.chrome_opacity());

    // 5-6. The title, then each row: the chip's shadow line and outline, the key label, the
    // action text, and for "Colors" the palette's name in its pill.
    overlay.text(title, l.title_x, l.title_y, theme_colour(theme, TEXT_ALPHA));
    const auto hovered = overlay.hovered();
    for (size_t i = 0; i < CONTROL_ROWS.size(); ++i) {
        const ControlRow& row = CONTROL_ROWS[i];
        const PanelRowLayout& r = l.rows[i];
        overlay.rect(r.shadow, 0.0f, 0.0f, theme_colour(theme, SHADOW_ALPHA));
        overlay.rect(r.chip, 5.0f, 1.0f, theme_colour(theme, OUTLINE_ALPHA));
        overlay.text(keys[i], r.key_x, r.key_y, theme_colour(theme, TEXT_ALPHA));
        float alpha = PLAIN_ACTION_ALPHA;
        if (row.button) {
            const bool over = hovered && *hovered == Id::from_number(*row.button);
            // The ramp's state lives in hover_ between frames. The action's opacity therefore
            // climbs from PLAIN_ACTION_ALPHA by up to HOVER_ALPHA, half of it at a hover of 0.5,
            // and rows without a button stay at the plain value.
            hover_[i] = ramp_hover(hover_[i], over ? 1.0f : 0.0f, frame.dt);
            alpha += HOVER_ALPHA * hover_[i];
        }
        overlay.text(actions[i], r.action_x, r.action_y, theme_colour(theme, alpha));
        if (i == PALETTE_ROW) {
            overlay.rect(l.pill, 9.0f, 1.0f, theme_colour(theme, OUTLINE_ALPHA));
            overlay.text(name, l.name_x, l.name_y, theme_colour(theme, TEXT_ALPHA));
        }
        if (row.button) {
            regions_[i] = r.region;
            register_button(overlay, *row.button, r.region);
        }
    }

    // 7-8. Full opacity again for whatever is drawn next; the rectangle for the next
    // frame's presses.
    overlay.set_opacity(1.0f);
    rect_ = l.panel;
}

}  // namespace suvo
