// The manual page and the metainfo texts, written from the tables --help prints; apart
// from help.cpp because only the install tool needs them.
#include "vesmarin/cli/manual.hpp"

#include "vesmarin/cli/help.hpp"

namespace vesmarin {

namespace {

// Text for a roff line: backslashes and hyphens escaped (a plain "-" may be set as a
// hyphen, and an option must be typed with a minus), a control character at the start
// of a line defused, and `code` spans in bold, as the tables mark what is typed as shown.
std::string roff(std::string_view text) {
    std::string out;
    bool code = false;
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\e"; break;
            case '-': out += "\\-"; break;
            case '`':
                out += code ? "\\fR" : "\\fB";
                code = !code;
                break;
            default: out += c; break;
        }
    }
    if (code) out += "\\fR";
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
    return out;
}

std::string xml(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c; break;
        }
    }
    return out;
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// One option as a tagged paragraph: the name in bold, its argument in italics, then the
// effect and the default.
std::string option_entry(const OptionRow& row) {
    std::string entry = ".TP\n\\fB";
    entry.append(roff(row.name)).append("\\fR");
    if (!row.argument.empty()) {
        const std::string argument = roff(row.argument);
        // An argument typed as shown is bold already; a described one is italic.
        const bool typed = argument.rfind("\\fB", 0) == 0;
        entry.append(" ").append(typed ? "" : "\\fI").append(argument).append(typed ? "" : "\\fR");
    }
    entry.append("\n").append(roff(row.effect));
    if (!row.default_value.empty()) entry.append(" (default: ").append(roff(row.default_value)).append(")");
    return entry.append(".\n");
}

std::string paragraphs(std::string_view text) {
    std::string out = ".PP\n";
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        if (line.empty())
            out += ".PP\n";
        else
            out += roff(line) + "\n";
        at = end + 1;
    }
    return out;
}

}  // namespace

std::string manual_page(const AppConfig& config, const ManualText& text) {
    std::string page;
    // No date: the page is the same on every build of one version.
    page += ".TH " + upper(text.program) + " " + std::string(text.section) + " \"\" \"" + roff(config.title) + " " +
            roff(config.version) + "\" \"" + roff(text.manual) + "\"\n";
    // No hyphenation: an option or a variable broken over two lines reads as two words.
    page += ".nh\n";
    page += ".SH NAME\n" + roff(text.program) + " \\- " + roff(config.summary) + "\n";
    page += ".SH SYNOPSIS\n.B " + roff(text.program) + "\n[\\fIoptions\\fR]\n";
    if (!config.operand.empty()) page += roff(config.operand) + "\n";
    page += ".SH DESCRIPTION\n" + paragraphs(config.description);
    page += ".SH OPTIONS\n";
    page += ".PP\nOptions are looked up by name; the first word that is neither an option nor an option's\n"
            "value is handed to the program, anything else on the command line is ignored, and a value\n"
            "that does not read leaves the option's default in place. What is ignored is named on\n"
            "standard error, with the option or the values that were likely meant.\n";
    for (const OptionRow& row : runtime_options()) page += option_entry(row);
    if (!config.options.empty()) {
        page += ".SS " + roff(config.title) + "'s own options\n";
        for (const OptionRow& row : config.options) page += option_entry(row);
    }
    page += ".SH KEYS\n";
    auto key = [&](const KeyRow& row) { page += ".TP\n\\fB" + roff(row.key) + "\\fR\n" + roff(row.action) + "\n"; };
    for (const KeyRow& row : config.keys) key(row);
    for (const KeyRow& row : runtime_keys()) key(row);
    if (!text.files.empty()) page += ".SH FILES\n" + paragraphs(text.files);
    if (!text.examples.empty()) {
        page += ".SH EXAMPLES\n";
        for (const ManualExample& example : text.examples)
            page += ".TP\n\\fB" + roff(example.command) + "\\fR\n" + roff(example.effect) + "\n";
    }
    return page;
}

std::string metainfo_description(const AppConfig& config) {
    // Lines of one paragraph join with a space: AppStream reflows the text itself.
    std::string markup;
    std::string paragraph;
    auto close = [&] {
        if (paragraph.empty()) return;
        if (!markup.empty()) markup += "\n    ";
        markup += "<p>" + xml(paragraph) + "</p>";
        paragraph.clear();
    };
    std::string_view text = config.description;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        if (line.empty()) {
            close();
        } else {
            if (!paragraph.empty()) paragraph += ' ';
            paragraph += line;
        }
        at = end + 1;
    }
    close();
    return markup;
}

std::string metainfo_keys(const AppConfig& config) {
    std::string list = "<ul>\n";
    auto item = [&](const KeyRow& row) {
        list += "        <li>" + xml(row.key) + ": " + xml(row.action) + "</li>\n";
    };
    for (const KeyRow& row : config.keys) item(row);
    for (const KeyRow& row : runtime_keys()) item(row);
    return list + "      </ul>";
}

}  // namespace vesmarin
