// The SVG of a saved sheet read back into contours: a small tokenizer for the markup Suvo
// writes, then the checks that make the contours a store the simulation can take.
#include "sheet/sheet_reader.hpp"

#include "render/palettes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace suvo {

namespace {

constexpr std::string_view SVG_NAMESPACE = "http://www.w3.org/2000/svg";
// More attributes than any element Suvo writes has, with room for a few of other tools.
constexpr size_t MAXIMUM_ATTRIBUTES = 32;
// The longest name of an element or attribute taken.
constexpr size_t MAXIMUM_NAME = 64;
// Digits a number may have before and after its point: far more than Suvo writes, few
// enough that every number is finite.
constexpr size_t MAXIMUM_WHOLE_DIGITS = 12, MAXIMUM_FRACTION_DIGITS = 9;
// The largest logical size a sheet may have, and how far from the tray's centre a point
// may lie in world units (the tray's sides are at 0.5 and beyond; ink pulled past them
// stays near).
constexpr double MAXIMUM_SIDE = 1e6;
constexpr double MAXIMUM_REACH = 1e3;

struct Attribute {
    std::string_view name, value;
};

struct Element {
    std::string_view name;
    std::vector<Attribute> attributes;
    bool closing = false;       // </name>
    bool self_closing = false;  // <name ... />

    std::optional<std::string_view> get(std::string_view key) const {
        for (const Attribute& a : attributes)
            if (a.name == key) return a.value;
        return std::nullopt;
    }
};

// "<name>" (or "</name>"), for the reasons given.
std::string tag(std::string_view name, bool closing = false) {
    std::string text(closing ? "</" : "<");
    text.append(name);
    text += '>';
    return text;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '-' ||
           c == '_' || c == '.';
}

// The markup, an element at a time. Each call leaves `at` after what it read; `why` says
// what was wrong when one fails.
class Markup {
public:
    explicit Markup(std::string_view text) : text_(text) {}

    void skip_space() {
        while (at_ < text_.size() && is_space(text_[at_])) ++at_;
    }
    bool at_end() {
        skip_space();
        return at_ == text_.size();
    }
    bool starts(std::string_view s) const { return text_.substr(at_, s.size()) == s; }

    // The XML declaration, if the text starts with one.
    bool declaration(std::string& why) {
        skip_space();
        if (!starts("<?xml")) return true;
        const size_t end = text_.find("?>", at_);
        if (end == std::string_view::npos || end - at_ > 256) {
            why = "its XML declaration doesn't end";
            return false;
        }
        at_ = end + 2;
        return true;
    }

    // The next element, past any comments; false at the end or on an error (`why` set).
    bool next(Element& e, std::string& why) {
        e = {};
        for (;;) {
            skip_space();
            if (at_ == text_.size()) {
                why = "it ends before </svg>";
                return false;
            }
            if (!starts("<!--")) break;
            const size_t end = text_.find("-->", at_ + 4);
            if (end == std::string_view::npos) {
                why = "a comment doesn't end";
                return false;
            }
            at_ = end + 3;
        }
        if (text_[at_] != '<') {
            why = "text stands outside the elements";
            return false;
        }
        ++at_;
        if (at_ < text_.size() && text_[at_] == '/') {
            e.closing = true;
            ++at_;
        }
        if (!name(e.name)) {
            why = "an element has no name";
            return false;
        }
        for (;;) {
            const size_t before = at_;
            skip_space();
            if (at_ >= text_.size()) {
                why = "an element doesn't end";
                return false;
            }
            if (text_[at_] == '>') {
                ++at_;
                return true;
            }
            if (starts("/>") && !e.closing) {
                at_ += 2;
                e.self_closing = true;
                return true;
            }
            if (e.closing || before == at_) {
                why = tag(e.name) + " is malformed";
                return false;
            }
            Attribute a;
            if (!name(a.name) || at_ >= text_.size() || text_[at_] != '=' || ++at_ >= text_.size() ||
                text_[at_] != '"') {
                why = "an attribute of " + tag(e.name) + " is malformed";
                return false;
            }
            const size_t end = text_.find('"', ++at_);
            if (end == std::string_view::npos) {
                why = "an attribute of " + tag(e.name) + " doesn't end";
                return false;
            }
            a.value = text_.substr(at_, end - at_);
            at_ = end + 1;
            // No entities and no markup in values: Suvo writes none.
            if (a.value.find_first_of("<&") != std::string_view::npos) {
                why = "an attribute of " + tag(e.name) + " holds markup";
                return false;
            }
            if (e.get(a.name) || e.attributes.size() >= MAXIMUM_ATTRIBUTES) {
                why = tag(e.name) + " repeats an attribute or has too many";
                return false;
            }
            e.attributes.push_back(a);
        }
    }

private:
    bool name(std::string_view& out) {
        const size_t start = at_;
        while (at_ < text_.size() && at_ - start <= MAXIMUM_NAME && is_name_char(text_[at_])) ++at_;
        if (at_ == start || at_ - start > MAXIMUM_NAME) return false;
        out = text_.substr(start, at_ - start);
        return true;
    }

