// SDL events, made by hand, become the frame's input.
#include "platform/sdl_input.h"

#include <gtest/gtest.h>

#include <cstring>

namespace dz {
namespace {

// Builds a key event without SDL's queue, so no video or window is needed. The state field follows
// from the type, which keeps the two from disagreeing. Fields not set here stay zero.
SDL_Event key_event(Uint32 type, SDL_Keycode sym, SDL_Scancode scancode, Uint16 mod, Uint8 repeat = 0) {
    SDL_Event event{};
    event.type = type;
    event.key.keysym.sym = sym;
    event.key.keysym.scancode = scancode;
    event.key.keysym.mod = mod;
    event.key.repeat = repeat;
    event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    return event;
}

// Sets only the kind of window event. Its data1 and data2 stay zero, so this suits kinds that
// carry no size or position, such as leave, focus lost and close.
SDL_Event window_event(Uint8 what) {
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.event = what;
    return event;
}

TEST(SdlInputTest, KeyCodesAndScanCodesMapToKeys) {
    struct Case {
        SDL_Keycode sym;
        Key logical;
    };
    // Keypad digits and keypad Enter fold onto the same keys as the main block. F12 and F13 are
    // both listed because SDL's codes are not contiguous between them. Shift and Caps Lock give
    // Unknown, which is how a modifier alone makes no key event.
    const Case logical[] = {
        {SDLK_a, Key::A},           {SDLK_z, Key::Z},           {SDLK_0, Key::Num0},
        {SDLK_9, Key::Num9},        {SDLK_KP_3, Key::Num3},     {SDLK_KP_0, Key::Num0},
        {SDLK_F2, Key::F2},         {SDLK_F12, Key::F12},       {SDLK_F13, Key::F13},
        {SDLK_SPACE, Key::Space},   {SDLK_RETURN, Key::Enter},  {SDLK_KP_ENTER, Key::Enter},
        {SDLK_DELETE, Key::Delete}, {SDLK_BACKSPACE, Key::Backspace},
        {SDLK_INSERT, Key::Insert}, {SDLK_PAGEUP, Key::PageUp}, {SDLK_PAGEDOWN, Key::PageDown},
        {SDLK_HOME, Key::Home},     {SDLK_END, Key::End},       {SDLK_LEFT, Key::Left},
        {SDLK_COMMA, Key::Comma},   {SDLK_PERIOD, Key::Period}, {SDLK_COLON, Key::Colon},
        {SDLK_SEMICOLON, Key::Semicolon}, {SDLK_EXCLAIM, Key::Exclamation},
        {SDLK_ESCAPE, Key::Escape}, {SDLK_LSHIFT, Key::Unknown}, {SDLK_CAPSLOCK, Key::Unknown},
    };
    for (const Case& c : logical) EXPECT_EQ(key_from_keycode(c.sym), c.logical) << SDL_GetKeyName(c.sym);

    struct ScanCase {
        SDL_Scancode scancode;
        Key physical;
    };
    // SDL orders the digit scancodes 1 to 9 and then 0, unlike the keycodes, where 0 comes first.
    // The rows for 1, 9 and 0 catch a mapping that counts up from 0.
    const ScanCase physical[] = {
        {SDL_SCANCODE_A, Key::A},     {SDL_SCANCODE_1, Key::Num1},          {SDL_SCANCODE_9, Key::Num9},
        {SDL_SCANCODE_0, Key::Num0},  {SDL_SCANCODE_SEMICOLON, Key::Semicolon},
        {SDL_SCANCODE_DELETE, Key::Delete}, {SDL_SCANCODE_F20, Key::F20}, {SDL_SCANCODE_LCTRL, Key::Unknown},
    };
    for (const ScanCase& c : physical) EXPECT_EQ(key_from_scancode(c.scancode), c.physical) << c.scancode;
}

TEST(SdlInputTest, ModifiersTreatCtrlAsTheCommandKey) {
    EXPECT_EQ(modifiers_from_sdl(KMOD_NONE), Modifiers{});
    const Modifiers ctrl = modifiers_from_sdl(KMOD_RCTRL);
    EXPECT_TRUE(ctrl.ctrl);
    EXPECT_TRUE(ctrl.command);
    EXPECT_FALSE(ctrl.mac_cmd);
    // The lock bits are set along with Alt and Shift to show that they do not disturb the held
    // modifiers.
    const Modifiers alt_shift = modifiers_from_sdl(KMOD_LALT | KMOD_RSHIFT | KMOD_NUM | KMOD_CAPS);
    EXPECT_TRUE(alt_shift.alt);
    EXPECT_TRUE(alt_shift.shift);
    EXPECT_FALSE(alt_shift.command);
    // The logo key is not a command key here.
    EXPECT_FALSE(modifiers_from_sdl(KMOD_LGUI).any());
}

TEST(SdlInputTest, KeysCarryLogicalAndPhysicalKeyRepeatAndModifiers) {
    SdlInputGatherer gatherer(0.5f);
    // A French layout: the key typed as ":" sits where a US keyboard has ".".
    EXPECT_TRUE(gatherer.add(key_event(SDL_KEYDOWN, SDLK_COLON, SDL_SCANCODE_PERIOD, KMOD_NONE)));
    gatherer.add(key_event(SDL_KEYDOWN, SDLK_DELETE, SDL_SCANCODE_DELETE, KMOD_LCTRL | KMOD_LSHIFT));
    gatherer.add(key_event(SDL_KEYDOWN, SDLK_DELETE, SDL_SCANCODE_DELETE, KMOD_LCTRL | KMOD_LSHIFT, 1));
    // The release carries SDL's repeat flag on purpose, so that the check on it below has
    // something to clear.
    gatherer.add(key_event(SDL_KEYUP, SDLK_DELETE, SDL_SCANCODE_DELETE, KMOD_LCTRL | KMOD_LSHIFT, 1));
    // A modifier key alone changes the held modifiers but is no key event.
    EXPECT_TRUE(gatherer.add(key_event(SDL_KEYUP, SDLK_LSHIFT, SDL_SCANCODE_LSHIFT, KMOD_LCTRL)));

    const FrameInput input = gatherer.take();
    // Five events went in and four came out, since the Shift release adds none. The indexes below
    // are therefore colon, press, repeat and release.
    ASSERT_EQ(input.events.size(), 4u);
    const auto& colon = std::get<KeyEvent>(input.events[0].data);
    EXPECT_EQ(colon.key, Key::Colon);
    EXPECT_EQ(colon.physical_key, Key::Period);
    EXPECT_TRUE(colon.pressed);
    EXPECT_FALSE(colon.repeat);

    const auto& press = std::get<KeyEvent>(input.events[1].data);
    const auto& repeat = std::get<KeyEvent>(input.events[2].data);
    const auto& release = std::get<KeyEvent>(input.events[3].data);
    EXPECT_TRUE(press.modifiers.command && press.modifiers.shift);
    EXPECT_FALSE(press.repeat);
    EXPECT_TRUE(repeat.pressed && repeat.repeat);
    EXPECT_FALSE(release.pressed);
    EXPECT_FALSE(release.repeat);  // a release is never a repeat
    // The frame's modifiers are those of the last event added, Ctrl alone, while the Delete events
    // keep the Ctrl and Shift they were made with.
    EXPECT_TRUE(input.modifiers.ctrl);
    EXPECT_FALSE(input.modifiers.shift);
    EXPECT_FALSE(input.events[0].consumed);
}

TEST(SdlInputTest, PointerEventsAreInUiPoints) {
    SdlInputGatherer gatherer(0.5f);  // one UI point = half a window point
    SDL_Event move{};
    move.type = SDL_MOUSEMOTION;
    move.motion.x = 100;
    move.motion.y = 40;
    gatherer.add(move);
    // SDL's mouse events have no modifier field, so the press below can only learn of Alt from a
    // key event that came before it.
    gatherer.add(key_event(SDL_KEYDOWN, SDLK_LALT, SDL_SCANCODE_LALT, KMOD_LALT));

    SDL_Event press{};
    press.type = SDL_MOUSEBUTTONDOWN;
    press.button.button = SDL_BUTTON_RIGHT;
    press.button.clicks = 2;
    press.button.x = 10;
    press.button.y = 20;
    gatherer.add(press);
    SDL_Event release = press;
    release.type = SDL_MOUSEBUTTONUP;
    release.button.button = SDL_BUTTON_LEFT;
    // A click count of 0 is reported as 1.
    release.button.clicks = 0;
    gatherer.add(release);

    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    // Only the precise fields are set, so the deltas must come from them and not from the
    // whole-step x and y. A step of 1.0 gives 50 points with the horizontal sign turned, so (1.0,
    // 0.5) becomes (-50, 25).
    wheel.wheel.preciseX = 1.0f;
    wheel.wheel.preciseY = 0.5f;
    gatherer.add(wheel);
    // A flipped wheel turns both signs: the same values now give (50, -25).
    wheel.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
    gatherer.add(wheel);

    FrameInput input = gatherer.take();
    ASSERT_EQ(input.events.size(), 5u);
    // Window points are divided by the scale: 100 / 0.5 = 200 and 40 / 0.5 = 80.
    EXPECT_EQ(std::get<PointerMovedEvent>(input.events[0].data).pos, (Point{200, 80}));
    const auto& down = std::get<PointerButtonEvent>(input.events[1].data);
    EXPECT_EQ(down.pos, (Point{20, 40}));
    EXPECT_EQ(down.button, PointerButton::Secondary);
    EXPECT_TRUE(down.pressed);
    EXPECT_EQ(down.click_count, 2);
    EXPECT_TRUE(down.modifiers.alt);
    const auto& up = std::get<PointerButtonEvent>(input.events[2].data);
    EXPECT_EQ(up.button, PointerButton::Primary);
    EXPECT_FALSE(up.pressed);
    EXPECT_EQ(up.click_count, 1);
    EXPECT_EQ(std::get<WheelEvent>(input.events[3].data).delta, (Point{-50, 25}));
    EXPECT_EQ(std::get<WheelEvent>(input.events[4].data).delta, (Point{50, -25}));
    ASSERT_TRUE(input.pointer);
    // Button events move the pointer too: this is the release at (10, 20) divided by 0.5, not the
    // earlier move.
    EXPECT_EQ(*input.pointer, (Point{20, 40}));

    // The pointer and the modifiers carry over to the next frame; events do not.
    EXPECT_TRUE(gatherer.input().events.empty());
    EXPECT_EQ(gatherer.input().pointer, input.pointer);
    EXPECT_TRUE(gatherer.input().modifiers.alt);

    // Leaving clears the pointer and adds one event; losing the focus clears the modifiers and
    // adds none. That is why a single event is expected.
    gatherer.add(window_event(SDL_WINDOWEVENT_LEAVE));
    gatherer.add(window_event(SDL_WINDOWEVENT_FOCUS_LOST));
    input = gatherer.take();
    EXPECT_FALSE(input.pointer);
    ASSERT_EQ(input.events.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<PointerGoneEvent>(input.events[0].data));
    EXPECT_FALSE(input.modifiers.any());  // keys released elsewhere are not stuck
}

TEST(SdlInputTest, TextDropsAndCloseRequests) {
    SdlInputGatherer gatherer;
    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    std::strcpy(text.text.text, "é:");
    gatherer.add(text);

    // SDL's file field is a plain char pointer, hence the writable arrays. They live on the stack,
    // so add() must not free the name it is given.
    char first[] = "/tmp/one.wav";
    char second[] = "/tmp/two words.flac";
    SDL_Event drop{};
    drop.type = SDL_DROPFILE;
    drop.drop.file = first;
    gatherer.add(drop);
    drop.drop.file = second;
    gatherer.add(drop);
    EXPECT_FALSE(gatherer.input().close_requested);
    EXPECT_TRUE(gatherer.add(window_event(SDL_WINDOWEVENT_CLOSE)));

    FrameInput input = gatherer.take();
    // Dropped files go to their own list in the order they came, so the text is the only event.
    ASSERT_EQ(input.events.size(), 1u);
    EXPECT_EQ(std::get<TextEvent>(input.events[0].data).text, "é:");
    EXPECT_EQ(input.dropped_files, (std::vector<std::string>{"/tmp/one.wav", "/tmp/two words.flac"}));
    EXPECT_TRUE(input.close_requested);

    // The request belongs to one frame; SDL_QUIT (a signal, the session ending) is one too.
    EXPECT_FALSE(gatherer.input().close_requested);
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    gatherer.add(quit);
    EXPECT_TRUE(gatherer.take().close_requested);

    // Events that are not input do not call for a frame.
    SDL_Event other{};
    // SDL_RegisterEvents hands out types from SDL_USEREVENT upwards, so a wake event from another
    // thread falls in this range and does not count as input by itself.
    other.type = SDL_USEREVENT;
    EXPECT_FALSE(gatherer.add(other));
}

}  // namespace
}  // namespace dz
