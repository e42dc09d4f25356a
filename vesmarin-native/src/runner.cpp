/*
 * Reads the options from the arguments and hands the whole run to either the window loop or the
 * offscreen path.
 */
#include "vesmarin/app.hpp"
#include "vesmarin/headless.hpp"
#include "vesmarin/window.hpp"

namespace vesmarin {

int run(const AppConfig& config, AppFactory factory, const Args& args) {
    Options options = read_options(args);
    if (options.is_window()) return run_window(config, std::move(factory), options, args);
    return run_offscreen(config, std::move(factory), options, args);
}

}  // namespace vesmarin
