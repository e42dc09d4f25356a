// Undo and redo on the GPU: the app's whole frames (update, then render into a texture of
// our own) on a small tray, the pixels read back and compared with those seen before.
#include "app/suvo.hpp"

#include "app_frames.hpp"
#include "scoped.hpp"
#include "simulation_support.hpp"
#include "test_gpu.hpp"
#include "program.hpp"
#include "vesmarin/window/events.hpp"

#include <gtest/gtest.h>

#include <any>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace suvo;

using testkit::differing;
using testkit::mean_difference;
using Tray = testkit::AppTray;

// A drop over a combed tray, taken back with Ctrl+Z: the very pixels from before it.
// Ctrl+Shift+Z gives those after it, and so does Ctrl+Y after another Ctrl+Z; the host
// part comes back with the store (the drop's colour is the next one again).
TEST(Undo, a_drop_taken_back_and_brought_again_gives_the_same_pixels) {
    Tray t;
    t.click(60, 50);
    const std::vector<uint32_t> one_drop = t.pixels();
    t.comb(20, 30, 140, 70);
    const std::vector<uint32_t> before = t.pixels();
    const uint32_t colour_before = t.app->colour_counter();
    t.click(100, 45);
    const std::vector<uint32_t> after = t.pixels();
    ASSERT_GT(differing(before, after), 100u) << "the drop changed nothing to compare";

    t.key("z");
    EXPECT_EQ(differing(t.pixels(), before), 0u) << "Ctrl+Z did not give the pixels from before the drop";
    EXPECT_EQ(t.app->colour_counter(), colour_before);
    t.key("Z", true);
    EXPECT_EQ(differing(t.pixels(), after), 0u) << "Ctrl+Shift+Z did not give the pixels after the drop";
    t.key("z");
    t.key("y");
    EXPECT_EQ(differing(t.pixels(), after), 0u) << "Ctrl+Y did not give the pixels after the drop";

    // The comb, press to release, is one gesture: one more step back takes it away whole.
    t.key("z");
    t.key("z");
    EXPECT_EQ(differing(t.pixels(), one_drop), 0u) << "the comb was not taken back whole";
}

// D empties the tray; Ctrl+Z brings all of it back, and redo empties it again. A new
// gesture after an undo leaves nothing to redo; undoing past the start changes nothing.
TEST(Undo, an_emptied_tray_comes_back_and_a_new_gesture_drops_the_redo) {
    Tray t;
    const std::vector<uint32_t> bare = t.pixels();
    t.click(50, 50);
    t.click(110, 50);
    const std::vector<uint32_t> inked = t.pixels();
    t.deliver_key(vesmarin::Key::character("d"), true);
    t.deliver_key(vesmarin::Key::character("d"), false);
    t.frame();
    t.settle();
    ASSERT_EQ(differing(t.pixels(), inked) > 100u, true) << "D left the ink";
    const std::vector<uint32_t> emptied = t.pixels();

    t.key("z");
    EXPECT_EQ(differing(t.pixels(), inked), 0u) << "Ctrl+Z after D did not bring the tray back";
    t.key("y");
    EXPECT_EQ(differing(t.pixels(), emptied), 0u);
    t.key("z");
    t.click(80, 30);
    EXPECT_FALSE(t.app->history().rules().can_redo());
    const std::vector<uint32_t> latest = t.pixels();
    t.key("y");
    EXPECT_EQ(differing(t.pixels(), latest), 0u) << "a redo after a new gesture changed the tray";

    for (int i = 0; i < 6; ++i) t.key("z");
    EXPECT_FALSE(t.app->history().rules().can_undo());
    const std::vector<uint32_t> start = t.pixels();
    t.key("z");
    EXPECT_EQ(differing(t.pixels(), start), 0u) << "an undo past the start changed the tray";
    (void)bare;
}

