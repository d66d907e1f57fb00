// Input devices: the pointer ("cursor"), the relative "Mouse" and game pads
// through SDL's joystick interface, with names, ids, button codes and axes
// that stay the same from run to run. Pads may come and go while the game
// runs; known pads get named aliases from SDL's controller database.
#include <cstdio>
#include <cstring>
#include <string>

#include "data/data.h"
#include "plix/plix_local.h"

namespace gr {

namespace {

enum { MAX_AXES = 100, MAX_BUTTONS = 500 };

// Sums of the name's characters at even and odd positions make the id.
uint32_t name_id(const std::string& name) {
    uint16_t even = 0;
    uint8_t odd = 0;
    for (size_t i = 0; i < name.size(); i++) {
        if (i % 2 == 0) even = uint16_t(even + uint8_t(name[i]));
        else odd = uint8_t(odd + uint8_t(name[i]));
    }
    // The sum is masked to 15 bits and shifted into the upper half, which leaves the low bits free
    // for a button index added by set_button and device_button_code. For "ab": even = 97 and odd =
    // 98, so 97 + 256*98 = 25185, and the id is 25185 << 16.
    return ((uint32_t(even) + 256u * odd) & 0x7FFFu) << 16;
}

// The scan covers every record, attached or pulled, so a pulled pad's id stays reserved.
bool id_used(PlixWindow* w, uint32_t id) {
    for (PlixDevice* d : w->devices)
        if (d->id == id) return true;
    return false;
}

uint32_t free_id(PlixWindow* w, const std::string& name) {
    uint32_t id = name_id(name);
    while (id == 0 || id_used(w, id)) id = (((id >> 16) + 1) & 0x7FFFu) << 16;
    return id;
}

// An exact name match over all records, including pulled ones, so add_device's suffixing never
// reuses a pulled pad's name.
PlixDevice* find_device(PlixWindow* w, const std::string& name) {
    for (PlixDevice* d : w->devices)
        if (d->name == name) return d;
    return nullptr;
}

// Only attached joystick records match, so events that still arrive for a pulled pad find nothing.
PlixDevice* by_instance(PlixWindow* w, SDL_JoystickID id) {
    for (PlixDevice* d : w->devices)
        if (d->attached && d->joystick && d->instance == id) return d;
    return nullptr;
}

// The caller holds w->event_lock. A second device with the same name becomes "Name#2", then
// "Name#3", and its id comes from that final name. Records stay in w->devices until
// plix_devices_close.
PlixDevice* add_device(PlixWindow* w, const std::string& name, int axes, int buttons) {
    PlixDevice* d = new PlixDevice;
    d->window = w;
    d->base_name = name;
    d->name = name;
    for (int n = 2; find_device(w, d->name); n++) d->name = name + "#" + std::to_string(n);
    d->id = free_id(w, d->name);
    d->axes.assign(size_t(axes), 0);
    d->buttons.assign(size_t(buttons), 0);
    // button_count covers the real buttons plus four per hat, after trimming to MAX_BUTTONS.
    d->button_count = buttons;
    w->devices.push_back(d);
    return d;
}

// Drops spaces and dots, because the dot separates the device from its part in names such as
// "Dev.axis[N]". A null name, or one made only of spaces and dots, becomes "Joystick".
std::string clean_name(const char* instance) {
    std::string n;
    for (const char* c = instance ? instance : ""; *c; c++)
        if (*c != ' ' && *c != '.') n += *c;
    return n.empty() ? std::string("Joystick") : n;
}

// Named aliases for a pad SDL knows: "Pad.a" for its button, "Pad.lefttrigger"
// for its axis, and so on.
void controller_aliases(PlixDevice* d, int device_index, int real_buttons) {
    // Only pads in SDL's controller database get aliases. The controller is opened just to read
    // its bindings and is closed at the end.
    if (!SDL_IsGameController(device_index)) return;
    SDL_GameController* gc = SDL_GameControllerOpen(device_index);
    if (!gc) return;
    char alias[160], target[160];
    for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; b++) {
        SDL_GameControllerButtonBind bind = SDL_GameControllerGetBindForButton(gc, SDL_GameControllerButton(b));
        const char* s = SDL_GameControllerGetStringForButton(SDL_GameControllerButton(b));
        if (!s) continue;
        int index = -1;
        if (bind.bindType == SDL_CONTROLLER_BINDTYPE_BUTTON) index = bind.value.button;
        if (bind.bindType == SDL_CONTROLLER_BINDTYPE_HAT) {
            const int m = bind.value.hat.hat_mask;
            // Hat buttons come after the real buttons, four per hat, in the order up, right, down,
            // any other mask. For example, with 10 real buttons, hat 1 pointing down is index 10 +
            // 4 + 2 = 16.
            const int dir = m == SDL_HAT_UP ? 0 : m == SDL_HAT_RIGHT ? 1 : m == SDL_HAT_DOWN ? 2 : 3;
            index = real_buttons + bind.value.hat.hat * 4 + dir;
        }
        // Bindings that land outside the recorded buttons are skipped, for example after trimming
        // to MAX_BUTTONS.
        if (index < 0 || index >= d->button_count) continue;
        // The %.100s limit keeps the name plus the suffix inside the 160-byte buffers.
        snprintf(alias, sizeof alias, "%.100s.%s", d->name.c_str(), s);
        snprintf(target, sizeof target, "%.100s.key[%d]", d->name.c_str(), index);
        // plix_alias keeps the first target given for a name, so a pad that rejoins leaves its
        // earlier aliases untouched.
        plix_alias(alias, target);
    }
    for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; a++) {
        SDL_GameControllerButtonBind bind = SDL_GameControllerGetBindForAxis(gc, SDL_GameControllerAxis(a));
        const char* s = SDL_GameControllerGetStringForAxis(SDL_GameControllerAxis(a));
        if (!s || bind.bindType != SDL_CONTROLLER_BINDTYPE_AXIS) continue;
        if (bind.value.axis < 0 || bind.value.axis >= int(d->axes.size())) continue;
        snprintf(alias, sizeof alias, "%.100s.%s", d->name.c_str(), s);
        snprintf(target, sizeof target, "%.100s.axis[%d]", d->name.c_str(), bind.value.axis);
        plix_alias(alias, target);
    }
    SDL_GameControllerClose(gc);
}

