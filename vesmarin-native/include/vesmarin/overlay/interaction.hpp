// The overlay's interaction state: what it keeps across its otherwise immediate-mode
// frames so that drawn elements can be hovered, pressed, clicked and focused.
//
// How to use it (through the Overlay, which owns one Interaction):
//   1. Each frame the runtime calls `overlay.begin_frame(frame)` with the frame's Input;
//      this swaps the hit regions, reads the pointer events and keys and retargets every
//      element's hover transition.
//   2. While drawing, each interactive element adds its rectangle with
//      `overlay.region(id, rect)` (interactive text does it by itself per text run).
//   3. After begin_frame the app reads `overlay.clicked()`, `hovered()`, `focused()` and
//      `value(id)` (the eased hover value, 0 to 1). Hit tests use the regions of the
//      previous frame, since this frame's are not drawn yet.
//   4. `set_tab_index(id, -1)` keeps an element out of the keyboard focus order; a
//      positive index puts it before the elements without one. `set_focus_ring` enables
//      the keys (Tab, Shift+Tab, Escape, Enter, Space) and the ring drawn around the
//      focused element.
//   5. An element whose state holds a link (a text laid out with a string key, or the
//      chrome's logo) opens that link when activated instead of reporting a click.
//
// What it does NOT do: it never removes an element state (they are few and live as long
// as the overlay), and it never waits for a program it starts to open a link.
#pragma once

