// Where saved sheets go (the pictures folder) and how their files appear whole or not at
// all; no GPU here, so it runs on the saver's worker.
#include "sheet/sheet_files.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <utility>

// glibc wraps renameat2 from 2.28 on; before that the system call is made directly (and
// a kernel without it answers ENOSYS, which the save falls back from).
#if defined(__GLIBC__) && defined(__GLIBC_PREREQ)
#if __GLIBC_PREREQ(2, 28)
#define HAS_RENAMEAT2_WRAPPER 1
#endif
#endif
#ifndef HAS_RENAMEAT2_WRAPPER
#define HAS_RENAMEAT2_WRAPPER 0
#endif
#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace suvo {

namespace fs = std::filesystem;

namespace {

// The home folder: $HOME when it is an absolute path, else the password database's.
// A relative one would put the pictures under whatever folder the program started in.
std::optional<std::string> home_folder(const EnvLookup& env) {
    const char* home = env("HOME");
    if (home && *home == '/') return std::string(home);
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir == '/') return std::string(pw->pw_dir);
    return std::nullopt;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The folder one user-dirs.dirs line gives XDG_PICTURES_DIR, read as the shell that
// sources the file would: `XDG_PICTURES_DIR="$HOME/..."` or `XDG_PICTURES_DIR="/..."`,
// with \" \\ \$ and \` standing for the character after the backslash, and a comment
// allowed after the closing quote. "$HOME" counts only followed by "/" or the quote
// ("$HOMEX" is another variable). None for any other line, and for values the shell
// would expand further (a bare $ or `) or that name no absolute folder.
std::optional<std::string> user_dirs_line(std::string_view line, const std::string& home) {
    constexpr std::string_view KEY = "XDG_PICTURES_DIR=\"";
    size_t i = 0;
    while (i < line.size() && is_blank(line[i])) ++i;
    if (line.substr(i, KEY.size()) != KEY) return std::nullopt;
    i += KEY.size();
    bool in_home = false;
    if (line.substr(i, 5) == "$HOME" && i + 5 < line.size() && (line[i + 5] == '/' || line[i + 5] == '"')) {
        in_home = true;
        i += 5;
    }
    std::string value;
    bool closed = false;
    for (; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\\' && i + 1 < line.size() && std::string_view("\"\\$`").find(line[i + 1]) != std::string_view::npos) {
            value += line[++i];
        } else if (c == '"') {
            closed = true;
            ++i;
            break;
        } else if (c == '$' || c == '`') {
            return std::nullopt;
        } else {
            value += c;
        }
    }
    if (!closed) return std::nullopt;
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i < line.size() && line[i] != '#') return std::nullopt;
    if (in_home) value = home + value;
    if (value.empty() || value.front() != '/') return std::nullopt;
    // "$HOME" or "$HOME/" names the home folder itself, which the convention uses to say
    // the folder is disabled: fall back rather than fill the home folder with pictures.
    if (fs::path(value).lexically_normal() == fs::path(home).lexically_normal() ||
        fs::path(value).lexically_normal() == fs::path(home + "/").lexically_normal())
        return std::nullopt;
    return value;
}

// The XDG_PICTURES_DIR of a user-dirs.dirs text; the last usable line wins, as the shell
// that sources the file would have it. None when no line names a usable folder.
std::optional<std::string> user_dirs_pictures(const std::string& text, const std::string& home) {
    std::istringstream lines(text);
    std::string line;
    std::optional<std::string> found;
    while (std::getline(lines, line))
        if (auto value = user_dirs_line(line, home)) found = std::move(value);
    return found;
}

std::string describe(int error, const std::string& folder) {
    switch (error) {
        case EROFS: return folder + " is on a read-only file system";
        case ENOSPC:
        case EDQUOT: return "no space left in " + folder;
        case EACCES:
        case EPERM: return "no permission to write in " + folder;
        case ENOENT: return folder + " doesn't exist";
        case ENOTDIR: return folder + " is not a folder";
        default: return folder + ": " + std::strerror(error);
    }
}

// What the save's steps return beside an errno: this file system can't link a nameless
// file, so the save starts again with hidden named ones; or every stem is taken.
constexpr int NAMED_FILES_NEEDED = -1;
constexpr int EVERY_NAME_TAKEN = -2;