    std::string_view text_;
    size_t at_ = 0;
};

// A decimal number as Suvo writes them: an optional minus, digits, and a point followed by
// digits; no exponent, no infinity, no NaN. Reads from `at` and leaves it after the number.
std::optional<double> number(std::string_view text, size_t& at) {
    const size_t start = at;
    if (at < text.size() && text[at] == '-') ++at;
    size_t whole = 0, fraction = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at, ++whole;
    if (at < text.size() && text[at] == '.') {
        ++at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at, ++fraction;
        if (fraction == 0) return std::nullopt;
    }
    if (whole == 0 || whole > MAXIMUM_WHOLE_DIGITS || fraction > MAXIMUM_FRACTION_DIGITS) return std::nullopt;
    double value = 0.0;
    const auto result = std::from_chars(text.data() + start, text.data() + at, value, std::chars_format::fixed);
    if (result.ec != std::errc() || result.ptr != text.data() + at || !std::isfinite(value)) return std::nullopt;
    return value;
}

// The whole of `text` as one number.
std::optional<double> whole_number(std::string_view text) {
    size_t at = 0;
    auto v = number(text, at);
    if (!v || at != text.size()) return std::nullopt;
    return v;
}

// Numbers separated by single spaces, `count` of them exactly.
bool numbers(std::string_view text, size_t count, std::vector<double>& out) {
    out.clear();
    size_t at = 0;
    while (out.size() < count) {
        if (!out.empty()) {
            if (at >= text.size() || text[at] != ' ') return false;
            ++at;
        }
        auto v = number(text, at);
        if (!v) return false;
        out.push_back(*v);
    }
    return at == text.size();
}

std::optional<int64_t> integer(std::string_view text) {
    int64_t v = 0;
    if (text.empty() || text.size() > 11) return std::nullopt;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), v);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
    return v;
}

// The points of a path's data as Suvo writes it: "M x,y L x,y x,y ... Z" (spaces and
// repeated L allowed between points). Appends them to `points` (x, y pairs) and fails
// once the store would hold more than `room` more points.
bool path_points(std::string_view d, size_t room, std::vector<std::pair<double, double>>& points, std::string& why) {
    size_t at = 0;
    auto skip = [&] {
        while (at < d.size() && is_space(d[at])) ++at;
    };
    skip();
    if (at >= d.size() || d[at] != 'M') {
        why = "doesn't start with M";
        return false;
    }
    ++at;
    for (;;) {
        skip();
        if (at < d.size() && d[at] == 'Z') {
            ++at;
            skip();
            if (at != d.size()) {
                why = "goes on after Z";
                return false;
            }
            return true;
        }
        if (at < d.size() && d[at] == 'L' && !points.empty()) {
            ++at;
            skip();
        }
        auto x = number(d, at);
        if (x) skip();
        const bool comma = at < d.size() && d[at] == ',';
        if (comma) ++at;
        skip();
        auto y = comma ? number(d, at) : std::nullopt;
        if (!x || !y) {
            why = at >= d.size() ? "ends without Z" : "has a point that doesn't read as x,y";
            return false;
        }
        if (points.size() >= room) {
            why = "holds more points than the tray has room for";
            return false;
        }
        points.emplace_back(*x, *y);
    }
}

