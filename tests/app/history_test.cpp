// The rules of undo and redo without a GPU: snapshots here are plain records of a size.
#include "history/history.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace suvo;

namespace {

struct Fake {
    std::string name;
    uint64_t size = 0;
    bool broken = false;
    uint64_t bytes() const { return size; }
    bool failed() const { return broken; }
};
using Entry = std::shared_ptr<Fake>;

Entry fake(std::string name, uint64_t size = 10) { return std::make_shared<Fake>(Fake{std::move(name), size, false}); }

std::string name_of(const Entry& e) { return e ? e->name : "none"; }

}  // namespace

// Gestures a, b, c from states s0, s1, s2; the tray is at s3. Undo walks back to s0 and
// no further; redo walks forward to s3 and no further; each step hands over the state
// it leaves, so the walk back and forth gives the same states.
TEST(History, undo_walks_back_to_the_start_and_redo_forward_to_the_end) {
    History<Fake> h;
    h.record(fake("s0"));
    h.record(fake("s1"));
    h.record(fake("s2"));
    Entry here = fake("s3");
    std::vector<std::string> walked;
    for (int i = 0; i < 4; ++i) {
        Entry back = h.undo(here);
        walked.push_back(name_of(back));
        if (back) here = back;
    }
    EXPECT_EQ(walked, (std::vector<std::string>{"s2", "s1", "s0", "none"}));
    EXPECT_EQ(h.undo_levels(), 0u);
    EXPECT_EQ(h.redo_levels(), 3u) << "an undo past the start kept the state it was handed";
    walked.clear();
    for (int i = 0; i < 4; ++i) {
        Entry forward = h.redo(here);
        walked.push_back(name_of(forward));
        if (forward) here = forward;
    }
    EXPECT_EQ(walked, (std::vector<std::string>{"s1", "s2", "s3", "none"}));
    EXPECT_EQ(h.undo_levels(), 3u);
    EXPECT_FALSE(h.can_redo());
}

// A gesture after an undo drops what could be redone; the step back it records comes on
// top of the ones still there.
TEST(History, a_new_gesture_after_an_undo_drops_the_redo_history) {
    History<Fake> h;
    h.record(fake("s0"));
    h.record(fake("s1"));
    ASSERT_EQ(name_of(h.undo(fake("s2"))), "s1");
    ASSERT_TRUE(h.can_redo());
    h.record(fake("s1"));
    EXPECT_FALSE(h.can_redo());
    EXPECT_EQ(name_of(h.redo(fake("s9"))), "none");
    EXPECT_EQ(h.undo_levels(), 2u);
    EXPECT_EQ(name_of(h.undo(fake("s4"))), "s1");
    EXPECT_EQ(name_of(h.undo(fake("s1"))), "s0");
}

// The cap holds the memory of both stacks: the oldest steps back go first, the newest
// stay; sizes learnt later (a snapshot still being copied counts nothing) are held to the
// cap at the next trim; a step forward goes only when no step back is left.
TEST(History, the_memory_cap_lets_the_oldest_snapshots_go_first) {
    struct Case {
        std::vector<uint64_t> sizes;  // recorded in this order
        uint64_t cap;
        std::vector<std::string> kept;  // oldest first
    };
    const std::vector<Case> cases = {
        {{10, 10, 10, 10}, 40, {"0", "1", "2", "3"}},
        {{10, 10, 10, 10}, 39, {"1", "2", "3"}},
        {{30, 5, 5, 5}, 20, {"1", "2", "3"}},
        {{5, 5, 30}, 20, {}},          // the newest alone is over the cap
        {{0, 0, 0, 0, 0, 0}, 0, {"0", "1", "2", "3", "4", "5"}},
    };
    for (const Case& c : cases) {
        History<Fake> h(c.cap);
        for (size_t i = 0; i < c.sizes.size(); ++i) h.record(fake(std::to_string(i), c.sizes[i]));
        std::vector<std::string> kept;
        Entry here = fake("now", 0);
        while (Entry back = h.undo(here)) {
            kept.insert(kept.begin(), back->name);
            here = back;
        }
        EXPECT_EQ(kept, c.kept) << "cap " << c.cap;
    }

    History<Fake> late(25);
    Entry pending = fake("0", 0);
    late.record(pending);
    late.record(fake("1", 10));
    late.record(fake("2", 10));
    EXPECT_EQ(late.undo_levels(), 3u);
    pending->size = 10;  // its copy arrived
    EXPECT_EQ(late.bytes(), 30u);
    late.trim();
    EXPECT_EQ(late.undo_levels(), 2u);
    EXPECT_EQ(late.bytes(), 20u);

    History<Fake> forward(25);
    forward.record(fake("a", 10));
    forward.record(fake("b", 10));
    Entry here = fake("c", 0);
    ASSERT_EQ(name_of(forward.undo(here)), "b");
    here->size = 20;
    forward.trim();
    EXPECT_EQ(forward.undo_levels(), 0u) << "the step forward went before the step back";
    EXPECT_EQ(name_of(forward.redo(fake("b", 10))), "c");
}

