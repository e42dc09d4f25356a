// The contours written as SVG paths; host-only, so it runs on any thread.
#include "sheet/sheet_svg.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace suvo {

namespace {

// The shade shader's per-drop tone, in the same 32-bit arithmetic.
float hash_unsigned(uint32_t u) {
    const uint32_t s = u * 747796405u + 2891336453u;
    const uint32_t w = ((s >> ((s >> 28u) + 4u)) ^ s) * 277803737u;
    return static_cast<float>((w >> 22u) ^ w) / 4294967295.0f;
}

uint8_t encode_channel(float linear) {
    const float c = std::clamp(linear, 0.0f, 1.0f);
    const float e = c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
    return static_cast<uint8_t>(std::lround(std::clamp(e, 0.0f, 1.0f) * 255.0f));
}

std::string hex(uint8_t r, uint8_t g, uint8_t b) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", r, g, b);
    return text;
}

// The tray's tone variation between drops (the view record's look.x).
constexpr float TONE = 0.05f;

// Hundredths of a logical pixel: what two decimals keep.
int64_t hundredths(double value) {
    if (!std::isfinite(value)) return 0;
    return static_cast<int64_t>(std::llround(std::clamp(value, -1e12, 1e12) * 100.0));
}

// `v` units of 10^-decimals written as a decimal number without trailing zeros.
void append_fixed(std::string& out, int64_t v, int decimals) {
    int64_t unit = 1;
    for (int i = 0; i < decimals; ++i) unit *= 10;
    if (v < 0) {
        out += '-';
        v = -v;
    }
    char digits[32];
    const int whole = std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(v / unit));
    out.append(digits, static_cast<size_t>(whole));
    int64_t fraction = v % unit;
    if (fraction == 0) return;
    out += '.';
    for (int64_t place = unit / 10; place > 0 && fraction > 0; place /= 10) {
        out += static_cast<char>('0' + fraction / place);
        fraction %= place;
    }
}

void append_hundredths(std::string& out, int64_t v) { append_fixed(out, v, 2); }

// An arc coordinate with ARC_DECIMALS decimals: the paper's streaks along an edge are
// noise of the arc at 900 periods a unit, so 10^-5 keeps them where they were.
constexpr int ARC_DECIMALS = 5;
void append_arc(std::string& out, float arc) {
    const double a = std::isfinite(arc) ? std::clamp(static_cast<double>(arc), -1e6, 1e6) : 0.0;
    const int64_t v = std::llround(a * 1e5);
    if (v == 0) {
        out += '0';
        return;
    }
    append_fixed(out, v, ARC_DECIMALS);
}

struct Mapping {
    double unit, half_width, half_height;  // world unit in logical pixels; the centre
    int64_t x(const VertexRecord& v) const { return hundredths(v.x * unit + half_width); }
    int64_t y(const VertexRecord& v) const { return hundredths(half_height - v.y * unit); }
};

// The path data of one contour, or empty when fewer than three distinct points remain
// after rounding (nothing a reader could fill). With `arcs`, the arc coordinate of each
// point written, in the same order, separated by spaces.
std::string path_data(const SheetInk& ink, const ContourRecord& c, const Mapping& m, std::string* arcs = nullptr) {
    std::string d;
    if (arcs) arcs->clear();
    const uint64_t end = static_cast<uint64_t>(c.start) + c.count;
    if (c.count < 3 || end > ink.vertices.size()) return d;
    d.reserve(static_cast<size_t>(c.count) * 14);
    int64_t last_x = INT64_MIN, last_y = INT64_MIN, first_x = 0, first_y = 0;
    size_t points = 0;
    for (uint64_t i = c.start; i < end; ++i) {
        const int64_t x = m.x(ink.vertices[i]), y = m.y(ink.vertices[i]);
        if (x == last_x && y == last_y) continue;  // the same point at this precision
        if (points == 0) {
            d += 'M';
            first_x = x;
            first_y = y;
        } else {
            d += (points == 1) ? 'L' : ' ';
        }
        append_hundredths(d, x);
        d += ',';
        append_hundredths(d, y);
        if (arcs) {
            if (points) *arcs += ' ';
            append_arc(*arcs, ink.vertices[i].arc);
        }
        last_x = x;
        last_y = y;
        ++points;
    }
    if (points > 1 && last_x == first_x && last_y == first_y) --points;  // the close repeats the start
    if (points < 3) return {};
    d += 'Z';
    return d;
}

