// Where saved sheets go (the pictures folder) and how their files appear whole or not at
// all; no GPU here, so it runs on the saver's worker.
#include "sheet/sheet_files.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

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

// Writes all of `bytes` to a new temporary file in `folder`; its path, or the errno.
std::optional<std::string> write_temporary(const std::string& folder, std::span<const uint8_t> bytes, int& error) {
    std::string pattern = folder + "/.suvo-sheet-XXXXXX";
    int fd = mkstemp(pattern.data());
    if (fd < 0) {
        error = errno;
        return std::nullopt;
    }
    // mkstemp makes the file private; a saved picture is as readable as any other file.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            ::close(fd);
            ::unlink(pattern.c_str());
            return std::nullopt;
        }
        done += static_cast<size_t>(n);
    }
    // The data is on the disk before the name says the file is there.
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
        error = errno;
        ::close(fd);
        ::unlink(pattern.c_str());
        return std::nullopt;
    }
    if (::close(fd) != 0) {
        error = errno;
        ::unlink(pattern.c_str());
        return std::nullopt;
    }
    return pattern;
}

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Puts `temporary` in place as `final_path` unless that name is taken. 0 on success,
// EEXIST when taken, else the errno. A hard link cannot replace a file, so two saves
// racing for one name never take it both; a file system without hard links gets a
// rename after a look, which only a race in the same instant could defeat.
int place(const std::string& temporary, const std::string& final_path) {
    if (::link(temporary.c_str(), final_path.c_str()) == 0) {
        ::unlink(temporary.c_str());
        return 0;
    }
    const int error = errno;
    if (error == EEXIST) return EEXIST;
    if (error != EPERM && error != ENOTSUP && error != EOPNOTSUPP && error != EMLINK) return error;
    if (exists(final_path)) return EEXIST;
    if (::rename(temporary.c_str(), final_path.c_str()) != 0) return errno;
    return 0;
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

std::string sheet_stem(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[64];
    std::strftime(text, sizeof text, "suvo-%Y%m%d-%H%M%S", &local);
    return text;
}

SavedSheet write_sheet_files(const std::string& folder, const std::string& stem, std::span<const SheetFile> files) {
    SavedSheet result;
    std::vector<std::string> temporaries;
    auto drop_temporaries = [&] {
        for (const auto& t : temporaries)
            if (!t.empty()) ::unlink(t.c_str());
    };
    for (const SheetFile& f : files) {
        int error = 0;
        auto t = write_temporary(folder, f.bytes, error);
        if (!t) {
            drop_temporaries();
            result.error = describe(error, folder);
            return result;
        }
        temporaries.push_back(*t);
    }
    // Stems in turn until one is free for every file.
    constexpr int MAXIMUM_TRIES = 10000;
    for (int n = 1; n <= MAXIMUM_TRIES; ++n) {
        const std::string base = n == 1 ? stem : stem + "-" + std::to_string(n);
        std::vector<std::string> placed;
        int failure = 0;
        for (size_t i = 0; i < files.size(); ++i) {
            const std::string name = base + std::string(files[i].extension);
            const int error = place(temporaries[i], folder + "/" + name);
            if (error) {
                failure = error;
                break;
            }
            placed.push_back(name);
        }
        if (!failure) {
            result.names = std::move(placed);
            return result;
        }
        // Take back what this stem placed: the temporaries became those names.
        for (size_t i = 0; i < placed.size(); ++i) {
            const std::string path = folder + "/" + placed[i];
            if (::rename(path.c_str(), temporaries[i].c_str()) != 0) ::unlink(path.c_str());
        }
        if (failure != EEXIST) {
            drop_temporaries();
            result.error = describe(failure, folder);
            return result;
        }
    }
    drop_temporaries();
    result.error = "every name for " + stem + " is taken in " + folder;
    return result;
}

}  // namespace suvo
