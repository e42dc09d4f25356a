// The lock-free ring between the main thread and the audio thread: capacity, bulk copies,
// counters that never wrap, release of what a dropped ring still holds, and two threads
// hammering one ring (run under ThreadSanitizer by `./test tsan`).
#include "vesmarin/audio/mixer.hpp"
#include "vesmarin/audio/ring.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

using namespace vesmarin;

namespace {

// Counts one drop per item however often the ring moves it: a move leaves the source with a null
// pointer, and the destructor skips null.
struct Counted {
    explicit Counted(int* drops) : drops(drops) {}
    Counted(Counted&& o) noexcept : drops(o.drops) { o.drops = nullptr; }
    Counted& operator=(Counted&& o) noexcept {
        // Swapping keeps the count exact when a full object is overwritten: the old pointer passes
        // to the moved-from object, whose destructor then counts it.
        std::swap(drops, o.drops);
        return *this;
    }
    ~Counted() {
        if (drops) ++*drops;
    }
    int* drops;
};

class CountedSource final : public Source {
public:
    explicit CountedSource(int* drops) : drops_(drops) {}
    ~CountedSource() override { ++*drops_; }
    void render(std::span<float>, std::span<float>) override {}

private:
    int* drops_;
};

}  // namespace

TEST(Ring, capacity_64_takes_64_refuses_the_65th_and_takes_one_more_after_a_pop) {
    Ring<std::unique_ptr<int>> ring(64);
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(ring.push(std::make_unique<int>(i))) << i;
    auto extra = std::make_unique<int>(64);
    // The item is passed as a named variable so the test can look at it afterwards: refused, it
    // still holds 64; accepted below, it has been moved out and is null.
    EXPECT_FALSE(ring.push(extra));
    ASSERT_NE(extra, nullptr) << "a refused item goes back to the caller";
    EXPECT_EQ(*extra, 64);
    EXPECT_EQ(ring.available(), 64u);

    auto first = ring.pop();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(**first, 0);
    EXPECT_TRUE(ring.push(extra));
    EXPECT_EQ(extra, nullptr);
    EXPECT_FALSE(ring.push(std::make_unique<int>(65)));
    // The 64 pushed after the pop must come out last, so order holds across the reused slot.
    for (int i = 1; i <= 64; ++i) EXPECT_EQ(**ring.pop(), i);
    EXPECT_FALSE(ring.pop().has_value());
}

TEST(Ring, push_from_writes_exactly_the_free_space_and_pop_into_takes_what_is_there) {
    struct Case {
        uint64_t capacity, prefill, offered, expected;
    };
    // The expected count is the smaller of the offer and the free space. With capacity 64 and 10
    // stored, 54 of 100 go in; with capacity 7 and 5 stored, 2 of 9. The 7 also covers a capacity
    // that is no power of two.
    for (Case c : {Case{64, 10, 100, 54}, Case{64, 0, 64, 64}, Case{64, 64, 5, 0}, Case{7, 3, 2, 2}, Case{7, 5, 9, 2}}) {
        SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << ", prefill " << c.prefill << ", offered " << c.offered);
        Ring<int> ring(c.capacity);
        std::vector<int> pre(c.prefill);
        std::iota(pre.begin(), pre.end(), 0);
        ASSERT_EQ(ring.push_from(pre), c.prefill);
        std::vector<int> items(c.offered);
        // Numbering goes on from the prefill, so one check of out[i] == i covers both pushes and
        // the order between them.
        std::iota(items.begin(), items.end(), static_cast<int>(c.prefill));
        EXPECT_EQ(ring.push_from(items), c.expected);
        EXPECT_EQ(ring.available(), c.prefill + c.expected);

        // Five slots more than the ring can hold, so out[got] exists even when the ring was full.
        std::vector<int> out(c.capacity + 5, -1);
        size_t got = ring.pop_into(out);
        ASSERT_EQ(got, c.prefill + c.expected);
        for (size_t i = 0; i < got; ++i) EXPECT_EQ(out[i], static_cast<int>(i));
        EXPECT_EQ(out[got], -1) << "nothing past the count is written";
    }
}