// Ctrl+Z a moment after a press, before the press has moved any ink (a click is no drop
// until it is let go, a hold until 0.14 s), takes back the gesture before it, and leaves
// nothing to redo but that: the press's own step back held the tray as it still was.
TEST(Undo, ctrl_z_right_after_a_press_takes_back_the_gesture_before_it) {
    Tray t;
    t.settle();
    const std::vector<uint32_t> bare = t.pixels();
    t.click(60, 50);
    const std::vector<uint32_t> one_drop = t.pixels();
    ASSERT_GT(differing(bare, one_drop), 100u);
    t.app->press(110, 50);
    t.frame();
    ASSERT_EQ(t.app->gesture(), Gesture::Pressed);
    t.key("z");
    EXPECT_EQ(differing(t.pixels(), bare), 0u) << "Ctrl+Z did not take the drop back";
    EXPECT_EQ(t.app->history().rules().redo_levels(), 1u);
    EXPECT_EQ(t.app->engine().driver().next_contour(), 0u);
    t.key("y");
    EXPECT_EQ(differing(t.pixels(), one_drop), 0u) << "Ctrl+Y did not bring the drop back";
}

// Keys typed with Control by a quick hand (Control already up when the update runs) are
// shortcuts, not the plain keys: Ctrl+D leaves the ink, Ctrl+Space the palette.
TEST(Undo, quick_control_presses_are_not_the_plain_keys) {
    Tray t;
    t.click(50, 50);
    const std::vector<uint32_t> inked = t.pixels();
    const size_t palette = t.app->palette_index();
    t.key("d");
    t.key(" ");
    EXPECT_EQ(differing(t.pixels(), inked), 0u) << "a quick Ctrl+D or Ctrl+Space changed the tray";
    EXPECT_EQ(t.app->palette_index(), palette);
    EXPECT_TRUE(t.app->history().rules().can_undo());
}

// Sixteen drops in as many frames, their copies still on the way while the next begins,
// are sixteen steps back: undone one by one they leave the bare tray, and redone, the
// sixteenth drop's pixels.
TEST(Undo, sixteen_quick_drops_are_sixteen_steps_back) {
    Tray t;
    t.frame();
    const std::vector<uint32_t> bare = t.pixels();
    for (int i = 0; i < 16; ++i) {
        t.app->press(12 + 9 * i, 30 + 40 * (i % 2));
        t.app->release();
        t.frame();
    }
    t.settle();
    const std::vector<uint32_t> all = t.pixels();
    EXPECT_EQ(t.app->history().rules().undo_levels(), 16u);
    for (int i = 0; i < 15; ++i) t.key("z");
    EXPECT_GT(differing(t.pixels(), bare), 0u) << "fifteen steps back reached the bare tray";
    t.key("z");
    EXPECT_EQ(differing(t.pixels(), bare), 0u) << "sixteen steps back did not give the bare tray";
    for (int i = 0; i < 16; ++i) t.key("y");
    EXPECT_EQ(differing(t.pixels(), all), 0u) << "sixteen steps forward did not give the sixteen drops";
}

// A snapshot holds the live store and no more: the counters, the slots in use and the
// vertices in use, as the GPU counted them when the gesture began.
TEST(Undo, a_snapshot_holds_only_the_live_part_of_the_store) {
    Tray t;
    t.click(60, 50);
    t.click(100, 50);
    const StateRecord state = testkit::read_state(t.gpu, t.app->engine());
    ASSERT_GT(state.vertex_count, 0u);
    t.app->press(30, 30);
    t.app->release();
    t.settle();
    const auto* top = t.app->history().rules().top_undo();
    ASSERT_TRUE(top);
    EXPECT_EQ((*top)->vertex_count(), state.vertex_count);
    EXPECT_EQ((*top)->contour_count(), state.contour_count);
    EXPECT_EQ((*top)->bytes(), sizeof(StateRecord) + 16u * (state.vertex_count + state.contour_count));
    EXPECT_EQ(t.app->history().staging_bytes() > 0, true);
}

// A lost device takes the snapshots with it: the history is empty at the next update.
TEST(Undo, a_device_loss_clears_the_history) {
    Tray t;
    t.click(60, 50);
    ASSERT_TRUE(t.app->history().rules().can_undo());
    t.gpu.device_lost->store(true);
    vesmarin::FrameContext f{t.time, 1.0f / 60.0f, t.input, t.metrics, false, t.index, t.gpu, t.options, t.args, false,
                             t.requests};
    t.app->update(f);
    t.gpu.device_lost->store(false);
    EXPECT_FALSE(t.app->history().rules().can_undo());
    EXPECT_FALSE(t.app->history().rules().can_redo());
}

