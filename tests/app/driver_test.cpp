// The host driver of the simulation: what each frame stages and requests. No GPU needed.
#include "simulation/marbling.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace suvo {
namespace {

constexpr double DT = 1.0 / 60.0;

PendingDrop make_drop(Vec2 centre, double radius, DropOrigin origin, uint32_t colour = 0) {
    auto tracker = std::make_shared<DropTracker>();
    tracker->radius = radius;
    tracker->target_area = radius * radius;
    tracker->centre = centre;
    tracker->rate = origin == DropOrigin::Pointer ? POINTER_DROP_RATE : PATTERN_DROP_RATE;
    return {tracker, radius, centre, colour, origin};
}

class Driver : public ::testing::Test {
protected:
    void SetUp() override { d.set_size(800, 600); }

    // One update of the app as far as the driver is concerned, then the render's take.
    std::optional<PreparedStep> frame(double dt = DT) {
        d.reset_operations();
        d.build_step(dt);
        return d.take_step();
    }

    SimulationDriver d;
};

TEST_F(Driver, frame_without_operations_or_drops_requests_no_step) {
    d.build_step(DT);
    EXPECT_FALSE(d.has_pending_step());
    EXPECT_FALSE(d.take_step());
    EXPECT_EQ(d.ping(), 0u);
    EXPECT_EQ(d.parity(), 0u);
}

TEST_F(Driver, each_step_flips_parity_and_ping_and_allows_two_pixel_segments) {
    for (uint32_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        d.reset_operations();
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(d.push_operation(drop_operation({0.1 * i, 0.0}, 1e-4)));
        d.build_step(DT);
        ASSERT_TRUE(d.has_pending_step());
        const auto prepared = d.take_step();
        ASSERT_TRUE(prepared);
        const StepRecord& s = prepared->last();
        EXPECT_EQ(prepared->bind_group, k % 2);  // the step reads the store ping selected
        EXPECT_EQ(d.ping(), 1 - k % 2);
        EXPECT_EQ(s.parity, 1 - k % 2);          // the first step uses parity 1
        EXPECT_EQ(s.operation_count, 3u);
        EXPECT_EQ(s.vertex_capacity, VERTEX_CAPACITY);
        EXPECT_EQ(s.maximum_length, float(2.0 / 600.0));
        EXPECT_EQ(s.straightness, float(0.002 * 2.0 / 600.0));
        EXPECT_EQ(s.append_count, 0u);
        EXPECT_EQ(s.has_drop, 0u);
        EXPECT_EQ(s.contour_index, 0u);
    }
}

TEST_F(Driver, pointer_motion_of_0_05_makes_three_pieces) {
    d.drag_to({0.0, 0.0}, {0.05, 0.0});
    ASSERT_EQ(d.drags().size(), 3u);
    const double lengths[] = {0.02, 0.02, 0.01};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto& piece = *d.drags()[i];
        EXPECT_NEAR(piece.length, lengths[i], 1e-15);
        EXPECT_NEAR(piece.pending.x, 1.8 * lengths[i], 1e-15);
        EXPECT_EQ(piece.pending.y, 0.0);
        EXPECT_NEAR(piece.head.x, 0.02 * i, 1e-15);
    }
    EXPECT_EQ(d.held_drag(), d.drags()[2]);

    // The held piece takes motion until it covers 0.02, then a new one starts.
    d.drag_to({0.05, 0.0}, {0.05, 0.015});
    ASSERT_EQ(d.drags().size(), 4u);
    EXPECT_NEAR(d.drags()[2]->pending.y, 1.8 * 0.01, 1e-15);
    EXPECT_NEAR(d.drags()[3]->length, 0.005, 1e-15);
    EXPECT_NEAR(d.drags()[3]->head.y, 0.01, 1e-15);