TEST(Ring, counters_keep_rising_past_the_capacity_and_slots_wrap) {
    Ring<uint32_t> ring(5);
    uint32_t next_in = 0, next_out = 0;
    // Uneven bulk sizes, so runs start at every slot and split across the end.
    for (int round = 0; round < 50; ++round) {
        std::vector<uint32_t> items(static_cast<size_t>(round % 4 + 1));
        for (auto& v : items) v = next_in++;
        size_t pushed = ring.push_from(items);
        // Values the ring refused are taken back and offered again next round. If 4 are offered
        // and 2 fit, next_in drops by 2, so the stored sequence has no gaps.
        next_in -= static_cast<uint32_t>(items.size() - pushed);
        std::vector<uint32_t> out(static_cast<size_t>(round % 3 + 1));
        size_t got = ring.pop_into(out);
        for (size_t i = 0; i < got; ++i) ASSERT_EQ(out[i], next_out++);
    }
    EXPECT_EQ(ring.written(), next_in);
    EXPECT_EQ(ring.consumed(), next_out);
    EXPECT_GT(ring.written(), 10 * ring.capacity());
    EXPECT_EQ(ring.available(), next_in - next_out);
}

TEST(Ring, dropping_a_ring_releases_what_its_items_still_own) {
    int drops = 0;
    {
        Ring<Counted> ring(4);
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(ring.push(Counted(&drops)));
        // The returned optional is a temporary that dies at the end of this statement, which is
        // what makes the count 1 on the next line.
        ring.pop();  // one taken and dropped by the consumer
        EXPECT_EQ(drops, 1);
    }
    EXPECT_EQ(drops, 3) << "the two left in the ring are released with it";

    // Two commands that own a track and a source.
    int source_drops = 0;
    auto track = std::make_shared<Track>(16);
    {
        auto [producer, consumer] = make_ring<AudioCommand>(AUDIO_COMMAND_CAPACITY);
        ASSERT_TRUE(producer.push(AudioCommand::play_track(track)));
        ASSERT_TRUE(producer.push(AudioCommand::play_source(std::make_unique<CountedSource>(&source_drops))));
        EXPECT_EQ(track.use_count(), 2);
        EXPECT_EQ(source_drops, 0);
    }
    EXPECT_EQ(track.use_count(), 1);
    EXPECT_EQ(source_drops, 1);
}

TEST(Ring, two_threads_pass_millions_of_items_in_order) {
    // Single items and bulk copies, so both paths race against the other side.
    constexpr uint64_t COUNT = 4'000'000;
    for (bool bulk : {false, true}) {
        SCOPED_TRACE(bulk ? "bulk" : "single");
        auto [producer, consumer] = make_ring<uint64_t>(1024);
        // The thread gets its own copy of the producer handle, while COUNT, bulk and the rest of
        // the scope are reached by reference until the join.
        std::thread writer([&, producer = producer]() mutable {
            uint64_t next = 0;
            std::vector<uint64_t> batch(97);
            while (next < COUNT) {
                if (bulk) {
                    size_t n = static_cast<size_t>(std::min<uint64_t>(batch.size(), COUNT - next));
                    for (size_t i = 0; i < n; ++i) batch[i] = next + i;
                    // Only the accepted count advances next, so the refused tail of a batch is
                    // generated again on the following turn.
                    next += producer.push_from(std::span<const uint64_t>(batch.data(), n));
                } else if (producer.push(next)) {
                    ++next;
                }
            }
        });
        uint64_t expected = 0;
        // Mismatches are collected in a flag and the loop keeps consuming. Leaving early would
        // strand the writer on a full ring and destroy a thread that was not joined.
        bool in_order = true;
        std::vector<uint64_t> out(61);
        while (expected < COUNT) {
            if (bulk) {
                size_t got = consumer.pop_into(out);
                // The &= operator doesn't short-circuit, so expected advances even after a
                // mismatch and the loop still ends at COUNT.
                for (size_t i = 0; i < got; ++i) in_order &= out[i] == expected++;
            } else if (auto v = consumer.pop()) {
                in_order &= *v == expected++;
            }
        }
        writer.join();
        EXPECT_TRUE(in_order);
        EXPECT_EQ(consumer.available(), 0u);
    }
}
