// The system's preference for reduced motion, re-read once a second by a watcher
// thread ("vesmarin-reduced-motion") into one atomic flag.
//
// On Linux the preference is the desktop's animation setting (GSettings
// org.gnome.desktop.interface enable-animations); without that schema animations
// count as on. The watcher holds only a weak reference and ends by itself within
// about a second once the owner has dropped the preference.
#pragma once

#include <atomic>
#include <memory>

namespace vesmarin {

// Reads the system setting once: true when the system asks for reduced motion.
bool system_prefers_reduced_motion();

class ReducedMotion {
public:
    // Forced on (--reduced-motion): no watcher is started.
    static std::shared_ptr<ReducedMotion> forced();
    // Follows the system: reads it now and starts the watcher thread.
    static std::shared_ptr<ReducedMotion> watch();

    bool get() const { return flag_.load(std::memory_order_relaxed); }
    void set(bool on) { flag_.store(on, std::memory_order_relaxed); }

private:
    std::atomic<bool> flag_{false};
};

}  // namespace vesmarin
