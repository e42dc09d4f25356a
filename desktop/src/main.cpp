// The program's entry: hands Suvo's description and its app factory to the runtime.
#include "app/suvo.hpp"

#include "vesmarin/run/app.hpp"
#include "vesmarin/offscreen/files.hpp"
#include "vesmarin/cli/options.hpp"

#include <cstdio>
#include <exception>
#include <variant>

int main(int argc, char** argv) {
    // The run entry catches what escapes the run; this catches what escapes building the
    // app's description (the embedded font and logo), so the program never ends in an abort.
    try {
        vesmarin::Args args = vesmarin::process_args(argc, argv);
        // A capture run of minutes must not end in an SVG that could never be written:
        // checked before anything starts, as the runtime checks the capture's own path.
        if (auto svg = suvo::read_app_options(args).svg;
            svg && std::holds_alternative<vesmarin::CaptureMode>(vesmarin::read_options(args, false).mode)) {
            if (auto reason = vesmarin::check_writable(*svg)) {
                std::fprintf(stderr, "[vesmarin-native] the SVG can't be saved as %s: %s\n", svg->c_str(),
                             reason->c_str());
                return 1;
            }
        }
        vesmarin::AppConfig config = suvo::app_config(args);
        return vesmarin::run(config, suvo::make_app, args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[vesmarin-native] the program stopped: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "[vesmarin-native] the program stopped: an unknown exception\n");
    }
    return 1;
}