// The app built again after a device loss starts from what the lost one handed over: with
// a copy of the tray, that tray in its palette and the settings, saying so; without one
// (the ink never rested), the opening again, and only that the GPU was reset.
TEST(Undo, the_app_built_after_a_device_loss_starts_from_the_kept_tray) {
    Tray t;
    t.click(60, 50);
    t.comb(20, 30, 140, 70);
    t.app->next_palette();
    t.app->choose_tool(Tool::Comb);
    // The copy is read back over the frames after the ink rests, never waited for.
    for (int i = 0; i < 100 && !(t.app->kept_ink() && t.app->kept_bytes() > 0 && !t.app->engine().driver().busy()); ++i)
        t.frame(false);
    ASSERT_TRUE(t.app->kept_ink()) << "no copy of the tray at rest";
    EXPECT_EQ(t.app->kept_ink()->contours.size(), t.app->engine().driver().next_contour());
    t.frame();
    const std::vector<uint32_t> before = t.pixels();
    const size_t palette = t.app->palette_index();
    const uint32_t colour = t.app->colour_counter();

    struct Case {
        const char* name;
        bool with_copy;
        const char* notice;
    };
    for (const Case c : {Case{"with a copy", true, Suvo::GPU_RESET_KEPT}, Case{"without one", false, Suvo::GPU_RESET}}) {
        SCOPED_TRACE(c.name);
        std::any handed = c.with_copy ? t.app->hand_over() : std::any{};
        t.app.reset();
        vesmarin::AppContext context{t.gpu, t.options, t.args, t.config, t.system, t.metrics};
        context.handed_over = &handed;
        t.app = std::make_unique<Suvo>(context);
        t.app->resize(t.gpu, t.metrics);
        if (!c.with_copy) {
            // The opening plays again: nothing was kept to start from.
            EXPECT_TRUE(t.app->pattern().has_events());
            EXPECT_FALSE(t.app->kept_ink());
            t.frame();
            EXPECT_EQ(t.app->notice(), c.notice);
            continue;
        }
        EXPECT_FALSE(t.app->pattern().has_events()) << "the opening played over the kept tray";
        t.frame();
        t.frame();
        EXPECT_LE(mean_difference(t.pixels(), before), 1.0);
        EXPECT_EQ(differing(t.pixels(), before), 0u);
        EXPECT_EQ(t.app->palette_index(), palette);
        EXPECT_EQ(t.app->tool(), Tool::Comb);
        EXPECT_EQ(t.app->colour_counter(), colour);
        EXPECT_EQ(t.app->notice(), c.notice);
        // Never saved before the loss, still unsaved after it: quitting keeps it.
        EXPECT_TRUE(t.app->changed_since_saved());
        // The tray is its own copy: nothing to read back until it changes.
        EXPECT_TRUE(t.app->kept_ink());
        // The notice goes in time.
        t.time += Suvo::GPU_RESET_NOTICE_SECONDS;
        t.frame();
        EXPECT_EQ(t.app->notice(), "");
    }
}

// Ctrl+Z pressed sixteen times before one update (a heavy tray draws a frame a second) is
// sixteen steps back, and as many Ctrl+Y sixteen forward: no press is lost to the frame.
TEST(Undo, every_press_in_one_frame_counts) {
    Tray t;
    t.frame();
    const std::vector<uint32_t> bare = t.pixels();
    for (int i = 0; i < 16; ++i) t.click(12 + 9 * i, 30 + 40 * (i % 2));
    const std::vector<uint32_t> all = t.pixels();
    ASSERT_EQ(t.app->history().rules().undo_levels(), 16u);
    const auto presses = [&](const char* key) {
        t.modifiers(true, false);
        for (int i = 0; i < 16; ++i) {
            t.deliver_key(vesmarin::Key::character(key), true);
            t.deliver_key(vesmarin::Key::character(key), false);
        }
        t.modifiers(false, false);
        t.frame();
        t.settle();
    };
    presses("z");
    EXPECT_EQ(differing(t.pixels(), bare), 0u) << "sixteen Ctrl+Z in one frame did not give the bare tray";
    EXPECT_EQ(t.app->history().rules().redo_levels(), 16u);
    presses("y");
    EXPECT_EQ(differing(t.pixels(), all), 0u) << "sixteen Ctrl+Y in one frame did not give the sixteen drops";
}