// SDL reports -32768..32767; raising -32768 to -32767 makes the range symmetric around zero.
int32_t clamp_axis(int v) { return v < -32767 ? -32767 : v; }

// Opens pad `index` (an SDL device index). A pad that was pulled and comes
// back takes its old record, so handles and bindings that name it work again.
void add_pad(PlixWindow* w, int index) {
    const SDL_JoystickID instance = SDL_JoystickGetDeviceInstanceID(index);
    // A pad already attached under this instance id is not opened a second time.
    if (instance >= 0 && by_instance(w, instance)) return;
    SDL_Joystick* js = SDL_JoystickOpen(index);
    if (!js) {
        log_printf("Can't create \"%s\"\n", SDL_JoystickNameForIndex(index) ? SDL_JoystickNameForIndex(index) : "?");
        return;
    }
    const char* instance_name = SDL_JoystickName(js);
    log_printf("%s (%s)\n", instance_name ? instance_name : "", instance_name ? instance_name : "");
    int axes = SDL_JoystickNumAxes(js), real_buttons = SDL_JoystickNumButtons(js), hats = SDL_JoystickNumHats(js);
    if (axes < 0) axes = 0;
    if (real_buttons < 0) real_buttons = 0;
    if (hats < 0) hats = 0;
    // Each hat adds four buttons; for example, 12 buttons and 1 hat give 16.
    int buttons = real_buttons + 4 * hats;
    // A device with nothing to read is closed and gets no record.
    if (axes == 0 && buttons == 0) {
        log_printf("Ignoring Dunsel device\n");
        SDL_JoystickClose(js);
        return;
    }
    // Axes and buttons past the limits are left out of the record, and SDL events for them fail
    // the range checks in plix_device_event.
    if (axes > MAX_AXES) {
        log_printf("Wow! This thing has a lot of axes!\nThe first ignored axis is called \"axis %d\"\n", MAX_AXES);
        axes = MAX_AXES;
    }
    if (buttons > MAX_BUTTONS) {
        log_printf("Wow! This thing has a lot of buttons!\nThe first ignored button is called \"button %d\"\n",
                   MAX_BUTTONS);
        buttons = MAX_BUTTONS;
    }
    log_printf("%d axes, %d keys\n", axes, buttons);

    const std::string base = clean_name(instance_name);
    PlixDevice* d = nullptr;
    // The lock is taken only after the SDL queries and is held through the rest of the function,
    // including controller_aliases.
    std::lock_guard<std::mutex> lock(w->event_lock);
    for (PlixDevice* old : w->devices)
        if (!old->attached && old->base_name == base && int(old->axes.size()) == axes && old->button_count == buttons) {
            d = old;
            break;
        }
    const bool rejoined = d != nullptr;
    if (!d) d = add_device(w, base, axes, buttons);
    d->joystick = js;
    d->instance = SDL_JoystickInstanceID(js);
    d->attached = true;
    d->hat_count = hats;
    // Each axis is seeded from SDL's current reading, so reads are right before the first motion
    // event. Names are added to axis_names only for a new record, so a rejoin adds no duplicates.
    for (int a = 0; a < axes; a++) {
        d->axes[size_t(a)] = clamp_axis(SDL_JoystickGetAxis(js, a));
        if (rejoined) continue;
        char name[256];
        snprintf(name, sizeof name, "%.200s axis %d", d->name.c_str(), a);
        log_printf("axis %d is absolute\n", a);
        log_printf("Adding axis \"%s\"\n", name);
        w->axis_names.push_back(name);
    }
    // Seeding sets only the real buttons and queues no events; hat buttons stay at 0 until the
    // first hat event.
    for (int b = 0; b < real_buttons && b < buttons; b++) d->buttons[size_t(b)] = SDL_JoystickGetButton(js, b) ? 1 : 0;
    controller_aliases(d, index, real_buttons);
    // Every attach and every detach increments device_generation.
    w->device_generation++;
}

