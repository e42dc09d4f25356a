// The notes a person gets about arguments the options can't use as written; apart from
// the lookup so the rules stay short and the wording in one place.
#include "vesmarin/cli/option_notes.hpp"

#include <algorithm>
#include <cstdint>
#include <set>

namespace vesmarin {

namespace {

constexpr std::string_view PREFIX = "[vesmarin-native] ";

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view without_dashes(std::string_view text) {
    while (!text.empty() && text.front() == '-') text.remove_prefix(1);
    return text;
}

// Edits between two names: insertions, deletions, substitutions and swaps of two
// neighbouring letters ("--cpature") each count one.
size_t edits(std::string_view a, std::string_view b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

struct Known {
    std::span<const OptionRow> runtime, app;

    const OptionRow* find(std::string_view name) const {
        for (auto rows : {runtime, app})
            for (const OptionRow& row : rows)
                if (row.name == name) return &row;
        return nullptr;
    }
};

// The index of the value a valued option takes: the argument after its first occurrence
// that has one after it (the lookup rule), or none.
std::optional<size_t> value_index(std::span<const std::string> args, std::string_view name) {
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == name) return i + 1;
    return std::nullopt;
}

std::string unknown_note(const std::string& arg, const Known& known) {
    std::string line(PREFIX);
    line.append(arg).append(" is not an option (ignored); ");
    std::string_view typed = arg;
    std::optional<std::string_view> value;
    if (const size_t equals = arg.find('='); equals != std::string::npos && equals > 0) {
        typed = typed.substr(0, equals);
        value = std::string_view(arg).substr(equals + 1);
        if (const OptionRow* row = known.find(typed)) {
            // The option is right, only its value is glued on.
            line.append("write ").append(typed);
            if (row->value != OptionValue::None) line.append(" ").append(*value);
            return line.append("\n");
        }
    }
    if (auto closest = closest_option(typed, known.runtime, known.app)) {
        line.append("did you mean ").append(*closest);
        if (value) line.append(" ").append(*value);
        return line.append("?\n");
    }
    return line.append("--help lists the options\n");
}

}  // namespace

std::optional<std::string_view> closest_option(std::string_view typed, std::span<const OptionRow> runtime,
                                               std::span<const OptionRow> app) {
    const std::string want = lowered(without_dashes(typed));
    if (want.empty()) return std::nullopt;
    std::optional<std::string_view> closest, begun;
    size_t closest_edits = SIZE_MAX, begun_count = 0;
    for (auto rows : {runtime, app})
        for (const OptionRow& row : rows) {
            const std::string name = lowered(without_dashes(row.name));
            if (name == want) return row.name;  // another case, or one dash
            // Short names have few letters to go wrong: "--h" is no misspelling of "--at".
            const size_t allowed = std::max(want.size(), name.size()) <= 4 ? 1 : 2;
            const size_t e = edits(want, name);
            if (e <= allowed && e < closest_edits) {
                closest_edits = e;
                closest = row.name;
            }
            if (want.size() >= 3 && name.starts_with(want)) {
                begun = row.name;
                ++begun_count;
            }
        }
    // The beginning of one name ("--pat") says more than a name a letter away ("--at").
    if (begun_count == 1) return begun;
    return closest;
}

std::vector<std::string> option_notes(std::span<const std::string> args, std::span<const OptionRow> runtime,
                                      std::span<const OptionRow> app) {
    const Known known{runtime, app};
    // The arguments some option takes as its value: never named as options themselves.
    std::set<size_t> values;
    // Notes about the options' values, by the index of the option they are about.
    std::vector<std::pair<size_t, std::string>> notes;

    for (auto rows : {runtime, app})
        for (const OptionRow& row : rows) {
            if (row.value == OptionValue::None) continue;
            const std::string name(row.name);
            const auto at = value_index(args, row.name);
            if (row.value == OptionValue::Required) {
                if (!at) {
                    // Given only as the last argument.
                    for (size_t i = 1; i < args.size(); ++i)
                        if (args[i] == row.name) {
                            notes.emplace_back(i, std::string(PREFIX) + name + " has no value after it (ignored)\n");
                            break;
                        }
                    continue;
                }
                values.insert(*at);
                const std::string& v = args[*at];
                if (v.starts_with("--")) {
                    // The lookup takes the next argument whatever it is: "--capture --size 8x8"
                    // captures to a file named "--size".
                    notes.emplace_back(*at - 1, std::string(PREFIX) + name + " took " + v +
                                                    " as its value; write the value right after " + name + "\n");
                    continue;
                }
                if (row.check)
                    if (auto problem = row.check(row, v))
                        notes.emplace_back(*at - 1, std::string(PREFIX) + name + " " + v + " " + *problem + "\n");
                continue;
            }
            // Optional: the next argument is meant as the value unless it is an option.
            if (!at || args[*at].starts_with("--")) continue;
            values.insert(*at);
            if (row.check)
                if (auto problem = row.check(row, args[*at]))
                    notes.emplace_back(*at - 1, std::string(PREFIX) + name + " " + args[*at] + " " + *problem + "\n");
        }

    std::set<std::string> named;
    for (size_t i = 1; i < args.size(); ++i) {
        if (values.contains(i) || known.find(args[i]) || !looks_like_option(args[i])) continue;
        if (!named.insert(args[i]).second) continue;
        notes.emplace_back(i, unknown_note(args[i], known));
    }
    // The first bare word is the app's positional argument; the others are named as
    // unknown options are (a word that is an option's name without its dashes gets it).
    const std::vector<size_t> bare = bare_words(args, runtime, app);
    for (size_t k = 1; k < bare.size(); ++k) {
        const size_t i = bare[k];
        if (!named.insert(args[i]).second) continue;
        notes.emplace_back(i, unknown_note(args[i], known));
    }

    std::stable_sort(notes.begin(), notes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> lines;
    for (auto& [index, line] : notes) lines.push_back(std::move(line));
    return lines;
}

}  // namespace vesmarin