bool damaged(std::string& why, std::string what) {
    why = "the sheet is damaged: " + std::move(what);
    return false;
}

}  // namespace

bool read_sheet(std::string_view text, OpenedSheet& sheet, std::string& why) {
    if (text.size() > SHEET_MAXIMUM_BYTES) {
        why = "it is larger than any sheet Suvo saves";
        return false;
    }
    Markup markup(text);
    Element e;
    std::string problem;
    if (!markup.declaration(problem) || !markup.next(e, problem) || e.name != "svg" || e.closing) {
        why = "it is not an SVG file";
        return false;
    }
    if (e.get("xmlns") != SVG_NAMESPACE) {
        why = "it is not an SVG file";
        return false;
    }
    if (e.get("xmlns:suvo") != SHEET_NAMESPACE || e.self_closing) {
        why = "it is not a sheet Suvo saved";
        return false;
    }

    OpenedSheet opened;
    const auto width = whole_number(e.get("width").value_or(""));
    const auto height = whole_number(e.get("height").value_or(""));
    if (!width || !height || !(*width >= 1.0 && *width <= MAXIMUM_SIDE) || !(*height >= 1.0 && *height <= MAXIMUM_SIDE))
        return damaged(why, "its width and height are not a size");
    std::vector<double> box;
    if (!numbers(e.get("viewBox").value_or(""), 4, box) || box[0] != 0.0 || box[1] != 0.0 || box[2] != *width ||
        box[3] != *height)
        return damaged(why, "its viewBox is not its width and height");
    opened.width = *width;
    opened.height = *height;
    // World units: the shorter side is one. The written size says the mapping the paths
    // were written with; it must be this one.
    const double unit = std::min(*width, *height);
    std::vector<double> world;
    if (!numbers(e.get("suvo:world").value_or(""), 2, world) || std::abs(world[0] - *width / unit) > 1e-5 ||
        std::abs(world[1] - *height / unit) > 1e-5)
        return damaged(why, "its world size doesn't match its width and height");
    const std::string_view palette_name = e.get("suvo:palette").value_or("");
    const auto palette = std::find_if(PALETTES.begin(), PALETTES.end(),
                                      [&](const Palette& p) { return p.name == palette_name; });
    if (palette == PALETTES.end()) return damaged(why, "it names no palette Suvo has");
    opened.palette = static_cast<size_t>(palette - PALETTES.begin());

    const double half_width = *width / 2.0, half_height = *height / 2.0;
    std::vector<std::pair<double, double>> points;
    std::vector<double> arcs;
    bool rect_seen = false;
    for (size_t path = 0;;) {
        if (!markup.next(e, problem)) return damaged(why, problem);
        if (e.closing) {
            if (e.name != "svg") return damaged(why, tag(e.name, true) + " closes nothing");
            break;
        }
        if (e.name == "rect" && e.self_closing && !rect_seen && path == 0) {
            rect_seen = true;
            continue;
        }
        if (e.name != "path" || !e.self_closing) return damaged(why, "it holds an element Suvo doesn't write");
        ++path;
        const std::string which = "path " + std::to_string(path);
        const auto slot = integer(e.get("suvo:slot").value_or(""));
        const auto parent = integer(e.get("suvo:parent").value_or(""));
        const auto look = integer(e.get("suvo:ink").value_or(""));
        const auto d = e.get("d");
        const auto arc_text = e.get("suvo:arc");
        if (!slot || !parent || !look || !d || !arc_text)
            return damaged(why, which + " lacks its slot, parent, ink, data or arcs");
        const int64_t next_slot = static_cast<int64_t>(opened.ink.contours.size());
        if (*slot < next_slot || *slot >= int64_t{MAXIMUM_CONTOURS})
            return damaged(why, which + " is out of order or past the tray's slots");
        if (*parent < -1 || *parent >= *slot) return damaged(why, which + " lies in a contour that isn't before it");
        if (*look < 0 || *look > int64_t{UINT32_MAX}) return damaged(why, which + " has no ink");
        points.clear();
        const size_t room = VERTEX_CAPACITY - opened.ink.vertices.size();
        if (!path_points(*d, room, points, problem)) return damaged(why, which + " " + problem);
        if (points.size() < 3) return damaged(why, which + " has fewer than three points");
        // The arcs: one a point, numbers separated by single spaces; counted first so
        // that a long list costs nothing before it is refused.
        if (static_cast<size_t>(std::count(arc_text->begin(), arc_text->end(), ' ')) + 1 != points.size() ||
            !numbers(*arc_text, points.size(), arcs))
            return damaged(why, which + " has not one arc for each point");
        // The slots it skipped were contours too small to draw: empty ones here.
        const uint32_t start = static_cast<uint32_t>(opened.ink.vertices.size());
        while (static_cast<int64_t>(opened.ink.contours.size()) < *slot)
            opened.ink.contours.push_back({start, 0, -1, 0});
        const float label = static_cast<float>(*slot);
        for (size_t i = 0; i < points.size(); ++i) {
            const auto [x, y] = points[i];
            const float wx = static_cast<float>((x - half_width) / unit);
            const float wy = static_cast<float>((half_height - y) / unit);
            if (!std::isfinite(wx) || !std::isfinite(wy) || std::abs(wx) > MAXIMUM_REACH || std::abs(wy) > MAXIMUM_REACH)
                return damaged(why, which + " has a point out of reach");
            opened.ink.vertices.push_back({wx, wy, static_cast<float>(arcs[i]), label});
        }
        opened.ink.contours.push_back(
            {start, static_cast<uint32_t>(points.size()), static_cast<int32_t>(*parent), static_cast<uint32_t>(*look)});
    }
    if (!markup.at_end()) return damaged(why, "something follows </svg>");
    sheet = std::move(opened);
    return true;
}