    // Motions too short or not finite do nothing.
    d.drag_to({0.1, 0.1}, {0.1, 0.1 + 1e-8});
    d.drag_to({0.1, 0.1}, {NAN, 0.1});
    d.drag_to({0.1, 0.1}, {INFINITY, 0.1});
    EXPECT_EQ(d.drags().size(), 4u);
}

TEST_F(Driver, drag_piece_hands_its_motion_to_the_ink_over_frames) {
    d.drag_to({0.0, 0.0}, {0.02, 0.0});
    const auto piece = d.drags().at(0);
    ASSERT_TRUE(frame());
    // A held piece does not age: a stylus of sigma 0.02 and reach 0.12 carries the share
    // 1 - exp(-2.4 dt) of the pending motion, in one sub-step here (shorter than sigma/3).
    const double gain = 1.0 - std::exp(-2.4 * DT);
    ASSERT_EQ(d.operation_count(), 1u);
    const Operation& op = d.staged()[0];
    EXPECT_EQ(op.head, (std::array<float, 4>{1.0f, 0.02f, 0.0f, 0.12f}));
    EXPECT_EQ(op.motion, (std::array<float, 4>{0.0f, 0.0f, float(0.036 * gain), 0.0f}));
    EXPECT_EQ(op.extra, (std::array<float, 4>{0.0f, 0.0f, 0.0f, 0.85f}));
    EXPECT_NEAR(piece->pending.x, 0.036 * (1.0 - gain), 1e-15);
    EXPECT_NEAR(piece->head.x, 0.036 * gain, 1e-15);  // it follows its own motion only
    EXPECT_EQ(piece->age, 0.0);

    // Let go: it ages, widens, and finishes by applying whatever is left at once.
    d.release_drag();
    int frames = 0;
    while (!d.drags().empty() && frames < 1000) {
        ASSERT_TRUE(frame());
        ++frames;
    }
    // Frame j (after the first) starts with 0.036 exp(-2.4 dt j) pending and finishes
    // the piece once exp(-2.4 dt) times that falls below 1.5e-4.
    EXPECT_EQ(frames, static_cast<int>(std::ceil(std::log(0.036 / 1.5e-4) / (2.4 * DT))) - 1);
    EXPECT_NEAR(piece->age, frames * DT, 1e-12);
    EXPECT_EQ(piece->pending.x, 0.0);
    EXPECT_NEAR(piece->head.x, 0.036, 1e-12);  // the whole motion reached the ink
    EXPECT_FALSE(frame());                     // nothing left to do
}

// A drag far longer than one step can stage (a slow frame, a fast hand): every sub-step
// keeps to a third of its sigma, so the map stays one-to-one, and the whole motion still
// reaches the ink over the steps that follow instead of being stretched or dropped.
TEST_F(Driver, a_drag_past_the_step_budget_carries_over_instead_of_stretching) {
    d.drag_to({0.0, 0.0}, {6.0, 0.0});  // 300 pieces of 0.036: 1800 sub-steps at sigma 0.02
    d.release_drag();
    double moved = 0.0;
    double longest = 0.0;  // the longest sub-step, in thirds of its sigma
    int frames = 0;
    double busiest = 0.0;  // the most travel one frame staged
    while (!d.drags().empty() && frames < 2000) {
        ASSERT_TRUE(frame());
        double travel = 0.0;
        for (uint32_t i = 0; i < d.operation_count(); ++i) {
            const Operation& op = d.staged()[i];
            const double step = std::hypot(double(op.motion[2]), double(op.motion[3]));
            longest = std::max(longest, step / (0.33 * double(op.head[1])));
            moved += step;
            travel += step * double(op.extra[3]) / double(op.head[1]);
        }
        busiest = std::max(busiest, travel);
        ++frames;
    }
    EXPECT_LE(busiest, SimulationDriver::DRAG_TRAVEL + 1e-4) << "a frame's cost stays bounded";
    EXPECT_TRUE(d.drags().empty());
    EXPECT_GT(frames, 10) << "the motion did not have to wait: the test asks too little";
    EXPECT_LE(longest, 1.0 + 1e-5);
    EXPECT_NEAR(moved, SimulationDriver::DRAG_GAIN * 6.0, 1e-3);
}

