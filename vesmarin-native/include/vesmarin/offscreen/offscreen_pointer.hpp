// The synthetic pointer of offscreen runs (--move, --orbit, --pointer, --press) as the
// window events a real pointer would send.
//
// How to use it, step by step:
//   1. Keep one `WindowState` for the run (scale factor 1: an offscreen run's physical
//      pixels are its logical ones).
//   2. Before each update step, hand every event of `synthetic_pointer_events(...)` to
//      `handle_event`, in order, as the window does with the events of a real pointer.
//
// What it does NOT do: it never touches the input record itself, so a synthetic press is
// the same press as a real one (button bits, press position, the Down event, activity).
// Everything here is a plain function of its arguments.
#pragma once

#include "vesmarin/window/events.hpp"
#include "vesmarin/cli/options.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace vesmarin {

// Where the synthetic pointer is at `frame` of `total` frames (at `time` seconds) of a
// run of the given logical size: the first of --move (start to end over the run),
// --orbit (circling the centre) and --pointer (held still) that is given; none without.
std::optional<std::array<float, 2>> synthetic_position(const Options& options, float logical_width,
                                                       float logical_height, uint64_t frame, uint64_t total,
                                                       double time);

// The frame's window events: a move to the synthetic position when there is one, then,
// on frame 0 with --press, the left button going down (it is never released).
std::vector<WindowEvent> synthetic_pointer_events(const Options& options, float logical_width, float logical_height,
                                                  uint64_t frame, uint64_t total, double time);

}  // namespace vesmarin
