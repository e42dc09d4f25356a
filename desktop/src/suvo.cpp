#include "suvo.hpp"

namespace suvo {

vesmarin::AppConfig app_config(const vesmarin::Args&) {
    vesmarin::AppConfig config;
    config.title = "Suvo";
    config.window_width = 1440.0f;
    config.window_height = 900.0f;
    config.untagged_surface = true;
    config.background = {236.0f / 255.0f, 227.0f / 255.0f, 207.0f / 255.0f, 1.0f};
    config.max_scale = 2.0f;
    return config;
}

namespace {

// Records nothing yet: the runtime's own pass clears the frame to the background.
class Suvo final : public vesmarin::App {
public:
    void resize(vesmarin::Gpu&, const vesmarin::Metrics&) override {}
    void update(vesmarin::FrameContext&) override {}
    void render(vesmarin::RenderFrame&) override {}
};

}  // namespace

std::unique_ptr<vesmarin::App> make_app(vesmarin::AppContext&) { return std::make_unique<Suvo>(); }

}  // namespace suvo