#include "vesmarin/window/input.hpp"
#include "vesmarin/overlay/color.hpp"
#include "vesmarin/overlay/geometry.hpp"
#include "vesmarin/overlay/id.hpp"

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace vesmarin::overlay {

// A cubic Bézier easing curve from (0,0) to (1,1) with control points (x1, y1), (x2, y2).
struct Curve {
    float x1 = 0.0f, y1 = 0.0f, x2 = 1.0f, y2 = 1.0f;
    friend bool operator==(const Curve&, const Curve&) = default;
};

// The curves the two hover styles use unless told otherwise.
inline constexpr Curve UNDERLINE_CURVE{0.19f, 1.0f, 0.22f, 1.0f};
inline constexpr Curve FADE_CURVE{0.25f, 0.1f, 0.25f, 1.0f};
inline constexpr Curve LINEAR_CURVE{0.0f, 0.0f, 1.0f, 1.0f};

// The curve's y at x = t: 0 for t <= 0, 1 for t >= 1, t for a linear curve.
float ease(const Curve& curve, float t);

// An animated scalar: from `from` to `target`, after `delay`, over `duration`, scaled in
// time by `weight` (a shortened way back).
struct Transition {
    Curve curve = FADE_CURVE;
    double start = -std::numeric_limits<double>::infinity();
    float delay = 0.0f;
    float duration = 0.0f;
    float from = 0.0f;
    float origin = 0.0f;  // the value the previous transition started from
    float weight = 1.0f;
    float target = 0.0f;

    // Progress 0 to 1 (before easing) at `now`.
    float progress(double now) const;
    float value(double now) const;
    // Heads for `target` from the value at `now`. Turning back to where it came from
    // before it arrived takes only as long as the way already travelled.
    void retarget(float target, double now);
    // Whether it still moves at `now` (from differs from target and progress < 1).
    bool running(double now) const;
    // Stands at `value` from now on (no animation), as an offscreen run wants.
    void jump(float value);
};

// A rectangle that answers the pointer, in logical pixels.
struct HitRegion {
    Id id{};
    float height = 0.0f;
    float width = 0.0f;
    float x = 0.0f;
    float y = 0.0f;
    bool active = true;
    // Left and top edges inclusive, right and bottom exclusive.
    bool contains(float px, float py) const {
        return active && x <= px && px < x + width && y <= py && py < y + height;
    }
};
static_assert(sizeof(HitRegion) == 24);

// Hover styles: interactive text fades toward `alpha`, or grows an underline.
struct HoverFade {
    float duration = 0.15f;
    float alpha = 1.0f;
    float reduced_motion_duration = 0.01f;
    friend bool operator==(const HoverFade&, const HoverFade&) = default;
};
struct HoverUnderline {
    float duration = 0.6f;
    float reduced_motion_duration = 0.01f;
    friend bool operator==(const HoverUnderline&, const HoverUnderline&) = default;
};
using HoverStyle = std::variant<HoverFade, HoverUnderline>;

// The curve a hover style animates with.
Curve hover_curve(const HoverStyle& style);
// The duration of a hover transition in that style.
float hover_duration(const HoverStyle& style, bool reduced_motion);

// What the overlay keeps for one element across frames.
struct ElementState {
    Id id{};
    std::optional<std::string> link;  // activating the element opens it
    Transition hover;                 // 0 (rest) to 1 (hovered or focused)
    bool rising = false;              // the last target was 1
};

struct FocusRing {
    bool enabled = false;
    Color color{1.0f, 1.0f, 1.0f, 1.0f};
    float offset = 0.0f;  // logical pixels between the region and the ring
};

// The focus candidates: the regions' ids in drawing order, each once, those with a
// positive tab index first in ascending index (stable), those with a negative one left out.
std::vector<Id> focus_order(std::span<const HitRegion> regions, const std::unordered_map<Id, int32_t>& tab_indices);
// The element Tab (or Shift+Tab, `backwards`) moves the focus to; none without candidates.
std::optional<Id> step_focus(std::span<const Id> candidates, std::optional<Id> focused, bool backwards);

// Starts the system's program for a link; must not wait for it.
using LinkOpener = std::function<void(const std::string& link)>;

class Interaction {
public:
    Interaction();

    // The frame's interaction update. `input` may be null (no events, no pointer).
    void begin_frame(double time, bool reduced_motion, const Input* input);

    // ---- while drawing ----
    void region(Id id, Rect rect);
    ElementState& state(Id id);
    float value(Id id);
    void set_tab_index(Id id, int32_t index);
    void set_focus_ring(Color color, float offset);
    void set_hover_style(const HoverStyle& style);

    // ---- this frame ----
    std::optional<Id> clicked() const { return activated_; }
    std::optional<Id> hovered() const { return hovered_; }
    std::optional<Id> focused() const { return focused_; }
    std::optional<Id> pressed() const { return pressed_; }
    // The keys pressed this frame that an element took (Enter or Space on the focused
    // one), in the order they came; the runtime keeps them from the app.
    std::span<const Key> consumed_keys() const { return consumed_; }
    // The id of the last-added region of the previous frame containing the point.
    std::optional<Id> hit(float x, float y) const;

    const FocusRing& focus_ring() const { return ring_; }
    const HoverStyle& hover_style() const { return style_; }
    bool reduced_motion() const { return reduced_motion_; }
    double time() const { return time_; }
    std::span<const HitRegion> regions() const { return current_; }
    std::span<const HitRegion> previous_regions() const { return previous_; }
    const std::unordered_map<Id, ElementState>& states() const { return states_; }
    // Whether an element's hover or focus transition still moves at the frame's time.
    bool transitions_running() const;

    // Links are opened with `vesmarin::open_link` unless replaced (tests).
    void set_link_opener(LinkOpener opener) { opener_ = std::move(opener); }

private:
    void activate(Id id);

    std::vector<HitRegion> previous_;
    std::vector<HitRegion> current_;
    std::optional<Id> pressed_, focused_, hovered_, activated_;
    std::vector<Key> consumed_;
    std::vector<Id> opened_;  // links opened this frame
    std::unordered_map<Id, int32_t> tab_indices_;
    std::unordered_map<Id, ElementState> states_;
    FocusRing ring_;
    HoverStyle style_ = HoverFade{};
    bool reduced_motion_ = false;
    double time_ = 0.0;
    LinkOpener opener_;
};

}  // namespace vesmarin::overlay