// A step back the GPU had no room for: the screen says so, and the steps stay honest.
// The drop made after the failure is taken back alone; the drop whose step back failed
// can't be, and Ctrl+Z then changes nothing rather than taking back two drops at once.
TEST(Undo, a_snapshot_without_room_is_said_and_no_key_takes_back_two_gestures) {
    Tray t;
    t.click(40, 50);
    t.click(80, 50);
    const std::vector<uint32_t> two = t.pixels();
    // The device's largest buffer, as the history reads it, smaller than a snapshot now.
    const uint64_t largest = t.gpu.limits.maxBufferSize;
    t.gpu.limits.maxBufferSize = 256;
    t.click(120, 50);
    t.gpu.limits.maxBufferSize = largest;
    EXPECT_EQ(t.app->notice().rfind("No room on the GPU for undo", 0), 0u) << t.app->notice();
    const std::vector<uint32_t> three = t.pixels();
    t.click(100, 80);
    t.key("z");
    EXPECT_EQ(differing(t.pixels(), three), 0u) << "Ctrl+Z did not take back the drop after the failure";
    t.key("z");
    EXPECT_EQ(differing(t.pixels(), three), 0u) << "Ctrl+Z went past the step that failed";
    EXPECT_GT(differing(t.pixels(), two), 0u);
    EXPECT_FALSE(t.app->history().rules().can_undo());
}

// The bound holds for the snapshots and the staging copies together: with a cap of one
// staging buffer and a few drops' worth more, a run of drops keeps both within it by
// letting the oldest steps go.
TEST(Undo, the_memory_bound_counts_the_staging_copies) {
    Tray t;
    TrayHistory probe(t.gpu, t.app->engine());
    probe.prepare();
    for (int i = 0; i < 20 && probe.busy(); ++i) {
        vesmarin::wait_idle(t.gpu.device.get());
        probe.step({});
    }
    const uint64_t staging = probe.staging_bytes();
    ASSERT_GT(staging, 0u);
    const uint64_t cap = staging + (4u << 10);
    TrayHistory history(t.gpu, t.app->engine(), cap);
    history.prepare();
    size_t most = 0;
    for (int i = 0; i < 12; ++i) {
        t.click(12 + 12 * i, 30 + 40 * (i % 2));
        history.ink_changed();
        history.begin_gesture(TrayHost{t.app->engine().driver().next_contour(), uint32_t(i)}, false);
        for (int k = 0; k < 20 && history.busy(); ++k) {
            vesmarin::wait_idle(t.gpu.device.get());
            history.step({});
        }
        EXPECT_LE(history.rules().bytes() + history.staging_bytes(), cap) << "after drop " << i;
        most = std::max(most, history.rules().undo_levels());
    }
    EXPECT_GE(most, 2u) << "the bound kept no steps at all";
    EXPECT_LT(history.rules().undo_levels(), most) << "the drops' steps never reached the bound: " << history.describe();
}

