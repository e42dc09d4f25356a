// The legend panel: its layout as a plain function of the window and the text widths,
// and its drawing, buttons and theme through the overlay.
#include "ui/controls.hpp"

#include "gpu/gpu_contract.hpp"

#include "vesmarin/run/assets.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>

namespace suvo {

float panel_margin(float logical_width) { return logical_width > NARROW_WINDOW ? WIDE_MARGIN : NARROW_MARGIN; }

float theme_grey(float theme) { return theme * 227.0f / 255.0f + 28.0f / 255.0f; }

Color theme_colour(float theme, float alpha) {
    const float g = theme_grey(theme);
    return {g, g, g, alpha};
}

namespace {

float to_srgb(float c) {
    c = std::clamp(c, 0.0f, 1.0f);
    return c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

// The sheen's band: glow = exp(-across²) with `across` this linear function of the pixel's
// place in the frame (centred, 0 at the middle), as the shade pass's paper look has it.
float across(float cx, float cy) { return (cy + 0.32f + cx * 0.35f) * 3.2f; }

}  // namespace

PaperLook paper_look_of(std::span<const uint8_t> view, float scale) {
    ViewRecord record;
    std::memcpy(&record, view.data(), std::min(view.size(), sizeof record));
    PaperLook paper;
    for (size_t c = 0; c < 3; ++c) paper.base[c] = record.base[c];
    paper.speckle = record.texture[0];
    paper.mottle = record.texture[1];
    paper.vignette = record.surface[0];
    paper.sheen = record.surface[1];
    paper.width = record.size[0];
    paper.height = record.size[1];
    paper.scale = scale;
    return paper;
}

PaperRange paper_range(const PaperLook& look, Rect box) {
    // The box in device pixels, clipped to the frame, as centred coordinates of the pixel
    // centres it holds (position / size - 0.5).
    const float s = look.scale;
    const float x0 = std::clamp(box.x * s, 0.0f, look.width), x1 = std::clamp((box.x + box.width) * s, 0.0f, look.width);
    const float y0 = std::clamp(box.y * s, 0.0f, look.height), y1 = std::clamp((box.y + box.height) * s, 0.0f, look.height);
    const float cx[2] = {(x0 + 0.5f) / look.width - 0.5f, (std::max(x1, x0 + 1.0f) - 0.5f) / look.width - 0.5f};
    const float cy[2] = {(y0 + 0.5f) / look.height - 0.5f, (std::max(y1, y0 + 1.0f) - 0.5f) / look.height - 0.5f};

    // Grain: speckle and mottle each move the paper by up to half their amplitude.
    const float grain_low = 1.0f - 0.5f * (look.speckle + look.mottle);
    const float grain_high = 1.0f + 0.5f * (look.speckle + look.mottle);
    // Vignette: 1 - amount * 2|c|², lowest at the corner farthest from the middle, highest
    // at the point nearest to it.
    const float far_x = std::max(std::abs(cx[0]), std::abs(cx[1])), far_y = std::max(std::abs(cy[0]), std::abs(cy[1]));
    const float near_x = cx[0] <= 0.0f && cx[1] >= 0.0f ? 0.0f : std::min(std::abs(cx[0]), std::abs(cx[1]));
    const float near_y = cy[0] <= 0.0f && cy[1] >= 0.0f ? 0.0f : std::min(std::abs(cy[0]), std::abs(cy[1]));
    const float vignette_low = 1.0f - look.vignette * 2.0f * (far_x * far_x + far_y * far_y);
    const float vignette_high = 1.0f - look.vignette * 2.0f * (near_x * near_x + near_y * near_y);
    // Sheen: amount * glow * (0.6 to 1). `across` is linear, so over the box it runs between
    // its values at the corners.
    float a_low = across(cx[0], cy[0]), a_high = a_low;
    for (float x : cx)
        for (float y : cy) {
            a_low = std::min(a_low, across(x, y));
            a_high = std::max(a_high, across(x, y));
        }
    const float nearest = a_low <= 0.0f && a_high >= 0.0f ? 0.0f : std::min(std::abs(a_low), std::abs(a_high));
    const float farthest = std::max(std::abs(a_low), std::abs(a_high));
    const float sheen_low = look.sheen * 0.6f * std::exp(-farthest * farthest);
    const float sheen_high = look.sheen * std::exp(-nearest * nearest);

    // Stored values: the encoded colour plus a dither of up to half a level, then rounded
    // to a whole level: a level either way covers both.
    constexpr float LEVEL = 1.0f / 255.0f;
    PaperRange r;
    for (size_t c = 0; c < 3; ++c) {
        r.darkest[c] = std::max(to_srgb(look.base[c] * grain_low * vignette_low + sheen_low) - LEVEL, 0.0f);
        r.lightest[c] = std::min(to_srgb(look.base[c] * grain_high * vignette_high + sheen_high) + LEVEL, 1.0f);
    }
    return r;
}

Rect veil_rect(const Rect& panel) {
    return {panel.x - VEIL_PADDING, panel.y - VEIL_PADDING, panel.width + 2.0f * VEIL_PADDING,
            panel.height + 2.0f * VEIL_PADDING};
}

VeilColours veil_colours(const PaperLook& paper, const Rect& panel, bool dark) {
    // The whole of it, feather included: the faint edge must not touch the paper either.
    const Rect v = veil_rect(panel);
    const Rect whole{v.x - VEIL_FEATHER, v.y - VEIL_FEATHER, v.width + 2.0f * VEIL_FEATHER, v.height + 2.0f * VEIL_FEATHER};
    // The bound the veil must keep, row by row: the paper's darkest (light palettes) or
    // lightest (the dark one) over a band of rows, in device pixels of the rows it spans.
    const float row = 1.0f / paper.scale;
    const auto bound = [&](float y) {
        const PaperRange r = paper_range(paper, {whole.x, y, whole.width, row});
        return dark ? r.lightest : r.darkest;
    };
    std::array<float, 3> top = bound(whole.y), bottom = bound(whole.y + whole.height - row);
    // The straight run between the two ends must keep the bound at every row between them:
    // where it would not, both ends move by the largest shortfall.
    std::array<float, 3> shortfall{};
    for (float y = whole.y; y < whole.y + whole.height; y += row) {
        const float t = (y + 0.5f * row - whole.y) / whole.height;
        const auto b = bound(y);
        for (size_t c = 0; c < 3; ++c) {
            const float run = top[c] + (bottom[c] - top[c]) * t;
            shortfall[c] = std::max(shortfall[c], dark ? b[c] - run : run - b[c]);
        }
    }
    for (size_t c = 0; c < 3; ++c) {
        const float move = dark ? shortfall[c] : -shortfall[c];
        top[c] = std::clamp(top[c] + move, 0.0f, 1.0f);
        bottom[c] = std::clamp(bottom[c] + move, 0.0f, 1.0f);
    }
    return {{top[0], top[1], top[2], 1.0f}, {bottom[0], bottom[1], bottom[2], 1.0f}};
}

vesmarin::overlay::Blend veil_blend(bool dark) {
    return dark ? vesmarin::overlay::Blend::Darken : vesmarin::overlay::Blend::Lighten;
}

PanelLayout layout_panel(float logical_width, float logical_height, const PanelWidths& widths) {
    PanelLayout l;
    const float m = panel_margin(logical_width);
    l.margin = m;
    // Anchored to the bottom edge: a window lower than the panel puts its top above the
    // window's top, and nothing is clipped.
    l.top = logical_height - m - PANEL_HEIGHT;
    l.title_x = m;
    l.title_y = l.top;

    std::array<float, ROW_COUNT> chips{};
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
        row.shadow = {m + 5.0f, y + 21.0f, chips[i] - 10.0f, 1.0f};
        row.chip = {m, y + 1.0f, chips[i], 20.0f};
        row.key_x = m + 7.0f;
        row.key_y = y + 2.0f;
        row.action_x = m + k + ACTION_GAP;
        row.action_y = y;
        row.width = k + ACTION_GAP + widths.actions[i];
        const RowValue value = CONTROL_ROWS[i].value;
        if (value == RowValue::Inks) {
            // The swatches, 8 after the action text, centred on the row.
            const size_t count = std::min(widths.swatches, MAXIMUM_SWATCHES);
            float x = row.action_x + widths.actions[i] + 8.0f;
            for (size_t n = 0; n < count; ++n) {
                l.swatches[n] = {x, y + 0.5f * (ROW_HEIGHT - SWATCH_SIZE), SWATCH_SIZE, SWATCH_SIZE};
                x += SWATCH_SIZE + SWATCH_GAP;
            }
            if (count > 0) row.width = x - SWATCH_GAP - m;
        } else if (value != RowValue::None && value != RowValue::Tool) {
            row.pill = {row.action_x + widths.actions[i] + 8.0f, y + 2.0f, widths.values[i] + 16.0f, 18.0f};
            row.value_x = row.pill.x + 8.0f;
            row.value_y = y + 3.0f;
            row.width = row.pill.x + row.pill.width - m;
        }
        row.region = {m, y, row.width, ROW_HEIGHT};
        widest = std::max(widest, row.width);
    }
    l.panel = {m, l.top, widest, PANEL_HEIGHT};
    return l;
}

float ramp_hover(float hover, float target, float dt) {
    if (!(dt > 0.0f)) return hover;  // no time passed (or none that reads)
    const float step = dt / HOVER_RAMP;
    if (hover < target) return std::min(hover + step, target);
    return std::max(hover - step, target);
}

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
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

ControlsPanel::ControlsPanel(bool dark) {
    theme_.curve = THEME_CURVE;
    theme_.delay = 0.0f;
    theme_.duration = THEME_DURATION;
    theme_.weight = 1.0f;
    theme_.jump(dark ? 1.0f : 0.0f);
    drawn_theme_ = theme_.target;
}

void ControlsPanel::set_theme(bool dark, double now, bool instant) {
    const float target = dark ? 1.0f : 0.0f;
    if (instant) theme_.jump(target);
    else theme_.retarget(target, now);
}

bool ControlsPanel::animating(const Overlay& overlay, double now) const {
    // The theme as last drawn counts too: a slow frame can be the last one drawn while the
    // glide was on its way, and a window resting on it would keep the old grey.
    return overlay.animating() || theme_.running(now) || std::abs(drawn_theme_ - theme_.target) > 1e-4f;
}

bool ControlsPanel::covers(const Overlay& overlay, float x, float y) const {
    if (overlay.interaction().hit(x, y)) return true;
    return rect_ && inside_panel(*rect_, x, y);
}

std::optional<uint32_t> ControlsPanel::clicked(const Overlay& overlay) const {
    const auto id = overlay.clicked();
    if (!id) return std::nullopt;
    for (const ControlRow& row : CONTROL_ROWS)
        if (row.button && *id == Id::from_number(*row.button)) return row.button;
    for (uint32_t n = 0; n < MAXIMUM_SWATCHES; ++n)
        if (swatch_regions_[n] && *id == Id::from_number(INK_BUTTON + n)) return INK_BUTTON + n;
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

void ControlsPanel::register_swatch(Overlay& overlay, uint32_t n, const Rect& region) const {
    // A swatch is reached by Tab too, and Enter chooses it: the one way to pick an ink
    // from the keyboard.
    const Id id = Id::from_number(INK_BUTTON + n);
    overlay.region(id, region);
    overlay.state(id);
}

void ControlsPanel::keep_regions(Overlay& overlay) const {
    for (size_t i = 0; i < CONTROL_ROWS.size(); ++i)
        if (CONTROL_ROWS[i].button && regions_[i]) register_button(overlay, *CONTROL_ROWS[i].button, *regions_[i]);
    for (uint32_t n = 0; n < MAXIMUM_SWATCHES; ++n)
        if (swatch_regions_[n]) register_swatch(overlay, n, *swatch_regions_[n]);
}

void ControlsPanel::draw(Overlay& overlay, const PanelFrame& frame) {
    const float theme = theme_.value(frame.time);
    drawn_theme_ = theme;

    // 1. The runtime's chrome takes the panel's grey, so the corners follow the palette too.
    overlay.set_chrome_text_color(theme_colour(theme, TEXT_ALPHA));
    const auto* chrome = overlay.chrome();
    const float ring_offset = chrome ? chrome->brand.focus_ring_offset : vesmarin::overlay::ChromeSpec{}.focus_ring_offset;
    overlay.set_focus_ring(theme_colour(theme, 1.0f), ring_offset);
    if (chrome && chrome->logo_picture) overlay.set_chrome_logo_tint({theme, theme, theme, 1.0f});

    // 2-3. The texts, laid out once and then found in the overlay's cache.
    const uint32_t f = font(overlay);
    const auto lay = [&](std::string_view text, const PanelText& style) {
        return overlay.layout(TextSpec{.text = std::string(text)}, style_of(style, f));
    };
    const auto title = lay(CONTROLS_TITLE, TITLE_TEXT);
    std::array<vesmarin::overlay::LayoutId, ROW_COUNT> keys{}, actions{}, values{};
    PanelWidths widths;
    for (size_t i = 0; i < CONTROL_ROWS.size(); ++i) {
        const bool tool = CONTROL_ROWS[i].value == RowValue::Tool && !frame.tool.empty();
        keys[i] = lay(tool ? frame.tool : CONTROL_ROWS[i].key_label, KEY_TEXT);
        actions[i] = lay(CONTROL_ROWS[i].action, ACTION_TEXT);
        widths.key_labels[i] = overlay.layout_width(keys[i]);
        widths.actions[i] = overlay.layout_width(actions[i]);
        std::string value;
        switch (CONTROL_ROWS[i].value) {
            case RowValue::Size: value = frame.size; break;
            case RowValue::Palette: value = upper_case(frame.palette_name); break;
            case RowValue::Pattern: value = upper_case(frame.pattern); break;
            case RowValue::None:
            case RowValue::Tool:
            case RowValue::Inks: continue;
        }
        values[i] = lay(value, PALETTE_NAME_TEXT);
        widths.values[i] = overlay.layout_width(values[i]);
    }
    widths.swatches = std::min(frame.inks.size(), MAXIMUM_SWATCHES);
    const PanelLayout l = layout_panel(frame.logical_width, frame.logical_height, widths);

    // 4. The panel fades in with the chrome.
    overlay.set_opacity(overlay.chrome_opacity());

    // The veil first, under everything of the panel: over ink the texts then read as on
    // the paper, and over bare paper it changes nothing.
    // The chrome's logo and links at the top get the same, each its own: the runtime draws
    // them after the app, so their veils lie under them too.
    if (frame.paper) {
        overlay.set_blend(veil_blend(frame.dark));
        std::vector<Rect> veiled = overlay.chrome_areas();
        veiled.push_back(l.panel);
        for (const Rect& area : veiled) {
            const VeilColours veil = veil_colours(*frame.paper, area, frame.dark);
            overlay.soft_rect(veil_rect(area), VEIL_RADIUS, VEIL_FEATHER, veil.top, veil.bottom);
        }
        overlay.set_blend(vesmarin::overlay::Blend::Normal);
    }

    // 5-6. The title, then each row: the chip's shadow line and outline, the key label, the
    // action text, and its value: the size, the palette's and the pattern's names in pills,
    // or the inks' swatches with the next one marked (the tool's row names the tool in its chip).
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
            hover_[i] = ramp_hover(hover_[i], over ? 1.0f : 0.0f, frame.dt);
            alpha += HOVER_ALPHA * hover_[i];
        }
        overlay.text(actions[i], r.action_x, r.action_y, theme_colour(theme, alpha));
        if (row.value == RowValue::Inks) {
            for (size_t n = 0; n < widths.swatches; ++n) {
                const Rect& sw = l.swatches[n];
                overlay.rect(sw, 4.0f, 0.0f, frame.inks[n]);
                overlay.rect(sw, 4.0f, 1.0f, theme_colour(theme, OUTLINE_ALPHA));
                if (n == frame.next_ink) {
                    const Rect mark{sw.x - SWATCH_MARK, sw.y - SWATCH_MARK, sw.width + 2.0f * SWATCH_MARK,
                                    sw.height + 2.0f * SWATCH_MARK};
                    overlay.rect(mark, 5.0f + SWATCH_MARK, 1.5f, theme_colour(theme, TEXT_ALPHA));
                }
                swatch_regions_[n] = sw;
                register_swatch(overlay, static_cast<uint32_t>(n), sw);
            }
            for (size_t n = widths.swatches; n < MAXIMUM_SWATCHES; ++n) swatch_regions_[n].reset();
        } else if (row.value != RowValue::None && row.value != RowValue::Tool) {
            overlay.rect(r.pill, 9.0f, 1.0f, theme_colour(theme, OUTLINE_ALPHA));
            overlay.text(values[i], r.value_x, r.value_y, theme_colour(theme, TEXT_ALPHA));
        }
        if (row.button) {
            regions_[i] = r.region;
            register_button(overlay, *row.button, r.region);
        }
    }

    // A save's notice, above the title: what the save is doing or how it ended.
    if (!frame.notice.empty()) {
        // A notice with a link is the overlay's link: a click on it (or Enter once Tab has
        // reached it) hands the link to the system's opener, as the chrome's links do.
        const auto notice = frame.notice_link.empty()
                                ? lay(frame.notice, ACTION_TEXT)
                                : overlay.layout(TextSpec{.text = frame.notice, .id = frame.notice_link},
                                                 style_of(ACTION_TEXT, f));
        overlay.text(notice, l.title_x, l.title_y - NOTICE_RISE, theme_colour(theme, TEXT_ALPHA));
    }

    // 7-8. Full opacity again for whatever is drawn next; the rectangle for the next
    // frame's presses.
    overlay.set_opacity(1.0f);
    rect_ = l.panel;
}

}  // namespace suvo
