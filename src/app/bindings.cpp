// Control bindings at run time: names resolved against the window's keys and
// devices, events and axes turned into control values every tick, the
// values summed into the bike's ControlRecord, and capturing a new binding
// by pressing a key or moving an axis.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>

#include "app/app.h"
#include "app/game.h"
#include "data/data.h"
#include "plix/plix.h"

namespace gr {

// Shared run-time input state: each control's current value, the resolved menu keys and pads, the
// cursor axes, and the device generation they were resolved against. bindings_resolve rebuilds it.
BindingState binding_state;
// Capture state: control holds the index being rebound, or -1 when nothing is being captured. It
// also keeps the first named key pressed and the axes opened for the capture.
BindingWatch binding_watch;

namespace {

// Where each bike control goes in the ControlRecord, and with which sign.
struct ControlTarget {
    int input;
    float sign;
};
// Indexed by binding number, for the first BIKE_BINDINGS controls only. Paired controls share one
// input with opposite signs, so holding steer at index 3 (+1) and index 4 (-1) together adds 0 to
// CONTROL_STEERING.
const ControlTarget control_targets[BIKE_BINDINGS] = {
    {CONTROL_THROTTLE, 1},    {CONTROL_FRONT_BRAKE, 1}, {CONTROL_REAR_BRAKE, 1}, {CONTROL_STEERING, 1},
    {CONTROL_STEERING, -1},   {CONTROL_CLUTCH, 1},      {CONTROL_SHIFT, 1},      {CONTROL_SHIFT, -1},
    {CONTROL_SIT_DAB, 1},     {CONTROL_BACK_UP, 1},     {CONTROL_LEAN, -1},      {CONTROL_LEAN, 1},
};

const double watch_settle = 0.25;  // seconds without a new extreme before binding

// Returns a reference into settings, so assignments made through it change the stored binding
// itself.
Binding& binding(int i) { return settings.controls[i].binding; }

// A name the window does not know resolves to 0. bindings_on_event ignores code 0, so such a
// binding never fires.
uint32_t resolve_key(PlixWindow* w, const char* name) {
    uint32_t code = 0;
    return plix_key_code(w, name, &code) ? code : 0;
}

// The kept axis is not closed because the new binding takes it over as its own axis.
void close_watched_axes(PlixAxis* keep) {
    for (WatchedAxis& a : binding_watch.axes)
        if (a.axis != keep) plix_close_axis(a.axis);
    binding_watch.axes.clear();
}

// Remembered so that end_watch can turn button watching off on the same window it was turned on
// for.
PlixWindow* watch_window = nullptr;

void end_watch(PlixAxis* keep) {
    close_watched_axes(keep);
    if (watch_window) plix_watch_buttons(watch_window, false);
    watch_window = nullptr;
    binding_watch.control = -1;
    binding_watch.key_name.clear();
    binding_watch.key_code = 0;
    if (log_debug_level) log_printf("Done watching pots\n");
}

}  // namespace

// Frees everything first, so axes opened by an earlier call are closed before being opened again.
// Values are zeroed so a key held across re-resolution does not stay on.
void bindings_resolve(PlixWindow* w) {
    bindings_free();
    binding_state.cursor_x = plix_open_axis(w, "cursor-x");
    binding_state.cursor_y = plix_open_axis(w, "cursor-y");
    for (int i = 0; i < CONTROL_COUNT; i++) {
        Binding& b = binding(i);
        b.key_code = 0;
        // A key name wins: when a binding has both a key and an axis name, only the key is used
        // and the axis stays closed.
        if (!b.key_name.empty()) b.key_code = resolve_key(w, b.key_name.c_str());
        else if (!b.axis_name.empty()) b.axis = plix_open_axis(w, b.axis_name.c_str());
        binding_state.value[i] = 0;
    }
    NavKeys& n = binding_state.nav;
    n.up = resolve_key(w, "up");
    n.down = resolve_key(w, "down");
    n.left = resolve_key(w, "left");
    n.right = resolve_key(w, "right");
    n.enter = resolve_key(w, "enter");
    n.keypad_enter = resolve_key(w, "keypad enter");
    n.esc = resolve_key(w, "esc");
    n.pause = resolve_key(w, "pause");
    n.cursor_left = resolve_key(w, "cursor-left");
    n.cursor_right = resolve_key(w, "cursor-right");
    n.page_up = resolve_key(w, "page up");
    n.page_down = resolve_key(w, "page down");
    binding_state.pads.clear();
    for (const std::string& pad : plix_pad_names(w)) {
        auto button = [&](const char* which) {
            uint32_t code = 0;
            return plix_key_code(w, (pad + "." + which).c_str(), &code) ? code : 0u;
        };
        PadNav p{button("dpup"), button("dpdown"), button("dpleft"), button("dpright"),
                 button("a"),    button("b"),      button("start")};
        // A pad with none of d-pad up, A or start is skipped, and its stick axes are never opened.
        if (!p.up && !p.a && !p.start) continue;
        p.stick_x = plix_open_axis(w, (pad + ".leftx").c_str());
        p.stick_y = plix_open_axis(w, (pad + ".lefty").c_str());
        binding_state.pads.push_back(p);
    }
    // Stored so that bindings_refresh can tell when devices were added or removed.
    binding_state.device_generation = plix_device_generation(w);
}

// Turns a pad button into the matching keyboard menu key. Start always becomes esc; the other
// buttons map only while a menu is open. Code 0, or a code that belongs to no pad, is returned
// unchanged.
uint32_t pad_menu_code(uint32_t code, bool menu_open) {
    const NavKeys& n = binding_state.nav;
    for (const PadNav& p : binding_state.pads) {
        if (!code) break;
        if (code == p.start) return n.esc;
        if (!menu_open) continue;
        if (code == p.up) return n.up;
        if (code == p.down) return n.down;
        if (code == p.left) return n.left;
        if (code == p.right) return n.right;
        if (code == p.a) return n.enter;
        if (code == p.b) return n.esc;
    }
    return code;
}

void bindings_refresh(PlixWindow* w) {
    // Not done while a capture is running, because bindings_resolve calls bindings_free, which
    // closes the watched axes and ends the capture.
    if (plix_device_generation(w) != binding_state.device_generation && binding_watch.control < 0) {
        log_printf("Input devices changed: resolving the controls again\n");
        bindings_resolve(w);
    }
}

// Stick to arrow, with hysteresis. A new direction needs more than 16384; a held one lasts until
// the stick drops to 8192. Example: y=-20000, x=5000 gives up; y=-10000 on the next tick keeps up.
// An arrow is sent at once, again after 0.4 s, then every 0.12 s.
std::vector<uint32_t> pad_stick_menu_codes(double now) {
    const int32_t PUSHED = 16384, RELEASED = 8192;  // half way in, a quarter out
    const NavKeys& n = binding_state.nav;
    std::vector<uint32_t> codes;
    for (PadNav& p : binding_state.pads) {
        const int32_t x = p.stick_x ? plix_read_axis(p.stick_x) : 0;
        const int32_t y = p.stick_y ? plix_read_axis(p.stick_y) : 0;
        const int32_t reach = std::max(std::abs(x), std::abs(y));
        uint32_t arrow = 0;
        if (reach > PUSHED || (p.stick_held && reach > RELEASED))
            arrow = std::abs(y) >= std::abs(x) ? (y < 0 ? n.up : n.down) : (x < 0 ? n.left : n.right);
        if (!arrow) {
            p.stick_held = 0;
            continue;
        }
        // stick_held stores the arrow code itself, so a change of direction counts as a fresh
        // press and restarts the 0.4 s delay.
        if (arrow != p.stick_held) {
            p.stick_held = arrow;
            p.stick_repeat = now + 0.4;
            codes.push_back(arrow);
        } else if (now >= p.stick_repeat) {
            p.stick_repeat = now + 0.12;
            codes.push_back(arrow);
        }
    }
    return codes;
}

void bindings_free() {
    for (PadNav& p : binding_state.pads) {
        plix_close_axis(p.stick_x);
        plix_close_axis(p.stick_y);
        p.stick_x = p.stick_y = nullptr;
    }
    plix_close_axis(binding_state.cursor_x);
    plix_close_axis(binding_state.cursor_y);
    binding_state.cursor_x = binding_state.cursor_y = nullptr;
    for (int i = 0; i < CONTROL_COUNT; i++) {
        plix_close_axis(binding(i).axis);
        binding(i).axis = nullptr;
    }
    // The watched axes are closed only while a capture is running. Resetting control to -1 then
    // ends that capture.
    if (binding_watch.control >= 0) close_watched_axes(nullptr);
    binding_watch.control = -1;
}

// Sets every control bound to this code, so one key may drive several controls. Axis-bound
// controls have key_code 0 and are never touched here.
void bindings_on_event(uint32_t code, bool pressed) {
    if (code == 0) return;
    for (int i = 0; i < CONTROL_COUNT; i++)
        if (binding(i).key_code == code) binding_state.value[i] = pressed ? 1.0f : 0.0f;
}

// Scales raw to about [-1,1), then maps it linearly so low gives 0 and high gives 1, clamped.
// high<low works for reversed axes. Example: raw 16384 with low 0.0625 and high 0.9375 gives
// (0.5-0.0625)/0.875 = 0.5. Equal limits return 0 rather than dividing by zero.
float binding_axis_value(int32_t raw, float low, float high) {
    if (high == low) return 0;
    const float v = (float(raw) / 32768.0f - low) / (high - low);
    return v < 0 ? 0 : v > 1 ? 1 : v;
}

// Only axis-bound controls are overwritten here. Key values keep whatever bindings_on_event last
// set.
void bindings_sample_axes() {
    for (int i = 0; i < CONTROL_COUNT; i++) {
        const Binding& b = binding(i);
        if (b.axis) binding_state.value[i] = binding_axis_value(plix_read_axis(b.axis), b.low, b.high);
    }
}

// Adds into the record instead of assigning, so the caller sets the starting values. Both shift
// controls at 1 add up to 0.
void bindings_fill_input(ControlRecord* c) {
    for (int i = 0; i < BIKE_BINDINGS; i++)
        c->v[control_targets[i].input] += binding_state.value[i] * control_targets[i].sign;
}

// Each axis's position at this moment is taken as its rest. An axis already pushed when the
// capture starts therefore measures its travel from that pushed position.
void binding_watch_start(PlixWindow* w, int control, double now) {
    if (control < 0 || control >= CONTROL_COUNT) return;
    if (binding_watch.control >= 0) close_watched_axes(nullptr);
    binding_watch.control = control;
    binding_watch.reference_time = now;
    binding_watch.key_name.clear();
    binding_watch.key_code = 0;
    // Every pad's buttons count while watching, named before or not.
    watch_window = w;
    plix_watch_buttons(w, true);
    if (log_debug_level) log_printf("Watching pots\n");
    for (const std::string& name : plix_axis_names(w)) {
        PlixAxis* a = plix_open_axis(w, name.c_str());
        if (log_debug_level) log_printf("\t%s %s\n", name.c_str(), a ? "Ok" : "Failed");
        if (!a) continue;
        WatchedAxis wa;
        wa.name = name;
        wa.axis = a;
        wa.rest = wa.extreme = float(plix_read_axis(a)) / 32768.0f;
        binding_watch.axes.push_back(wa);
    }
}

// While capturing it returns true for every event, releases included, so they do not reach the
// game. Esc cancels and so can never be bound. Only the first named key is kept, and it is applied
// later by binding_watch_step.
bool binding_watch_event(PlixWindow* w, uint32_t code, bool pressed, double now) {
    if (binding_watch.control < 0) return false;
    if (!pressed) return true;
    if (code == binding_state.nav.esc) {
        binding_watch_cancel();
        return true;
    }
    const char* name = plix_key_name(w, code);
    if (name && binding_watch.key_name.empty()) {
        binding_watch.key_name = name;
        binding_watch.key_code = code;
        binding_watch.reference_time = now;
    }
    return true;
}

void binding_watch_cancel() {
    if (binding_watch.control >= 0) end_watch(nullptr);
}

// Each farther reading becomes the axis's new extreme and restarts the settle timer. An axis
// qualifies only when it has travelled more than 0.5 from rest, and the one with the largest
// travel wins. A qualifying axis is preferred over a pressed key.
void binding_watch_step(double now) {
    if (binding_watch.control < 0) return;
    WatchedAxis* best = nullptr;
    for (WatchedAxis& a : binding_watch.axes) {
        const float v = float(plix_read_axis(a.axis)) / 32768.0f;
        if (std::fabs(a.rest - v) > std::fabs(a.rest - a.extreme)) {
            a.extreme = v;
            binding_watch.reference_time = now;
        }
        if (std::fabs(a.rest - a.extreme) > 0.5f && (!best || std::fabs(a.rest - a.extreme) > std::fabs(best->rest - best->extreme)))
            best = &a;
    }
    // Nothing is bound until 0.25 s pass with no new extreme and no first key press.
    if (now - binding_watch.reference_time <= watch_settle) return;
    Binding& b = binding(binding_watch.control);
    if (best) {
        b.key_name.clear();
        b.key_code = 0;
        b.axis_name = best->name;
        // Limits sit at 1/16 and 15/16 of the travel. Rest 0 with extreme -1 gives low -0.0625 and
        // high -0.9375; the negative high shows as "(Negative)" in binding_row_text.
        b.low = best->rest + (best->extreme - best->rest) * 0.0625f;
        b.high = best->rest + (best->extreme - best->rest) * 0.9375f;
        plix_close_axis(b.axis);
        b.axis = best->axis;
        // Passing best->axis keeps that axis open, because the binding now owns it.
        end_watch(best->axis);
        return;
    }
    // With no qualifying axis, the captured key replaces any axis binding. With neither, the
    // capture keeps waiting.
    if (!binding_watch.key_name.empty()) {
        b.key_name = binding_watch.key_name;
        b.key_code = binding_watch.key_code;
        b.axis_name.clear();
        plix_close_axis(b.axis);
        b.axis = nullptr;
        end_watch(nullptr);
    }
}

std::string binding_row_text(int control) {
    if (control == binding_watch.control) return "<<PRESS A KEY>>";
    const Binding& b = binding(control);
    char buf[1100];
    if (!b.key_name.empty()) {
        // The precision caps the key name at 1023 characters, and the axis name below at 1000, so
        // the text always fits in buf.
        snprintf(buf, sizeof buf, "%.1023s", b.key_name.c_str());
        return buf;
    }
    if (!b.axis_name.empty()) {
        snprintf(buf, sizeof buf, "%.1000s %s", b.axis_name.c_str(), b.high >= 0 ? "(Positive)" : "(Negative)");
        return buf;
    }
    return "None";
}

}  // namespace gr
