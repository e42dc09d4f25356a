// Reading a frame's key presses through the keyboard's map.
#include "app/key_map.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

namespace suvo {

namespace {

// The frame's key presses made with no Control, Alt or Meta held at the press. The
// modifiers the frame ends with are not enough: a quick Ctrl+D has let Control go before
// the update reads it, and must not empty the tray.
std::vector<vesmarin::Key> plain_presses(const vesmarin::Input& in) {
    std::vector<vesmarin::Key> plain;
    std::vector<vesmarin::Shortcut> held = in.shortcuts;  // each takes one press out
    for (const auto& key : in.keys_pressed) {
        auto it = std::find_if(held.begin(), held.end(), [&](const vesmarin::Shortcut& s) { return s.key == key; });
        if (it != held.end()) {
            held.erase(it);
            continue;
        }
        plain.push_back(key);
    }
    return plain;
}

bool same_key(std::string_view name, std::string_view bound) {
    if (name.size() == 1 && bound.size() == 1 && bound[0] >= 'a' && bound[0] <= 'z')
        return name[0] == bound[0] || name[0] == bound[0] - 'a' + 'A';
    return name == bound;
}

std::optional<KeyAction> bound_action(const vesmarin::Key& key, Chord chord) {
    auto name = vesmarin::key_name(key);
    if (!name) return std::nullopt;
    for (const auto& binding : KEY_MAP)
        if (binding.chord == chord && same_key(*name, binding.key)) return binding.action;
    return std::nullopt;
}

// The actions that count once a frame, in the order they are carried out.
constexpr std::array<KeyAction, 9> ONCE_A_FRAME{
    KeyAction::NextPalette, KeyAction::FreshTray,   KeyAction::Fullscreen, KeyAction::NextPattern,
    KeyAction::PreviousPattern, KeyAction::DropTool, KeyAction::CombTool,   KeyAction::WaveTool,
    KeyAction::SprayTool,
};

std::optional<size_t> once_a_frame(KeyAction action) {
    for (size_t i = 0; i < ONCE_A_FRAME.size(); ++i)
        if (ONCE_A_FRAME[i] == action) return i;
    return std::nullopt;
}

}  // namespace

std::vector<KeyAction> key_actions(const vesmarin::Input& in) {
    std::vector<KeyAction> actions;
    // The once-a-frame actions first, in a fixed order; then the size steps, the saves and
    // the history.
    std::array<bool, ONCE_A_FRAME.size()> once{};
    std::vector<KeyAction> sizes, saves;
    for (const auto& key : plain_presses(in)) {
        auto action = bound_action(key, Chord::Plain);
        if (!action) continue;
        if (auto slot = once_a_frame(*action)) {
            if (!in.alt && !in.control && !in.meta) once[*slot] = true;
        } else if ((*action == KeyAction::Smaller || *action == KeyAction::Larger) && !in.alt && !in.control &&
                   !in.meta) {
            sizes.push_back(*action);
        } else if (*action == KeyAction::Save && !in.alt && !in.meta) {
            saves.push_back(*action);
        }
    }
    for (size_t i = 0; i < ONCE_A_FRAME.size(); ++i)
        if (once[i]) actions.push_back(ONCE_A_FRAME[i]);
    actions.insert(actions.end(), sizes.begin(), sizes.end());
    std::vector<KeyAction> history;
    // The modifiers of a shortcut are those held when its key went down.
    for (const auto& shortcut : in.shortcuts) {
        if (!shortcut.control || shortcut.alt || shortcut.meta) continue;
        auto action = bound_action(shortcut.key, shortcut.shift ? Chord::ControlShift : Chord::Control);
        // Ctrl+Shift+S saves as Ctrl+S does.
        if (!action && shortcut.shift) action = bound_action(shortcut.key, Chord::Control);
        if (!action) continue;
        if (*action == KeyAction::Save) saves.push_back(*action);
        else if (*action == KeyAction::Undo || *action == KeyAction::Redo) history.push_back(*action);
    }
    actions.insert(actions.end(), saves.begin(), saves.end());
    actions.insert(actions.end(), history.begin(), history.end());
    return actions;
}

}  // namespace suvo
