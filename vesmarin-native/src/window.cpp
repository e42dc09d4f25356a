#include "vesmarin/window.hpp"

#include <cstdio>

namespace vesmarin {

int run_window(const AppConfig&, AppFactory, const Options&, const Args&) {
    std::fprintf(stderr, "[vesmarin-native] no window: this build has no window support yet\n");
    return 1;
}

}  // namespace vesmarin
