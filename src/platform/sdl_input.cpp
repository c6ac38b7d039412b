/*
 * Turns SDL events into the input of one frame. SdlInputGatherer::add collects into `input_`:
 * keys, text, buttons, wheel and pointer moves are pushed as events in order of arrival, while
 * modifiers, pointer position, dropped files and the close request are kept as state beside them.
 * take() hands the result over and starts the next frame with the modifiers and pointer carried
 * on. Order matters, because button and wheel events use the modifiers left by earlier events. A
 * separate function builds the call that interrupts an event wait.
 */
#include "platform/sdl_input.h"

#include <utility>

namespace dz {

// Maps by what the key means in the current layout. The ranges are mapped by offset, so the
// matching Key enumerators must stay consecutive and in the same order: SDLK_c lies 2 after SDLK_a
// and becomes Key::A + 2.
Key key_from_keycode(SDL_Keycode keycode) {
    if (keycode >= SDLK_a && keycode <= SDLK_z)
        return static_cast<Key>(static_cast<int>(Key::A) + (keycode - SDLK_a));
    if (keycode >= SDLK_0 && keycode <= SDLK_9)
        return static_cast<Key>(static_cast<int>(Key::Num0) + (keycode - SDLK_0));
    if (keycode >= SDLK_F1 && keycode <= SDLK_F12)
        return static_cast<Key>(static_cast<int>(Key::F1) + (keycode - SDLK_F1));
    // A range of its own, because SDL's codes for F13 and up do not follow directly on F12. F21 to
    // F24 have no mapping and end as Unknown.
    if (keycode >= SDLK_F13 && keycode <= SDLK_F20)
        return static_cast<Key>(static_cast<int>(Key::F13) + (keycode - SDLK_F13));
    // The key pad's digits count as digits; SDL reports them apart from Num Lock.
    if (keycode >= SDLK_KP_1 && keycode <= SDLK_KP_9)
        return static_cast<Key>(static_cast<int>(Key::Num1) + (keycode - SDLK_KP_1));
    switch (keycode) {
    // SDL numbers the key pad's 0 after its 9, so it can't join the range above.
    case SDLK_KP_0: return Key::Num0;
    case SDLK_SPACE: return Key::Space;
    case SDLK_RETURN:
    case SDLK_RETURN2:
    case SDLK_KP_ENTER: return Key::Enter;
    case SDLK_ESCAPE: return Key::Escape;
    case SDLK_TAB: return Key::Tab;
    case SDLK_BACKSPACE: return Key::Backspace;
    case SDLK_DELETE: return Key::Delete;
    case SDLK_INSERT: return Key::Insert;
    case SDLK_HOME: return Key::Home;
    case SDLK_END: return Key::End;
    case SDLK_PAGEUP: return Key::PageUp;
    case SDLK_PAGEDOWN: return Key::PageDown;
    case SDLK_LEFT: return Key::Left;
    case SDLK_RIGHT: return Key::Right;
    case SDLK_UP: return Key::Up;
    case SDLK_DOWN: return Key::Down;
    case SDLK_COMMA:
    case SDLK_KP_COMMA: return Key::Comma;
    case SDLK_PERIOD:
    case SDLK_KP_PERIOD:
    case SDLK_KP_DECIMAL: return Key::Period;
    case SDLK_COLON: return Key::Colon;
    case SDLK_SEMICOLON: return Key::Semicolon;
    case SDLK_MINUS:
    case SDLK_KP_MINUS: return Key::Minus;
    case SDLK_PLUS:
    case SDLK_KP_PLUS: return Key::Plus;
    case SDLK_EQUALS:
    case SDLK_KP_EQUALS: return Key::Equals;
    case SDLK_SLASH:
    case SDLK_KP_DIVIDE: return Key::Slash;
    case SDLK_BACKSLASH: return Key::Backslash;
    case SDLK_QUOTE: return Key::Quote;
    case SDLK_BACKQUOTE: return Key::Backtick;
    case SDLK_LEFTBRACKET: return Key::OpenBracket;
    case SDLK_RIGHTBRACKET: return Key::CloseBracket;
    case SDLK_EXCLAIM: return Key::Exclamation;
    case SDLK_QUESTION: return Key::Questionmark;
    default: return Key::Unknown;
    }
}

// Maps by the key's place on the keyboard, whatever the layout. On a French layout the key right
// of Tab has the key code for A but the scan code for Q, so the two functions give Key::A and
// Key::Q. The offsets rely on the order of Key as in key_from_keycode.
Key key_from_scancode(SDL_Scancode scancode) {
    if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z)
        return static_cast<Key>(static_cast<int>(Key::A) + (scancode - SDL_SCANCODE_A));
    // Scan codes run 1 … 9, 0.
    if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_9)
        return static_cast<Key>(static_cast<int>(Key::Num1) + (scancode - SDL_SCANCODE_1));
    if (scancode >= SDL_SCANCODE_KP_1 && scancode <= SDL_SCANCODE_KP_9)
        return static_cast<Key>(static_cast<int>(Key::Num1) + (scancode - SDL_SCANCODE_KP_1));
    if (scancode >= SDL_SCANCODE_F1 && scancode <= SDL_SCANCODE_F12)
        return static_cast<Key>(static_cast<int>(Key::F1) + (scancode - SDL_SCANCODE_F1));
    if (scancode >= SDL_SCANCODE_F13 && scancode <= SDL_SCANCODE_F20)
        return static_cast<Key>(static_cast<int>(Key::F13) + (scancode - SDL_SCANCODE_F13));
    switch (scancode) {
    case SDL_SCANCODE_0:
    case SDL_SCANCODE_KP_0: return Key::Num0;
    case SDL_SCANCODE_SPACE: return Key::Space;
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_RETURN2:
    case SDL_SCANCODE_KP_ENTER: return Key::Enter;
    case SDL_SCANCODE_ESCAPE: return Key::Escape;
    case SDL_SCANCODE_TAB: return Key::Tab;
    case SDL_SCANCODE_BACKSPACE: return Key::Backspace;
    case SDL_SCANCODE_DELETE: return Key::Delete;
    case SDL_SCANCODE_INSERT: return Key::Insert;
    case SDL_SCANCODE_HOME: return Key::Home;
    case SDL_SCANCODE_END: return Key::End;
    case SDL_SCANCODE_PAGEUP: return Key::PageUp;
    case SDL_SCANCODE_PAGEDOWN: return Key::PageDown;
    case SDL_SCANCODE_LEFT: return Key::Left;
    case SDL_SCANCODE_RIGHT: return Key::Right;
    case SDL_SCANCODE_UP: return Key::Up;
    case SDL_SCANCODE_DOWN: return Key::Down;
    case SDL_SCANCODE_COMMA:
    case SDL_SCANCODE_KP_COMMA: return Key::Comma;
    case SDL_SCANCODE_PERIOD:
    case SDL_SCANCODE_KP_PERIOD: return Key::Period;
    case SDL_SCANCODE_SEMICOLON: return Key::Semicolon;
    case SDL_SCANCODE_MINUS:
    case SDL_SCANCODE_KP_MINUS: return Key::Minus;
    // Only the key pad has a place of its own for plus; on the main keys it shares a place with
    // another character, so the scan code can't tell it.
    case SDL_SCANCODE_KP_PLUS: return Key::Plus;
    case SDL_SCANCODE_EQUALS:
    case SDL_SCANCODE_KP_EQUALS: return Key::Equals;
    case SDL_SCANCODE_SLASH:
    case SDL_SCANCODE_KP_DIVIDE: return Key::Slash;
    case SDL_SCANCODE_BACKSLASH: return Key::Backslash;
    case SDL_SCANCODE_APOSTROPHE: return Key::Quote;
    case SDL_SCANCODE_GRAVE: return Key::Backtick;
    case SDL_SCANCODE_LEFTBRACKET: return Key::OpenBracket;
    case SDL_SCANCODE_RIGHTBRACKET: return Key::CloseBracket;
    default: return Key::Unknown;
    }
}

