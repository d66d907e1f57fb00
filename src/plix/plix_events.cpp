// The input event queue, key names and codes, aliases, and the translation
// of SDL's keyboard, mouse and window traffic into the program's codes:
// keys are set-1 scan codes (0x100 the extended bit) plus 0x1000, so stored
// bindings mean the same key on every machine and layout.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "data/data.h"
#include "plix/plix_local.h"

namespace gr {

namespace {

// SDL scancode -> set-1 scan code.
struct ScanPair {
    int sdl;
    int set1;
};
// Several SDL codes may share one set-1 code, as BACKSLASH and NONUSHASH both do, and
// build_scan_tables keeps the first for the reverse direction. Values of 0x100 and up carry the
// extended bit.
const ScanPair scan_pairs[] = {
    {SDL_SCANCODE_A, 30}, {SDL_SCANCODE_B, 48}, {SDL_SCANCODE_C, 46}, {SDL_SCANCODE_D, 32},
    {SDL_SCANCODE_E, 18}, {SDL_SCANCODE_F, 33}, {SDL_SCANCODE_G, 34}, {SDL_SCANCODE_H, 35},
    {SDL_SCANCODE_I, 23}, {SDL_SCANCODE_J, 36}, {SDL_SCANCODE_K, 37}, {SDL_SCANCODE_L, 38},
    {SDL_SCANCODE_M, 50}, {SDL_SCANCODE_N, 49}, {SDL_SCANCODE_O, 24}, {SDL_SCANCODE_P, 25},
    {SDL_SCANCODE_Q, 16}, {SDL_SCANCODE_R, 19}, {SDL_SCANCODE_S, 31}, {SDL_SCANCODE_T, 20},
    {SDL_SCANCODE_U, 22}, {SDL_SCANCODE_V, 47}, {SDL_SCANCODE_W, 17}, {SDL_SCANCODE_X, 45},
    {SDL_SCANCODE_Y, 21}, {SDL_SCANCODE_Z, 44},
    {SDL_SCANCODE_1, 2}, {SDL_SCANCODE_2, 3}, {SDL_SCANCODE_3, 4}, {SDL_SCANCODE_4, 5},
    {SDL_SCANCODE_5, 6}, {SDL_SCANCODE_6, 7}, {SDL_SCANCODE_7, 8}, {SDL_SCANCODE_8, 9},
    {SDL_SCANCODE_9, 10}, {SDL_SCANCODE_0, 11},
    {SDL_SCANCODE_RETURN, 28}, {SDL_SCANCODE_ESCAPE, 1}, {SDL_SCANCODE_BACKSPACE, 14},
    {SDL_SCANCODE_TAB, 15}, {SDL_SCANCODE_SPACE, 57}, {SDL_SCANCODE_MINUS, 12},
    {SDL_SCANCODE_EQUALS, 13}, {SDL_SCANCODE_LEFTBRACKET, 26}, {SDL_SCANCODE_RIGHTBRACKET, 27},
    {SDL_SCANCODE_BACKSLASH, 43}, {SDL_SCANCODE_NONUSHASH, 43}, {SDL_SCANCODE_SEMICOLON, 39},
    {SDL_SCANCODE_APOSTROPHE, 40}, {SDL_SCANCODE_GRAVE, 41}, {SDL_SCANCODE_COMMA, 51},
    {SDL_SCANCODE_PERIOD, 52}, {SDL_SCANCODE_SLASH, 53}, {SDL_SCANCODE_CAPSLOCK, 58},
    {SDL_SCANCODE_F1, 59}, {SDL_SCANCODE_F2, 60}, {SDL_SCANCODE_F3, 61}, {SDL_SCANCODE_F4, 62},
    {SDL_SCANCODE_F5, 63}, {SDL_SCANCODE_F6, 64}, {SDL_SCANCODE_F7, 65}, {SDL_SCANCODE_F8, 66},
    {SDL_SCANCODE_F9, 67}, {SDL_SCANCODE_F10, 68}, {SDL_SCANCODE_F11, 87}, {SDL_SCANCODE_F12, 88},
    {SDL_SCANCODE_PRINTSCREEN, 0x137}, {SDL_SCANCODE_SCROLLLOCK, 70}, {SDL_SCANCODE_PAUSE, 69},
    {SDL_SCANCODE_INSERT, 0x152}, {SDL_SCANCODE_HOME, 0x147}, {SDL_SCANCODE_PAGEUP, 0x149},
    {SDL_SCANCODE_DELETE, 0x153}, {SDL_SCANCODE_END, 0x14F}, {SDL_SCANCODE_PAGEDOWN, 0x151},
    {SDL_SCANCODE_RIGHT, 0x14D}, {SDL_SCANCODE_LEFT, 0x14B}, {SDL_SCANCODE_DOWN, 0x150},
    {SDL_SCANCODE_UP, 0x148}, {SDL_SCANCODE_NUMLOCKCLEAR, 0x145}, {SDL_SCANCODE_KP_DIVIDE, 0x135},
    {SDL_SCANCODE_KP_MULTIPLY, 55}, {SDL_SCANCODE_KP_MINUS, 74}, {SDL_SCANCODE_KP_PLUS, 78},
    {SDL_SCANCODE_KP_ENTER, 0x11C}, {SDL_SCANCODE_KP_1, 79}, {SDL_SCANCODE_KP_2, 80},
    {SDL_SCANCODE_KP_3, 81}, {SDL_SCANCODE_KP_4, 75}, {SDL_SCANCODE_KP_5, 76}, {SDL_SCANCODE_KP_6, 77},
    {SDL_SCANCODE_KP_7, 71}, {SDL_SCANCODE_KP_8, 72}, {SDL_SCANCODE_KP_9, 73}, {SDL_SCANCODE_KP_0, 82},
    {SDL_SCANCODE_KP_PERIOD, 83}, {SDL_SCANCODE_NONUSBACKSLASH, 86}, {SDL_SCANCODE_APPLICATION, 0x15D},
    {SDL_SCANCODE_POWER, 0x15E}, {SDL_SCANCODE_KP_EQUALS, 0x59},
    {SDL_SCANCODE_F13, 0x64}, {SDL_SCANCODE_F14, 0x65}, {SDL_SCANCODE_F15, 0x66}, {SDL_SCANCODE_F16, 0x67},
    {SDL_SCANCODE_F17, 0x68}, {SDL_SCANCODE_F18, 0x69}, {SDL_SCANCODE_F19, 0x6A}, {SDL_SCANCODE_F20, 0x6B},
    {SDL_SCANCODE_F21, 0x6C}, {SDL_SCANCODE_F22, 0x6D}, {SDL_SCANCODE_F23, 0x6E}, {SDL_SCANCODE_F24, 0x76},
    {SDL_SCANCODE_INTERNATIONAL1, 0x73}, {SDL_SCANCODE_INTERNATIONAL3, 0x7D},
    {SDL_SCANCODE_VOLUMEUP, 0x130}, {SDL_SCANCODE_VOLUMEDOWN, 0x12E}, {SDL_SCANCODE_AUDIONEXT, 0x119},
    {SDL_SCANCODE_AUDIOPREV, 0x110}, {SDL_SCANCODE_AUDIOSTOP, 0x124}, {SDL_SCANCODE_AUDIOPLAY, 0x122},
    {SDL_SCANCODE_AUDIOMUTE, 0x120},
    {SDL_SCANCODE_LCTRL, 29}, {SDL_SCANCODE_LSHIFT, 42}, {SDL_SCANCODE_LALT, 56}, {SDL_SCANCODE_LGUI, 0x15B},
    {SDL_SCANCODE_RCTRL, 0x11D}, {SDL_SCANCODE_RSHIFT, 54}, {SDL_SCANCODE_RALT, 0x138},
    {SDL_SCANCODE_RGUI, 0x15C},
};

// The names every machine knows, whatever its layout calls the keys.
struct BuiltinName {
    int scan;
    const char* name;
};
// The fallback names, used when the layout gives a key no name. 57 appears twice, so "Space" and "
// " both resolve to it, while plix_key_name returns the first, "Space".
const BuiltinName builtin_names[] = {
    {1, "Esc"}, {11, "0"}, {2, "1"}, {3, "2"}, {4, "3"}, {5, "4"}, {6, "5"}, {7, "6"}, {8, "7"}, {9, "8"},
    {10, "9"}, {30, "A"}, {48, "B"}, {46, "C"}, {32, "D"}, {18, "E"}, {33, "F"}, {34, "G"}, {35, "H"},
    {23, "I"}, {36, "J"}, {37, "K"}, {38, "L"}, {49, "M"}, {50, "N"}, {24, "O"}, {25, "P"}, {16, "Q"},
    {19, "R"}, {31, "S"}, {20, "T"}, {22, "U"}, {47, "V"}, {17, "W"}, {45, "X"}, {21, "Y"}, {44, "Z"},
    {12, "-"}, {13, "="}, {26, "["}, {27, "]"}, {39, ";"}, {40, "'"}, {41, "`"}, {43, "\\"}, {51, ","},
    {52, "."}, {53, "/"}, {14, "Backspace"}, {15, "Tab"}, {28, "Enter"}, {29, "Left Ctrl"},
    {42, "Left Shift"}, {54, "Right Shift"}, {57, "Space"}, {57, " "}, {58, "Caps Lock"},
    {285, "Right Ctrl"}, {338, "Insert"}, {339, "Delete"}, {327, "Home"}, {335, "End"}, {329, "Page Up"},
    {337, "Page Down"}, {328, "Up"}, {336, "Down"}, {331, "Left"}, {333, "Right"}, {59, "F1"}, {60, "F2"},
    {61, "F3"}, {62, "F4"}, {63, "F5"}, {64, "F6"}, {65, "F7"}, {66, "F8"}, {67, "F9"}, {68, "F10"},
    {87, "F11"}, {88, "F12"}, {69, "Pause"}, {325, "Num Lock"}, {309, "Keypad /"}, {55, "Keypad *"},
    {74, "Keypad -"}, {71, "Keypad 7"}, {72, "Keypad 8"}, {73, "Keypad 9"}, {78, "Keypad +"},
    {75, "Keypad 4"}, {76, "Keypad 5"}, {77, "Keypad 6"}, {79, "Keypad 1"}, {80, "Keypad 2"},
    {81, "Keypad 3"}, {284, "Keypad Enter"}, {82, "Keypad 0"}, {83, "Keypad ."},
};

// Codes for events that are not keyboard keys; they are checked before any key table, both in
// lookups and in plix_key_name.
struct SpecialName {
    uint32_t code;
    const char* name;
};
const SpecialName special_names[] = {
    {PLIX_CLOSE, "Close"},
    {PLIX_MOUSE_LEFT, "Mouse Left"},
    {PLIX_MOUSE_MIDDLE, "Mouse Middle"},
    {PLIX_MOUSE_RIGHT, "Mouse Right"},
    {PLIX_WHEEL_UP, "Wheel Up"},
    {PLIX_WHEEL_DOWN, "Wheel Down"},
};

// In both tables, 0 means no mapping; sdl_from_set1 is indexed by set-1 code 0..511.
int set1_from_sdl[SDL_NUM_SCANCODES];
int sdl_from_set1[512];
std::once_flag tables_once;

void build_scan_tables() {
    for (int& v : set1_from_sdl) v = 0;
    for (int& v : sdl_from_set1) v = 0;
    for (const ScanPair& p : scan_pairs) {
        set1_from_sdl[p.sdl] = p.set1;
        // When set-1 codes repeat, the first SDL scancode in scan_pairs wins for the reverse
        // direction.
        if (!sdl_from_set1[p.set1]) sdl_from_set1[p.set1] = p.sdl;
    }
}

// System names: what the keyboard layout calls each scan code, collected
// once (each name kept by its first key only, so names stay unambiguous).
std::string system_names[512];
bool system_names_built = false;
std::mutex names_lock;

// Runs once per process under names_lock, and later calls return at once. The names reflect the
// keyboard layout in effect at the first call.
void build_system_names() {
    std::lock_guard<std::mutex> lock(names_lock);
    if (system_names_built) return;
    std::call_once(tables_once, build_scan_tables);
    for (int sc = 0; sc < 512; sc++) {
        system_names[sc].clear();
        const int sdl = sdl_from_set1[sc];
        if (!sdl) continue;
        const char* n = SDL_GetKeyName(SDL_GetKeyFromScancode(SDL_Scancode(sdl)));
        if (!n || !*n) continue;
        bool taken = false;
        // A name already held by a lower scan code is skipped, so if the layout names two keys the
        // same, only the first keeps the name.
        for (int j = 0; j < sc && !taken; j++) taken = system_names[j] == n;
        if (!taken) system_names[sc] = n;
    }
    system_names_built = true;
}

// Aliases, process-wide.
std::mutex alias_lock;
// One target per alias; plix_alias keeps the first one registered.
std::map<std::string, std::string> aliases;

}  // namespace

// Resolves only one level: the target is returned as is, even if it is itself an alias.
std::string plix_resolve_alias(const char* name) {
    std::lock_guard<std::mutex> lock(alias_lock);
    auto it = aliases.find(name);
    return it == aliases.end() ? std::string(name) : it->second;
}

namespace {

// Case-insensitive, with white space and "_" counting as a space.
bool loose_equal(const char* a, const char* b) {
    // For example, "page_up" equals "Page Up", but "PageUp" does not, because the lengths differ.
    auto norm = [](char c) -> int {
        if (c == '_' || isspace(static_cast<unsigned char>(c))) return ' ';
        return tolower(static_cast<unsigned char>(c));
    };
    for (; *a && *b; a++, b++)
        if (norm(*a) != norm(*b)) return false;
    // The strings match only if both ended together.
    return *a == *b;
}

// One pass over the three tables with a comparison.
bool find_in_tables(const char* name, bool (*eq)(const char*, const char*), uint32_t* code) {
    // Lookups go special names first, then layout names, then builtin names. A layout's name for a
    // key therefore wins over a builtin name with the same text for another key.
    for (const SpecialName& s : special_names)
        if (eq(s.name, name)) {
            *code = s.code;
            return true;
        }
    for (int sc = 0; sc < 512; sc++)
        if (!system_names[sc].empty() && eq(system_names[sc].c_str(), name)) {
            *code = PLIX_KEY_BASE + uint32_t(sc);
            return true;
        }
    for (const BuiltinName& b : builtin_names)
        if (eq(b.name, name)) {
            *code = PLIX_KEY_BASE + uint32_t(b.scan);
            return true;
        }
    return false;
}

bool exact_equal(const char* a, const char* b) { return strcmp(a, b) == 0; }

PlixDevice* device_named(PlixWindow* w, const char* name) {
    for (PlixDevice* d : w->devices)
        if (d->name == name) return d;
    return nullptr;
}

// "Dev.key[N]" or "Dev button N".
bool device_button_code(PlixWindow* w, const char* name, uint32_t* code) {
    // "Pad.key[3]" and "Pad button 3" both give Pad's id + 3. The bracket form needs its closing
    // ']' right after the number.
    char dev[64];
    int index = -1;
    char tail;
    if (sscanf(name, "%63[^.].key[%d%c", dev, &index, &tail) != 3 || tail != ']') {
        const char* sp = strstr(name, " button ");
        // " button " must follow a device name of 1 to 63 characters.
        if (!sp || sp == name || sp - name > 63) return false;
        memcpy(dev, name, size_t(sp - name));
        dev[sp - name] = 0;
        char extra;
        // Exactly one number with nothing after it.
        if (sscanf(sp + 8, "%d%c", &index, &extra) != 1) return false;
    }
    // Only indices 0..255 can be named, because set_button queues only those.
    if (index < 0 || index > 255) return false;
    std::lock_guard<std::mutex> lock(w->event_lock);
    PlixDevice* d = device_named(w, dev);
    if (!d || index >= d->button_count) return false;
    // Naming a button turns on event queueing in set_button for all of this device's buttons, and
    // it stays on.
    d->button_polling = true;
    *code = d->id + uint32_t(index);
    return true;
}

}  // namespace

// The caller holds event_lock. Stamps in the future, or zero and below, become now. When the ring
// already holds PLIX_EVENT_RING events, the new one is dropped without a report.
void plix_queue_locked(PlixWindow* w, uint32_t code, bool pressed, int64_t us) {
    const int64_t now = plix_now_usec();
    if (us > now || us <= 0) us = now;
    if (w->count >= PLIX_EVENT_RING) return;
    // The new slot is head + count, taken modulo the ring size.
    PlixQueued& q = w->ring[(w->head + w->count) % PLIX_EVENT_RING];
    q.code = code | (pressed ? 0u : PLIX_RELEASED);
    // For example, us = 12345678 gives sec 12 and usec 345678.
    q.sec = int32_t(us / 1000000);
    q.usec = int32_t(us % 1000000);
    w->count++;
}

namespace {

// Only the head is examined. With limited set, a head stamped after until stops the pop, even if
// later entries carry earlier stamps.
bool pop(PlixWindow* w, PlixEvent* e, bool limited, int64_t until) {
    std::lock_guard<std::mutex> lock(w->event_lock);
    if (w->count == 0) return false;
    const PlixQueued& q = w->ring[w->head];
    if (limited && int64_t(q.sec) * 1000000 + q.usec > until) return false;
    e->code = q.code & ~PLIX_RELEASED;
    e->pressed = (q.code & PLIX_RELEASED) == 0;
    e->sec = q.sec;
    e->usec = q.usec;
    w->head = (w->head + 1) % PLIX_EVENT_RING;
    w->count--;
    return true;
}

// The character a key sends besides its key event (the ones text input leaves out).
int control_character(SDL_Keycode k) {
    switch (k) {
    case SDLK_BACKSPACE: return 8;
    case SDLK_TAB: return 9;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return 13;
    case SDLK_ESCAPE: return 27;
    case SDLK_DELETE: return 127;
    default: return -1;
    }
}

// Typed text as 8-bit characters: code points above 255 have no code.
void queue_text(PlixWindow* w, const char* utf8, uint32_t ms) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(utf8);
    while (*s) {
        uint32_t cp;
        int len;
        if (*s < 0x80) cp = *s, len = 1;
        else if ((*s & 0xE0) == 0xC0) cp = *s & 0x1F, len = 2;
        else if ((*s & 0xF0) == 0xE0) cp = *s & 0x0F, len = 3;
        else cp = *s & 0x07, len = 4;
        // Decoding stops at the first byte that is not a continuation. A short sequence (i < len)
        // queues nothing, but its bytes are consumed.
        int i = 1;
        for (; i < len && (s[i] & 0xC0) == 0x80; i++) cp = (cp << 6) | (s[i] & 0x3F);
        s += i;
        // Only code points 32..255 other than 127 are queued, as press events whose code is the
        // code point itself. For example, "é" (C3 A9) decodes to 233.
        if (i == len && cp >= 32 && cp <= 255 && cp != 127) plix_queue_sdl_stamp(w, cp, true, ms);
    }
}

// Each notch of the wheel as a click of its direction's code (a natural-
// scrolling desktop flips SDL's sign; the user's notion of up is kept).
void queue_wheel(PlixWindow* w, const SDL_MouseWheelEvent& e) {
    // For example, y = 3 on a flipped wheel gives -3, which is three Wheel Down clicks.
    int notches = e.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.y : e.y;
    const uint32_t code = notches > 0 ? uint32_t(PLIX_WHEEL_UP) : uint32_t(PLIX_WHEEL_DOWN);
    notches = std::min(std::abs(notches), 8);  // a flung wheel must not flood the queue
    for (int i = 0; i < notches; i++) {
        // Each notch queues a press followed by a release of the same code.
        plix_queue_sdl_stamp(w, code, true, e.timestamp);
        plix_queue_sdl_stamp(w, code, false, e.timestamp);
    }
}

// A name text that stays put while the window is open (the caller holds the event lock).
const char* cached_name(PlixWindow* w, const char* text) {
    // Identical texts share one entry, so asking again for the same name doesn't add to the cache.
    for (const std::string& s : w->name_cache)
        if (s == text) return s.c_str();
    w->name_cache.emplace_back(text);
    return w->name_cache.back().c_str();
}

}  // namespace