int open_at(const FileCalls& calls, int dir, const char* path, int flags, mode_t mode) {
    return calls.openat ? calls.openat(dir, path, flags, mode) : ::openat(dir, path, flags, mode);
}

int link_at(const FileCalls& calls, int from_dir, const char* from, int to_dir, const char* to, int flags) {
    return calls.linkat ? calls.linkat(from_dir, from, to_dir, to, flags) : ::linkat(from_dir, from, to_dir, to, flags);
}

int rename_at(const FileCalls& calls, int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
    if (calls.renameat2) return calls.renameat2(from_dir, from, to_dir, to, flags);
    if (flags == 0) return ::renameat(from_dir, from, to_dir, to);
#if HAS_RENAMEAT2_WRAPPER
    return ::renameat2(from_dir, from, to_dir, to, flags);
#elif defined(SYS_renameat2)
    return static_cast<int>(::syscall(SYS_renameat2, from_dir, from, to_dir, to, flags));
#else
    errno = ENOSYS;
    return -1;
#endif
}

// The errors of a file system without nameless files: EOPNOTSUPP, and from kernels that
// predate O_TMPFILE, EISDIR (it reads as O_DIRECTORY) or EINVAL.
bool no_nameless_files(int error) {
    return error == EOPNOTSUPP || error == ENOTSUP || error == EISDIR || error == EINVAL;
}

// The errors of a file system that can't make this hard link though the name is free
// (FAT says EPERM).
bool no_hard_links(int error) {
    return error == EPERM || error == EOPNOTSUPP || error == ENOTSUP || error == EMLINK || error == ENOSYS;
}

// The errors of a kernel or file system without RENAME_NOREPLACE.
bool no_rename_noreplace(int error) {
    return error == ENOSYS || error == EINVAL || error == EOPNOTSUPP || error == ENOTSUP;
}

// A file of the save before it has its name: nameless (open until linked), or hidden
// under a random name. Empty once placed, or once taken back from a stem.
struct Temporary {
    int fd = -1;
    std::string name;
    bool empty() const { return fd < 0 && name.empty(); }
};

void drop(int dir, Temporary& t) {
    if (t.fd >= 0) ::close(t.fd);
    if (!t.name.empty()) ::unlinkat(dir, t.name.c_str(), 0);
    t = {};
}

std::string hidden_name() {
    static constexpr char LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::string name = ".suvo-sheet-XXXXXX";
    for (size_t i = name.size() - 6; i < name.size(); ++i) name[i] = LETTERS[random() % (sizeof LETTERS - 1)];
    return name;
}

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
    // The data is on the disk before the name says the file is there.
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) return errno;
    return 0;
}

