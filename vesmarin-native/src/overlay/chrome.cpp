// The runtime's decoration (logo, links, title, sound indicator) laid out and drawn
// through the overlay.
#include "vesmarin/overlay/chrome.hpp"

#include <algorithm>

namespace vesmarin::overlay {

bool chrome_is_narrow(float logical_width) { return logical_width <= CHROME_NARROW_WIDTH; }

float chrome_margin(float logical_width) {
    return chrome_is_narrow(logical_width) ? CHROME_NARROW_MARGIN : CHROME_WIDE_MARGIN;
}

Rect fit_into(float picture_width, float picture_height, Rect box) {
    // A picture without a size fills the box rather than dividing by zero.
    if (!(picture_width > 0.0f) || !(picture_height > 0.0f)) return box;
    const float f = std::min(box.width / picture_width, box.height / picture_height);
    const float w = picture_width * f, h = picture_height * f;
    return Rect{box.x + (box.width - w) * 0.5f, box.y + (box.height - h) * 0.5f, w, h};
}

std::vector<float> chrome_item_lefts(std::span<const float> widths, float right_edge) {
    std::vector<float> lefts;
    lefts.reserve(widths.size());
    float right = right_edge;
    for (float w : widths) {
        lefts.push_back(right - w);
        right -= w + CHROME_ITEM_GAP;
    }
    return lefts;
}

float fade_in_opacity(const std::optional<FadeIn>& fade, double time) {
    if (!fade) return 1.0f;
    const double e = time - fade->delay;
    float p;
    if (!(fade->duration > 0.0f))
        p = e >= 0.0 ? 1.0f : 0.0f;
    else
        p = static_cast<float>(std::clamp(e / fade->duration, 0.0, 1.0));
    return fade->from + (1.0f - fade->from) * ease(fade->curve, p);
}

}  // namespace vesmarin::overlay