// Returns 0 when the code is out of range or has no mapping.
int plix_scan_code_from_sdl(int sdl) {
    std::call_once(tables_once, build_scan_tables);
    return sdl > 0 && sdl < SDL_NUM_SCANCODES ? set1_from_sdl[sdl] : 0;
}

int plix_sdl_from_scan_code(int sc) {
    std::call_once(tables_once, build_scan_tables);
    return sc > 0 && sc < 512 ? sdl_from_set1[sc] : 0;
}

// An ms of 0 means SDL gave no stamp, so the current time is used; SDL_QUIT is queued that way.
void plix_queue_sdl_stamp(PlixWindow* w, uint32_t code, bool pressed, uint32_t ms) {
    const int64_t us = ms ? plix_usec_from_sdl_ms(ms) : plix_now_usec();
    std::lock_guard<std::mutex> lock(w->event_lock);
    plix_queue_locked(w, code, pressed, us);
}

// Unlike plix_queue_locked, which drops silently, this returns false when the ring is full.
bool plix_queue_event(PlixWindow* w, uint32_t code, bool pressed, int32_t sec, int32_t usec) {
    std::lock_guard<std::mutex> lock(w->event_lock);
    if (w->count >= PLIX_EVENT_RING) return false;
    plix_queue_locked(w, code, pressed, int64_t(sec) * 1000000 + usec);
    return true;
}

