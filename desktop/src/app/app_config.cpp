// The app's description for the runtime, built from the command line before the run.
#include "app/suvo.hpp"

#include "app/about.hpp"

#include "app/app_options.hpp"
#include "ui/controls.hpp"
#include "render/tray_renderer.hpp"

#include "vesmarin/run/assets.hpp"
#include "vesmarin/cli/options.hpp"

namespace suvo {

namespace {

// The chrome fades in once the window has shown the marbling for a moment; offscreen
// frames show it whole from the first.
constexpr vesmarin::overlay::FadeIn WINDOW_FADE_IN{1.6f, 1.2f, vesmarin::overlay::FADE_CURVE, 0.01f};
constexpr vesmarin::overlay::FadeIn OFFSCREEN_FADE_IN{0.0f, 0.0f, vesmarin::overlay::FADE_CURVE, 0.01f};

}  // namespace

vesmarin::overlay::ChromeSpec brand_block(bool window) {
    vesmarin::overlay::ChromeSpec brand;
    brand.font = vesmarin::asset("fonts/Inter.ttf");
    brand.font_weight = 400.0f;
    brand.logo = vesmarin::overlay::ChromeLogo{vesmarin::asset("images/hollent.svg"), std::string(SITE_LINK)};
    brand.items.push_back({std::string(EMAIL_ADDRESS), "mailto:" + std::string(EMAIL_ADDRESS)});
    // The items read like the panel's action texts.
    brand.item_tracking = ACTION_TEXT.tracking;
    brand.item_line_height = ACTION_TEXT.line_height;
    brand.hover = vesmarin::overlay::HoverUnderline{0.6f, 0.01f};
    brand.focus_ring_offset = 4.0f;
    brand.fade_in = window ? WINDOW_FADE_IN : OFFSCREEN_FADE_IN;
    // The panel sets these every drawn frame from its theme; until then, the light
    // palettes' grey and an untinted black logo.
    brand.text_color = theme_colour(0.0f, TEXT_ALPHA);
    brand.focus_ring_color = theme_colour(0.0f, 1.0f);
    brand.logo_tint = {0.0f, 0.0f, 0.0f, 1.0f};
    return brand;
}

vesmarin::AppConfig app_config(const vesmarin::Args& args) {
    vesmarin::AppConfig config;
    config.title = "Suvo";
    config.version = VERSION;
    config.release_date = RELEASE_DATE;
    config.summary = SUMMARY;
    config.description = DESCRIPTION;
    config.operand = "[sheet.svg]";
    const auto rows = app_option_rows();
    config.options.assign(rows.begin(), rows.end());
    config.window_width = 1440.0f;
    config.window_height = 900.0f;
    config.min_window_width = MIN_WINDOW_WIDTH;
    config.min_window_height = MIN_WINDOW_HEIGHT;
    config.keys.assign(KEY_ROWS.begin(), KEY_ROWS.end());
    config.untagged_surface = true;
    config.background = {236.0f / 255.0f, 227.0f / 255.0f, 207.0f / 255.0f, 1.0f};
    config.max_scale = 2.0f;
    // The runtime's audio is on, but the toy queues nothing, so no device ever opens.
    config.audio = true;
    // "cells" is the largest buffer that grows with the frame.
    config.pixel_bytes = 4 * CELL_WORDS;
    // The tray can be drawn at part of its targets: a window draws it smaller while the
    // ink moves on a slow GPU.
    config.scalable_picture = true;
    // The maker's logo and links, unless the run is to be clean.
    if (!read_app_options(args).clean) config.brand = brand_block(vesmarin::read_options(args).is_window());
    return config;
}

}  // namespace suvo