// A pulled pad lets go of every held button and its axes read 0.
void remove_pad(PlixWindow* w, SDL_JoystickID instance) {
    // The record is kept, not deleted, so the same pad can take it back when it returns through
    // add_pad.
    std::lock_guard<std::mutex> lock(w->event_lock);
    PlixDevice* d = by_instance(w, instance);
    if (!d) return;
    log_printf("Lost %s\n", d->name.c_str());
    const int64_t now = plix_now_usec();
    for (size_t b = 0; b < d->buttons.size(); b++)
        if (d->buttons[b]) {
            d->buttons[b] = 0;
            // d->id + b is the same code that device_button_code hands out, so any binding that
            // named the button sees its release.
            if (d->button_polling) plix_queue_locked(w, d->id + uint32_t(b), false, now);
        }
    for (int32_t& a : d->axes) a = 0;
    SDL_JoystickClose(d->joystick);
    d->joystick = nullptr;
    d->attached = false;
    w->device_generation++;
}

// A button's new state; a change makes an event when its buttons were named.
void set_button(PlixWindow* w, PlixDevice* d, int index, bool down, uint32_t ms) {
    // Out-of-range indices are dropped, including the -1 that plix_device_event passes for unknown
    // mouse buttons. A repeat of the current state is also dropped, so only changes make events.
    if (index < 0 || index >= int(d->buttons.size())) return;
    if (d->buttons[size_t(index)] == (down ? 1 : 0)) return;
    d->buttons[size_t(index)] = down ? 1 : 0;
    // Events are queued only when this device's buttons were named through plix_key_code, or when
    // watch_buttons is on. Indices above 255 never queue, matching device_button_code's 0..255
    // limit.
    if (!(d->button_polling || w->watch_buttons) || index > 255) return;
    int64_t us = plix_usec_from_sdl_ms(ms);
    const int64_t now = plix_now_usec();
    // For example, a stamp 3.5 ms ahead adds (3500 + 999) / 1000 = 4 ms to the adjustment.
    if (us > now) {
        // A device clock ahead of ours: the adjustment grows so its events are stamped now.
        d->timestamp_adjust_ms += int32_t((us - now + 999) / 1000);
        us = now;
    }
    plix_queue_locked(w, d->id + uint32_t(index), down, us);
}

// The relative "Mouse" record exists only when dinputsticksonly is off; without it, pointer motion
// updates only the cursor device.
PlixDevice* mouse_device(PlixWindow* w) {
    for (PlixDevice* d : w->devices)
        if (d->relative) return d;
    return nullptr;
}

PlixDevice* cursor_device(PlixWindow* w) {
    for (PlixDevice* d : w->devices)
        if (d->cursor) return d;
    return nullptr;
}

}  // namespace