// Whatever their size, no more than the level limit are kept.
TEST(History, the_level_limit_bounds_snapshots_that_cost_nothing) {
    History<Fake> h(HISTORY_MEMORY_CAP, 16);
    for (int i = 0; i < 40; ++i) h.record(fake(std::to_string(i), 0));
    EXPECT_EQ(h.undo_levels(), 16u);
    EXPECT_EQ(name_of(h.undo(fake("now"))), "39");
}

// A snapshot that could not be made is a step that can't be taken, and going past it
// would take back (or bring again) two gestures with one key: the walk ends there. It
// goes with every step beyond it, whether it failed when recorded, later while its copy
// was on the way (found at the next trim), or as the state an undo left (no redo then).
TEST(History, a_failed_snapshot_ends_the_walk_where_it_failed) {
    struct Case {
        const char* what;
        std::vector<std::string> recorded;  // gestures' states, s0 first
        std::string broken;                 // the one that failed
        bool fails_later;                   // it failed after it was recorded
        std::vector<std::string> undone;    // what undo gives, step by step, until none
    } cases[] = {
        {"the newest, as recorded", {"s0", "s1", "s2"}, "s2", false, {"none"}},
        {"the newest, later", {"s0", "s1", "s2"}, "s2", true, {"none"}},
        {"a middle one, later", {"s0", "s1", "s2", "s3"}, "s1", true, {"s3", "s2", "none"}},
        {"the oldest, as recorded", {"s0", "s1"}, "s0", false, {"s1", "none"}},
        {"none", {"s0", "s1"}, "", false, {"s1", "s0", "none"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        History<Fake> h;
        Entry broken;
        for (const std::string& name : c.recorded) {
            Entry e = fake(name);
            if (name == c.broken) {
                broken = e;
                if (!c.fails_later) e->broken = true;
            }
            h.record(e);
        }
        if (broken && c.fails_later) {
            broken->broken = true;
            h.trim();
        }
        std::vector<std::string> undone;
        for (size_t i = 0; i < c.undone.size(); ++i) undone.push_back(name_of(h.undo(fake("now" + std::to_string(i)))));
        EXPECT_EQ(undone, c.undone);
    }

    // The state an undo leaves could not be kept: it can't come back, and nothing beyond it.
    History<Fake> g;
    g.record(fake("s0"));
    g.record(fake("s1"));
    ASSERT_EQ(name_of(g.undo(fake("s2"))), "s1");
    Entry failed_now = fake("s1'");
    failed_now->broken = true;
    EXPECT_EQ(name_of(g.undo(failed_now)), "s0");
    EXPECT_EQ(g.redo_levels(), 0u) << "a state that could not be kept came back as a step forward";
    EXPECT_EQ(name_of(g.redo(fake("s0'"))), "none");
}

// Memory the history holds outside its snapshots (the copies on their way) counts against
// the cap too: reserving it lets the oldest steps go until both fit.
TEST(History, reserved_memory_counts_against_the_cap) {
    History<Fake> h(100);
    for (int i = 0; i < 8; ++i) h.record(fake(std::to_string(i), 10));
    EXPECT_EQ(h.undo_levels(), 8u);
    h.reserve(45);
    EXPECT_EQ(h.undo_levels(), 5u);
    EXPECT_LE(h.bytes() + h.reserved(), 100u);
    h.record(fake("8", 10));
    EXPECT_EQ(h.undo_levels(), 5u) << "a new step beyond the cap kept the oldest";
    EXPECT_EQ(name_of(h.undo(fake("now"))), "8");
}

// A lost GPU takes every snapshot with it: nothing is left to undo or redo, and the
// history starts again from the next gesture.
TEST(History, a_device_loss_clears_both_stacks) {
    History<Fake> h;
    h.record(fake("s0"));
    h.record(fake("s1"));
    ASSERT_TRUE(h.undo(fake("s2")));
    h.clear();
    EXPECT_FALSE(h.can_undo());
    EXPECT_FALSE(h.can_redo());
    EXPECT_EQ(h.bytes(), 0u);
    EXPECT_EQ(name_of(h.undo(fake("s3"))), "none");
    h.record(fake("s3"));
    EXPECT_EQ(name_of(h.undo(fake("s4"))), "s3");
}