// Writes `bytes` to a new temporary in the folder: 0, or the errno (NAMED_FILES_NEEDED
// when `nameless` is asked of a file system without it). Mode 0666 as any new file: the
// umask narrows it.
int write_temporary(const FileCalls& calls, int dir, std::span<const uint8_t> bytes, bool nameless, Temporary& t) {
    if (nameless) {
        t.fd = open_at(calls, dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (t.fd < 0) return no_nameless_files(errno) ? NAMED_FILES_NEEDED : errno;
    } else {
        constexpr int TRIES = 100;
        for (int i = 0; i < TRIES && t.fd < 0; ++i) {
            t.name = hidden_name();
            t.fd = open_at(calls, dir, t.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (t.fd < 0 && errno != EEXIST) break;
        }
        if (t.fd < 0) {
            const int error = errno;
            t.name.clear();
            return error;
        }
    }
    const int error = write_all(t.fd, bytes);
    if (error) {
        drop(dir, t);
        return error;
    }
    // A hidden file is done with its descriptor; a nameless one keeps it until linked.
    if (!nameless && ::close(std::exchange(t.fd, -1)) != 0) {
        const int close_error = errno;
        drop(dir, t);
        return close_error;
    }
    return 0;
}

// Links a nameless temporary to `name`: 0, EEXIST when taken, NAMED_FILES_NEEDED when it
// can't be linked here, else the errno.
int place_nameless(const FileCalls& calls, int dir, Temporary& t, const std::string& name) {
    const std::string proc = "/proc/self/fd/" + std::to_string(t.fd);
    int result = link_at(calls, AT_FDCWD, proc.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW);
    int error = errno;
    // No /proc: by the descriptor itself, which takes CAP_DAC_READ_SEARCH.
    if (result != 0 && error == ENOENT) {
        result = link_at(calls, t.fd, "", dir, name.c_str(), AT_EMPTY_PATH);
        error = errno;
    }
    if (result == 0) {
        drop(dir, t);
        return 0;
    }
    if (error == EEXIST) return EEXIST;
    // ENOENT here is no /proc and no right to link by descriptor, or the folder gone:
    // hidden files either work or say which.
    if (error == ENOENT || no_hard_links(error)) return NAMED_FILES_NEEDED;
    return error;
}

// Puts a hidden temporary in place as `name` unless that name is taken: 0, EEXIST when
// taken, else the errno. No way here ever replaces a file that another program made.
int place_hidden(const FileCalls& calls, int dir, Temporary& t, const std::string& name) {
    const char* from = t.name.c_str();
    const char* to = name.c_str();
    if (link_at(calls, dir, from, dir, to, 0) == 0) {
        drop(dir, t);
        return 0;
    }
    if (errno == EEXIST || !no_hard_links(errno)) return errno;
    if (rename_at(calls, dir, from, dir, to, RENAME_NOREPLACE) == 0) {
        t.name.clear();
        return 0;
    }
    if (errno == EEXIST || !no_rename_noreplace(errno)) return errno;
    // Neither: the name is ours first by an exclusive create, which nobody can take from
    // us, and the file is renamed over that empty placeholder.
    const int placeholder = open_at(calls, dir, to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (placeholder < 0) return errno;
    ::close(placeholder);
    if (rename_at(calls, dir, from, dir, to, 0) != 0) {
        const int error = errno;
        ::unlinkat(dir, to, 0);
        return error;
    }
    t.name.clear();
    return 0;
}

bool taken(int dir, const std::string& name) {
    struct stat st;
    return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// One attempt at the save, with nameless temporaries or hidden ones: 0 with `names`
// filled, or why not.
int save_files(const FileCalls& calls, int dir, const std::string& stem, std::span<const SheetFile> files,
               bool nameless, std::vector<std::string>& names) {
    std::vector<Temporary> temporaries(files.size());
    auto drop_all = [&] {
        for (Temporary& t : temporaries) drop(dir, t);
    };
    // Stems in turn until one is free for every file.
    constexpr int MAXIMUM_TRIES = 10000;
    for (int n = 1; n <= MAXIMUM_TRIES; ++n) {
        const std::string base = n == 1 ? stem : stem + "-" + std::to_string(n);
        std::vector<std::string> wanted;
        for (const SheetFile& f : files) wanted.push_back(base + std::string(f.extension));
        if (std::any_of(wanted.begin(), wanted.end(), [&](const std::string& name) { return taken(dir, name); }))
            continue;
        // Written once; again only for files a stem lost in a race had already placed.
        for (size_t i = 0; i < files.size(); ++i) {
            if (!temporaries[i].empty()) continue;
            if (const int error = write_temporary(calls, dir, files[i].bytes, nameless, temporaries[i])) {
                drop_all();
                return error;
            }
        }
        size_t placed = 0;
        int failure = 0;
        for (; placed < files.size(); ++placed) {
            failure = nameless ? place_nameless(calls, dir, temporaries[placed], wanted[placed])
                               : place_hidden(calls, dir, temporaries[placed], wanted[placed]);
            if (failure) break;
        }
        if (!failure) {
            names = std::move(wanted);
            return 0;
        }
        // A name was taken between the look and the link: what this stem placed is ours,
        // and goes, so that every file of the save shares one stem.
        for (size_t i = 0; i < placed; ++i) ::unlinkat(dir, wanted[i].c_str(), 0);
        if (failure != EEXIST) {
            drop_all();
            return failure;
        }
    }
    drop_all();
    return EVERY_NAME_TAKEN;
}

}  // namespace

std::optional<std::string> pictures_folder_name(const EnvLookup& env) {
    // Only an absolute path: a relative one or "~/..." (which no shell expanded) would make
    // a folder under whatever folder the program started in.
    if (const char* xdg = env("XDG_PICTURES_DIR"); xdg && *xdg == '/') return std::string(xdg);
    auto home = home_folder(env);
    if (!home) return std::nullopt;
    std::string config;
    if (const char* c = env("XDG_CONFIG_HOME"); c && *c == '/') config = c;
    else config = *home + "/.config";
    std::ifstream in(config + "/user-dirs.dirs");
    if (in) {
        std::stringstream text;
        text << in.rdbuf();
        if (auto found = user_dirs_pictures(text.str(), *home)) return found;
    }
    return *home + "/Pictures";
}

PicturesFolder pictures_folder(const EnvLookup& env) {
    PicturesFolder result;
    auto name = pictures_folder_name(env);
    if (!name) {
        result.error = "there is no home folder to keep pictures in";
        return result;
    }
    std::error_code ec;
    fs::create_directories(*name, ec);
    if (!fs::is_directory(*name)) {
        result.error = ec ? describe(ec.value(), *name) : *name + " is not a folder";
        return result;
    }
    result.path = *name;
    return result;
}

std::optional<std::string> state_folder_name(const EnvLookup& env) {
    if (const char* xdg = env("XDG_STATE_HOME"); xdg && *xdg == '/') return std::string(xdg) + "/suvo";
    auto home = home_folder(env);
    if (!home) return std::nullopt;
    return *home + "/.local/state/suvo";
}

PicturesFolder state_folder(const EnvLookup& env) {
    PicturesFolder result;
    auto name = state_folder_name(env);
    if (!name) {
        result.error = "there is no home folder to keep the tray in";
        return result;
    }
    // Each missing folder on the way, made private to the user.
    const fs::path path = fs::path(*name).lexically_normal();
    fs::path made;
    for (const fs::path& part : path) {
        made /= part;
        if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) {
            result.error = describe(errno, made.string());
            return result;
        }
    }
    std::error_code ec;
    if (!fs::is_directory(path, ec)) {
        result.error = path.string() + " is not a folder";
        return result;
    }
    result.path = path.string();
    if (!result.path->empty() && result.path->size() > 1 && result.path->back() == '/') result.path->pop_back();
    return result;
}

std::string sheet_stem(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[64];
    std::strftime(text, sizeof text, "suvo-%Y%m%d-%H%M%S", &local);
    return text;
}

std::string replace_file(const std::string& folder, const std::string& name, std::span<const uint8_t> bytes,
                         const FileCalls& calls) {
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return describe(errno, folder);
    Temporary t;
    int error = write_temporary(calls, dir, bytes, true, t);
    if (error == 0) {
        // A nameless file can't be renamed: it takes a hidden name first, for the moment
        // between that link and the rename.
        error = EEXIST;
        for (int tries = 0; tries < 100 && error == EEXIST; ++tries) {
            const std::string hidden = hidden_name();
            error = place_nameless(calls, dir, t, hidden);
            if (error == 0) t.name = hidden;
        }
    }
    if (error == NAMED_FILES_NEEDED) {
        drop(dir, t);
        error = write_temporary(calls, dir, bytes, false, t);
    }
    if (error == 0 && rename_at(calls, dir, t.name.c_str(), dir, name.c_str(), 0) != 0) error = errno;
    if (error == 0) t.name.clear();
    drop(dir, t);
    ::close(dir);
    return error ? describe(error, folder) : std::string();
}

SavedSheet write_sheet_files(const std::string& folder, const std::string& stem, std::span<const SheetFile> files,
                             const FileCalls& calls) {
    SavedSheet result;
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        result.error = describe(errno, folder);
        return result;
    }
    int error = save_files(calls, dir, stem, files, true, result.names);
    if (error == NAMED_FILES_NEEDED) error = save_files(calls, dir, stem, files, false, result.names);
    ::close(dir);
    if (error == EVERY_NAME_TAKEN) result.error = "every name for " + stem + " is taken in " + folder;
    else if (error) result.error = describe(error, folder);
    return result;
}

}  // namespace suvo
