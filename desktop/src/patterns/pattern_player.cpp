// Playing a generated pattern through the simulation driver, frame by frame; apart from
// the generator so a pattern's events are tested without an engine.
#include "patterns/pattern_player.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace suvo {

void PatternPlayer::load(std::vector<PatternEvent> events) {
    events_ = std::move(events);
    strokes_.clear();
    clock_ = 0.0;
}

void PatternPlayer::clear() {
    events_.clear();
    strokes_.clear();
}

Vec2 PatternPlayer::stroke_point(const PatternEvent& e, double u) {
    Vec2 from{e.from[0], e.from[1]}, to{e.to[0], e.to[1]}, normal{e.normal[0], e.normal[1]};
    return from + (to - from) * u + normal * (e.amplitude * std::sin(2.0 * std::numbers::pi * e.frequency * u));
}

void PatternPlayer::play(double dt, SimulationDriver& driver) {
    double p = driver.settling ? FIXED_STEP : dt;
    if (events_.empty() && strokes_.empty()) return;
    bool hold = strokes_.empty() && driver.pending().size() > QUEUE_HOLD;
    double step = p;
    if (hold) step = 0.0;
    else clock_ += p;

    if (!hold) {
        // Release due events in list order; the rest keep their order. Most frames
        // release nothing, so the list is only compacted when something left it.
        size_t kept = 0;
        for (size_t i = 0; i < events_.size(); ++i) {
            PatternEvent& e = events_[i];
            if (e.release_time() > clock_) {
                if (kept != i) events_[kept] = std::move(e);
                ++kept;
                continue;
            }
            if (e.is_drop()) {
                driver.queue_drop(
                    PendingDrop{nullptr, e.radius, Vec2{e.centre[0], e.centre[1]}, e.ink, DropOrigin::Pattern});
            } else {
                strokes_.push_back(PatternStroke{0.0, 0.0, e, false});
            }
        }
        events_.resize(kept);
    }

    std::vector<PatternStroke> running;
    running.reserve(strokes_.size());
    for (auto& s : strokes_) {
        const CombTool& tool = COMB_TOOLS[std::min<uint32_t>(s.event.tool, COMB_TOOLS.size() - 1)];
        double next = s.u;
        bool finished = false;
        if (s.released) {
            s.rate *= std::exp(-COAST_DECAY * dt);
            next = std::min(s.u + dt * s.rate, 1.0);
            finished = next >= 1.0 || s.event.duration * s.rate < COAST_STOP;
        } else {
            double v = s.event.duration > 0.0 ? std::min((clock_ - s.event.start) / s.event.duration, 1.0) : 1.0;
            next = s.event.kind == PatternKind::EasedStroke ? 0.5 - 0.5 * std::cos(std::numbers::pi * v) : v;
            if (step > 0.0) s.rate = (next - s.u) / step;
            finished = v >= 1.0;
        }
        Vec2 a = stroke_point(s.event, s.u);
        Vec2 b = stroke_point(s.event, next);
        Vec2 normal{s.event.normal[0], s.event.normal[1]};
        double cap = OPERATION_CAP - static_cast<double>(driver.operation_count());
        const TinePath path = tine_path(a, b - a, tool.sigma, tool.spacing, tool.reach, tool.strength, normal, cap,
                                        [&driver](const Operation& op) { return driver.push_operation(op); });
        // A stroke that did not fit this step goes on from where its sub-steps ended: it
        // lags behind its clock and catches up as steps have room.
        if (path.fraction < 1.0) {
            next = s.u + (next - s.u) * path.fraction;
            finished = false;
        }
        s.u = next;
        if (!finished) running.push_back(s);
    }
    strokes_ = std::move(running);
}

void PatternPlayer::interrupt(SimulationDriver& driver) {
    events_.clear();
    driver.cancel_pattern_drops();
    for (auto& s : strokes_) s.released = true;
}

}  // namespace suvo
