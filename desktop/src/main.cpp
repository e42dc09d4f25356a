// The program's entry: hands Suvo's description and its app factory to the runtime.
#include "app/suvo.hpp"

#include "vesmarin/run/app.hpp"
#include "vesmarin/offscreen/files.hpp"
#include "vesmarin/cli/options.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace {

// The sheet the command line asks to open: the one bare word, or with --resume the tray
// kept at the last quit. Sets `status` (1) when the run must not start: two sheets, or a
// sheet that can't be opened, said in one line.
std::shared_ptr<const suvo::OpenedSheet> sheet_to_open(const vesmarin::Args& args, std::optional<int>& status) {
    const suvo::AppOptions options = suvo::read_app_options(args);
    std::optional<std::string> path;
    if (options.sheets.size() > 1) {
        std::fprintf(stderr, "[vesmarin-native] one sheet at a time: %s and %s were both named\n",
                     options.sheets[0].c_str(), options.sheets[1].c_str());
        status = 1;
        return nullptr;
    }
    if (options.sheets.size() == 1) path = options.sheets[0];
    if (options.resume) {
        if (path) {
            std::fprintf(stderr, "[vesmarin-native] --resume opens the tray kept at the last quit, not %s: name one or the other\n",
                         path->c_str());
            status = 1;
            return nullptr;
        }
        const auto folder = suvo::state_folder_name([](const char* name) { return std::getenv(name); });
        std::error_code ec;
        if (!folder || !std::filesystem::exists(*folder + "/" + suvo::LAST_SHEET, ec)) {
            // Nothing kept yet (a first run): the usual opening, and a word about it.
            std::fprintf(stderr, "[vesmarin-native] no tray was kept at a last quit%s%s: starting afresh\n",
                         folder ? " in " : "", folder ? folder->c_str() : "");
            return nullptr;
        }
        path = *folder + "/" + suvo::LAST_SHEET;
    }
    if (!path) return nullptr;
    auto sheet = std::make_shared<suvo::OpenedSheet>();
    std::string why;
    if (!suvo::open_sheet_file(*path, *sheet, why)) {
        std::fprintf(stderr, "[vesmarin-native] %s\n", suvo::cant_open(*path, why).c_str());
        status = 1;
        return nullptr;
    }
    return sheet;
}

}  // namespace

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
        // --help and --version answer before anything is opened.
        std::shared_ptr<const suvo::OpenedSheet> sheet;
        if (!vesmarin::flag(args, "--help") && !vesmarin::flag(args, "--version")) {
            std::optional<int> status;
            sheet = sheet_to_open(args, status);
            if (status) return *status;
            // An offscreen run of a sheet draws it at the size it was saved at, unless
            // --size says otherwise.
            if (sheet && !vesmarin::read_options(args, false).is_window() && !vesmarin::value(args, "--size")) {
                char size[64];
                std::snprintf(size, sizeof size, "%gx%g", sheet->width, sheet->height);
                args.insert(args.end(), {"--size", size});
            }
        }
        vesmarin::AppConfig config = suvo::app_config(args);
        if (!sheet) return vesmarin::run(config, suvo::make_app, args);
        return vesmarin::run(
            config, [sheet](vesmarin::AppContext& context) { return suvo::make_sheet_app(context, sheet); }, args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[vesmarin-native] the program stopped: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "[vesmarin-native] the program stopped: an unknown exception\n");
    }
    return 1;
}