int plix_pending_events(PlixWindow* w) {
    std::lock_guard<std::mutex> lock(w->event_lock);
    return w->count;
}

void plix_handle_sdl_event(PlixWindow* w, const SDL_Event& e) {
    switch (e.type) {
    case SDL_QUIT:
        plix_queue_sdl_stamp(w, PLIX_CLOSE, true, 0);
        return;
    case SDL_WINDOWEVENT:
        switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE: plix_queue_sdl_stamp(w, PLIX_CLOSE, true, e.window.timestamp); break;
        case SDL_WINDOWEVENT_SIZE_CHANGED: {
            // The size is written under frame_lock, not event_lock.
            std::lock_guard<std::mutex> lock(w->frame_lock);
            w->width = e.window.data1;
            w->height = e.window.data2;
            log_printf("Window size %dx%d\n", e.window.data1, e.window.data2);
            break;
        }
        case SDL_WINDOWEVENT_MINIMIZED:
        // The minimised flag is set on minimise or hide, and cleared by any restore, maximise,
        // show or expose.
        case SDL_WINDOWEVENT_HIDDEN: w->minimised = true; break;
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_MAXIMIZED:
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_EXPOSED: w->minimised = false; break;
        default: break;
        }
        return;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        const bool down = e.type == SDL_KEYDOWN;
        const int sc = plix_scan_code_from_sdl(e.key.keysym.scancode);
        // Keys with no set-1 mapping make no key event, but may still send a control character
        // below.
        if (sc) plix_queue_sdl_stamp(w, PLIX_KEY_BASE + uint32_t(sc), down, e.key.timestamp);
        const int ch = control_character(e.key.keysym.sym);
        // Backspace, Tab, Enter, Esc and Delete also queue their character code on press, since
        // SDL's text input leaves them out.
        if (down && ch >= 0) plix_queue_sdl_stamp(w, uint32_t(ch), true, e.key.timestamp);
        return;
    }
    case SDL_TEXTINPUT: queue_text(w, e.text.text, e.text.timestamp); return;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        const uint32_t code = e.button.button == SDL_BUTTON_LEFT     ? uint32_t(PLIX_MOUSE_LEFT)
                              : e.button.button == SDL_BUTTON_MIDDLE ? PLIX_MOUSE_MIDDLE
                              : e.button.button == SDL_BUTTON_RIGHT  ? PLIX_MOUSE_RIGHT
                                                                     : 0u;
        // A mouse button is reported twice: as the fixed Mouse Left/Middle/Right code here, and
        // through plix_device_event as the Mouse device's own button code.
        if (code) plix_queue_sdl_stamp(w, code, e.type == SDL_MOUSEBUTTONDOWN, e.button.timestamp);
        plix_device_event(w, e);
        return;
    }
    case SDL_MOUSEWHEEL:
        queue_wheel(w, e.wheel);
        plix_device_event(w, e);
        return;
    default:
        // A plix_display_event of 0 is never matched. data1 packs two 16-bit values; for example,
        // 0x00030001 passes 3 and 1.
        if (e.type == plix_display_event && plix_display_event) {
            const uint32_t v = uint32_t(reinterpret_cast<intptr_t>(e.user.data1));
            plix_apply_display(w, int(v >> 16), int(v & 0xFFFF), e.user.code != 0);
            return;
        }
        // Joystick, hot-plug and pointer-motion events go to the device code.
        plix_device_event(w, e);
        return;
    }
}

