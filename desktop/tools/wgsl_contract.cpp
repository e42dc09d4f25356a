// Writes the WGSL prelude of the C++/WGSL contract (gpu_contract.hpp) to the file named
// by its one argument. Run by the build; every shader module of desktop/src begins with it.
#include "gpu/gpu_contract.hpp"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: wgsl_contract OUTPUT.wgsl\n", stderr);
        return 2;
    }
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out) {
        std::fprintf(stderr, "wgsl_contract: cannot write %s\n", argv[1]);
        return 1;
    }
    const std::string text = suvo::wgsl_prelude();
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    return std::fclose(out) == 0 && written ? 0 : 1;
}
