// Whole-file reads and writes for the offscreen runs, each write appearing whole or not at
// all.
#include "vesmarin/offscreen/files.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesmarin {

namespace {

// The kernel's own limit on links followed in one path.
constexpr int MAXIMUM_LINKS = 40;

std::string error_text(int code) { return std::strerror(code != 0 ? code : EIO); }

// Writes every byte, through short writes and interruptions. 0 or the errno.
int write_all(int fd, std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

std::optional<std::string> read_link(const std::string& path, std::string& target) {
    std::vector<char> buffer(256);
    for (;;) {
        ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0) return error_text(errno);
        if (static_cast<size_t>(n) < buffer.size()) {
            target.assign(buffer.data(), static_cast<size_t>(n));
            return std::nullopt;
        }
        buffer.resize(buffer.size() * 2);  // possibly cut short: read it again with more room
    }
}

// Follows the links at the end of `path` to the name they finally give, which need not
// exist yet (a dangling link names the file to create). Links among the directories on
// the way need no following: a rename inside the final directory goes through them.
std::optional<std::string> follow_links(std::string& path) {
    for (int hop = 0; hop < MAXIMUM_LINKS; ++hop) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
        std::string target;
        if (auto error = read_link(path, target)) return error;
        if (target.empty()) return error_text(ENOENT);
        if (target.front() == '/') {
            path = target;
        } else {
            size_t slash = path.rfind('/');
            path = slash == std::string::npos ? target : path.substr(0, slash + 1) + target;
        }
    }
    return error_text(ELOOP);
}

// Devices, pipes and descriptors take the bytes as they come; there is nothing to
// replace and a rename would put a regular file where the device or link was.
std::optional<std::string> write_straight(const std::string& path, std::span<const uint8_t> bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return error_text(errno);
    int error = write_all(fd, bytes);
    if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
    if (error != 0) return error_text(error);
    return std::nullopt;
}

// A temporary file beside `path`, renamed over it once it holds every byte: readers see
// the old file or the new one, never a part, and a failure leaves the old one as it was.
std::optional<std::string> replace(const std::string& path, std::span<const uint8_t> bytes,
                                   std::optional<mode_t> keep_mode) {
    std::string temporary = path + ".tmp-" + std::to_string(::getpid());
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return error_text(errno);
    if (keep_mode) (void)::fchmod(fd, *keep_mode & 07777);  // a file that can't keep its mode is still saved
    int error = write_all(fd, bytes);
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error == 0) return std::nullopt;
    ::unlink(temporary.c_str());
    return error_text(error);
}

}  // namespace

std::optional<std::string> save_file(const std::string& path, std::span<const uint8_t> bytes) {
    if (path.empty()) return error_text(ENOENT);
    struct stat named;
    bool exists = ::stat(path.c_str(), &named) == 0;
    if (exists && !S_ISREG(named.st_mode)) return write_straight(path, bytes);
    // The file our own standard output or error already writes to (`--json /dev/stdout`
    // with the output sent to a file): the bytes join that stream where it stands.
    // Replacing the file would drop the report lines already in it, and a fresh open
    // would write over them from its start.
    if (exists) {
        for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
            struct stat open_file;
            if (::fstat(fd, &open_file) != 0 || open_file.st_dev != named.st_dev || open_file.st_ino != named.st_ino)
                continue;
            std::fflush(fd == STDOUT_FILENO ? stdout : stderr);
            if (int error = write_all(fd, bytes)) return error_text(error);
            return std::nullopt;
        }
    }

    std::string target = path;
    if (auto error = follow_links(target)) return error;
    if (exists) {
        // A descriptor link (/proc/self/fd/N) to a file that was deleted, or to one in
        // another mount namespace, names no file that could be replaced: its text is not
        // a path to that file. Write through the link then.
        struct stat found;
        if (::stat(target.c_str(), &found) != 0 || found.st_dev != named.st_dev || found.st_ino != named.st_ino)
            return write_straight(path, bytes);
        return replace(target, bytes, named.st_mode);
    }
    return replace(target, bytes, std::nullopt);
}

std::optional<std::string> check_writable(const std::string& path) {
    if (path.empty()) return error_text(ENOENT);
    struct stat named;
    bool exists = ::stat(path.c_str(), &named) == 0;
    if (exists && S_ISDIR(named.st_mode)) return error_text(EISDIR);
    // A device, a pipe or a descriptor is written straight, and only its permission can be
    // asked without writing to it (opening a pipe could wait for a reader).
    if (exists && !S_ISREG(named.st_mode)) {
        if (::access(path.c_str(), W_OK) != 0) return error_text(errno);
        return std::nullopt;
    }
    std::string target = path;
    if (auto error = follow_links(target)) return error;
    // The file save_file would make first: the temporary one beside the target. Made and
    // removed at once, so the folder is left as it was; the system says why when it can't
    // be made (no such folder, no permission, a read-only file system, no space for a name).
    std::string probe = target + ".tmp-" + std::to_string(::getpid());
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return error_text(errno);
    ::close(fd);
    ::unlink(probe.c_str());
    return std::nullopt;
}

std::optional<std::string> read_file(const std::string& path, std::vector<uint8_t>& bytes) {
    bytes.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return error_text(errno);
    uint8_t chunk[65536];
    int error = 0;
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;  // a directory opens, then refuses the read (EISDIR)
            break;
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    ::close(fd);
    if (error != 0) {
        bytes.clear();
        return error_text(error);
    }
    return std::nullopt;
}

}  // namespace vesmarin
