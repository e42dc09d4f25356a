// The benchmark end to end: the program run offscreen, its report lines and JSON file.
#include <gtest/gtest.h>

#include "program.hpp"

#include <sys/wait.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using testkit::slurp;

fs::path scratch(const char* name) {
    fs::path dir = fs::path(testing::TempDir()) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A small strict JSON reader: checks the syntax and keeps the keys of the top-level
// object and of its "passes" member, in the order they appear.
class JsonShape {
public:
    explicit JsonShape(std::string text) : s_(std::move(text)) {}

    bool parse() {
        if (!value(0, &top_keys)) return false;
        space();
        return i_ == s_.size();
    }
    std::vector<std::string> top_keys, pass_keys;

private:
    void space() {
        while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
    }
    bool eat(char c) {
        space();
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    bool string(std::string& out) {
        if (!eat('"')) return false;
        while (i_ < s_.size() && s_[i_] != '"') {
            if (s_[i_] == '\\') ++i_;
            out += s_[i_++];
        }
        return eat('"');
    }
    bool number() {
        std::regex shape(R"(-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?)");
        std::smatch m;
        std::string rest = s_.substr(i_, 40);
        if (!std::regex_search(rest, m, shape, std::regex_constants::match_continuous)) return false;
        i_ += m.length(0);
        return true;
    }
    bool value(int depth, std::vector<std::string>* keys) {
        space();
        if (i_ >= s_.size()) return false;
        if (s_[i_] == '{') {
            ++i_;
            if (eat('}')) return true;
            do {
                std::string key;
                if (!string(key) || !eat(':')) return false;
                if (keys) keys->push_back(key);
                if (!value(depth + 1, depth == 0 && key == "passes" ? &pass_keys : nullptr)) return false;
            } while (eat(','));
            return eat('}');
        }
        if (s_[i_] == '"') {
            std::string ignored;
            return string(ignored);
        }
        if (s_.compare(i_, 4, "null") == 0) {
            i_ += 4;
            return true;
        }
        return number();
    }

    std::string s_;
    size_t i_ = 0;
};

TEST(Bench, reports_every_line_and_writes_a_json_file_in_order) {
    fs::path dir = scratch("bench-test-run");
    fs::path json = dir / "b.json";
    testkit::Outcome run = testkit::run_suvo(dir, {"--bench", "5", "--warmup", "2", "--size", "320x200", "--scale", "1",
                                               "--pattern", "stone", "--json", json.string()});
    ASSERT_EQ(run.status, 0) << run.err;

    auto lines = lines_of(run.out);
    const std::string summary = R"(avg \d+\.\d{3} ms, p50 \d+\.\d{3}, p95 \d+\.\d{3}, p99 \d+\.\d{3}, max \d+\.\d{3})";
    std::vector<std::string> expected = {
        R"(\[bench\] 5 frames measured after 2 warm-up frames)",
        R"(\[bench\] cpu \(update \+ encode \+ submit\): )" + summary,
    };
    bool timestamps = run.out.find("[bench] gpu busy") != std::string::npos;
    if (timestamps) {
        expected.push_back(R"(\[bench\] gpu busy \(union of timed passes\): )" + summary);
        expected.push_back(R"(\[bench\] gpu span \(first pass start to last pass end\): )" + summary);
        // Every measured frame of "stone" places a drop: the app's four passes, in label
        // order. The app draws on the target itself, so the runtime's "chrome" pass never runs.
        for (const char* pass : {"flood", "raster", "shade", "simulate"})
            expected.push_back(std::string(R"(\[bench\]   )") + pass + ": " + summary);
    } else {
        EXPECT_NE(run.err.find("[vesmarin-native] this GPU can't time passes (no TIMESTAMP_QUERY)"), std::string::npos);
        expected.push_back(
            R"(\[bench\] gpu: no timestamps \(the adapter lacks TIMESTAMP_QUERY or no pass asked for one\))");
    }
    expected.push_back(R"(\[bench\] throughput: \d+\.\d{3} ms a frame \(\d+ frames a second, 2 frames in flight\))");
    ASSERT_EQ(lines.size(), expected.size()) << run.out;
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(std::regex_match(lines[i], std::regex(expected[i]))) << lines[i];

    std::string text = slurp(json);
    JsonShape shape(text);
    ASSERT_TRUE(shape.parse()) << text;
    EXPECT_EQ(shape.top_keys,
              (std::vector<std::string>{"frames", "width", "height", "scale", "cpu", "gpu", "span", "allocations",
                                        "update_allocations", "render_allocations", "throughput", "passes"}));
    const std::vector<std::string> passes{"flood", "raster", "shade", "simulate"};
    EXPECT_EQ(shape.pass_keys, timestamps ? passes : std::vector<std::string>{});
    EXPECT_NE(text.find("  \"frames\": 5,\n  \"width\": 320,\n  \"height\": 200,\n  \"scale\": 1,\n"), std::string::npos)
        << text;
    EXPECT_EQ(text.back(), '\n');
    fs::remove_all(dir);
}

// A report that can't be saved ends the run with status 1. A folder that doesn't exist is
// known at the start: the run stops there, before the header line and any frame. A save
// that fails only when made (a full device) comes after the report lines.
TEST(Bench, a_report_that_cannot_be_saved_ends_with_status_one) {
    fs::path dir = scratch("bench-test-missing");
    const struct {
        std::string json;
        bool rendered;
        std::string line;
    } cases[] = {
        {(dir / "missing" / "b.json").string(), false,
         "[vesmarin-native] the bench report can't be saved as " + (dir / "missing" / "b.json").string() +
             ": No such file or directory\n"},
        {dir.string(), false, "[vesmarin-native] the bench report can't be saved as " + dir.string() + ": Is a directory\n"},
        {"/dev/full", true, "[vesmarin-native] the bench report didn't save: No space left on device\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        // Both streams into one file, to see the order.
        std::string command = std::string("'") + SUVO_BINARY +
                              "' --bench 2 --warmup 0 --size 64x48 --scale 1 --pattern stone --json '" + c.json + "' >'" +
                              (dir / "all.txt").string() + "' 2>&1";
        int raw = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(raw));
        EXPECT_EQ(WEXITSTATUS(raw), 1);
        std::string all = slurp(dir / "all.txt");
        size_t error = all.find(c.line);
        ASSERT_NE(error, std::string::npos) << all;
        size_t throughput = all.find("[bench] throughput: ");
        if (c.rendered) {
            ASSERT_NE(throughput, std::string::npos) << all;
            EXPECT_LT(throughput, error);
        } else {
            EXPECT_EQ(all, c.line) << "nothing else: no header line, no frame, no report";
        }
    }
    EXPECT_FALSE(fs::exists(dir / "missing"));
    fs::remove_all(dir);
}

// --json to standard output through a pipe: the report lines and then the JSON text,
// which parses; the link that named the descriptor is still a link.
TEST(Bench, json_to_standard_output_through_a_pipe) {
    fs::path dir = scratch("bench-test-stdout");
    std::string command = std::string("'") + SUVO_BINARY +
                          "' --bench 1 --warmup 0 --size 16x16 --scale 1 --pattern stone --json /proc/self/fd/1 2>'" +
                          (dir / "err.txt").string() + "' | cat >'" + (dir / "all.txt").string() + "'";
    int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 0);
    std::string err = slurp(dir / "err.txt");
    EXPECT_EQ(err.find("didn't save"), std::string::npos) << err;
    std::string all = slurp(dir / "all.txt");
    size_t json = all.find("{\n");
    ASSERT_NE(json, std::string::npos) << all;
    EXPECT_EQ(all.rfind("[bench] 1 frames measured after 0 warm-up frames\n", 0), 0u) << all;
    EXPECT_LT(all.find("[bench] throughput: "), json);
    JsonShape shape(all.substr(json));
    EXPECT_TRUE(shape.parse()) << all.substr(json);
    fs::remove_all(dir);
}

}  // namespace