// The KMOD masks used here join the left and right key, so either one sets the flag. `command`
// follows Ctrl, and the GUI key sets nothing.
Modifiers modifiers_from_sdl(Uint16 keymod) {
    Modifiers modifiers;
    modifiers.alt = (keymod & KMOD_ALT) != 0;
    modifiers.ctrl = (keymod & KMOD_CTRL) != 0;
    modifiers.shift = (keymod & KMOD_SHIFT) != 0;
    modifiers.mac_cmd = false;
    modifiers.command = modifiers.ctrl;
    return modifiers;
}

// The type is captured by value, so the function can outlive its maker and be called from any
// thread. SdlInputGatherer::add returns false for a user event such as this one, which leaves it
// to the caller.
std::function<void()> sdl_wake_function(Uint32 event_type) {
    return [event_type] {
        SDL_Event event{};
        event.type = event_type;
        SDL_PushEvent(&event);  // thread-safe; fails harmlessly once SDL has shut down
    };
}

namespace {

// The left button, and any number without a case here, counts as Primary.
PointerButton button_from_sdl(Uint8 button) {
    switch (button) {
    case SDL_BUTTON_RIGHT: return PointerButton::Secondary;
    case SDL_BUTTON_MIDDLE: return PointerButton::Middle;
    case SDL_BUTTON_X1: return PointerButton::Extra1;
    case SDL_BUTTON_X2: return PointerButton::Extra2;
    default: return PointerButton::Primary;
    }
}

}  // namespace

