// The runtime's command-line options and the lookup rules apps share for their own.
#include "vesmarin/cli/options.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace vesmarin {

// Turns the command line into values the program can use, in three layers: lookups that search the
// argument list by exact name, parsers that turn text into numbers and return nothing when it is
// malformed, and read_options, which combines the two into one Options. A missing or malformed
// value leaves its field empty or as Options set it. The lookups keep no record of arguments
// already used, so in "--capture --stats" the second word is both a file name and a flag.
// present_choice and frame_latency settle the last defaults from the finished Options.
Args process_args(int argc, char** argv) {
    Args args;
    args.reserve(static_cast<size_t>(argc > 0 ? argc : 0));
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
    return args;
}

bool flag(std::span<const std::string> args, std::string_view name) {
    for (const auto& a : args)
        if (a == name) return true;
    return false;
}

// The first occurrence that has an argument after it wins: "--size 1x1 --size 2x2" gives "1x1",
// and a lone "--size" at the end gives none.
std::optional<std::string> value(std::span<const std::string> args, std::string_view name) {
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == name) return args[i + 1];
    return std::nullopt;
}

std::vector<std::string> values(std::span<const std::string> args, std::string_view name) {
    std::vector<std::string> found;
    // The inner ++i steps over the value just taken, so a value that equals the name doesn't start
    // another pair: "--x --x a" yields the single value "--x".
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == name) found.push_back(args[++i]);
    return found;
}

// Accepts digits with an optional leading plus: "+7" gives 7, while "", "+", "-1" and "7 " give
// none.
std::optional<uint32_t> parse_u32(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(c - '0');
        // Checked after each digit, so v is at most 0xffffffff before the next step and v * 10 + 9
        // can't overflow 64 bits. 4294967295 passes and 4294967296 is refused.
        if (v > 0xffffffffull) return std::nullopt;
    }
    return static_cast<uint32_t>(v);
}

namespace {

bool equals_ignore_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The decimal syntax: [sign] (digits [. digits?] | . digits) [(e|E) [sign] digits],
// or [sign] inf / infinity / nan in any case. Rejects hexadecimal floats and white
// space, which strtod would otherwise accept.
bool decimal_syntax(std::string_view t) {
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) t.remove_prefix(1);
    if (equals_ignore_case(t, "inf") || equals_ignore_case(t, "infinity") || equals_ignore_case(t, "nan"))
        return true;
    // Counts digits on both sides of the point together, so "5." and ".5" pass while "." alone
    // fails.
    size_t i = 0, digits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        size_t exp_digits = 0;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    return i == t.size();
}

}  // namespace

std::optional<float> parse_f32(std::string_view text) {
    if (!decimal_syntax(text)) return std::nullopt;
    // strtof needs a terminating zero, which a string_view doesn't promise.
    std::string copy(text);
    return std::strtof(copy.c_str(), nullptr);  // overflow gives +-inf, as the syntax allows
}

std::optional<double> parse_f64(std::string_view text) {
    if (!decimal_syntax(text)) return std::nullopt;
    std::string copy(text);
    return std::strtod(copy.c_str(), nullptr);
}

std::string_view trim(std::string_view text) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

