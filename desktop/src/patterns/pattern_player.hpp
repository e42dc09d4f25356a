// Plays a generated pattern frame by frame through the simulation driver: drops are
// released at their times, strokes comb along their paths, and a press on the tray
// interrupts it (waiting drops are dropped, running strokes coast to a stop).
#pragma once

#include "simulation/marbling.hpp"
#include "patterns/patterns.hpp"

#include <vector>

namespace suvo {

// A released stroke event being played.
struct PatternStroke {
    double u = 0.0;     // progress 0 .. 1 along the stroke
    double rate = 0.0;  // progress per second
    PatternEvent event;
    bool released = false;  // interrupted: slowing down to a stop
};

class PatternPlayer {
public:
    // Waiting drops beyond which the clock holds, so drops are not queued far ahead of
    // the one ring a frame can place.
    static constexpr size_t QUEUE_HOLD = 10;
    // Strokes may stage tine sub-steps up to this many operations in a frame.
    static constexpr double OPERATION_CAP = 184;
    // A released stroke's speed decays at this rate (per second); it stops once that speed
    // would carry it less than COAST_STOP of its length in the stroke's own duration.
    static constexpr double COAST_DECAY = 4.0;
    static constexpr double COAST_STOP = 0.01;

    void load(std::vector<PatternEvent> events);
    // One frame: advance the clock, release due events, advance and stage the strokes.
    void play(double dt, SimulationDriver& driver);
    // A press on the tray: unreleased events and waiting pattern drops go; running
    // strokes are let go and coast to a stop.
    void interrupt(SimulationDriver& driver);
    void clear();

    bool has_events() const { return !events_.empty(); }
    bool has_strokes() const { return !strokes_.empty(); }
    double clock() const { return clock_; }
    const std::vector<PatternEvent>& events() const { return events_; }
    const std::vector<PatternStroke>& strokes() const { return strokes_; }

    // The point at progress u of a stroke (with its wave).
    static Vec2 stroke_point(const PatternEvent& event, double u);

private:
    std::vector<PatternEvent> events_;
    std::vector<PatternStroke> strokes_;
    double clock_ = 0.0;
};

}  // namespace suvo
