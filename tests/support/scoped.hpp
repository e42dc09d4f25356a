// Scoped process state for tests that drive the runtime through its environment (SDL's
// audio driver, the GPU drivers, the display) or need a folder of files for one test.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace testkit {

// Environment variables set (or, with null, removed) for one scope, then restored to what
// they were. Not thread-safe, as the environment itself is not: make one before starting
// anything that reads it.
class ScopedEnv {
public:
    // A value to set, or none (null) to remove the variable.
    struct Value {
        std::optional<std::string> text;
        Value(std::nullptr_t) {}
        Value(const char* value) {
            if (value) text = value;
        }
        Value(std::string value) : text(std::move(value)) {}
    };

    ScopedEnv(std::initializer_list<std::pair<const char*, Value>> vars) {
        for (const auto& [name, value] : vars) {
            const char* old = getenv(name);
            saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
            if (value.text) setenv(name, value.text->c_str(), 1);
            else unsetenv(name);
        }
    }
    ~ScopedEnv() {
        for (auto& [name, old] : saved_) {
            if (old) setenv(name.c_str(), old->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }
    ScopedEnv(ScopedEnv&&) = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A fresh, empty folder for the running test, <tmp>/<prefix>-<pid>-<test name>: named so
// that a failed test's files are easy to find when a fixture leaves them behind.
inline std::filesystem::path fresh_test_folder(const std::string& prefix) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / (prefix + "-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// A fresh folder under /tmp named after `prefix`, removed with everything in it at the end
// of the scope. `path` is empty when the folder could not be made.
struct TempDir {
    std::filesystem::path path;
    explicit TempDir(const std::string& prefix = "vesmarin-test") {
        std::string pattern = "/tmp/" + prefix + "-XXXXXX";
        if (mkdtemp(pattern.data())) path = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

}  // namespace testkit
