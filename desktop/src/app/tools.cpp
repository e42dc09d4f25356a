// The tools' rules: names, sizes, and the geometry of their gestures.
#include "app/tools.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace suvo {

namespace {

struct ToolNames {
    std::string_view name, label;
};
constexpr std::array<ToolNames, TOOL_COUNT> TOOL_NAMES{{
    {"drop", "Drop"},
    {"comb", "Comb"},
    {"wave", "Wave"},
    {"spray", "Spray"},
}};

constexpr std::array<SizeRange, TOOL_COUNT> SIZE_RANGES{{
    // A click's drop; holding still grows it up to the same largest radius.
    {0.02, 0.3, 0.065, "drop radius"},
    // A nonpareil's comb.
    {COMB_SPACING_MINIMUM, COMB_SPACING_MAXIMUM, 0.04, "tooth spacing"},
    // A bouquet's wavy comb.
    {COMB_SPACING_MINIMUM, COMB_SPACING_MAXIMUM, 0.09, "tooth spacing"},
    {0.03, 0.3, 0.08, "spray radius"},
}};

}  // namespace

std::string_view tool_name(Tool tool) { return TOOL_NAMES[static_cast<size_t>(tool)].name; }
std::string_view tool_label(Tool tool) { return TOOL_NAMES[static_cast<size_t>(tool)].label; }

std::optional<Tool> parse_tool(std::string_view name) {
    for (size_t i = 0; i < TOOL_COUNT; ++i)
        if (TOOL_NAMES[i].name == name) return static_cast<Tool>(i);
    return std::nullopt;
}

Tool next_tool(Tool tool) { return static_cast<Tool>((static_cast<size_t>(tool) + 1) % TOOL_COUNT); }

SizeRange size_range(Tool tool) { return SIZE_RANGES[static_cast<size_t>(tool)]; }

ToolSizes::ToolSizes() {
    for (size_t i = 0; i < TOOL_COUNT; ++i) sizes_[i] = SIZE_RANGES[i].initial;
}

void ToolSizes::set(Tool tool, double size) {
    if (!std::isfinite(size)) return;
    const SizeRange r = size_range(tool);
    sizes_[static_cast<size_t>(tool)] = std::clamp(size, r.minimum, r.maximum);
}

void ToolSizes::change(Tool tool, double notches) {
    if (!std::isfinite(notches)) return;
    // At most a few dozen notches count: beyond that every size is at an end anyway.
    set(tool, of(tool) * std::pow(SIZE_STEP, std::clamp(notches, -64.0, 64.0)));
}

DragTool tool_drag(Tool tool, double size) {
    if (tool == Tool::Comb || tool == Tool::Wave) return comb_tool(size);
    return STYLUS_TOOL;
}

double wave_offset(double spacing, double pulled) {
    if (!std::isfinite(pulled)) return 0.0;
    const double wavelength = WAVE_LENGTH * spacing;
    return WAVE_AMPLITUDE * spacing * std::sin(2.0 * std::numbers::pi * pulled / wavelength);
}

std::optional<Vec2> guide_direction(Vec2 motion) {
    const double distance = length(motion);
    if (!(distance > 0.0) || !std::isfinite(distance)) return std::nullopt;
    const double angle = std::atan2(motion.y, motion.x);
    const double eighth = std::numbers::pi / 4.0;
    const double nearest = std::round(angle / eighth) * eighth;
    if (std::abs(angle - nearest) > SNAP_DEGREES * std::numbers::pi / 180.0) return motion / distance;
    // Exact axes: a horizontal pull keeps its y to the last bit.
    const auto exact = [](double c) { return std::abs(c) < 1e-12 ? 0.0 : c; };
    return Vec2{exact(std::cos(nearest)), exact(std::sin(nearest))};
}

Vec2 on_guide(Vec2 press, Vec2 direction, Vec2 pointer) {
    const double along = dot(pointer - press, direction);
    if (!std::isfinite(along)) return press;
    return press + direction * along;
}

std::vector<SprayDrop> spray_drops(Mulberry32& random, Vec2 centre, double disc, uint32_t count) {
    std::vector<SprayDrop> drops;
    drops.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        // Evenly over the disc's area: the square root of a uniform draw for the distance.
        const double r = disc * std::sqrt(random.next());
        const double a = 2.0 * std::numbers::pi * random.next();
        const double size = SPRAY_RADIUS_MINIMUM + (SPRAY_RADIUS_MAXIMUM - SPRAY_RADIUS_MINIMUM) * random.next();
        drops.push_back({centre + Vec2{r * std::cos(a), r * std::sin(a)}, size});
    }
    return drops;
}

}  // namespace suvo
