// The system's reduced-motion preference, watched by a thread of its own so no frame
// waits on the desktop's settings.
#include "vesmarin/run/reduced_motion.hpp"

#include <gio/gio.h>
#include <pthread.h>

#include <chrono>
#include <thread>

namespace vesmarin {

bool system_prefers_reduced_motion() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return false;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
    if (!schema) return false;
    bool reduced = false;
    if (g_settings_schema_has_key(schema, "enable-animations")) {
        // A fresh GSettings each time: the watcher thread runs no main loop, so a
        // long-lived object would never see changes.
        GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
        reduced = !g_settings_get_boolean(settings, "enable-animations");
        g_object_unref(settings);
    }
    g_settings_schema_unref(schema);
    return reduced;
}

std::shared_ptr<ReducedMotion> ReducedMotion::forced() {
    auto r = std::make_shared<ReducedMotion>();
    r->set(true);
    return r;
}

std::shared_ptr<ReducedMotion> ReducedMotion::watch() {
    auto r = std::make_shared<ReducedMotion>();
    r->set(system_prefers_reduced_motion());
    std::weak_ptr<ReducedMotion> weak = r;
    std::thread([weak] {
        pthread_setname_np(pthread_self(), "vesmarin-reduce");  // 15 characters at most
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            auto strong = weak.lock();
            if (!strong) return;
            strong->set(system_prefers_reduced_motion());
        }
    }).detach();
    return r;
}

}  // namespace vesmarin
