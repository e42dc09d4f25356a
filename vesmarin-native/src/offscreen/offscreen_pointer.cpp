// The synthetic pointer of offscreen runs, sent as window events so the app sees what a
// real pointer would send.
#include "vesmarin/offscreen/offscreen_pointer.hpp"

#include <algorithm>
#include <cmath>

namespace vesmarin {

// Turns the run's options and the current frame into at most two window events, a cursor move and
// then a left press. The position follows a fixed precedence: a move wins over an orbit, and an
// orbit over a resting pointer; with none of them set there is no move event. The move advances by
// frame count, the orbit by time.
std::optional<std::array<float, 2>> synthetic_position(const Options& options, float logical_width,
                                                       float logical_height, uint64_t frame, uint64_t total,
                                                       double time) {
    if (options.move) {
        const auto& m = *options.move;
        // Dividing by total - 1 puts the last frame exactly on the end point: with total 5, frame
        // 2 gives s = 0.5. The max keeps a one-frame run from dividing by zero.
        float s = static_cast<float>(static_cast<double>(frame) / static_cast<double>(std::max<uint64_t>(total - 1, 1)));
        return std::array<float, 2>{m[0] + (m[2] - m[0]) * s, m[1] + (m[3] - m[1]) * s};
    }
    if (options.orbit) {
        float a = static_cast<float>(0.8 * time);
        return std::array<float, 2>{logical_width * (0.5f + 0.25f * std::cos(a)),
                                    logical_height * (0.5f + 0.25f * std::sin(1.3f * a))};
    }
    if (options.pointer) return *options.pointer;
    return std::nullopt;
}

std::vector<WindowEvent> synthetic_pointer_events(const Options& options, float logical_width, float logical_height,
                                                  uint64_t frame, uint64_t total, double time) {
    std::vector<WindowEvent> events;
    if (auto position = synthetic_position(options, logical_width, logical_height, frame, total, time)) {
        WindowEvent move;
        move.kind = WindowEvent::Kind::CursorMoved;
        move.time = time;
        move.x = (*position)[0];
        move.y = (*position)[1];
        events.push_back(move);
    }
    // Pushed after the move, so that an app handling events in order already has the position when
    // the button goes down.
    if (frame == 0 && options.press) {
        WindowEvent press;
        press.kind = WindowEvent::Kind::MouseButton;
        press.time = time;
        press.button = MouseButton::Left;
        press.pressed = true;
        events.push_back(press);
    }
    return events;
}

}  // namespace vesmarin