// Creates the cursor device first, then the optional Mouse and the pads present now. The fixed
// aliases are registered whatever exists, so a name such as joystick-b-x may resolve to a device
// that plix_open_axis cannot find, and it then returns null.
void plix_devices_open(PlixWindow* w) {
    {
        std::lock_guard<std::mutex> lock(w->event_lock);
        PlixDevice* c = add_device(w, "cursor", 2, 0);
        c->cursor = true;
        // Off the window until the pointer first moves over it.
        c->axes[0] = c->axes[1] = -1;
    }
    plix_alias("cursor-x", "cursor.axis[0]");
    plix_alias("cursor-y", "cursor.axis[1]");
    if (!plix_option_bool("dinput", true)) {
        log_printf("Game controllers disabled\n");
    } else {
        if (const char* home = home_dir()) {
            const std::string db = std::string(home) + "gamecontrollerdb.txt";
            const int n = SDL_GameControllerAddMappingsFromFile(db.c_str());
            // A mappings file that is missing or unreadable gives no count, so nothing is logged.
            if (n > 0) log_printf("%d controller mappings from %s\n", n, db.c_str());
        }
        log_printf("Game controller roll call...\n");
        if (!plix_option_bool("dinputsticksonly", true)) {
            std::lock_guard<std::mutex> lock(w->event_lock);
            // Motion x, y and the wheel; left, right and middle button.
            PlixDevice* m = add_device(w, "Mouse", 3, 3);
            m->relative = true;
            log_printf("Mouse (Mouse)\n3 axes, 3 keys\naxis 0 is relative\n");
        }
        const int n = SDL_NumJoysticks();
        // Pads attached later arrive through SDL_JOYDEVICEADDED in plix_device_event.
        for (int i = 0; i < n; i++) add_pad(w, i);
        log_printf("End of game controller roll call\n");
    }
    plix_alias("mouse-x", "Mouse.axis[0]");
    plix_alias("mouse-y", "Mouse.axis[1]");
    plix_alias("mouse-left", "Mouse.key[0]");
    plix_alias("mouse-right", "Mouse.key[1]");
    plix_alias("mouse-middle", "Mouse.key[2]");
    plix_alias("joystick-a-x", "Joystick1.axis[0]");
    plix_alias("joystick-a-y", "Joystick1.axis[1]");
    plix_alias("joystick-a-1", "Joystick1.key[0]");
    plix_alias("joystick-a-2", "Joystick1.key[1]");
    plix_alias("joystick-b-x", "Joystick2.axis[0]");
    plix_alias("joystick-b-y", "Joystick2.axis[1]");
    plix_alias("joystick-b-1", "Joystick2.key[0]");
    plix_alias("joystick-b-2", "Joystick2.key[1]");
}

// Closes each open joystick and deletes every record, attached or pulled, and clears the axis
// names.
void plix_devices_close(PlixWindow* w) {
    log_printf("Closing input devices\n");
    std::lock_guard<std::mutex> lock(w->event_lock);
    for (PlixDevice* d : w->devices) {
        log_printf("Killing %s\n", d->name.c_str());
        if (d->timestamp_adjust_ms > 0) log_printf("Timestamp adjustment was %d\n", d->timestamp_adjust_ms);
        if (d->joystick) SDL_JoystickClose(d->joystick);
        delete d;
    }
    w->devices.clear();
    w->axis_names.clear();
}

