// The program's entry into the runtime: reads the command line and starts a window or an
// offscreen run.
#include "vesmarin/run/app.hpp"
#include "vesmarin/offscreen/headless.hpp"
#include "vesmarin/cli/help.hpp"
#include "vesmarin/cli/option_notes.hpp"
#include "vesmarin/window/window.hpp"

#include <cstdio>
#include <exception>

namespace vesmarin {

int run(const AppConfig& config, AppFactory factory, const Args& args) {
    // No exception crosses into the caller: one that escapes the run (a library's
    // std::ios_base::failure, an allocation that fails) would otherwise end the process
    // in an abort. It becomes one line and status 1, after the run's objects are dropped.
    try {
        // Answered before anything is made: no window, no GPU.
        if (auto status = answer_help_or_version(config, args)) return *status;
        // What the command line says that the options can't use, before the run does
        // anything with it (a mistyped --capture would otherwise open a window unexplained).
        for (const std::string& line : option_notes(args, runtime_options(), config.options))
            std::fputs(line.c_str(), stderr);
        Options options = read_options(args);
        if (options.is_window()) return run_window(config, std::move(factory), options, args);
        return run_offscreen(config, std::move(factory), options, args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[vesmarin-native] the run stopped: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "[vesmarin-native] the run stopped: an unknown exception\n");
    }
    std::fflush(stdout);
    return 1;
}

}  // namespace vesmarin
