// The app's description for the runtime, built from the command line before the run.
#include "suvo.hpp"

#include "app_options.hpp"
#include "tray_render.hpp"

#include "vesmarin/assets.hpp"

namespace suvo {

namespace {

// The program's version, shown by --version.
constexpr const char* VERSION = "0.1.0";

}  // namespace

vesmarin::AppConfig app_config(const vesmarin::Args& args) {
    vesmarin::AppConfig config;
    config.title = "Suvo";
    config.version = VERSION;
    const auto rows = app_option_rows();
    config.options.assign(rows.begin(), rows.end());
    config.window_width = 1440.0f;
    config.window_height = 900.0f;
    config.untagged_surface = true;
    config.background = {236.0f / 255.0f, 227.0f / 255.0f, 207.0f / 255.0f, 1.0f};
    config.max_scale = 2.0f;
    // The runtime's audio is on, but the toy queues nothing, so no device ever opens.
    config.audio = true;
    // "cells" is the largest buffer that grows with the frame.
    config.pixel_bytes = 4 * CELL_WORDS;
    // The maker's logo and links, unless the run is to be clean.
    if (!read_app_options(args).clean) {
        vesmarin::overlay::ChromeSpec brand;
        brand.font = vesmarin::asset("fonts/Inter.ttf");
        brand.font_weight = 400.0f;
        config.brand = std::move(brand);
    }
    return config;
}

}  // namespace suvo