namespace {

std::vector<std::string_view> split_all(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t at = text.find(sep, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// Splits at the first separator, so "1x2x3" becomes "1" and "2x3" and fails on the second half.
// White space around either number is trimmed.
std::optional<std::array<float, 2>> pair_at_first(std::string_view text, char sep) {
    size_t at = text.find(sep);
    if (at == std::string_view::npos) return std::nullopt;
    auto a = parse_f32(trim(text.substr(0, at)));
    auto b = parse_f32(trim(text.substr(at + 1)));
    if (!a || !b) return std::nullopt;
    return std::array<float, 2>{*a, *b};
}

}  // namespace

std::optional<std::array<float, 2>> read_size(std::string_view text) { return pair_at_first(text, 'x'); }

std::optional<std::array<float, 2>> read_pair(std::string_view text) { return pair_at_first(text, ','); }

std::optional<std::array<float, 4>> read_four(std::string_view text) {
    auto parts = split_all(text, ',');
    if (parts.size() != 4) return std::nullopt;
    std::array<float, 4> m{};
    for (size_t i = 0; i < 4; ++i) {
        auto f = parse_f32(trim(parts[i]));
        if (!f) return std::nullopt;
        m[i] = *f;
    }
    return m;
}

std::string plain_text(std::string_view cell) {
    std::string out;
    for (char c : cell)
        if (c != '`') out += c;
    return out;
}

std::string fallback_text(const OptionRow& row) {
    if (row.default_value.empty()) return "(ignored)";
    return "(using " + std::string(row.default_value) + ")";
}

std::vector<std::string> bare_words(std::span<const std::string> args, std::span<const OptionRow> runtime,
                                    std::span<const OptionRow> app) {
    std::vector<bool> taken(args.size(), false);
    for (auto rows : {runtime, app})
        for (const OptionRow& row : rows) {
            if (row.value == OptionValue::None) continue;
            // Every occurrence's value counts as one, even where the lookup reads only the
            // first: a repeated option's second value is no word of the program's.
            for (size_t i = 0; i + 1 < args.size(); ++i) {
                // An argument already claimed as a value is not treated as an option here, so it
                // claims no value of its own.
                if (args[i] != row.name || taken[i]) continue;
                // A required value is taken whatever it looks like; an optional one is not when it
                // starts with two dashes. In "--bench --frames 9" with an optional bench value,
                // "--frames" stays an option.
                if (row.value == OptionValue::Required || !args[i + 1].starts_with("--")) taken[i + 1] = true;
            }
        }
    std::vector<std::string> words;
    for (size_t i = 1; i < args.size(); ++i)
        if (!taken[i] && !args[i].empty() && args[i][0] != '-') words.push_back(args[i]);
    return words;
}

// Unset, empty and "0" mean off. Other valid text means on, even "false".
bool stats_from_env(const char* raw) {
    if (!raw) return false;
    std::string_view v(raw);
    if (v.empty() || v == "0") return false;
    // Must be valid UTF-8 to count, as an environment variable that is not text is
    // treated as unset.
    size_t i = 0;
    while (i < v.size()) {
        unsigned char c = static_cast<unsigned char>(v[i]);
        // The lead byte's high bits give the sequence length; 0 marks a byte that can't start one,
        // such as a stray continuation byte.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > v.size()) return false;
        uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1f) : n == 3 ? (c & 0x0f) : (c & 0x07);
        for (size_t k = 1; k < n; ++k) {
            unsigned char d = static_cast<unsigned char>(v[i + k]);
            if ((d >> 6) != 2) return false;
            cp = (cp << 6) | (d & 0x3f);
        }
        // The smallest code point for each length, indexed by n, to refuse overlong forms: the
        // bytes C0 80 decode to 0, below the 0x80 that two bytes must reach.
        static constexpr uint32_t min_for[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < min_for[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
        i += n;
    }
    return true;
}

Options read_options(std::span<const std::string> args, bool env_stats) {
    Options o;
    if (auto v = value(args, "--size"))
        if (auto p = read_size(*v)) {
            o.width = (*p)[0];
            o.height = (*p)[1];
        }
    if (auto v = value(args, "--compare")) o.compare = *v;
    // An infinite or NaN rate or time would ask for a run that never ends (or for a
    // frame at NaN seconds): such a value counts as not given.
    if (auto v = value(args, "--fps"))
        if (auto f = parse_f64(*v); f && std::isfinite(*f)) o.fps = *f;
    o.fullscreen = flag(args, "--fullscreen");
    o.orbit = flag(args, "--orbit");
    o.press = flag(args, "--press");
    o.reduced_motion = flag(args, "--reduced-motion");
    o.stats = flag(args, "--stats") || env_stats;
    o.fixed_scale = flag(args, "--fixed-scale");
    o.dynamic = flag(args, "--dynamic");
    if (auto v = value(args, "--json")) o.json = *v;
    // Unlike the fields guarded by an inner if, a malformed number here stores an empty latency,
    // which frame_latency reads as not given.
    if (auto v = value(args, "--latency")) o.latency = parse_u32(*v);
    if (auto v = value(args, "--scale"))
        if (auto f = parse_f32(*v)) o.scale = *f;
    if (auto v = value(args, "--pointer")) o.pointer = read_pair(*v);
    if (auto v = value(args, "--move")) o.move = read_four(*v);
    if (auto v = value(args, "--present")) o.present = *v;
    if (auto v = value(args, "--tolerance"))
        if (auto f = parse_f64(*v)) o.tolerance = *f;
    if (auto v = value(args, "--warmup"))
        if (auto n = parse_u32(*v)) o.warmup = *n;

    // Capture is tested first, so with both "--capture" and "--bench" given the benchmark is
    // ignored.
    if (auto path = value(args, "--capture")) {
        double at = 2.0;
        if (auto v = value(args, "--at"))
            if (auto f = parse_f64(*v); f && std::isfinite(*f)) at = *f;
        o.mode = CaptureMode{*path, at};
    } else if (flag(args, "--bench")) {
        uint32_t frames = 600;
        std::optional<uint32_t> direct;
        // A count right after "--bench" beats "--frames". In "--bench --frames 100" the word after
        // "--bench" is "--frames", which is no number, so the second lookup supplies 100; with
        // neither, 600 stands.
        if (auto v = value(args, "--bench")) direct = parse_u32(*v);
        if (direct) {
            frames = *direct;
        } else if (auto v = value(args, "--frames")) {
            if (auto n = parse_u32(*v)) frames = *n;
        }
        o.mode = BenchMode{frames};
    }
    return o;
}

Options read_options(std::span<const std::string> args) {
    return read_options(args, stats_from_env(std::getenv("VESMARIN_STATS")));
}

PresentChoice present_choice(const Options& options) {
    if (!options.present) return PresentChoice::Fifo;
    std::string lowered = *options.present;
    for (auto& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lowered == "immediate") return PresentChoice::Immediate;
    if (lowered == "mailbox") return PresentChoice::Mailbox;
    return PresentChoice::Fifo;
}

// Not given means 2, and 0 is raised to 1, so the result is at least 1.
uint32_t frame_latency(const Options& options) {
    if (!options.latency) return 2;
    return *options.latency == 0 ? 1 : *options.latency;
}

}  // namespace vesmarin
