// The command line: any arguments (the input split at NUL bytes) through everything that
// reads them before a run starts: the runtime's and the app's options, the notes on what
// they can't use, and --help's and --version's answer.
#include "app/app_options.hpp"
#include "app/suvo.hpp"

#include "vesmarin/cli/help.hpp"
#include "vesmarin/cli/option_notes.hpp"
#include "vesmarin/cli/options.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args{"suvo"};
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current += char(data[i]);
        }
    }
    args.push_back(current);
    vesmarin::read_options(args, false);
    suvo::read_app_options(args);
    // The notes ask closest_option about every argument that is no option.
    vesmarin::option_notes(args, vesmarin::runtime_options(), suvo::app_option_rows());
    // What --help and --version would print for this command line (answer_help_or_version
    // writes the same text to standard output).
    const vesmarin::AppConfig config = suvo::app_config(args);
    vesmarin::help_text(config, args[0]);
    vesmarin::version_text(config);
    return 0;
}
