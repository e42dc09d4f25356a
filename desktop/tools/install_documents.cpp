// Writes the documents an installed Suvo carries that repeat what --help says: the manual
// page, and the AppStream metadata with its keys list and version filled in from the
// program's own tables. Run at build time, so neither can drift from the program.
//
//   install-documents <manual page out> <metainfo template> <metainfo out>
#include "app/suvo.hpp"

#include "vesmarin/cli/manual.hpp"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr const char* DESCRIPTION =
    "Suvo is a paper-marbling toy. Ink floats on a tray of size: click to drop ink of the next\n"
    "colour, hold the button to let a drop grow, drag to comb the floating ink. Space cycles\n"
    "five palettes, D empties the tray, F toggles fullscreen, and every run opens with a\n"
    "preset marbling pattern.\n"
    "\n"
    "Without a display, --capture saves a frame as a picture and --bench measures the frame\n"
    "time; both draw offscreen.";

bool write(const std::string& path, const std::string& text) {
    // Written beside and renamed over, so a failed build never leaves half a document.
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) {
            std::fprintf(stderr, "install-documents: can't write %s\n", temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "install-documents: can't rename %s to %s\n", temporary.c_str(), path.c_str());
        return false;
    }
    return true;
}

void replace(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: install-documents <manual page> <metainfo template> <metainfo>\n");
        return 2;
    }
    // A clean run's description: the tables do not depend on the maker's block.
    const vesmarin::AppConfig config = suvo::app_config({"suvo", "--clean"});
    vesmarin::ManualText text;
    text.program = "suvo";
    text.section = "6";
    text.manual = "Games Manual";
    text.summary = "a paper-marbling toy";
    text.description = DESCRIPTION;
    if (!write(argv[1], vesmarin::manual_page(config, text))) return 1;

    std::ifstream in(argv[2], std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    if (!in) {
        std::fprintf(stderr, "install-documents: can't read %s\n", argv[2]);
        return 1;
    }
    std::string metainfo = buffer.str();
    replace(metainfo, "@KEYS@", vesmarin::metainfo_keys(config));
    replace(metainfo, "@VERSION@", config.version);
    return write(argv[3], metainfo) ? 0 : 1;
}