void plix_pump(PlixWindow* w) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) plix_handle_sdl_event(w, e);
}

void plix_pump_events(PlixWindow* w) {
    // With threaded set, another thread pumps SDL, so callers here only pop the queue.
    if (!w->threaded) plix_pump(w);
}

bool plix_next_event(PlixWindow* w, PlixEvent* e) {
    // Pumping costs a trip to the display: only when nothing is waiting.
    if (pop(w, e, false, 0)) return true;
    plix_pump_events(w);
    return pop(w, e, false, 0);
}

// Never pumps. Returns false when the queue is empty or the head event is stamped after the given
// time.
bool plix_next_event_until(PlixWindow* w, int32_t sec, int32_t usec, PlixEvent* e) {
    return pop(w, e, true, int64_t(sec) * 1000000 + usec);
}

// The first target wins. A repeat with the same target is silent, and a different target is logged
// and ignored.
void plix_alias(const char* alias, const char* target) {
    std::lock_guard<std::mutex> lock(alias_lock);
    auto it = aliases.find(alias);
    if (it != aliases.end()) {
        if (it->second != target)
            log_printf("Second alias for '%s' ('%s') ignored\n", alias, target);
        return;
    }
    aliases.emplace(alias, target);
}

// After alias resolution, tries an exact match in all tables, then the loose match, then a hex
// scan code such as "0x1c" with nothing after it (values above 511 are refused), and last a device
// button name, which needs a window.
bool plix_key_code(PlixWindow* w, const char* name_in, uint32_t* code) {
    if (!name_in) return false;
    build_system_names();
    const std::string name = plix_resolve_alias(name_in);
    if (find_in_tables(name.c_str(), exact_equal, code)) return true;
    if (find_in_tables(name.c_str(), loose_equal, code)) return true;
    unsigned v;
    char extra;
    if (sscanf(name.c_str(), "0x%x%c", &v, &extra) == 1 && (name[2] != 0)) {
        if (v > 511) return false;
        *code = PLIX_KEY_BASE + v;
        return true;
    }
    return w && device_button_code(w, name.c_str(), code);
}