Mapping mapping(double logical_width, double logical_height) {
    const double w = std::max(logical_width, 1.0), h = std::max(logical_height, 1.0);
    return {std::min(w, h), w / 2.0, h / 2.0};
}

}  // namespace

bool sheet_ink_from_bytes(std::span<const uint8_t> state, std::span<const uint8_t> contours,
                          std::span<const uint8_t> vertices, SheetInk& ink, std::string& why) {
    if (state.size() < 8) {
        why = "the tray's counters were not read back";
        return false;
    }
    uint32_t counts[2];
    std::memcpy(counts, state.data(), sizeof counts);
    const uint32_t vertex_count = counts[0], contour_count = counts[1];
    if (contour_count > MAXIMUM_CONTOURS || uint64_t{contour_count} * sizeof(ContourRecord) > contours.size() ||
        uint64_t{vertex_count} * sizeof(VertexRecord) > vertices.size()) {
        why = "the tray's store read back holds less than its counters say";
        return false;
    }
    ink.contours.resize(contour_count);
    if (contour_count) std::memcpy(ink.contours.data(), contours.data(), contour_count * sizeof(ContourRecord));
    ink.vertices.resize(vertex_count);
    if (vertex_count) std::memcpy(ink.vertices.data(), vertices.data(), vertex_count * sizeof(VertexRecord));
    return true;
}

std::string ink_hex(const PaletteColours& colours, uint32_t look) {
    const LinearRgba& colour = colours.colors[look % COLOUR_SLOTS];
    const float tone = (hash_unsigned(look >> 8u) - 0.5f) * 2.0f * TONE;
    return hex(encode_channel(colour[0] * (1.0f + tone)), encode_channel(colour[1] * (1.0f + tone)),
               encode_channel(colour[2] * (1.0f + tone)));
}

std::string svg_number(double value) {
    std::string out;
    append_hundredths(out, hundredths(value));
    return out == "-0" ? "0" : out;
}

std::string sheet_svg(const SheetInk& ink, const TrayLook& look, double logical_width, double logical_height) {
    const Mapping m = mapping(logical_width, logical_height);
    const std::string w = svg_number(std::max(logical_width, 1.0)), h = svg_number(std::max(logical_height, 1.0));
    const PaletteColours colours = colour_slots(look.base, look.inks);
    std::string out;
    out.reserve(256 + ink.vertices.size() * 22 + ink.contours.size() * 96);
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:suvo=\"" + std::string(SHEET_NAMESPACE) + "\" width=\"" + w +
           "\" height=\"" + h + "\" viewBox=\"0 0 " + w + " " + h + "\"";
    // The palette by name and the tray's size in world units (its shorter side is one).
    if (!look.palette.empty()) out += " suvo:palette=\"" + look.palette + "\"";
    out += " suvo:world=\"";
    append_fixed(out, std::llround(std::max(logical_width, 1.0) / m.unit * 1e6), 6);
    out += ' ';
    append_fixed(out, std::llround(std::max(logical_height, 1.0) / m.unit * 1e6), 6);
    out += "\">\n";
    out += "<rect width=\"" + w + "\" height=\"" + h + "\" fill=\"" + hex(look.base[0], look.base[1], look.base[2]) +
           "\"/>\n";
    std::string arcs;
    for (size_t slot = 0; slot < ink.contours.size(); ++slot) {
        const ContourRecord& c = ink.contours[slot];
        std::string d = path_data(ink, c, m, &arcs);
        if (d.empty()) continue;
        out += "<path fill=\"" + ink_hex(colours, c.look) + "\" d=\"";
        out += d;
        // What the tray needs to take the contour back: its slot, the slot it lies in,
        // its ink word (palette slot and drop serial) and each point's arc coordinate.
        out += "\" suvo:slot=\"" + std::to_string(slot) + "\" suvo:parent=\"" + std::to_string(c.parent) +
               "\" suvo:ink=\"" + std::to_string(c.look) + "\" suvo:arc=\"";
        out += arcs;
        out += "\"/>\n";
    }
    out += "</svg>\n";
    return out;
}

size_t sheet_path_count(const SheetInk& ink, double logical_width, double logical_height) {
    const Mapping m = mapping(logical_width, logical_height);
    size_t n = 0;
    for (const ContourRecord& c : ink.contours) n += !path_data(ink, c, m).empty();
    return n;
}

}  // namespace suvo
