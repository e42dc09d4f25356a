// The overlay's interaction state kept across its immediate-mode frames: hover, press,
// click and focus.
#include "vesmarin/overlay/interaction.hpp"

#include "vesmarin/run/opener.hpp"

#include <algorithm>
#include <cmath>

namespace vesmarin::overlay {

namespace {

// In double: near a flat stretch of X a float error of one ulp moves s by far more.
double bezier(double s, double p1, double p2) {
    const double u = 1.0 - s;
    return 3.0 * u * u * s * p1 + 3.0 * u * s * s * p2 + s * s * s;
}

double bezier_slope(double s, double p1, double p2) {
    const double u = 1.0 - s;
    return 3.0 * u * u * p1 + 6.0 * u * s * (p2 - p1) + 3.0 * s * s * (1.0 - p2);
}

// Done when s is pinned this closely, by the bracket or by a small error on a slope
// that is not flat (error / slope bounds the distance to the root).
constexpr double EASE_WIDTH = 1e-12;
constexpr double EASE_ERROR = 1e-14;
constexpr double EASE_STEEP = 1e-3;

}  // namespace

float ease(const Curve& curve, float t) {
    // Written so that a NaN lands on 0 rather than travelling into the transitions.
    if (!(t > 0.0f)) return 0.0f;
    if (t >= 1.0f) return 1.0f;
    if (curve.x1 == curve.y1 && curve.x2 == curve.y2) return t;
    // X rises from 0 to 1 on [0, 1] for control points inside [0, 1], so [lo, hi] always
    // holds the root. Newton runs inside it; a step that leaves it, or one that did not
    // halve it, is followed by a halving, so the bracket at least halves every two
    // steps and the loop ends on a pinned s whatever the curve (a flat stretch of X,
    // where Newton alone crawls, included).
    const double target = t;
    double lo = 0.0, hi = 1.0, s = target;
    double width_before = 2.0;  // the first step may be Newton's
    for (int i = 0; i < 128; ++i) {
        const double error = bezier(s, curve.x1, curve.x2) - target;
        if (error == 0.0) break;
        if (error < 0.0)
            lo = s;
        else
            hi = s;
        const double width = hi - lo;
        if (width <= EASE_WIDTH) break;
        const double slope = bezier_slope(s, curve.x1, curve.x2);
        if (std::abs(error) <= EASE_ERROR && slope >= EASE_STEEP) break;
        const double next = s - error / slope;
        const bool halved = width <= 0.5 * width_before;
        width_before = width;
        if (halved && next > lo && next < hi)
            s = next;
        else
            s = 0.5 * (lo + hi);
    }
    return static_cast<float>(bezier(s, curve.y1, curve.y2));
}

float Transition::progress(double now) const {
    const double d = double(duration) * weight;
    const double e = (now - start) - double(std::min(weight, 1.0f)) * delay;
    if (!(d > 0.0)) return e >= 0.0 ? 1.0f : 0.0f;
    return static_cast<float>(std::clamp(e / d, 0.0, 1.0));
}

float Transition::value(double now) const { return from + (target - from) * ease(curve, progress(now)); }

void Transition::retarget(float t, double now) {
    if (t == target) return;
    const float p = progress(now);
    const float v = value(now);
    if (p >= 1.0f || target == from || t != origin) {
        weight = 1.0f;
        origin = v;
    } else {
        // Going back the way it came: as long as the stretch already travelled.
        weight = std::min(1.0f, std::abs(ease(curve, p) * weight + 1.0f - weight));
        origin = target;
    }
    from = v;
    target = t;
    start = now;
}

bool Transition::running(double now) const { return from != target && progress(now) < 1.0f; }

void Transition::jump(float v) {
    from = origin = target = v;
    start = -std::numeric_limits<double>::infinity();
    weight = 1.0f;
}

Curve hover_curve(const HoverStyle& style) {
    return std::holds_alternative<HoverUnderline>(style) ? UNDERLINE_CURVE : FADE_CURVE;
}

float hover_duration(const HoverStyle& style, bool reduced_motion) {
    return std::visit([&](const auto& s) { return reduced_motion ? s.reduced_motion_duration : s.duration; }, style);
}

std::vector<Id> focus_order(std::span<const HitRegion> regions, const std::unordered_map<Id, int32_t>& tab_indices) {
    auto index_of = [&](Id id) -> std::optional<int32_t> {
        auto it = tab_indices.find(id);
        if (it == tab_indices.end()) return std::nullopt;
        return it->second;
    };
    std::vector<Id> candidates;
    for (const HitRegion& r : regions) {
        if (!r.active) continue;
        if (std::find(candidates.begin(), candidates.end(), r.id) == candidates.end()) candidates.push_back(r.id);
    }
    std::stable_sort(candidates.begin(), candidates.end(), [&](Id a, Id b) {
        const auto ia = index_of(a), ib = index_of(b);
        const bool pa = ia && *ia > 0, pb = ib && *ib > 0;
        if (pa && pb) return *ia < *ib;
        return pa && !pb;
    });
    std::erase_if(candidates, [&](Id id) {
        const auto i = index_of(id);
        return i && *i < 0;
    });
    return candidates;
}

std::optional<Id> step_focus(std::span<const Id> candidates, std::optional<Id> focused, bool backwards) {
    if (candidates.empty()) return focused;
    const auto n = static_cast<std::ptrdiff_t>(candidates.size());
    std::ptrdiff_t at = -1;
    if (focused) {
        auto it = std::find(candidates.begin(), candidates.end(), *focused);
        if (it != candidates.end()) at = it - candidates.begin();
    }
    if (at < 0) return backwards ? candidates.back() : candidates.front();
    return candidates[static_cast<size_t>(((at + (backwards ? -1 : 1)) % n + n) % n)];
}

bool Interaction::transitions_running() const {
    for (const auto& [id, s] : states_)
        if (s.hover.running(time_)) return true;
    return false;
}

Interaction::Interaction() : opener_([](const std::string& link) { open_link(link); }) {}

std::optional<Id> Interaction::hit(float x, float y) const {
    for (auto it = previous_.rbegin(); it != previous_.rend(); ++it)
        if (it->contains(x, y)) return it->id;
    return std::nullopt;
}

void Interaction::activate(Id id) {
    auto it = states_.find(id);
    if (it != states_.end() && it->second.link) {
        // A link opens in the system's program; the element reports no click. Two
        // activations in one frame (a double click, Enter with a click) are one intent,
        // and a second browser tab for it would be a surprise.
        if (std::find(opened_.begin(), opened_.end(), id) != opened_.end()) return;
        opened_.push_back(id);
        if (opener_) opener_(*it->second.link);
        return;
    }
    activated_ = id;
}

void Interaction::begin_frame(double time, bool reduced_motion, const Input* input) {
    time_ = time;
    reduced_motion_ = reduced_motion;
    std::swap(previous_, current_);
    current_.clear();
    activated_.reset();
    consumed_.clear();
    opened_.clear();

    if (input) {
        for (const PointerEvent& e : input->pointer_events) {
            switch (e.kind) {
                case PointerKind::Cancel: pressed_.reset(); break;
                case PointerKind::Down:
                    if (e.button != MouseButton::Left) break;
                    pressed_ = hit(e.x, e.y);
                    focused_.reset();
                    break;
                case PointerKind::Up: {
                    if (e.button != MouseButton::Left) break;
                    const auto under = hit(e.x, e.y);
                    if (pressed_ && under == pressed_) activate(*pressed_);
                    pressed_.reset();
                    break;
                }
                default: break;
            }
        }
        if (ring_.enabled) {
            for (const Key& key : input->keys_pressed) {
                const auto name = key_name(key);
                if (!name) continue;
                if (*name == "Tab") {
                    focused_ = step_focus(focus_order(previous_, tab_indices_), focused_, input->shift);
                } else if (*name == "Escape") {
                    focused_.reset();
                } else if ((*name == "Enter" || *name == " ") && focused_) {
                    activate(*focused_);
                    // The element took the key: the app must not also act on it (Space
                    // opening a focused link would otherwise change the palette too).
                    consumed_.push_back(key);
                }
            }
        }
        hovered_.reset();
        if (input->inside && !input->touch) hovered_ = hit(input->pointer_x, input->pointer_y);
    } else {
        hovered_.reset();
    }

    const float duration = hover_duration(style_, reduced_motion_);
    for (auto& [id, s] : states_) {
        const float target = (id == hovered_ || id == focused_) ? 1.0f : 0.0f;
        if (target != s.hover.target) {
            s.rising = target > 0.5f;
            s.hover.duration = duration;
            s.hover.retarget(target, time_);
        }
    }
}

void Interaction::region(Id id, Rect rect) { current_.push_back(HitRegion{id, rect.height, rect.width, rect.x, rect.y, true}); }

ElementState& Interaction::state(Id id) {
    auto [it, inserted] = states_.try_emplace(id);
    if (inserted) {
        ElementState& s = it->second;
        s.id = id;
        s.hover.curve = hover_curve(style_);
        s.hover.duration = hover_duration(style_, reduced_motion_);
    }
    return it->second;
}

float Interaction::value(Id id) {
    return std::clamp(state(id).hover.value(time_), 0.0f, 1.0f);
}

void Interaction::set_tab_index(Id id, int32_t index) { tab_indices_[id] = index; }

void Interaction::set_focus_ring(Color color, float offset) {
    ring_.enabled = true;
    ring_.color = color;
    ring_.offset = offset;
}

void Interaction::set_hover_style(const HoverStyle& style) { style_ = style; }

}  // namespace vesmarin::overlay
