// What the app's bounded holdings take, as the one `[stats] memory:` line a long run is
// judged by: RSS that grows by what these grew is a bound being reached, not a leak.
//
// How to use it (the app's update, with --stats):
//   const MemoryShare shares[] = {{"history", bytes, "bound 512 MiB"}, {"saving", bytes, "1 of 2 sheets"}};
//   if (report.changed(shares)) print(report.line());
//
// The line reads "memory: history 412.3 MiB (bound 512 MiB), saving 79.1 MiB (1 of 2
// sheets)": each share a name, its MiB with one decimal and, if it has one, a note in
// parentheses; shares apart by ", ". bench/monkey.sh sums every share it finds, so a new
// holding needs no change there.
//
// What it does NOT do: measure anything itself or print.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace suvo {

struct MemoryShare {
    std::string_view name;  // one or more words, no digits, no ","
    uint64_t bytes = 0;
    std::string note;       // in parentheses after the figure; empty: none
};

// "memory: history 412.3 MiB (bound 512 MiB), saving 0.0 MiB (0 of 2 sheets)"
std::string memory_line(std::span<const MemoryShare> shares);

// "bound 512 MiB", for a bound of whole MiB or not.
std::string bound_note(uint64_t bytes);

// The line printed last, so that it is printed only when it says something new.
class MemoryReport {
public:
    // Whether the line for `shares` differs from the one printed last (then it is that one).
    bool changed(std::span<const MemoryShare> shares);
    const std::string& line() const { return line_; }

private:
    std::string line_;
};

}  // namespace suvo
