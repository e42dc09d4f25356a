// The runtime's own decoration drawn over every frame of an app that has one: the
// maker's logo (a link) in the top-left corner, a row of text links in the top-right
// corner, an optional title in the bottom-left corner and an optional sound indicator,
// faded in at start.
//
// How to use it:
//   1. The app describes it in its AppConfig's `brand` (a ChromeSpec); the runtime calls
//      `overlay.install_chrome(brand)` at build and again after a device loss.
//   2. Every frame the runtime calls `overlay.draw_chrome()` after the app has drawn.
//   3. The app may set the chrome's colours each frame (`set_chrome_text_color`,
//      `set_chrome_logo_tint`, `set_focus_ring`) and read `chrome_opacity()` to fade its
//      own interface in with the chrome.
//
// What it does NOT do: it never copies the font or logo bytes (they are embedded and live
// as long as the program), and it draws nothing until installed.
#pragma once

#include "vesmarin/overlay/color.hpp"
#include "vesmarin/overlay/geometry.hpp"
#include "vesmarin/overlay/interaction.hpp"
#include "vesmarin/overlay/text_layout.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vesmarin::overlay {

struct ChromeLogo {
    std::span<const unsigned char> svg;  // embedded bytes, kept by the program
    std::string link;                    // opened when the logo is activated
};

struct ChromeItem {
    std::string label;
    std::string link;
};

// The chrome's opacity: `from` until `delay` seconds into the run, then to 1 along `curve`
// over `duration` seconds.
struct FadeIn {
    float delay = 0.0f;
    float duration = 0.0f;
    Curve curve = FADE_CURVE;
    float from = 0.01f;
};

struct ChromeSpec {
    std::span<const unsigned char> font;  // embedded bytes, kept by the program
    std::optional<float> font_weight;
    std::optional<ChromeLogo> logo;
    std::vector<ChromeItem> items;  // drawn from the right edge inwards
    std::optional<std::string> title;
    float item_tracking = 0.0f;      // logical pixels after every glyph
    float item_line_height = 20.0f;  // logical pixels
    HoverStyle hover = HoverUnderline{};
    Color focus_ring_color{1.0f, 1.0f, 1.0f, 1.0f};
    float focus_ring_offset = 2.0f;
    std::optional<FadeIn> fade_in;  // none: fully opaque from the first frame
    Blend blend = Blend::Normal;
    bool sound_indicator = false;
    // The colours until the app sets its own.
    Color text_color{0.11f, 0.11f, 0.11f, 0.86f};
    Color logo_tint{0.0f, 0.0f, 0.0f, 1.0f};
};

// ---- layout, in logical pixels ----
inline constexpr float CHROME_NARROW_WIDTH = 640.0f;  // at most this wide: narrow
inline constexpr float CHROME_NARROW_MARGIN = 16.0f;
inline constexpr float CHROME_WIDE_MARGIN = 24.0f;
inline constexpr float CHROME_NARROW_SIZE = 13.0f;  // item text, pixels per em
inline constexpr float CHROME_WIDE_SIZE = 14.0f;
inline constexpr float CHROME_LOGO_WIDTH = 114.0f;
inline constexpr float CHROME_LOGO_HEIGHT = 22.0f;
inline constexpr float CHROME_ITEM_GAP = 16.0f;
// The sound indicator's id: a number, so it never meets an id made from a key.
inline constexpr uint32_t SOUND_INDICATOR_NUMBER = 0x7FFFFFF0u;

bool chrome_is_narrow(float logical_width);
float chrome_margin(float logical_width);
// A picture of the given intrinsic size fitted into `box`, aspect kept, centred.
Rect fit_into(float picture_width, float picture_height, Rect box);
// The left edges of items of the given widths, the first one right-aligned at
// `right_edge`, each next one ending CHROME_ITEM_GAP to the left of the one before.
std::vector<float> chrome_item_lefts(std::span<const float> widths, float right_edge);
// The fade-in opacity at `time` (1 without a fade-in).
float fade_in_opacity(const std::optional<FadeIn>& fade, double time);

// What the overlay keeps of an installed chrome.
struct Chrome {
    ChromeSpec brand;
    uint32_t font = 0;
    std::optional<uint32_t> logo_picture;
    std::optional<Id> logo_id;
    std::vector<LayoutId> wide_items, narrow_items;
    std::optional<LayoutId> wide_title, narrow_title;
    Color text_color;
    Color logo_tint;
    bool fade_finished = false;  // the intro already played (a rebuilt overlay)
    bool sound_playing = false;
};

}  // namespace vesmarin::overlay
