// The rules of undo and redo, apart from what a step back holds: two stacks of
// snapshots, a memory cap that lets the oldest go first, and a new gesture that drops
// what could be redone. Everything here is a plain function of its arguments, so every
// rule is checked without a display or a GPU.
//
// How to use it:
//   1. At the start of every gesture, `record(before)` with the state the gesture starts
//      from: it goes on top of the undo stack and the redo stack empties.
//   2. On undo, `undo(now)` with the state as it is: `now` goes onto the redo stack and
//      the state to go back to comes out (none, and `now` kept nowhere, when there is
//      nothing to undo). Redo is the mirror image.
//   3. When the size of a snapshot becomes known later (it was still being copied when
//      it was recorded), or it turned out to have failed, call `trim()` so the cap holds
//      again and the steps stay honest.
//   4. `reserve(bytes)` whenever the memory held for the history outside the snapshots
//      changes (copies on their way): the cap covers it too.
//   5. `clear()` when the snapshots stop meaning anything (the GPU holding them is gone).
//
// `T` is anything with `uint64_t bytes() const` (the memory it holds) and
// `bool failed() const` (it could not be made and restores nothing).
//
// What it does NOT do: it never copies or restores anything itself, and it never
// merges gestures; a snapshot is owned by the stack it is on (and by whoever holds a
// handle to it).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

namespace suvo {

// What the history may hold at most: the snapshots of both stacks together and whatever
// the copies on their way hold (the caller says how much, see `trim`).
inline constexpr uint64_t HISTORY_MEMORY_CAP = uint64_t{512} << 20;
// The most steps back kept whatever their size: a guard against a flood of snapshots
// that each cost next to nothing (clicks on a bare tray); memory is the real bound.
inline constexpr size_t HISTORY_LEVEL_LIMIT = 1024;

template <class T>
class History {
public:
    using Entry = std::shared_ptr<T>;

    explicit History(uint64_t memory_cap = HISTORY_MEMORY_CAP, size_t level_limit = HISTORY_LEVEL_LIMIT)
        : cap_(memory_cap), level_limit_(level_limit) {}

    // A new gesture starts from `before`: it can be undone, and nothing can be redone.
    void record(Entry before) {
        if (!before) return;
        redo_.clear();
        undo_.push_back(std::move(before));
        trim();
    }

    // The state to go back to, with `now` kept for redo; none when there is no step back.
    Entry undo(Entry now) { return swap(undo_, redo_, std::move(now)); }
    // Forgets the newest step back (a gesture that changed nothing after all).
    void drop_top_undo() {
        if (!undo_.empty()) undo_.pop_back();
    }
    // The state to go forward to, with `now` kept for undo; none when there is none.
    Entry redo(Entry now) { return swap(redo_, undo_, std::move(now)); }

    // Memory held for the history outside its snapshots (the copies on their way): it
    // counts against the cap as theirs does.
    void reserve(uint64_t bytes) {
        reserved_ = bytes;
        trim();
    }

    // Lets snapshots go until they and the reserved memory fit the cap: the oldest step
    // back first, and only when no step back is left the farthest step forward.
    //
    // A failed snapshot is a step that can't be taken: going past it would take back (or
    // bring again) two gestures with one key. So it goes with everything beyond it, and
    // the walk ends where the failure is.
    void trim() {
        cut_at_failure(undo_);
        cut_at_failure(redo_);
        while (!undo_.empty() || !redo_.empty()) {
            if (bytes() + reserved_ <= cap_ && undo_.size() + redo_.size() <= level_limit_) break;
            if (!undo_.empty()) undo_.pop_front();
            else redo_.pop_front();
        }
    }

    void clear() {
        undo_.clear();
        redo_.clear();
    }

    bool can_undo() const { return !undo_.empty(); }
    bool can_redo() const { return !redo_.empty(); }
    size_t undo_levels() const { return undo_.size(); }
    size_t redo_levels() const { return redo_.size(); }
    uint64_t memory_cap() const { return cap_; }
    uint64_t reserved() const { return reserved_; }
    // The memory the snapshots of both stacks hold.
    uint64_t bytes() const {
        uint64_t sum = 0;
        for (const Entry& e : undo_) sum += e->bytes();
        for (const Entry& e : redo_) sum += e->bytes();
        return sum;
    }
    // Whether `entry` is on either stack.
    bool holds(const Entry& entry) const {
        return std::find(undo_.begin(), undo_.end(), entry) != undo_.end() ||
               std::find(redo_.begin(), redo_.end(), entry) != redo_.end();
    }
    // The newest entry of each stack, or none (for tests and the app's own checks).
    const Entry* top_undo() const { return undo_.empty() ? nullptr : &undo_.back(); }
    const Entry* top_redo() const { return redo_.empty() ? nullptr : &redo_.back(); }

private:
    Entry swap(std::deque<Entry>& from, std::deque<Entry>& to, Entry now) {
        cut_at_failure(from);
        if (from.empty() || !now) return nullptr;
        Entry target = std::move(from.back());
        from.pop_back();
        to.push_back(std::move(now));
        trim();
        return target;
    }

    // Both stacks run from the farthest step to the nearest: the newest failed entry and
    // everything farther than it go.
    static void cut_at_failure(std::deque<Entry>& stack) {
        for (size_t i = stack.size(); i-- > 0;)
            if (stack[i]->failed()) {
                stack.erase(stack.begin(), stack.begin() + static_cast<std::ptrdiff_t>(i) + 1);
                return;
            }
    }

    std::deque<Entry> undo_;  // oldest first
    std::deque<Entry> redo_;  // the farthest step forward first
    uint64_t cap_;
    size_t level_limit_;
    uint64_t reserved_ = 0;
};

}  // namespace suvo
