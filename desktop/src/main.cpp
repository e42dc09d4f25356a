#include "suvo.hpp"

#include "vesmarin/app.hpp"
#include "vesmarin/options.hpp"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    // The run entry catches what escapes the run; this catches what escapes building the
    // app's description (the embedded font and logo), so the program never ends in an abort.
    try {
        vesmarin::Args args = vesmarin::process_args(argc, argv);
        vesmarin::AppConfig config = suvo::app_config(args);
        return vesmarin::run(config, suvo::make_app, args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[vesmarin-native] the program stopped: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "[vesmarin-native] the program stopped: an unknown exception\n");
    }
    return 1;
}