TEST_F(Driver, pieces_with_48_newer_ones_are_flushed_at_once) {
    d.drag_to({0.0, 0.0}, {1.0, 0.0});  // 50 pieces
    ASSERT_EQ(d.drags().size(), 50u);
    const auto oldest = d.drags()[0];
    frame();
    ASSERT_EQ(d.drags().size(), 48u);
    EXPECT_EQ(oldest->pending.x, 0.0);
    // The two flushed pieces move 0.036 each in sub-steps of at most sigma / 3 (6 each);
    // the 48 others hand over a small share in one sub-step each.
    EXPECT_EQ(d.operation_count(), 6u + 6u + 48u);
}

TEST_F(Driver, two_drops_queued_in_one_frame_get_rings_in_consecutive_frames) {
    struct Case {
        const char* name;
        DropOrigin first, second;
        bool second_goes_first;
    };
    const Case cases[] = {
        {"two pattern drops", DropOrigin::Pattern, DropOrigin::Pattern, false},
        {"two pointer drops", DropOrigin::Pointer, DropOrigin::Pointer, true},
        {"a pointer drop after a pattern drop", DropOrigin::Pattern, DropOrigin::Pointer, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimulationDriver fresh;
        d = std::move(fresh);
        d.set_size(800, 600);
        const Vec2 a{-0.1, 0.0}, b{0.2, 0.1};
        d.queue_drop(make_drop(a, 0.05, c.first, 1));
        d.queue_drop(make_drop(b, 0.05, c.second, 2));
        const Vec2 order[] = {c.second_goes_first ? b : a, c.second_goes_first ? a : b};
        for (uint32_t k = 0; k < 2; ++k) {
            const auto step = frame();
            ASSERT_TRUE(step && step->ring);
            EXPECT_EQ(step->last().drop_center[0], float(order[k].x));
            EXPECT_EQ(step->last().drop_center[1], float(order[k].y));
            EXPECT_EQ(step->last().contour_index, k);
            EXPECT_EQ(step->last().append_look >> 8, 2 + k);  // serials 2, 3
            EXPECT_EQ(step->last().append_look & 0xff, order[k] == a ? 1u : 2u);
            EXPECT_EQ((*step->ring)[0].x, float(order[k].x + RING_RADIUS));
            // The ring's own drop opens its disc as the step's last operation.
            EXPECT_EQ(d.staged().back(), drop_operation(order[k], RING_AREA));
        }
        const auto third = frame();  // the drops keep growing, but no ring is left
        ASSERT_TRUE(third);
        EXPECT_FALSE(third->ring);
        EXPECT_EQ(third->last().append_count, 0u);
    }
}

TEST_F(Driver, drop_queued_without_a_tracker_gets_one_and_grows) {
    d.queue_drop({nullptr, 0.05, {0.1, 0.2}, 4, DropOrigin::Pattern});
    ASSERT_TRUE(frame());
    ASSERT_EQ(d.active_drops().size(), 1u);
    const auto& t = *d.active_drops()[0];
    EXPECT_EQ(t.target_area, 0.05 * 0.05);
    EXPECT_EQ(t.rate, PATTERN_DROP_RATE);
    EXPECT_EQ(t.centre, (Vec2{0.1, 0.2}));
    ASSERT_TRUE(frame());
    EXPECT_GT(t.applied_area, RING_AREA);
}

TEST_F(Driver, released_drop_opens_a_share_of_its_remaining_area_then_the_last_sliver) {
    auto drop = make_drop({0.0, 0.0}, 0.065, DropOrigin::Pointer);
    const auto tracker = drop.tracker;
    d.queue_drop(drop);
    ASSERT_TRUE(frame());  // the ring
    const double target = 0.065 * 0.065;
    const double share = 1.0 - std::exp(-2.2 * DT);
    int frames = 0;
    double last = 0.0;
    while (!d.active_drops().empty() && frames < 1000) {
        const double rest = target - tracker->applied_area;
        ASSERT_TRUE(frame());
        last = tracker->applied_area - (target - rest);
        ++frames;
        if (rest >= 0.004 * target) {
            EXPECT_NEAR(last, share * rest, 1e-15) << "frame " << frames;
        }
        ASSERT_EQ(d.operation_count(), 1u);
        EXPECT_TRUE(d.staged()[0].is_drop());
        EXPECT_NEAR(d.staged()[0].extra[2], last, 1e-6 * last);
    }
    EXPECT_NEAR(tracker->applied_area, target, 1e-15);
    EXPECT_LT(last, 0.004 * target);  // the sliver went at once
    EXPECT_GT(last, 0.004 * target * std::exp(-2.2 * DT) * 0.99);
    EXPECT_EQ(frames, static_cast<int>(std::ceil(std::log((target - RING_AREA) / (0.004 * target)) / (2.2 * DT))) + 1);
    EXPECT_FALSE(frame());
}

TEST_F(Driver, held_drop_stays_until_released_and_settling_opens_the_rest_at_once) {
    auto drop = make_drop({0.1, 0.0}, 0.065, DropOrigin::Pointer);
    drop.tracker->held = true;
    d.queue_drop(drop);
    frame();
    d.settling = true;
    frame();  // the whole remaining area in one step
    EXPECT_NEAR(drop.tracker->applied_area, 0.065 * 0.065, 1e-18);
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_EQ(d.active_drops().size(), 1u);  // held: it stays, though nothing is left

    drop.tracker->radius = 0.08;  // the app lets a held drop grow
    drop.tracker->target_area = 0.08 * 0.08;
    ASSERT_TRUE(frame());
    ASSERT_EQ(d.operation_count(), 1u);
    EXPECT_NEAR(d.staged()[0].extra[2], 0.08 * 0.08 - 0.065 * 0.065, 1e-9);
    drop.tracker->held = false;
    frame();
    EXPECT_TRUE(d.active_drops().empty());
}

TEST_F(Driver, growth_refused_by_a_full_step_waits_for_the_next_frame) {
    auto drop = make_drop({0.0, 0.0}, 0.065, DropOrigin::Pattern);
    d.queue_drop(drop);
    frame();
    const double applied = drop.tracker->applied_area;
    d.reset_operations();
    for (uint32_t i = 0; i < MAXIMUM_OPERATIONS; ++i) ASSERT_TRUE(d.push_operation(drop_operation({0.3, 0.3}, 1e-9)));
    EXPECT_FALSE(d.push_operation(drop_operation({0.3, 0.3}, 1e-9)));
    d.build_step(DT);
    EXPECT_EQ(drop.tracker->applied_area, applied);
    EXPECT_EQ(d.operation_count(), MAXIMUM_OPERATIONS);
    d.take_step();
    frame();
    EXPECT_GT(drop.tracker->applied_area, applied);
}

// A ring must come with its own drop: the step's last operation opens the ring's disc and
// the tracker is carried by every other operation. With the list already full the drop
// waits in the queue, however the frame was filled.
TEST_F(Driver, a_drop_that_finds_the_step_full_keeps_its_ring_for_the_next_frame) {
    struct Case {
        const char* name;
        bool pointer;        // a pointer drop (front of the queue) or a pattern drop (back)
        bool growing_first;  // a growing drop takes the last free place before the ring
    };
    const Case cases[] = {
        {"pattern drop, list full before the driver", false, false},
        {"pointer drop, list full before the driver", true, false},
        {"growth takes the last place", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimulationDriver fresh;
        d = std::move(fresh);
        d.set_size(800, 600);
        std::shared_ptr<DropTracker> grower;
        if (c.growing_first) {
            auto g = make_drop({-0.3, 0.2}, 0.065, DropOrigin::Pattern);
            grower = g.tracker;
            d.queue_drop(g);
            ASSERT_TRUE(frame());  // its ring; from now on it grows every frame
        }
        const uint32_t serial = d.drop_serial(), slot = d.next_contour();
        const double grown = grower ? grower->applied_area : 0.0;
        const Vec2 centre{0.1, -0.05};
        auto drop = make_drop(centre, 0.05, c.pointer ? DropOrigin::Pointer : DropOrigin::Pattern, 3);
        const auto tracker = drop.tracker;
        d.queue_drop(drop);

        // Pattern strokes fill the list: all of it, or all but the grower's place.
        d.reset_operations();
        const uint32_t filled = MAXIMUM_OPERATIONS - (c.growing_first ? 1 : 0);
        for (uint32_t i = 0; i < filled; ++i) ASSERT_TRUE(d.push_operation(drop_operation({0.4, 0.4}, 1e-9)));
        d.build_step(DT);
        ASSERT_EQ(d.operation_count(), MAXIMUM_OPERATIONS);
        const auto full = d.take_step();
        ASSERT_TRUE(full);  // the staged operations still run
        EXPECT_FALSE(full->ring) << "a ring without its own drop";
        EXPECT_EQ(full->last().append_count, 0u);
        EXPECT_EQ(full->last().has_drop, 0u);
        EXPECT_EQ(d.next_contour(), slot);
        EXPECT_EQ(d.drop_serial(), serial);
        ASSERT_EQ(d.pending().size(), 1u) << "the drop waits for the next frame";
        EXPECT_EQ(d.pending().front().tracker, tracker);
        EXPECT_EQ(std::count(d.active_drops().begin(), d.active_drops().end(), tracker), 0);
        EXPECT_EQ(tracker->applied_area, RING_AREA);
        if (grower) {
            EXPECT_GT(grower->applied_area, grown) << "the growth took the last place";
        }

        // The next frame has room: the ring comes with its own drop as the last operation.
        const auto next = frame();
        ASSERT_TRUE(next && next->ring);
        EXPECT_EQ(next->last().append_count, RING_VERTICES);
        EXPECT_EQ(next->last().contour_index, slot);
        EXPECT_EQ(next->last().append_look, ((serial + 1) << 8) | 3u);
        EXPECT_EQ(next->last().drop_center[0], float(centre.x));
        EXPECT_EQ(d.staged().back(), drop_operation(centre, RING_AREA));
        EXPECT_TRUE(d.pending().empty());
        EXPECT_EQ(std::count(d.active_drops().begin(), d.active_drops().end(), tracker), 1);
        // Its own drop does not move its centre; only the operations before it could.
        EXPECT_EQ(tracker->centre, centre);
    }
}

// A request not yet recorded is replaced by the next one, ring and all: the app runs a
// leftover step before building the next, so replacing never loses work it meant to keep.
TEST_F(Driver, a_new_request_replaces_one_still_pending) {
    d.queue_drop(make_drop({0.1, 0.1}, 0.05, DropOrigin::Pattern, 2));
    d.reset_operations();
    d.build_step(DT);
    ASSERT_TRUE(d.pending_step() && d.pending_step()->ring);
    EXPECT_EQ(d.pending_step()->operation_count, 1u);

    // Without a render, the next update stages a stroke and the drop's growth.
    d.reset_operations();
    tine_path({-0.2, 0.0}, {0.01, 0.0}, 0.02, 0.0, 0.12, 0.85, {}, 184,
              [&](const Operation& op) { return d.push_operation(op); });
    const uint32_t strokes = d.operation_count();
    ASSERT_GT(strokes, 0u);
    d.build_step(DT);
    ASSERT_TRUE(d.pending_step());
    const StepRequest& request = *d.pending_step();
    EXPECT_FALSE(request.ring) << "the replaced request's ring is discarded";
    EXPECT_EQ(request.operation_count, strokes + 1);
    EXPECT_EQ(request.look, 0u);
    const auto step = d.take_step();
    ASSERT_TRUE(step);
    EXPECT_EQ(step->last().operation_count, strokes + 1);
    EXPECT_EQ(step->last().append_count, 0u);
    EXPECT_EQ(d.next_contour(), 0u);
    EXPECT_FALSE(d.take_step()) << "one request, one step";
    EXPECT_EQ(d.parity(), 1u);
}

TEST_F(Driver, centres_follow_every_operation_of_the_frame) {
    auto drop = make_drop({0.05, 0.0}, 0.05, DropOrigin::Pattern);
    drop.tracker->held = true;
    drop.tracker->applied_area = drop.tracker->target_area;  // nothing left to open
    d.queue_drop(drop);
    ASSERT_TRUE(frame() && d.active_drops().size() == 1) << "a drop already placed, with nothing left to open";
    d.reset_operations();
    // A stroke staged before the driver (as a pattern does), then a new drop's ring.
    tine_path({0.0, -0.01}, {0.02, 0.0}, 0.02, 0.0, 0.12, 0.85, {}, 184,
              [&](const Operation& op) { return d.push_operation(op); });
    const uint32_t strokes = d.operation_count();
    d.queue_drop(make_drop({0.08, 0.02}, 0.05, DropOrigin::Pointer));
    d.build_step(DT);
    ASSERT_EQ(d.operation_count(), strokes + 1);
    EXPECT_EQ(drop.tracker->centre, transform_point({0.05, 0.0}, d.staged(), 0, d.operation_count()));
    EXPECT_GT(length(drop.tracker->centre - Vec2{0.05, 0.0}), 0.001);
}

TEST_F(Driver, after_4096_slots_a_drop_still_pushes_the_ink_but_adds_no_contour) {
    d.set_next_contour(MAXIMUM_CONTOURS - 1);
    d.queue_drop(make_drop({0.0, 0.0}, 0.05, DropOrigin::Pattern));
    auto last = frame();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->last().append_count, RING_VERTICES);
    EXPECT_EQ(last->last().contour_index, MAXIMUM_CONTOURS - 1);
    EXPECT_EQ(d.next_contour(), MAXIMUM_CONTOURS);

    d.queue_drop(make_drop({0.2, 0.1}, 0.05, DropOrigin::Pattern, 3));
    const auto beyond = frame();
    ASSERT_TRUE(beyond);
    EXPECT_EQ(beyond->last().append_count, 0u);
    EXPECT_EQ(beyond->last().has_drop, 0u);
    EXPECT_FALSE(beyond->ring);
    EXPECT_EQ(beyond->last().contour_index, MAXIMUM_CONTOURS);
    EXPECT_EQ(beyond->last().drop_center[0], 0.2f);
    EXPECT_EQ(d.staged().back(), drop_operation({0.2, 0.1}, RING_AREA));  // its disc still opens
    EXPECT_EQ(d.next_contour(), MAXIMUM_CONTOURS);
    EXPECT_EQ(d.active_drops().size(), 2u);  // and it grows like any other
}

TEST_F(Driver, clearing_empties_the_driver_and_the_next_drop_takes_slot_0_with_a_newer_serial) {
    for (int i = 0; i < 3; ++i) {
        d.queue_drop(make_drop({0.1 * i, 0.0}, 0.05, DropOrigin::Pattern));
        frame();
    }
    d.drag_to({0, 0}, {0.1, 0});
    d.queue_drop(make_drop({0.3, 0.0}, 0.05, DropOrigin::Pattern));
    const uint32_t ping = d.ping(), parity = d.parity();
    d.clear_host();
    EXPECT_TRUE(d.pending().empty());
    EXPECT_TRUE(d.active_drops().empty());
    EXPECT_TRUE(d.drags().empty());
    EXPECT_FALSE(d.held_drag());
    EXPECT_EQ(d.next_contour(), 0u);
    EXPECT_EQ(d.ping(), ping);
    EXPECT_EQ(d.parity(), parity);

    d.queue_drop(make_drop({0.0, 0.0}, 0.05, DropOrigin::Pointer));
    const auto step = frame();
    ASSERT_TRUE(step && step->ring);
    EXPECT_EQ(step->last().contour_index, 0u);
    EXPECT_EQ(step->last().append_look >> 8, 5u);  // serials 2, 3, 4 went before the clear
}

}  // namespace
// A frame's operations run as steps of bounded travel: sub-steps of a third of sigma at
// strength 0.85 travel 0.28 each, drops nothing, and no step is ever empty.
TEST(SplitSteps, steps_end_where_the_travel_would_pass_the_bound) {
    const auto tine = [](double sigma, double dx) {
        Operation op;
        op.head = {1.0f, float(sigma), 0.0f, float(6 * sigma)};
        op.motion = {0.0f, 0.0f, float(dx), 0.0f};
        op.extra = {0.0f, 0.0f, 0.0f, 0.85f};
        return op;
    };
    const Operation drop = drop_operation({0.0, 0.0}, 1e-3);
    const Operation third = tine(0.02, 0.02 / 3);       // travel 0.2833
    const Operation wide = tine(0.06, 0.02 / 3);        // a widened stylus: a third of it
    const Operation huge = tine(0.02, 1.0);             // one operation past the bound
    struct Case {
        const char* name;
        std::vector<Operation> ops;
        std::vector<uint32_t> ends;
    };
    const std::vector<Case> cases = {
        {"nothing still makes one step", {}, {0}},
        {"drops travel nothing", std::vector<Operation>(192, drop), {192}},
        {"seventeen sub-steps fit", std::vector<Operation>(17, third), {17}},
        {"the eighteenth does not", std::vector<Operation>(18, third), {17, 18}},
        {"forty", std::vector<Operation>(40, third), {17, 34, 40}},
        {"a wider stylus travels less", std::vector<Operation>(40, wide), {40}},
        {"an operation past the bound runs alone", {third, huge, third}, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(split_steps(c.ops), c.ends);
    }
}

TEST_F(Driver, each_step_of_a_split_request_flips_ping_and_parity_and_the_last_places_the_ring) {
    d.queue_drop(make_drop({0.1, 0.1}, 0.05, DropOrigin::Pattern, 2));
    d.reset_operations();
    tine_path({-0.5, 0.0}, {0.3, 0.0}, 0.02, 0.0, 0.12, 0.85, {}, 184,
              [&](const Operation& op) { return d.push_operation(op); });
    const uint32_t strokes = d.operation_count();
    d.build_step(DT);
    const uint32_t ping = d.ping(), parity = d.parity();
    const auto prepared = d.take_step();
    ASSERT_TRUE(prepared && prepared->ring);
    const auto& steps = prepared->steps;
    ASSERT_GE(steps.size(), 3u);
    EXPECT_EQ(prepared->bind_group, ping);
    EXPECT_EQ(d.ping(), (ping + steps.size()) % 2);
    uint32_t first = 0;
    for (size_t k = 0; k < steps.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(steps[k].operation_first, first);
        EXPECT_GT(steps[k].operation_count, 0u);
        EXPECT_EQ(steps[k].parity, (parity + k + 1) % 2);
        EXPECT_EQ(steps[k].append_count, k + 1 == steps.size() ? RING_VERTICES : 0u);
        first += steps[k].operation_count;
    }
    EXPECT_EQ(first, strokes + 1) << "every operation runs once, the ring's drop last";
    EXPECT_EQ(d.next_contour(), 1u);
}

}  // namespace suvo
