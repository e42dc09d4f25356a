// Suvo, the marbling toy: its description for the runtime and the app object.
#pragma once

#include "vesmarin/app.hpp"

#include <memory>

namespace suvo {

// The app's description: title, window size, the untagged surface (the shade pass
// encodes sRGB itself), the tray's background colour and the render-scale cap.
vesmarin::AppConfig app_config(const vesmarin::Args& args);

std::unique_ptr<vesmarin::App> make_app(vesmarin::AppContext& context);

}  // namespace suvo
