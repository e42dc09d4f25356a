// Opening a link with the desktop's handler, the link passed as one argument, never
// through a shell.
#include "vesmarin/run/opener.hpp"

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace vesmarin {

bool open_link_with(const char* program, const std::string& link) {
    if (link.empty() || link.front() == '-') return false;
    // posix_spawnp wants mutable strings; these copies live until the call returns.
    std::string name = program;
    std::string argument = link;
    char* argv[] = {name.data(), argument.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) return false;
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

bool open_link(const std::string& link) { return open_link_with(LINK_OPENER, link); }

}  // namespace vesmarin