bool open_sheet_file(const std::string& path, OpenedSheet& sheet, std::string& why) {
    // Not blocking: a named pipe would otherwise wait here for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        why = error == ENOENT ? "there is no such file" : error == EACCES ? "no permission to read it" : std::strerror(error);
        return false;
    }
    struct stat st {};
    std::string text;
    bool ok = ::fstat(fd, &st) == 0;
    if (ok && S_ISDIR(st.st_mode)) {
        why = "it is a folder";
        ok = false;
    } else if (ok && !S_ISREG(st.st_mode)) {
        why = "it is not a file";
        ok = false;
    } else if (ok && static_cast<uint64_t>(st.st_size) > SHEET_MAXIMUM_BYTES) {
        why = "it is larger than any sheet Suvo saves";
        ok = false;
    } else if (ok) {
        try {
            text.resize(static_cast<size_t>(st.st_size));
        } catch (const std::bad_alloc&) {
            why = "not enough memory to read it";
            ok = false;
        }
        size_t done = 0;
        while (ok && done < text.size()) {
            const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                why = std::strerror(errno);
                ok = false;
            } else if (n == 0) {
                text.resize(done);  // it shrank while being read: what is there is judged
                break;
            } else {
                done += static_cast<size_t>(n);
            }
        }
    } else {
        why = std::strerror(errno);
    }
    ::close(fd);
    if (!ok) return false;
    try {
        return read_sheet(text, sheet, why);
    } catch (const std::bad_alloc&) {
        why = "not enough memory to read it";
        return false;
    }
}

}  // namespace suvo
