// The `[stats] memory:` line: the app's bounded holdings in MiB.
#include "app/memory_line.hpp"

#include <cstdio>

namespace suvo {

namespace {

std::string mebibytes(uint64_t bytes, int decimals) {
    // The largest uint64_t is 2^44 MiB, 14 digits, so a figure with one decimal fits easily.
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, static_cast<double>(bytes) / double(1 << 20));
    return text;
}

}  // namespace

std::string memory_line(std::span<const MemoryShare> shares) {
    std::string line = "memory:";
    const char* separator = " ";
    for (const MemoryShare& share : shares) {
        line += separator;
        line += share.name;
        line += " " + mebibytes(share.bytes, 1) + " MiB";
        if (!share.note.empty()) line += " (" + share.note + ")";
        separator = ", ";
    }
    return line;
}

std::string bound_note(uint64_t bytes) {
    // A bound of whole MiB drops the decimal: 536870912 bytes give "bound 512 MiB", 1572864 give
    // "bound 1.5 MiB".
    const bool whole = bytes % (uint64_t{1} << 20) == 0;
    return "bound " + mebibytes(bytes, whole ? 0 : 1) + " MiB";
}

bool MemoryReport::changed(std::span<const MemoryShare> shares) {
    std::string line = memory_line(shares);
    // Compared as text, so growth too small to move a printed decimal is no change. The first call
    // returns true: line_ starts empty, and even no shares give "memory:".
    if (line == line_) return false;
    line_ = std::move(line);
    return true;
}

}  // namespace suvo
