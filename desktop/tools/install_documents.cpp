// Writes the documents an installed Suvo carries that repeat what --help says: the manual
// page, and the AppStream metadata with its description, keys list, version and release
// day filled in from the program's own words and tables (app/about.hpp, the key rows).
// Run at build time, so neither can drift from the program.
//
//   install-documents <manual page out> <metainfo template> <metainfo out>
#include "app/about.hpp"
#include "app/suvo.hpp"

#include "vesmarin/cli/manual.hpp"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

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
    text.files = suvo::FILES;
    text.examples = suvo::EXAMPLES;
    if (!write(argv[1], vesmarin::manual_page(config, text))) return 1;

    std::ifstream in(argv[2], std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    if (!in) {
        std::fprintf(stderr, "install-documents: can't read %s\n", argv[2]);
        return 1;
    }
    std::string metainfo = buffer.str();
    replace(metainfo, "@DESCRIPTION@", vesmarin::metainfo_description(config));
    replace(metainfo, "@KEYS@", vesmarin::metainfo_keys(config));
    replace(metainfo, "@VERSION@", config.version);
    replace(metainfo, "@DATE@", config.release_date);
    return write(argv[3], metainfo) ? 0 : 1;
}