// True means the event is of a kind handled here, even when nothing was pushed; false leaves it to
// the caller.
bool SdlInputGatherer::add(const SDL_Event& event) {
    switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        const Modifiers modifiers = modifiers_from_sdl(event.key.keysym.mod);
        // Stored before the check for unknown keys, so that pressing Shift alone still updates the
        // state that later clicks and wheel turns read.
        input_.modifiers = modifiers;
        const Key key = key_from_keycode(event.key.keysym.sym);
        const Key physical = key_from_scancode(event.key.keysym.scancode);
        // Modifier keys alone are not events: their state travels in `modifiers`.
        if (key == Key::Unknown && physical == Key::Unknown) return true;
        KeyEvent key_event;
        key_event.key = key;
        key_event.physical_key = physical;
        key_event.pressed = event.type == SDL_KEYDOWN;
        // Only a press can be a repeat; a release is reported with `repeat` false.
        key_event.repeat = key_event.pressed && event.key.repeat != 0;
        key_event.modifiers = modifiers;
        input_.push(key_event);
        return true;
    }
    case SDL_TEXTINPUT:
        if (event.text.text[0] != '\0') input_.push(TextEvent{event.text.text});
        return true;
    case SDL_MOUSEMOTION: {
        const Point pos = to_ui(event.motion.x, event.motion.y);
        // The position is kept twice: the event preserves the path of several moves in one frame,
        // while `pointer` holds just the latest.
        input_.pointer = pos;
        input_.push(PointerMovedEvent{pos});
        return true;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        PointerButtonEvent button_event;
        button_event.pos = to_ui(event.button.x, event.button.y);
        button_event.button = button_from_sdl(event.button.button);
        button_event.pressed = event.type == SDL_MOUSEBUTTONDOWN;
        // A count of 0 is raised to 1, so a button event stands for at least a single click; 2 for
        // a double click passes unchanged.
        button_event.click_count = event.button.clicks == 0 ? 1 : event.button.clicks;
        // SDL's mouse events carry no modifiers, so the state from the latest key event or focus
        // loss is used.
        button_event.modifiers = input_.modifiers;
        // Also set here, so that the pointer is right when a click arrives without a move before
        // it.
        input_.pointer = button_event.pos;
        input_.push(button_event);
        return true;
    }
    case SDL_MOUSEWHEEL: {
        float x = event.wheel.preciseX;
        float y = event.wheel.preciseY;
        // A flipped wheel reports both axes with the opposite sign; negating them restores the
        // normal direction before the conversion below.
        if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) {
            x = -x;
            y = -y;
        }
        // SDL: positive x scrolls right; ours: positive x moves the content right.
        WheelEvent wheel;
        // Only x changes sign. A turn of x = 1, y = -0.5 gives a delta of minus one notch and
        // minus half a notch, in points. The precise values keep the fractions that touch pads
        // send.
        wheel.delta = Point{-x * kPointsPerWheelNotch, y * kPointsPerWheelNotch};
        wheel.modifiers = input_.modifiers;
        input_.push(wheel);
        return true;
    }
    case SDL_DROPFILE:
        // Files are gathered in a list, since SDL sends one event per file when several are
        // dropped together.
        if (event.drop.file && event.drop.file[0] != '\0') input_.dropped_files.emplace_back(event.drop.file);
        return true;
    case SDL_QUIT:
        input_.close_requested = true;
        return true;
    case SDL_WINDOWEVENT:
        switch (event.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
            // Sets the same flag as SDL_QUIT, so receiving both for one closing still makes a
            // single request.
            input_.close_requested = true;
            return true;
        case SDL_WINDOWEVENT_LEAVE:
            // Without the reset, take() would carry the old position into later frames as if the
            // pointer were still over the window.
            input_.pointer.reset();
            input_.push(PointerGoneEvent{});
            return true;
        // Cleared modifiers stay so until the next key event brings SDL's current state.
        case SDL_WINDOWEVENT_FOCUS_LOST:
            // Keys released while another window has the focus never reach us.
            input_.modifiers = Modifiers{};
            return true;
        default:
            // Exposed, resized, moved, shown, focus gained: redraw.
            return true;
        }
    default:
        return false;
    }
}

// Events, dropped files and the close request go to one frame only. Modifiers and pointer are
// lasting state: with Ctrl held and no new event, the next frame still sees Ctrl down.
FrameInput SdlInputGatherer::take() {
    FrameInput taken = std::move(input_);
    // A moved-from object has no dependable content, so `input_` is replaced before the lasting
    // state is copied back.
    input_ = FrameInput{};
    input_.modifiers = taken.modifiers;
    input_.pointer = taken.pointer;
    return taken;
}

}  // namespace dz
