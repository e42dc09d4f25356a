// A private X display (Xvfb) for the windowed tests, and small process helpers.
#pragma once

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testkit {

// Starts a program (looked up on PATH) with these arguments; -1 when it cannot start.
pid_t spawn(const std::vector<std::string>& args, const posix_spawn_file_actions_t* actions = nullptr);
// Runs a program to its end; its exit status, or -1.
int run(const std::vector<std::string>& args);
// What a shell command prints on standard output.
std::string output_of(const std::string& command);

// Pixels of a window as shown on the display, row by row as (r, g, b).
struct WindowPixels {
    int width = 0, height = 0;
    std::vector<std::array<int, 3>> rgb;
};
// A rectangle of a window, or none when it cannot be read (Xlib is loaded at run time,
// so the tests link no X library).
std::optional<WindowPixels> grab_window(uint64_t window, int x, int y, int width, int height);
// Whether grabbed pixels show the tray: more than half of them lit. A window starts black,
// and black rests too, so a wait for still pixels waits for this first.
bool shows_tray(const std::vector<std::array<int, 3>>& rgb);
// What a window manager sends when the user clicks the close button.
void request_close(uint64_t window);

// The suvo program in its window on the virtual display, killed at the end of the test if
// it is still running.
// The id of the window titled "Suvo" once one shows, waiting up to `limit`; none after.
std::optional<uint64_t> find_suvo_window(std::chrono::seconds limit);

struct WindowProgram {
    pid_t pid = -1;
    std::string wid;  // the window's id as xdotool takes it
    uint64_t window = 0;

    WindowProgram() = default;
    WindowProgram(const WindowProgram&) = delete;
    WindowProgram& operator=(const WindowProgram&) = delete;
    ~WindowProgram();
    // Starts it and finds its window (titled "Suvo"); false when either fails.
    bool start(const std::vector<std::string>& args);
    // xdotool with the window focused first: `xdotool windowfocus --sync WID ...`.
    int focused(const std::vector<std::string>& commands) const;
    // A key (or chord, "ctrl+z") typed into the window.
    int key(const std::string& name) const { return focused({"key", name}); }
    // The exit status once it has ended, or none when it is still running after `limit`.
    std::optional<int> ended(std::chrono::seconds limit);
};

// Starts Xvfb on a free display for the whole test program and points DISPLAY at it.
// Register it once per test program with ::testing::AddGlobalTestEnvironment.
class VirtualDisplay : public ::testing::Environment {
public:
    // `screen` as Xvfb takes it: width x height x depth.
    explicit VirtualDisplay(std::string screen = "1600x1000x24") : screen_(std::move(screen)) {}
    void SetUp() override;
    void TearDown() override;

private:
    std::string screen_;
    pid_t pid_ = -1;
    std::string runtime_dir_;
};

}  // namespace testkit