const char* plix_key_name(PlixWindow* w, uint32_t code) {
    for (const SpecialName& s : special_names)
        if (s.code == code) return s.name;
    build_system_names();
    if (code >= PLIX_KEY_BASE && code < PLIX_KEY_BASE + 512) {
        const int sc = int(code - PLIX_KEY_BASE);
        if (!system_names[sc].empty()) return system_names[sc].c_str();
        for (const BuiltinName& b : builtin_names)
            if (b.scan == sc) return b.name;
        // Without a window there is nowhere to keep generated text, so an unnamed key returns
        // null.
        if (!w) return nullptr;
        char buf[16];
        // For example, scan code 100 gives "0x64", which plix_key_code parses back to the same
        // code.
        snprintf(buf, sizeof buf, "0x%x", unsigned(sc));
        std::lock_guard<std::mutex> lock(w->event_lock);
        return cached_name(w, buf);
    }
    // Device codes are an id plus an index. Masking with 0x7FFF0000 finds the id, and the low byte
    // gives the button, so Pad's id + 3 prints "Pad button 3", which device_button_code accepts
    // back.
    if (!w || code < 0x10000) return nullptr;
    std::lock_guard<std::mutex> lock(w->event_lock);
    for (PlixDevice* d : w->devices)
        if (d->id == (code & 0x7FFF0000u)) {
            char buf[1100];
            snprintf(buf, sizeof buf, "%.1000s button %d", d->name.c_str(), int(code & 0xFF));
            return cached_name(w, buf);
        }
    return nullptr;
}

}  // namespace gr
