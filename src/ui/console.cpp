// The console: the message list over a dark overlay, an input line with its
// history, and the commands typed after "/" or "\".
#include <GL/gl.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/app.h"
#include "app/game.h"
#include "app/game_local.h"
#include "app/race.h"
#include "data/data.h"
#include "gfx/gl.h"
#include "gfx/scene.h"
#include "gfx/text.h"
#include "plix/plix.h"
#include "replay/replay.h"
#include "sound/sound.h"
#include "net/net.h"
#include "track/track.h"
#include "ui/ui.h"

namespace gr {

// Shared by every function below: the input field, its history and browsing index, the scroll
// offset, the open time and the last chat time.
ConsoleState console;

namespace {

enum { CHAR_BACKSPACE = 8, CHAR_ENTER = 13, CHAR_ESC = 27 };

// Stores 1 or 0 whatever the flag held before, then reports the new state with the label cut to at
// most 60 characters.
void toggle(int32_t* flag, const char* label) {
    *flag = !*flag;
    msg_printf(*flag ? "%.60s ON" : "%.60s OFF", label);
}

// ---------------------------------------------------------------------------
// Commands

struct Command {
    // Compared against the text after the leading slash; it may appear twice in the table, once
    // for each value of takes_arguments.
    const char* name;
    // Chooses how command_find matches: the exact rest of the line when false, a prefix followed
    // by arguments when true.
    bool takes_arguments;
    void (*run)(const char* args);
};

void cmd_togglefps(const char*) { toggle(&settings.draw_fps, "FPS display"); }
void cmd_toggletime(const char*) { toggle(&settings.draw_time, "Time display"); }
void cmd_toggleping(const char*) { toggle(&settings.draw_ping, "Ping display"); }
void cmd_togglespy(const char*) { toggle(&settings.spy, "Spy mode"); }

// Zeroes the counters before turning the display on, so the shown numbers count only from this
// command onward.
void cmd_renderstats(const char*) {
    render_stats = RenderStats{};
    settings.draw_render_stats = 1;
}

void cmd_bbopt(const char* args) {
    // atoi gives 0 for text that is not a number, so a bad argument sets the window to 0.
    settings.billboard_optimize_lookahead = atoi(args);
    msg_printf("Billboard optimization window is now %d", settings.billboard_optimize_lookahead);
}

void cmd_fov(const char* args) {
    double v;
    // Anything that does not start with a number leaves the setting untouched and prints the
    // usage.
    if (sscanf(args, "%lf", &v) != 1) {
        msg_print("Usage: fov <degrees>");
        return;
    }
    setting_set_number(&settings.fov, v);
    msg_print("fov set");
}

// Prints the histogram and then empties it, so the next call covers only frames after this one.
void cmd_fpshist(const char*) {
    msg_print(histogram_text(game_loop.histogram).c_str());
    game_loop.histogram = FrameHistogram{};
}

void cmd_forcereload(const char*) {
    race.force_track_reload = true;
    msg_print("Track will be reloaded on next restart");
}

void cmd_readsetup(const char* args) {
    if (setup_file_read(args)) {
        // The setup file is read even with no local rider; it is applied to a bike only when a
        // local slot exists (me >= 0).
        const int me = local_player_slot();
        if (me >= 0) apply_setup(race.slots[me].bike, bike_setup_from_settings(settings), program_clock());
    }
}

void cmd_writesetup(const char* args) { setup_file_write(args); }

void cmd_namedemo(const char* args) { demo_name_recording(args); }

void cmd_listfiles(const char* args) {
    // A null argument counts as empty, which lists every file; otherwise the match is a
    // case-insensitive substring, so "TERR" finds "terrain.hf".
    std::string want = args ? args : "";
    for (char& c : want) c = char(tolower((unsigned char)c));
    char line[1024];
    // file_describe fills the line for index i and returns false past the last file, which ends
    // the loop.
    for (int i = 0; file_describe(i, line, sizeof line); i++) {
        std::string low = line;
        for (char& c : low) c = char(tolower((unsigned char)c));
        if (want.empty() || low.find(want) != std::string::npos) msg_print(line);
    }
}

void cmd_messagelines(const char* args) {
    // atoll reads the number and clamp_to limits it by MESSAGE_LINES; the display copy in messages
    // is updated to match.
    settings.message_lines = clamp_to(atoll(args), MESSAGE_LINES);
    messages.line_setting = settings.message_lines;
    msg_printf("Maximum showing messages is now %d", settings.message_lines);
}

void cmd_demobackups(const char* args) {
    // Negative counts become 0.
    demo_set_backups(std::max(0, atoi(args)));
}

void cmd_mapscale(const char* args) {
    setting_set_number(&settings.map_scale, atof(args));
    msg_printf("Map scale set to %f", settings.map_scale.value);
}

void cmd_togglegraph(const char*) {
    race.telemetry_on = !race.telemetry_on;
    msg_printf(race.telemetry_on ? "%.60s ON" : "%.60s OFF", "Suspension graph");
}

void cmd_togglekeycam(const char*) {
    keyframe_camera_on = !keyframe_camera_on;
    msg_printf(keyframe_camera_on ? "%.60s ON" : "%.60s OFF", "Keycam mode");
}

void cmd_addkey(const char*) {
    keyframe_add(&camera_keyframes, scene_last_camera(), race.tick);
    msg_print("Keyframe added");
}

void cmd_deletekey(const char*) {
    keyframe_delete_nearest(&camera_keyframes, race.tick);
    msg_print("Keyframe deleted");
}

void cmd_clearkeys(const char*) {
    camera_keyframes.clear();
    msg_print("Keyframes cleared");
}

void cmd_listkeys(const char*) {
    for (const CameraKeyframe& k : camera_keyframes) msg_print(keyframe_line(k).c_str());
}

void cmd_camangle(const char* args) {
    float yaw, pitch;
    // sscanf can read "nan" or "inf", so values that are not finite are rejected here as well.
    if (sscanf(args, "%f %f", &yaw, &pitch) != 2 || !std::isfinite(yaw) || !std::isfinite(pitch)) {
        msg_print("Usage: camangle <yaw> <pitch>");
        return;
    }
    TrackCamera& c = track_cameras.free_camera;
    // Degrees become radians: 90 gives about 1.5708.
    c.yaw = yaw * float(M_PI / 180.0);
    c.pitch = pitch * float(M_PI / 180.0);
    msg_print("Camera aimed");
}

void cmd_savetrackinfo(const char*) {
    if (!current_track.loaded) return;
    std::string longname = current_track.name;
    // Falls back to the directory name; if several entries share the directory, the last one wins.
    for (const TrackEntry& t : app_lists.tracks)
        if (t.dir == current_track.name) longname = t.name;
    char hash[41];
    track_hash_hex(hash);
    char text[2048];
    snprintf(text, sizeof text, "dir=%s\nlongname=%s\nfirstlap=%d\nnormallap=%d\ngatecount=%d\nhash=%s\n",
             current_track.name.c_str(), longname.c_str(), track_gates.first, track_gates.normal,
             int(track_gates.gates.size()), hash);
    const std::string path = "@" + current_track.name + ".trackinfo";
    // The replacement is renamed over the old file only when every write went through.
    DataFile* f = file_replace_open(path.c_str());
    if (f) file_write(f, text, strlen(text));
    if (!f || !file_replace_commit(f, path.c_str())) {
        // Adding 1 skips the leading '@' of the path in the message.
        msg_printf("Can't write '%.200s'", path.c_str() + 1);
        return;
    }
    msg_printf("Track info saved to %.200s.trackinfo", current_track.name.c_str());
}

void cmd_randdump(const char*) {
    for (const std::string& line : net_randdump_lines()) msg_print(line.c_str());
}

void cmd_sendfile(const char* args) { net_send_file(args); }

// The exhaust pipe of the viewed rider's engine sound; values not given are
// the engine class's own.
void cmd_pipe(const char* args) {
    const int v = race.viewed_slot;
    // Does nothing unless the viewed slot is in range and has a bike.
    if (v < 0 || v >= RACE_SLOTS || !race.slots[v].bike) return;
    if (engine_sound_set_pipe(engine_sound_slot(v), args)) msg_print("Pipe updated");
}

// Searched in order and the first match wins. "listfiles" and "pipe" are each listed twice, so
// they work both with and without arguments.
const Command COMMANDS[] = {
    {"savetrackinfo", false, cmd_savetrackinfo}, {"togglegraph", false, cmd_togglegraph},
    {"camangle", true, cmd_camangle},            {"randdump", false, cmd_randdump},
    {"addkey", false, cmd_addkey},               {"deletekey", false, cmd_deletekey},
    {"rmkey", false, cmd_deletekey},             {"clearkeys", false, cmd_clearkeys},
    {"listkeys", false, cmd_listkeys},           {"togglekeycam", false, cmd_togglekeycam},
    {"sendfile", true, cmd_sendfile},
    {"renderstats", false, cmd_renderstats}, {"togglespy", false, cmd_togglespy},
    {"bbopt", true, cmd_bbopt},              {"namedemo", true, cmd_namedemo},
    {"fov", true, cmd_fov},                  {"fpshist", false, cmd_fpshist},
    {"forcereload", false, cmd_forcereload}, {"readsetup", true, cmd_readsetup},
    {"writesetup", true, cmd_writesetup},    {"togglefps", false, cmd_togglefps},
    {"toggletime", false, cmd_toggletime},   {"toggleping", false, cmd_toggleping},
    {"listfiles", false, cmd_listfiles},     {"listfiles", true, cmd_listfiles},
    {"messagelines", true, cmd_messagelines}, {"demobackups", true, cmd_demobackups},
    {"mapscale", true, cmd_mapscale},        {"pipe", true, cmd_pipe},
    {"pipe", false, cmd_pipe},
};

// A command without arguments matches the whole rest of the line; one with
// arguments matches the line's start, its arguments after one character.
const Command* command_find(const char* rest, const char** args) {
    for (const Command& c : COMMANDS) {
        const size_t n = strlen(c.name);
        if (!c.takes_arguments) {
            // A command without arguments matches only when the whole rest equals its name, so
            // "togglefps x" finds nothing here.
            if (strcmp(rest, c.name) == 0) {
                *args = "";
                return &c;
            }
        } else if (strncmp(rest, c.name, n) == 0 && rest[n] != 0) {
            *args = rest + n + 1;
            return &c;
        }
    }
    return nullptr;
}

// Chat goes to the race server, which keeps the spam rule; offline the
// client says it is not connected and the line is not taken.
bool chat_submit(const char* line) {
    // Offline the line is still handed to net_send_chat, but false is returned, so the caller
    // keeps it in the field and out of the history.
    if (!net_race.online) {
        net_send_chat(line);
        return false;
    }
    net_send_chat(line);
    // Only a sent line updates the time of the last chat.
    console.last_chat = program_clock();
    return true;
}

void history_push(const std::string& line) {
    // Newest first, cut to the field width; past CONSOLE_HISTORY the oldest entries drop off the
    // end.
    console.history.insert(console.history.begin(), line.substr(0, CONSOLE_FIELD_CHARS));
    if (console.history.size() > CONSOLE_HISTORY) console.history.resize(CONSOLE_HISTORY);
    // -1 means not browsing, so the next Up shows entry 0, the newest.
    console.history_at = -1;
}

void rect_fill(float x0, float y0, float x1, float y1, float r, float g, float b, float a) {
    // Texturing is switched off so the quad takes the flat colour; it is not switched back on
    // here.
    glDisable(GL_TEXTURE_2D);
    glColor4f(r, g, b, a);
    glBegin(GL_QUADS);
    glVertex2f(x0, y0), glVertex2f(x1, y0), glVertex2f(x1, y1), glVertex2f(x0, y1);
    glEnd();
}

}  // namespace

bool console_submit(const char* line) {
    if (!line) return false;
    // Either slash starts a command. An unknown command returns false, and so does an empty line,
    // so the caller keeps the text.
    if (line[0] == '/' || line[0] == '\\') {
        const char* args = "";
        const Command* c = command_find(line + 1, &args);
        if (!c) return false;
        c->run(args);
        return true;
    }
    if (!line[0]) return false;
    return chat_submit(line);
}

// Paired with console_key, which compares key times against this one to drop the key that opened
// the console.
void console_opened(double now) {
    console.opened_at = now;
    console.first_event = true;
}

void console_key(uint32_t code, double now) {
    const NavKeys& n = binding_state.nav;
    // The character of the key that opened the console is not typed.
    const bool first = console.first_event;
    console.first_event = false;
    // Only the first event, only if it is a character code below PLIX_KEY_BASE, and only within
    // 0.25 s of opening.
    if (first && code < PLIX_KEY_BASE && now - console.opened_at < 0.25) return;
    // Raw Enter and Esc characters are dropped; submitting goes through the bound nav keys
    // instead.
    if (code == CHAR_ENTER || code == CHAR_ESC) return;
    // The "&& code" guards keep an unbound nav key (0) from matching code 0.
    if ((code == n.enter && code) || (code == n.keypad_enter && code)) {
        if (console_submit(console.field.c_str())) {
            history_push(console.field);
            console.field.clear();
        }
        // Scrolling goes back to the newest messages even when the submit failed.
        console.scroll = 0;
    } else if (code == n.up && code) {
        // Up moves toward older entries: from -1 it shows index 0, and it stops at the last entry.
        if (console.history_at + 1 < int(console.history.size()))
            console.field = console.history[size_t(++console.history_at)];
    } else if (code == n.down && code) {
        // Down from index 0 goes back to -1 and clears the field, leaving history browsing.
        if (console.history_at > 0) console.field = console.history[size_t(--console.history_at)];
        else console.history_at = -1, console.field.clear();
    } else if (code == n.page_up && code) {
        // Half a screen per press, kept within 0 to CONSOLE_SCROLL_MAX.
        console.scroll = std::min(console.scroll + CONSOLE_SHOWN / 2, int(CONSOLE_SCROLL_MAX));
    } else if (code == n.page_down && code) {
        console.scroll = std::max(console.scroll - CONSOLE_SHOWN / 2, 0);
    } else if (code == CHAR_BACKSPACE) {
        if (!console.field.empty()) console.field.pop_back();
    } else if (code >= 32 && code < 127 && console.field.size() < CONSOLE_FIELD_CHARS) {
        console.field += char(code);
    }
}

void console_draw(int width, int height) {
    rect_fill(0, 0, float(width), float(height), 0, 0, 0, 0.75f);
    // y falls by px for each line drawn.
    const float px = height / 56.0f;  // 50 lines, the field and margins
    float y = height - px * 1.5f;
    TextBatch text;
    auto line_at = [&](const char* line, float r, float g, float b) {
        text_batch_add(&text, px * 0.5f, y, px, r, g, b, 1, line, TEXT_CALLER_COLOUR);
        y -= px;
    };
    // When scrolled, a marker takes the first line, so one fewer message fits.
    if (console.scroll > 0) line_at("^    ^    ^    ^    ^", 1, 1, 0);
    const int shown = console.scroll > 0 ? CONSOLE_SHOWN - 1 : CONSOLE_SHOWN;
    // Starts with the oldest shown message, so the newest is drawn last, just above the field.
    for (int i = shown - 1; i >= 0; i--) {
        const int back = i + 1 + console.scroll;
        // next is the slot to be written next, so back 1 is the newest message. Adding 10 rings
        // keeps the value non-negative: with next = 0 and back = 1 this gives the last slot.
        line_at(messages.lines[(messages.next - back + 10 * MESSAGE_RING) % MESSAGE_RING], 0.85f, 0.85f, 0.85f);
    }
    // The field has a fixed position apart from the message list.
    y = px * 1.2f;
    const std::string field = "> " + console.field + "_";
    line_at(field.c_str(), 1, 1, 1);
    text_batch_draw(text);
}

}  // namespace gr
