// The keyboard's map: which press asks for which action, and the rows --help, the README
// and the manual list for them. Kept apart from the app so the keys are read in one place
// and a new key is one line here.
#pragma once

#include "vesmarin/run/app.hpp"
#include "vesmarin/window/input.hpp"

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace suvo {

// What a key press asks of the app.
enum class KeyAction : uint8_t {
    NextPalette, FreshTray, Fullscreen, NextPattern, PreviousPattern,
    DropTool, CombTool, WaveTool, SprayTool,
    Smaller, Larger, Save, Undo, Redo,
};

// The modifiers a press is made with. A plain press holds no Control, Alt or Meta; Shift
// is free for both, so D and Shift+D alike empty the tray.
enum class Chord : uint8_t { Plain, Control, ControlShift };

struct KeyBinding {
    std::string_view key;  // the key's name; a letter matches in either case
    Chord chord;
    KeyAction action;
};

inline constexpr std::array<KeyBinding, 19> KEY_MAP{{
    {" ", Chord::Plain, KeyAction::NextPalette},
    // Shift+P types a capital: it is looked up before the plain P, which matches both.
    {"P", Chord::Plain, KeyAction::PreviousPattern},
    {"p", Chord::Plain, KeyAction::NextPattern},
    {"1", Chord::Plain, KeyAction::DropTool},
    {"2", Chord::Plain, KeyAction::CombTool},
    {"3", Chord::Plain, KeyAction::WaveTool},
    {"4", Chord::Plain, KeyAction::SprayTool},
    {"[", Chord::Plain, KeyAction::Smaller},
    {"]", Chord::Plain, KeyAction::Larger},
    {"d", Chord::Plain, KeyAction::FreshTray},
    {"Delete", Chord::Plain, KeyAction::FreshTray},
    {"Backspace", Chord::Plain, KeyAction::FreshTray},
    {"f", Chord::Plain, KeyAction::Fullscreen},
    // Ctrl+S is where a desktop user looks first.
    {"s", Chord::Plain, KeyAction::Save},
    {"s", Chord::Control, KeyAction::Save},
    {"z", Chord::Control, KeyAction::Undo},
    {"z", Chord::ControlShift, KeyAction::Redo},
    {"y", Chord::Control, KeyAction::Redo},
}};

// What the pointer and the keys do, as --help and the README list them (the runtime adds
// its own keys after these).
inline constexpr std::array<vesmarin::KeyRow, 13> KEY_ROWS{{
    {"click", "drop ink of the next colour (the spray: a burst of small drops)"},
    {"hold", "let the drop grow while the button stays down (the spray: keep spraying)"},
    {"drag", "comb the floating ink with the tool: a stylus, a comb, a wavy comb"},
    {"Shift+drag", "pull along a straight line, snapped to horizontal, vertical or 45 degrees"},
    {"1, 2, 3, 4", "the tool: drop & stylus, comb, wave, spray (as the tool row in the legend)"},
    {"wheel, [, ]", "the tool's size: the drop's radius, the comb's tooth spacing, the spray's reach"},
    {"P, Shift+P", "a fresh tray playing the next (previous) pattern, newly seeded (as \"Pattern\" in the legend)"},
    {"Space", "the next palette (as \"Colors\" in the legend)"},
    {"D, Delete, Backspace", "a fresh tray (as \"Fresh Tray\" in the legend)"},
    {"S, Ctrl+S", "save the sheet as PNG and SVG in the pictures folder (as \"Save\" in the legend)"},
    {"F", "fullscreen on and off"},
    {"Ctrl+Z", "take back the last gesture (a drop, a drag, a fresh tray, the opening pattern)"},
    {"Ctrl+Shift+Z, Ctrl+Y", "bring back what Ctrl+Z took back"},
}};

// The frame's presses as actions, in the order they are carried out. The palette, a fresh
// tray, fullscreen, a pattern and a tool count once a frame, and only while no Control, Alt or Meta is held
// as the frame ends; a size step, a save, an undo and a redo count at every press, so two
// quick saves are two sheets and three Ctrl+Z three steps back.
std::vector<KeyAction> key_actions(const vesmarin::Input& in);

}  // namespace suvo