// A tray kept as a sheet and opened again, as a sheet named on the command line opens: the
// same pixels within a 255th on average, and kept again, the very same file. Its first
// Ctrl+Z gives the bare tray it opened onto; Ctrl+Shift+Z brings the sheet back.
TEST(OpenSheet, a_kept_tray_opens_as_it_was_and_ctrl_z_takes_the_opening_back) {
    testkit::TempDir dir("suvo-open");
    ASSERT_FALSE(dir.path.empty());
    std::vector<uint32_t> before, bare;
    {
        Tray t;
        t.app->next_palette();  // the sheet keeps its palette
        t.settle();
        bare = t.pixels();
        t.comb(20, 50, 140, 50);
        t.click(80, 50);
        t.comb(80, 10, 80, 90);
        before = t.pixels();
        ASSERT_EQ(t.app->keep_tray(dir.path.string()), "");
    }
    const std::string first = testkit::slurp(dir.path / LAST_SHEET);
    auto sheet = std::make_shared<OpenedSheet>();
    std::string why;
    ASSERT_TRUE(open_sheet_file((dir.path / LAST_SHEET).string(), *sheet, why)) << why;
    EXPECT_EQ(sheet->palette, 1u);

    Tray t(sheet);
    EXPECT_EQ(t.app->palette_index(), 1u);
    EXPECT_FALSE(t.app->pattern().has_events()) << "the opening pattern plays over the sheet";
    t.settle();
    EXPECT_LE(mean_difference(t.pixels(), before), 1.0);
    EXPECT_FALSE(t.app->changed_since_saved());
    ASSERT_EQ(t.app->keep_tray(dir.path.string()), "");
    EXPECT_EQ(testkit::slurp(dir.path / LAST_SHEET), first) << "save, open, save changed the paths";

    t.key("z");
    EXPECT_EQ(differing(t.pixels(), bare), 0u) << "Ctrl+Z didn't take the opening back to the bare tray";
    t.key("z", true);
    EXPECT_LE(mean_difference(t.pixels(), before), 1.0) << "Ctrl+Shift+Z didn't bring the sheet back";
    // Marbling goes on over the opened ink.
    t.click(40, 30);
    EXPECT_GT(differing(t.pixels(), before), 0u);
    EXPECT_TRUE(t.app->changed_since_saved());
}

// A file dropped on the window opens when it is a sheet, the tray before it a step back;
// one that is no sheet changes nothing and says why on screen.
TEST(OpenSheet, a_dropped_sheet_opens_and_a_dropped_stranger_changes_nothing) {
    testkit::TempDir dir("suvo-drop");
    ASSERT_FALSE(dir.path.empty());
    std::vector<uint32_t> kept;
    {
        Tray t;
        t.click(50, 50);
        t.click(110, 40);
        kept = t.pixels();
        ASSERT_EQ(t.app->keep_tray(dir.path.string()), "");
    }
    {
        std::ofstream(dir.path / "photo.svg") << "<svg xmlns=\"http://www.w3.org/2000/svg\"><circle r=\"4\"/></svg>";
    }
    Tray t;
    t.comb(20, 20, 140, 80);
    const std::vector<uint32_t> combed = t.pixels();
    const auto levels = t.app->history().rules().undo_levels();

    t.input.dropped_files.push_back({(dir.path / "photo.svg").string(), 10, 10});
    t.frame();
    t.settle();
    EXPECT_EQ(differing(t.pixels(), combed), 0u);
    EXPECT_EQ(t.app->history().rules().undo_levels(), levels);
    EXPECT_EQ(t.app->notice(), "Can't open photo.svg: it is not a sheet Suvo saved");

    t.input.dropped_files.push_back({(dir.path / LAST_SHEET).string(), 10, 10});
    t.frame();
    t.settle();
    EXPECT_LE(mean_difference(t.pixels(), kept), 1.0);
    EXPECT_EQ(t.app->notice(), "");
    t.key("z");
    EXPECT_EQ(differing(t.pixels(), combed), 0u) << "Ctrl+Z didn't give the combed tray back";
}

// The history's memory is all it holds: the two stacks, the staging buffers and the step
// an undo just restored, which is on neither stack while the tray equals it. Left out,
// a long run's memory would grow by a snapshot that no figure explains.
TEST(Undo, the_history_memory_counts_the_step_just_restored) {
    Tray t;
    t.click(60, 50);
    t.click(100, 50);
    const auto* top = t.app->history().rules().top_undo();
    ASSERT_TRUE(top);
    const std::shared_ptr<TraySnapshot> restored = *top;
    ASSERT_GT(restored->bytes(), 0u);
    t.key("z");
    const TrayHistory& h = t.app->history();
    ASSERT_FALSE(h.rules().holds(restored));
    EXPECT_EQ(h.memory_bytes(), h.rules().bytes() + h.staging_bytes() + restored->bytes());
    // Brought forward again, the same snapshot is back on a stack and counted once.
    t.key("Z", true);
    t.key("z");
    EXPECT_EQ(h.memory_bytes(), h.rules().bytes() + h.staging_bytes() + restored->bytes());
    t.click(30, 30);
    EXPECT_TRUE(h.rules().holds(restored));
    EXPECT_EQ(h.memory_bytes(), h.rules().bytes() + h.staging_bytes());
}
