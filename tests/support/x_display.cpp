// The private Xvfb display of the windowed tests, started once per test program.
#include "x_display.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <thread>

extern char** environ;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace testkit {

// Looks the program up on PATH and returns its pid, or -1 when it could not be started. `args`
// must hold at least the program name. The caller has to wait for the child.
pid_t spawn(const std::vector<std::string>& args, const posix_spawn_file_actions_t* actions) {
    // posix_spawnp wants writable strings, so argv points into this copy, which must outlive the
    // call.
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

// Blocks until the program ends. -1 stands both for a program that did not start and for one ended
// by a signal.
int run(const std::vector<std::string>& args) {
    pid_t pid = spawn(args);
    if (pid < 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Goes through the shell, so quotes and redirections in `command` work. The exit status is
// dropped: a command that fails without printing looks the same as one with nothing to say.
std::string output_of(const std::string& command) {
    std::string out;
    if (FILE* f = popen(command.c_str(), "r")) {
        char buf[256];
        while (size_t n = fread(buf, 1, sizeof buf, f)) out.append(buf, n);
        pclose(f);
    }
    return out;
}

namespace {

// Loads libX11 at run time, so the test program needn't link to it. XGetPixel and XDestroyImage
// need no lookup: they are macros that call through pointers kept in the image.
struct Xlib {
    void* lib = dlopen("libX11.so.6", RTLD_NOW);
    // The cast is unchecked: F must match the C signature of the function named.
    template <typename F>
    F get(const char* name) {
        return reinterpret_cast<F>(dlsym(lib, name));
    }
    Display* open() {
        if (!lib) return nullptr;
        // Xlib's own handler ends the process on a protocol error. The replacement holds for the
        // whole process, not just this connection.
        auto handler = get<XErrorHandler (*)(XErrorHandler)>("XSetErrorHandler");
        handler([](Display*, XErrorEvent*) { return 0; });  // a vanished window is no crash
        // A null name means the display in DISPLAY, which VirtualDisplay::SetUp sets.
        return get<Display* (*)(const char*)>("XOpenDisplay")(nullptr);
    }
    void close(Display* d) { get<int (*)(Display*)>("XCloseDisplay")(d); }
};

}  // namespace

// A pixel is lit when its channels add up to more than 120: {50, 40, 31} is, {40, 40, 40} isn't.
// More than half must be lit, so 2 of 4 is not enough, and an empty list gives false.
bool shows_tray(const std::vector<std::array<int, 3>>& rgb) {
    size_t lit = 0;
    for (const auto& c : rgb) lit += c[0] + c[1] + c[2] > 120;
    return lit > rgb.size() / 2;
}

// x and y count from the window's own corner, and the pixels are stored row by row from the top.
// Gives nothing when the display can't be opened or the image can't be had.
std::optional<WindowPixels> grab_window(uint64_t window, int x, int y, int width, int height) {
    Xlib x11;
    Display* d = x11.open();
    if (!d) return std::nullopt;
    auto get_image = x11.get<XImage* (*)(Display*, Drawable, int, int, unsigned, unsigned, unsigned long, int)>("XGetImage");
    std::optional<WindowPixels> shot;
    if (XImage* image = get_image(d, window, x, y, unsigned(width), unsigned(height), AllPlanes, ZPixmap)) {
        shot.emplace();
        shot->width = width;
        shot->height = height;
        shot->rgb.reserve(size_t(width) * size_t(height));
        for (int row = 0; row < height; ++row)
            for (int column = 0; column < width; ++column) {
                unsigned long p = XGetPixel(image, column, row);
                // Takes red from bits 16 to 23, green from 8 to 15 and blue from the lowest 8:
                // 0x336699 becomes {51, 102, 153}.
                shot->rgb.push_back({int((p >> 16) & 255), int((p >> 8) & 255), int(p & 255)});
            }
        XDestroyImage(image);
    }
    x11.close(d);
    return shot;
}

// Sends the message a window manager sends when its close button is pressed, so the program can
// shut down by itself. It doesn't wait for that; WindowProgram::ended does.
void request_close(uint64_t window) {
    Xlib x11;
    Display* d = x11.open();
    if (!d) return;
    auto atom = x11.get<Atom (*)(Display*, const char*, Bool)>("XInternAtom");
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = atom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(atom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    x11.get<Status (*)(Display*, Window, Bool, long, XEvent*)>("XSendEvent")(d, window, False, NoEventMask, &e);
    x11.get<int (*)(Display*)>("XFlush")(d);
    x11.close(d);
}

void VirtualDisplay::SetUp() {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Xvfb picks a free display number itself and writes it to the pipe when ready.
    // -noreset: without it the server resets whenever its last client leaves (as
    // between two tests), and a connection attempt during the reset fails.
    pid_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen_, "-nolisten", "tcp", "-noreset"});
    // Only after the spawn, since the child inherits its write end from this process.
    close(fds[1]);
    ASSERT_GT(pid_, 0) << "Xvfb did not start";
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    auto until = Clock::now() + 10s;
    char c = 0;
    // Each poll waits at most 100 ms, so the deadline is checked again even when nothing arrives.
    while (Clock::now() < until && poll(&p, 1, 100) >= 0) {
        if (!(p.revents & POLLIN)) continue;
        // The number ends at the newline: "99\n" makes DISPLAY ":99".
        if (read(fds[0], &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb gave no display number";
    setenv("DISPLAY", (":" + number).c_str(), 1);
    // A private runtime directory, so that libraries probing for Wayland find a
    // valid (empty) one instead of complaining on standard error.
    char dir[] = "/tmp/vesmarin-x-test-XXXXXX";
    if (mkdtemp(dir)) {
        runtime_dir_ = dir;
        setenv("XDG_RUNTIME_DIR", dir, 1);
        // A window that closes keeps its tray in the state folder: the tests' windows
        // keep theirs here, not in the home folder of whoever runs them.
        if (!getenv("XDG_STATE_HOME")) setenv("XDG_STATE_HOME", (runtime_dir_ + "/state").c_str(), 1);
    }
    // Either variable could steer a window program away from the X display just made.
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SDL_VIDEODRIVER");
}

// Waits for the server to be gone before its runtime folder is removed.
void VirtualDisplay::TearDown() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;  // the kept trays of the tests' windows go with it
    if (!runtime_dir_.empty()) std::filesystem::remove_all(runtime_dir_, ignored);
}

// A result of 0 means the child still runs. One that has already ended is reaped by that first
// call and gets no signal.
WindowProgram::~WindowProgram() {
    if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

// After a false return the child may still be running; the destructor ends it.
bool WindowProgram::start(const std::vector<std::string>& args) {
    pid = spawn(args);
    if (pid <= 0) return false;
    const auto found = find_suvo_window(30s);
    if (!found) return false;
    window = *found;
    wid = std::to_string(window);
    return true;
}

std::optional<uint64_t> find_suvo_window(std::chrono::seconds limit) {
    std::string found;
    for (auto until = Clock::now() + limit; found.empty() && Clock::now() < until;) {
        found = output_of("xdotool search --name '^Suvo$' 2>/dev/null");
        if (found.empty()) std::this_thread::sleep_for(100ms);
    }
    if (found.empty()) return std::nullopt;
    // xdotool prints one id per line and stoull stops at the first newline, so the first window
    // found is taken.
    return std::stoull(found);
}

// Focus and commands go in one xdotool call, where --sync holds the commands back until the window
// has the focus.
int WindowProgram::focused(const std::vector<std::string>& commands) const {
    std::vector<std::string> args{"xdotool", "windowfocus", "--sync", wid};
    args.insert(args.end(), commands.begin(), commands.end());
    return run(args);
}

std::optional<int> WindowProgram::ended(std::chrono::seconds limit) {
    int status = 0;
    for (auto until = Clock::now() + limit; Clock::now() < until; std::this_thread::sleep_for(50ms))
        if (waitpid(pid, &status, WNOHANG) == pid) {
            // The child is reaped and its pid may be reused, so the destructor must not signal it.
            pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
    // Nothing means it was still running at the limit, unlike -1, which means a signal ended it.
    return std::nullopt;
}

}  // namespace testkit
