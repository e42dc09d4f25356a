// The keyboard's map read from a frame's input: which presses become which actions, and
// that every bound key is listed where --help and the README list the keys.
#include "app/key_map.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

using suvo::KeyAction;
using vesmarin::Key;
using vesmarin::NamedKey;

Key letter(const char* text) { return Key::character(text); }

struct Press {
    Key key;
    bool control = false, shift = false, alt = false;
};

// A frame as the window builds it: every press in keys_pressed, those made with Control,
// Alt or Meta also as shortcuts; `held_*` are the modifiers as the frame ends.
vesmarin::Input frame_of(const std::vector<Press>& presses, bool held_control = false, bool held_alt = false) {
    vesmarin::Input in;
    for (const auto& p : presses) {
        in.keys_pressed.push_back(p.key);
        if (p.control || p.alt) in.shortcuts.push_back({p.key, p.alt, p.control, p.shift, false});
    }
    in.control = held_control;
    in.alt = held_alt;
    return in;
}

TEST(KeyMap, presses_become_actions) {
    const Key space = Key::named_key(NamedKey::Space);
    struct Case {
        const char* what;
        vesmarin::Input in;
        std::vector<KeyAction> expected;
    };
    const std::vector<Case> cases = {
        {"space, d, f once each a frame, in a fixed order",
         frame_of({{letter("f")}, {space}, {letter("D")}, {space}, {letter("d")}}),
         {KeyAction::NextPalette, KeyAction::FreshTray, KeyAction::Fullscreen}},
        {"Delete and Backspace empty the tray", frame_of({{Key::named_key(NamedKey::Delete)}}),
         {KeyAction::FreshTray}},
        {"a quick Ctrl+D (Control let go by the frame's end) empties nothing",
         frame_of({{letter("d"), true}}), {}},
        {"D pressed while Control is still held empties nothing", frame_of({{letter("d")}}, true), {}},
        {"Alt held at the frame's end stops a plain save", frame_of({{letter("s")}}, false, true), {}},
        {"every save press counts, plain then Ctrl+S", frame_of({{letter("s"), true}, {letter("S")}, {letter("s")}}),
         {KeyAction::Save, KeyAction::Save, KeyAction::Save}},
        {"Ctrl+Shift+S saves too", frame_of({{letter("S"), true, true}}), {KeyAction::Save}},
        {"undo and redo at every press, in order",
         frame_of({{letter("z"), true}, {letter("Z"), true, true}, {letter("y"), true}, {letter("z"), true}}),
         {KeyAction::Undo, KeyAction::Redo, KeyAction::Redo, KeyAction::Undo}},
        {"Ctrl+Shift+Y redoes", frame_of({{letter("Y"), true, true}}), {KeyAction::Redo}},
        {"Alt+Z is no undo", frame_of({{letter("z"), true, false, true}}), {}},
        {"plain z is nothing", frame_of({{letter("z")}}), {}},
        {"the palette before the saves before the history",
         frame_of({{letter("z"), true}, {letter("s")}, {space}}),
         {KeyAction::NextPalette, KeyAction::Save, KeyAction::Undo}},
    };
    for (const auto& c : cases) EXPECT_EQ(suvo::key_actions(c.in), c.expected) << c.what;
}

TEST(KeyMap, every_bound_key_is_listed_for_people) {
    // A key that works but is listed nowhere is a key nobody finds.
    std::string listed;
    for (const auto& row : suvo::KEY_ROWS) listed += std::string(row.key) + ", ";
    for (const auto& binding : suvo::KEY_MAP) {
        std::string name = binding.key == " " ? "Space" : std::string(binding.key);
        if (name.size() == 1) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
        if (binding.chord == suvo::Chord::Control) name = "Ctrl+" + name;
        if (binding.chord == suvo::Chord::ControlShift) name = "Ctrl+Shift+" + name;
        EXPECT_NE(listed.find(name + ","), std::string::npos) << name << " is bound but not listed";
    }
}

}  // namespace
