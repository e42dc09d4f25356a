// The marbler's tools at the window: what a press and a drag do with each, the size each
// is used at, and the geometry of their gestures (a straight pull along a guide, a wave's
// sideways swing, a spray's drops). Plain functions and values, so every rule is checked
// without a window or a GPU; the app carries them out on the engine.
//
// How to use it:
//   ToolSizes sizes;                          // each tool's size, from its default
//   sizes.change(tool, notches)               // the wheel or [ and ]: a size step each
//   tool_drag(tool, sizes.of(tool))           // what a drag of the tool pulls
//   guide_direction(pointer - press)          // Shift held: the line a pull keeps to
//   on_guide(press, direction, pointer)       //   and the pointer brought onto it
//   wave_offset(spacing, pulled)              // how far a wave swings, at a distance pulled
//   spray_drops(random, centre, disc, count)  // where a spray's drops land, how large
//
// What it does NOT do: read input or stage operations.
#pragma once

#include "patterns/patterns.hpp"
#include "simulation/marbling.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace suvo {

// Keys 1 to 4 choose them in this order.
enum class Tool : uint8_t { Drop, Comb, Wave, Spray };
inline constexpr size_t TOOL_COUNT = 4;

// "drop", "comb", "wave", "spray" (the --tool values); the legend's chip names.
std::string_view tool_name(Tool tool);
std::string_view tool_label(Tool tool);
std::optional<Tool> parse_tool(std::string_view name);
Tool next_tool(Tool tool);

// What each tool's size is, and its range (world units: the shorter side of the tray is 1).
struct SizeRange {
    double minimum, maximum, initial;
    std::string_view what;  // "drop radius", "tooth spacing", "spray radius"
};
SizeRange size_range(Tool tool);
// One notch of the wheel, or one press of [ or ], scales the size by this.
inline constexpr double SIZE_STEP = 1.1;

class ToolSizes {
public:
    ToolSizes();
    double of(Tool tool) const { return sizes_[static_cast<size_t>(tool)]; }
    // Sets the size, held within the tool's range (a value that is not finite changes nothing).
    void set(Tool tool, double size);
    // Steps the size by SIZE_STEP per notch (negative: smaller), within the range.
    void change(Tool tool, double notches);

private:
    std::array<double, TOOL_COUNT> sizes_{};
};

// What a drag of the tool pulls: the stylus for the drop tool (and the spray, whose drag
// sprays instead), a comb of teeth `size` apart for the comb and the wave.
DragTool tool_drag(Tool tool, double size);

// A wave's sideways swing, as the patterns' wavy pulls: amplitude and wavelength in
// proportion to the teeth's spacing.
inline constexpr double WAVE_AMPLITUDE = 0.45;   // spacings
inline constexpr double WAVE_LENGTH = 4.0;       // spacings per swing
double wave_offset(double spacing, double pulled);

// Shift held: a pull keeps to a straight line from the press, in the direction the pull
// set out in, snapped to horizontal, vertical or a diagonal when within SNAP_DEGREES of
// one. World vectors (y up). None for a motion of no length or not finite.
inline constexpr double SNAP_DEGREES = 6.0;
std::optional<Vec2> guide_direction(Vec2 motion);
// The pointer brought onto the guide through `press` along the unit `direction`.
Vec2 on_guide(Vec2 press, Vec2 direction, Vec2 pointer);

// A spray's drops: radii from SPRAY_RADIUS_MINIMUM to SPRAY_RADIUS_MAXIMUM, centres
// spread evenly over the disc of radius `disc` around `centre`.
inline constexpr double SPRAY_RADIUS_MINIMUM = 0.008;
inline constexpr double SPRAY_RADIUS_MAXIMUM = 0.03;
// Drops a second while the button is held, and at once for a click.
inline constexpr double SPRAY_RATE = 24.0;
inline constexpr uint32_t SPRAY_BURST = 8;
struct SprayDrop {
    Vec2 centre;
    double radius = 0.0;
};
std::vector<SprayDrop> spray_drops(Mulberry32& random, Vec2 centre, double disc, uint32_t count);

}  // namespace suvo