// add_pad and remove_pad take event_lock themselves, and std::mutex is not recursive, so hot-plug
// events are handled before the lock below is taken.
void plix_device_event(PlixWindow* w, const SDL_Event& e) {
    switch (e.type) {
    case SDL_JOYDEVICEADDED:
        if (plix_option_bool("dinput", true)) add_pad(w, e.jdevice.which);
        return;
    case SDL_JOYDEVICEREMOVED: remove_pad(w, e.jdevice.which); return;
    default: break;
    }
    std::lock_guard<std::mutex> lock(w->event_lock);
    switch (e.type) {
    case SDL_JOYAXISMOTION:
        if (PlixDevice* d = by_instance(w, e.jaxis.which))
            if (e.jaxis.axis < d->axes.size()) d->axes[e.jaxis.axis] = clamp_axis(e.jaxis.value);
        return;
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP:
        if (PlixDevice* d = by_instance(w, e.jbutton.which))
            if (e.jbutton.button < d->button_count - 4 * d->hat_count)
                set_button(w, d, e.jbutton.button, e.type == SDL_JOYBUTTONDOWN, e.jbutton.timestamp);
        return;
    case SDL_JOYHATMOTION:
        if (PlixDevice* d = by_instance(w, e.jhat.which)) {
            static const int dirs[4] = {SDL_HAT_UP, SDL_HAT_RIGHT, SDL_HAT_DOWN, SDL_HAT_LEFT};
            // With 16 slots and 1 hat, hat 0 starts at 16 - 4 + 0 = 12.
            const int first = d->button_count - 4 * d->hat_count + 4 * e.jhat.hat;
            // Each of the four slots is set or cleared from its bit, so a diagonal holds two slots
            // down at once.
            for (int k = 0; k < 4; k++) set_button(w, d, first + k, (e.jhat.value & dirs[k]) != 0, e.jhat.timestamp);
        }
        return;
    case SDL_MOUSEMOTION:
        // The cursor device keeps the absolute position, while the Mouse device adds up relative
        // motion until plix_read_axis collects it.
        w->cursor_x = e.motion.x;
        w->cursor_y = e.motion.y;
        if (PlixDevice* c = cursor_device(w)) {
            c->axes[0] = e.motion.x;
            c->axes[1] = e.motion.y;
        }
        if (PlixDevice* m = mouse_device(w)) {
            m->axes[0] += e.motion.xrel;
            m->axes[1] += e.motion.yrel;
        }
        return;
    case SDL_MOUSEWHEEL:
        // Each notch adds 120 to the wheel axis, and reading the axis resets it to 0.
        if (PlixDevice* m = mouse_device(w)) m->axes[2] += e.wheel.y * 120;
        return;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        if (PlixDevice* m = mouse_device(w)) {
            const int index = e.button.button == SDL_BUTTON_LEFT    ? 0
                              : e.button.button == SDL_BUTTON_RIGHT ? 1
                              : e.button.button == SDL_BUTTON_MIDDLE ? 2
                                                                    : -1;
            // Buttons other than left, right and middle get index -1, which set_button's range
            // check drops.
            set_button(w, m, index, e.type == SDL_MOUSEBUTTONDOWN, e.button.timestamp);
        }
        return;
    default: return;
    }
}

// After alias resolution, accepts "Dev.axis[N]" or "Dev axis N". For example, "cursor-x" becomes
// "cursor.axis[0]", which gives the cursor device, index 0.
PlixAxis* plix_open_axis(PlixWindow* w, const char* name_in) {
    if (!w || !name_in) return nullptr;
    const std::string name = plix_resolve_alias(name_in);
    char dev[64];
    int index = -1;
    char tail;
    if (sscanf(name.c_str(), "%63[^.].axis[%d%c", dev, &index, &tail) != 3 || tail != ']') {
        char word[8];
        char extra;
        // The second form needs exactly three fields, so any text after the number makes it fail.
        if (sscanf(name.c_str(), "%63s %7s %d%c", dev, word, &index, &extra) != 3 || strcmp(word, "axis") != 0)
            return nullptr;
    }
    std::lock_guard<std::mutex> lock(w->event_lock);
    PlixDevice* d = find_device(w, dev);
    if (!d || index < 0 || index >= int(d->axes.size())) return nullptr;
    // open_count counts live handles on the device; plix_close_axis decrements it.
    d->open_count++;
    return new PlixAxis{d, index};
}

// Returns 0 for a null handle. A relative device returns the motion gathered since the last read
// and resets it to 0; an absolute axis is just read.
int32_t plix_read_axis(PlixAxis* a) {
    if (!a || !a->device) return 0;
    PlixDevice* d = a->device;
    std::lock_guard<std::mutex> lock(d->window->event_lock);
    int32_t v = d->axes[size_t(a->index)];
    if (d->relative) d->axes[size_t(a->index)] = 0;
    return v;
}

void plix_close_axis(PlixAxis* a) {
    if (!a) return;
    if (a->device) {
        std::lock_guard<std::mutex> lock(a->device->window->event_lock);
        a->device->open_count--;
    }
    delete a;
}

// The names are returned as "Name axis N", in the order the pads were first seen.
const std::vector<std::string>& plix_axis_names(PlixWindow* w) { return w->axis_names; }

int plix_device_generation(PlixWindow* w) { return w->device_generation; }

// Only attached pads are listed, copied under the lock.
std::vector<std::string> plix_pad_names(PlixWindow* w) {
    std::lock_guard<std::mutex> lock(w->event_lock);
    std::vector<std::string> names;
    for (const PlixDevice* d : w->devices)
        if (d->joystick && d->attached) names.push_back(d->name);
    return names;
}

// With watch_buttons on, set_button queues events for every device's buttons, even those never
// named.
void plix_watch_buttons(PlixWindow* w, bool on) {
    std::lock_guard<std::mutex> lock(w->event_lock);
    w->watch_buttons = on;
}

}  // namespace gr
