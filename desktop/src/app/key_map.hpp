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
enum class KeyAction : uint8_t { NextPalette, FreshTray, Fullscreen, Save, Undo, Redo };

// The modifiers a press is made with. A plain press holds no Control, Alt or Meta; Shift
// is free for both, so D and Shift+D alike empty the tray.
enum class Chord : uint8_t { Plain, Control, ControlShift };

struct KeyBinding {
    std::string_view key;  // the key's name; a letter matches in either case
    Chord chord;
    KeyAction action;
};

inline constexpr std::array<KeyBinding, 10> KEY_MAP{{
    {" ", Chord::Plain, KeyAction::NextPalette},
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
inline constexpr std::array<vesmarin::KeyRow, 9> KEY_ROWS{{
    {"click", "drop ink of the next colour"},
    {"hold", "let the drop grow while the button stays down"},
    {"drag", "comb the floating ink"},
    {"Space", "the next palette (as \"Colors\" in the legend)"},
    {"D, Delete, Backspace", "a fresh tray (as \"Fresh Tray\" in the legend)"},
    {"S, Ctrl+S", "save the sheet as PNG and SVG in the pictures folder (as \"Save\" in the legend)"},
    {"F", "fullscreen on and off"},
    {"Ctrl+Z", "take back the last gesture (a drop, a drag, a fresh tray, the opening pattern)"},
    {"Ctrl+Shift+Z, Ctrl+Y", "bring back what Ctrl+Z took back"},
}};

// The frame's presses as actions, in the order they are carried out. The palette, a fresh
// tray and fullscreen count once a frame, and only while no Control, Alt or Meta is held
// as the frame ends; a save, an undo and a redo count at every press, so two quick saves
// are two sheets and three Ctrl+Z three steps back.
std::vector<KeyAction> key_actions(const vesmarin::Input& in);

}  // namespace suvo
