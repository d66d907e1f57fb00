// The menu screens: rows of buttons, choices, sliders and text fields acting
// on the settings, driven by keys, characters and the pointer.
#include <GL/gl.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/app.h"
#include "app/game.h"
#include "app/game_local.h"
#include "app/race.h"
#include "bike/bike.h"
#include "data/data.h"
#include "gfx/text.h"
#include "net/net.h"
#include "plix/plix.h"
#include "track/track.h"
#include "ui/ui.h"

namespace gr {

// The menu's shared state: the screen whose rows were built, the rows with their layout
// rectangles, the selection, scroll, pointer, type-ahead, text cursor and list paging. menu_layout
// rebuilds the rows whenever screen differs from game_loop.menu_state.
MenuState menu;

namespace {

// ASCII control codes, compared against the characters that menu_key and text_key receive.
enum { CHAR_BACKSPACE = 8, CHAR_TAB = 9, CHAR_ENTER = 13, CHAR_ESC = 27, CHAR_DELETE = 127 };

// ---------------------------------------------------------------------------
// Graphics presets

struct PresetSetting {
    // Points at a member of the global settings.
    Setting* setting;
    const char* value[4];  // Compatibility, High FPS, Normal, High Detail
};

// Built fresh on each call. Entry p of each value row belongs to PRESET_NAMES[p];
// setting_apply_text applies the texts and setting_equals compares them.
std::vector<PresetSetting> preset_table() {
    Settings& s = settings;
    return {
        {&s.ground_detail, {"70", "50", "70", "90"}},
        {&s.ground_texture_dim, {"64x64", "64x64", "128x128", "256x256"}},
        {&s.ground_mipmaps, {"Yes", "Yes", "Yes", "Yes"}},
        {&s.texture_compress, {"No", "Yes", "Yes", "No"}},
        {&s.render_texture, {"Software", "Hardware/Direct", "Shaders/Direct", "Shaders/Direct"}},
        {&s.ground_texture_detail, {"9", "7", "9", "10"}},
        {&s.use_shader, {"Yes", "No", "Yes", "Yes"}},
        {&s.model_detail, {"50", "25", "50", "75"}},
        {&s.lens_flare, {"Yes", "No", "Yes", "Yes"}},
        {&s.reflections, {"Yes", "No", "Yes", "Yes"}},
        {&s.model_texture_detail, {"9", "7", "9", "10"}},
        {&s.roost_density, {"1000", "0", "1000", "1000"}},
    };
}

const char* const PRESET_NAMES[4] = {"Compatibility", "High FPS", "Normal", "High Detail"};

bool setting_equals(const Setting& s, const char* value) {
    // Number settings compare numerically, so "70" matches a value of 70.0. Every other kind
    // compares by the current choice's name.
    if (s.kind == SETTING_NUMBER) return s.value == atof(value);
    return strcmp(setting_choice_name(s), value) == 0;
}

// ---------------------------------------------------------------------------
// Building the screens

MenuRow button(const char* label, MenuAction action = ACT_NONE, int target = -1) {
    // A button defaults to no action and a target of −1.
    MenuRow r;
    r.kind = ROW_BUTTON;
    r.label = label;
    r.action = action;
    r.target = target;
    return r;
}

// A button that moves to another screen through go_to.
MenuRow open(const char* label, int screen) { return button(label, ACT_OPEN, screen); }

MenuRow setting_row(Setting* s, const char* label = nullptr) {
    MenuRow r;
    // The row kind follows the setting's kind; any kind other than number or text becomes a
    // stepped choice.
    r.kind = s->kind == SETTING_NUMBER ? ROW_NUMBER : s->kind == SETTING_TEXT ? ROW_TEXT : ROW_CHOICE;
    // The label falls back from the given text to the setting's label, then to its key.
    r.label = label ? label : s->label ? s->label : s->key;
    r.setting = s;
    return r;
}

void build_main() {
    // The main screen has no title text; menu_draw shows the title picture instead.
    menu.title = "";
    menu.rows = {open("New Race", MENU_NEW_RACE),       open("Playback Race", MENU_PLAYBACK),
                 open("Points Series", MENU_SERIES),    open("Time Trial", MENU_TIME_TRIAL),
                 open("Multiplayer", MENU_MULTIPLAYER), open("Bike Setup", MENU_BIKE_SETUP),
                 open("Graphics/Sound Setup", MENU_GRAPHICS), open("Customize Controls", MENU_CONTROLS),
                 open("Quit", MENU_QUIT)};
}

void build_new_race() {
    Settings& s = settings;
    menu.title = "New Race";
    menu.rows = {open("Back to Main Menu", MENU_MAIN), button("Start", ACT_START_RACE),
                 button("Track", ACT_TRACK_LIST), setting_row(&s.record), setting_row(&s.skill),
                 setting_row(&s.minutes), setting_row(&s.laps)};
    // One row per rider slot setting.
    for (Setting& g : s.slots) menu.rows.push_back(setting_row(&g));
}

void build_bike_setup() {
    Settings& s = settings;
    menu.title = "Bike Setup";
    menu.rows = {open("Back to Main Menu", MENU_MAIN), open("Suspension and Gearing", MENU_SUSPENSION),
                 open("Advanced Stability Setup", MENU_STABILITY)};
    for (Setting* p : {&s.bike, &s.name, &s.number, &s.rider_texture, &s.head_texture, &s.bike_texture,
                       &s.wheel_texture, &s.stability, &s.auto_clutch_rpms, &s.brake_torque,
                       &s.rear_brake_torque, &s.max_dab_speed, &s.arcade, &s.front_brake, &s.rear_brake,
                       &s.stop_wheelies, &s.auto_shift, &s.auto_dab, &s.sticky_dab, &s.auto_align,
                       &s.reverse_steering, &s.lean_indicator})
        menu.rows.push_back(setting_row(p));
}

void build_suspension() {
    Settings& s = settings;
    menu.title = "Suspension and Gearing";
    menu.rows = {open("Back to Bike Setup Menu", MENU_BIKE_SETUP)};
    for (Setting* p :
         {&s.fork_compression_adjustment, &s.fork_slow_compression_adjustment, &s.fork_rebound_adjustment,
          &s.fork_slow_rebound_adjustment, &s.fork_spring_rate_adjustment, &s.fork_preload_adjustment,
          &s.fork_oil_level_adjustment, &s.shock_compression_adjustment, &s.shock_slow_compression_adjustment,
          &s.shock_rebound_adjustment, &s.shock_slow_rebound_adjustment, &s.shock_spring_rate_adjustment,
          &s.shock_preload_adjustment, &s.front_sprocket_adjustment, &s.rear_sprocket_adjustment,
          &s.rider_yspring, &s.rider_ydamping, &s.rider_zspring, &s.rider_zdamping, &s.rider_mass_distribution})
        menu.rows.push_back(setting_row(p));
}

void build_stability() {
    Settings& s = settings;
    menu.title = "Advanced Stability Setup";
    menu.rows = {open("Back to Bike Setup Menu", MENU_BIKE_SETUP)};
    for (Setting* p : {&s.leveling, &s.roll_damping, &s.roll_limit_angle, &s.roll_limit_factor,
                       &s.steering_damping, &s.steering_strength, &s.max_steering_force, &s.direct_steering,
                       &s.slow_damping_speed, &s.slow_damping_factor, &s.land_damping_falloff,
                       &s.land_damping_factor, &s.full_lock_speed, &s.restricted_lock_speed, &s.restricted_lock})
        menu.rows.push_back(setting_row(p));
}

void build_graphics() {
    Settings& s = settings;
    menu.title = "Graphics/Sound Setup";
    menu.rows = {open("Back to Main Menu", MENU_MAIN), open("Advanced Graphics Setup", MENU_ADVANCED_GRAPHICS),
                 button("Use Compatibility Settings", ACT_PRESET, 0), button("Use High FPS Settings", ACT_PRESET, 1),
                 button("Use Normal Settings", ACT_PRESET, 2), button("Use High Detail Settings", ACT_PRESET, 3),
                 setting_row(&s.video_mode), button("Switch To Selected Mode Now", ACT_SWITCH_MODE)};
    for (Setting* p : {&s.hide_rider, &s.rigid_camera, &s.fov, &s.first_person_height, &s.first_person_angle,
                       &s.third_person_height, &s.third_person_distance, &s.volume, &s.comp_volume})
        menu.rows.push_back(setting_row(p));
}

void build_advanced_graphics() {
    Settings& s = settings;
    menu.title = "Advanced Graphics Setup";
    menu.rows = {open("Back to Graphics/Sound Menu", MENU_GRAPHICS)};
    for (Setting* p : {&s.ground_detail, &s.ground_texture_detail, &s.ground_texture_dim, &s.ground_mipmaps,
                       &s.texture_compress, &s.render_texture, &s.use_shader, &s.model_detail,
                       &s.model_texture_detail, &s.roost_density, &s.lens_flare, &s.reflections})
        menu.rows.push_back(setting_row(p));
}

void build_controls() {
    menu.title = "Customize Controls";
    menu.rows = {open("Back to Main Menu", MENU_MAIN)};
    // One row per control; the label and value come from that control's binding at draw time.
    for (int c = 0; c < CONTROL_COUNT; c++) {
        MenuRow r;
        r.kind = ROW_CONTROL;
        r.target = c;
        menu.rows.push_back(r);
    }
}

// The names the choice list offers.
std::vector<std::string> list_names() {
    // A setting's choices when one is set, otherwise the track names for the track picker.
    if (menu.list_setting) return menu.list_setting->choices;
    std::vector<std::string> names;
    for (const TrackEntry& t : app_lists.tracks) names.push_back(t.name);
    return names;
}

int list_pages() {
    const int n = int(list_names().size());
    // Rounds up, and an empty list still counts as one page, so pages − 1 stays a valid clamp
    // bound.
    return std::max(1, (n + MENU_LIST_PAGE - 1) / MENU_LIST_PAGE);
}

void build_choice_list() {
    menu.title = menu.list_title;
    // Cancel and Prev Page come first, then one page of names, then Next Page. Each pick button's
    // target is the name's index in the full list.
    menu.rows = {button("Cancel", ACT_LIST_CANCEL), button("Prev Page", ACT_LIST_PREV)};
    const std::vector<std::string> names = list_names();
    const int first = menu.list_page * MENU_LIST_PAGE;
    for (int i = first; i < std::min(int(names.size()), first + MENU_LIST_PAGE); i++)
        menu.rows.push_back(button(names[size_t(i)].c_str(), ACT_LIST_PICK, i));
    menu.rows.push_back(button("Next Page", ACT_LIST_NEXT));
}

void build_quit() {
    // No rows: extras_draw shows the prompt, and menu_key ends the program on the next key.
    menu.title = "Gravelrun";
    menu.rows.clear();
}

void build_time_trial() {
    Settings& s = settings;
    menu.title = "Time Trial";
    menu.rows = {open("Back to Main Menu", MENU_MAIN), button("Start", ACT_TIME_TRIAL),
                 button("Track", ACT_TRACK_LIST), setting_row(&s.ghost_fade_distance),
                 setting_row(&s.time_trial_abort)};
}

int demo_pages() {
    const int n = int(app_lists.demos.size());
    return std::max(1, (n + MENU_LIST_PAGE - 1) / MENU_LIST_PAGE);
}

void build_playback() {
    menu.title = "Playback Race";
    // Runs every time these rows are built, including page changes through rebuild_here.
    file_list_refresh();  // the races recorded since the last visit too
    app_lists.demos = build_demo_list();
    // The page is clamped after the rebuild because the list may have shrunk.
    menu.demo_page = std::clamp(menu.demo_page, 0, demo_pages() - 1);
    menu.rows = {open("Back to Main Menu", MENU_MAIN), setting_row(&settings.playback_mode),
                 button("Prev Page", ACT_DEMO_PREV)};
    const int first = menu.demo_page * MENU_LIST_PAGE;
    const int n = int(app_lists.demos.size());
    for (int i = first; i < std::min(n, first + MENU_LIST_PAGE); i++)
        menu.rows.push_back(button(app_lists.demos[size_t(i)].name.c_str(), ACT_DEMO_PLAY, i));
    menu.rows.push_back(button("Next Page", ACT_DEMO_NEXT));
}

int series_pages() {
    const int n = int(series_state.series.size());
    return std::max(1, (n + MENU_LIST_PAGE - 1) / MENU_LIST_PAGE);
}

void build_series_list() {
    menu.title = "Points Series";
    // The page is clamped in case the series list shrank.
    menu.series_page = std::clamp(menu.series_page, 0, series_pages() - 1);
    menu.rows = {open("Back to Main Menu", MENU_MAIN), button("Prev Page", ACT_SERIES_PREV)};
    const int first = menu.series_page * MENU_LIST_PAGE;
    const int n = int(series_state.series.size());
    for (int i = first; i < std::min(n, first + MENU_LIST_PAGE); i++)
        menu.rows.push_back(button(series_state.series[size_t(i)].title.c_str(), ACT_SERIES_OPEN, i));
    menu.rows.push_back(button("Next Page", ACT_SERIES_NEXT));
}

void build_series_event() {
    // The title falls back when the chosen series index is out of range.
    const bool known = menu.series >= 0 && menu.series < int(series_state.series.size());
    menu.title = known ? series_state.series[size_t(menu.series)].title : "Points Series";
    menu.rows = {open("Back to Points Series List", MENU_SERIES), button("Reset Points", ACT_SERIES_RESET),
                 button("Practice Next Event", ACT_SERIES_PRACTICE), button("Enter Next Event", ACT_SERIES_ENTER)};
}

void build_multiplayer() {
    menu.title = "Multiplayer";
    // The button's label follows net_race.online at the moment the rows are built.
    menu.rows = {open("Back to Main Menu", MENU_MAIN), button(net_race.online ? "Disconnect" : "Connect", ACT_CONNECT),
                 button("Request Restart", ACT_RESTART), setting_row(&settings.server_name)};
}


// Screens not listed here, such as the console, get no title and no rows.
void build_rows(int screen) {
    switch (screen) {
    case MENU_MAIN: build_main(); break;
    case MENU_NEW_RACE: build_new_race(); break;
    case MENU_CHOICE_LIST: build_choice_list(); break;
    case MENU_BIKE_SETUP: build_bike_setup(); break;
    case MENU_SUSPENSION: build_suspension(); break;
    case MENU_STABILITY: build_stability(); break;
    case MENU_CONTROLS: build_controls(); break;
    case MENU_GRAPHICS: build_graphics(); break;
    case MENU_ADVANCED_GRAPHICS: build_advanced_graphics(); break;
    case MENU_QUIT: build_quit(); break;
    case MENU_PLAYBACK: build_playback(); break;
    case MENU_SERIES: build_series_list(); break;
    case MENU_SERIES_EVENT: build_series_event(); break;
    case MENU_TIME_TRIAL: build_time_trial(); break;
    case MENU_MULTIPLAYER: build_multiplayer(); break;
    default:
        menu.title = "";
        menu.rows.clear();
        break;
    }
}

// The rows are not rebuilt here. The next menu_layout sees screen differ from the new state and
// builds them with row 0 selected, so the row being handled stays intact.
void go_to(int screen) {
    game_loop.menu_state = screen;
    menu.screen = -2;  // rebuilt (selection 0) on the next layout
}

// The rows again without moving the selection (a page or a name changed).
void rebuild_here() {
    const int selected = menu.selected;
    build_rows(menu.screen);
    menu.selected = std::clamp(selected, 0, std::max(0, int(menu.rows.size()) - 1));
    menu_layout(menu.width, menu.height);
}

// ---------------------------------------------------------------------------
// Changes to settings and what follows from them

bool is_bike_setting(const Setting* s) {
    // Works by address: any setting declared in Settings from bike through rider_mass_distribution
    // counts, so the result depends on the members' order.
    const Settings& st = settings;
    return s >= &st.bike && s <= &st.rider_mass_distribution;
}

bool is_graphics_setting(const Setting* s) {
    // A graphics setting is one listed in the preset table.
    for (const PresetSetting& p : preset_table())
        if (p.setting == s) return true;
    return false;
}

void apply_to_local_rider() {
    const int slot = local_player_slot();
    // Only a bike under local control takes the new setup.
    if (slot < 0 || race.slots[slot].mode != BIKE_LOCAL) return;
    apply_setup(race.slots[slot].bike, bike_setup_from_settings(settings), program_clock());
}

void setting_changed(Setting* s) {
    // The stability value is rounded to a whole preset number.
    if (s == &settings.stability) stability_preset(int(std::lround(settings.stability.value)));
    // Each check is separate, so one setting can trigger more than one follow-up.
    if (s == &settings.bike) bike_graphics_rebuild();
    if (is_graphics_setting(s)) derive_graphics_settings(GraphicsOverrides{});
    if (is_bike_setting(s)) apply_to_local_rider();
}

void choice_step(Setting* s, int by) {
    const int n = int(s->choices.size());
    // A setting with no choices is left unchanged.
    if (n == 0) return;
    // Wraps both ways: with 3 choices, index 0 stepped by −1 gives (−1 % 3 + 3) % 3 = 2.
    s->index = ((s->index + by) % n + n) % n;
    setting_changed(s);
}

// Type-ahead: the first choice containing the typed text, case-insensitively,
// starting after `from`.
bool choice_find(Setting* s, const std::string& typed, int from) {
    const int n = int(s->choices.size());
    // Checks each choice once, starting just after from and wrapping. From −1 starts at 0, and
    // from the current index tries the current choice last.
    for (int k = 1; k <= n; k++) {
        const int i = (from + k) % n;
        std::string name = s->choices[size_t(i)];
        std::string a = name, b = typed;
        for (char& c : a) c = char(tolower((unsigned char)c));
        for (char& c : b) c = char(tolower((unsigned char)c));
        // A substring match: with choices Red, Green and Dark Red, typing "red" from index 0 lands
        // on Dark Red.
        if (a.find(b) != std::string::npos) {
            s->index = i;
            setting_changed(s);
            return true;
        }
    }
    // Reached when nothing matches or there are no choices; the index stays as it was.
    return false;
}

void number_step(Setting* s, double by) {
    // One press moves the value by the setting's own step.
    setting_set_number(s, s->value + by * s->step);
    setting_changed(s);
}

bool opens_choice_list(const Setting* s, const char** title) {
    const Settings& st = settings;
    const struct {
        const Setting* s;
        const char* title;
    } lists[] = {{&st.bike, "Choose Bike"},
                 {&st.rider_texture, "Choose Riding Gear"},
                 {&st.head_texture, "Choose Helmet"},
                 {&st.bike_texture, "Choose Bike Graphics"},
                 {&st.wheel_texture, "Choose Wheel Graphics"}};
    // Only these five settings open a paged list instead of stepping their value.
    for (const auto& l : lists)
        if (l.s == s) {
            *title = l.title;
            return true;
        }
    return false;
}

// ---------------------------------------------------------------------------
// Buttons

void close_menus() {
    // −1 closes the menus; −2 makes the next opening rebuild its rows.
    game_loop.menu_state = -1;
    menu.screen = -2;
}

void start_race() {
    close_menus();
    new_race_start(settings.rotate_lineup);
}

void play_demo(int index) {
    // Out-of-range indexes are ignored.
    if (index < 0 || index >= int(app_lists.demos.size())) return;
    const std::string path = app_lists.demos[size_t(index)].path;
    close_menus();
    // Choice 1 of the playback mode passes true to playback_start.
    playback_start(path, settings.playback_mode.index == 1);
}

// The server joined goes to the head of the recent servers.
void remember_server(const char* name) {
    // Puts the joined name first, then the earlier non-empty names other than it in their order.
    // The list is cut to RECENT_SERVERS and the rest cleared, so history A, B, C joined to B
    // becomes B, A, C.
    std::vector<std::string> recent{name};
    for (const Setting& h : settings.server_name_hist)
        if (h.text[0] && strcmp(h.text, name) != 0) recent.emplace_back(h.text);
    for (int i = 0; i < RECENT_SERVERS; i++)
        setting_set_text(&settings.server_name_hist[i], i < int(recent.size()) ? recent[size_t(i)].c_str() : "");
}

void start_series_event(bool counts) {
    // The series index must be valid.
    if (menu.series < 0 || menu.series >= int(series_state.series.size())) return;
    const PointsSeries& s = series_state.series[size_t(menu.series)];
    if (s.events_done >= int(s.events.size())) return;  // the final standings: nothing left to race
    close_menus();
    // counts is false for practice and true for a scored entry.
    series_start_event(menu.series, counts);
}

void connect_or_disconnect() {
    // Disconnecting, or Connect with an empty server name, stays on this screen and rebuilds it so
    // the button's label updates. Connecting closes the menus.
    if (net_race.online) {
        net_disconnect();
    } else if (settings.server_name.text[0]) {
        remember_server(settings.server_name.text);
        net_connect(settings.server_name.text);
        close_menus();
        return;
    }
    rebuild_here();
}

void switch_display() {
    // Nothing happens without a window.
    if (!game_window) return;
    const char* mode = setting_choice_name(settings.video_mode);
    // Windowed mode uses the stored window size.
    if (strcmp(mode, "Windowed") == 0) {
        plix_set_display(game_window, settings.window_width, settings.window_height, 0);
        return;
    }
    int w = 0, h = 0;
    // A mode such as "1024x768" gives its width and height.
    if (sscanf(mode, "%dx%d", &w, &h) != 2) w = h = 0;  // "Default Fullscreen": the desktop's size
    plix_set_display(game_window, w, h, PLIX_FULLSCREEN);
}

void list_pick(int index) {
    if (menu.list_setting) {
        Setting* s = menu.list_setting;
        // Out-of-range picks are ignored but still return to the previous screen.
        if (index >= 0 && index < int(s->choices.size())) {
            s->index = index;
            setting_changed(s);
        }
    } else if (index >= 0 && index < int(app_lists.tracks.size())) {
        // The track picker stores the index and puts the track's directory in the track setting.
        app_lists.current_track = index;
        setting_set_text(&settings.track, app_lists.tracks[size_t(index)].dir.c_str());
    }
    go_to(menu.list_return);
}

void activate(const MenuRow& row) {
    switch (row.action) {
    case ACT_OPEN: go_to(row.target); break;
    case ACT_START_RACE: start_race(); break;
    // The target is the preset column, 0 to 3.
    case ACT_PRESET:
        graphics_preset_apply(row.target);
        break;
    case ACT_SWITCH_MODE: switch_display(); break;
    case ACT_LIST_CANCEL: go_to(menu.list_return); break;
    case ACT_LIST_PREV:
        // Page moves stop at the ends. rebuild_here keeps the selection at the same index, clamped
        // to the new row count.
        if (menu.list_page > 0) menu.list_page--;
        rebuild_here();
        break;
    case ACT_LIST_NEXT:
        if (menu.list_page + 1 < list_pages()) menu.list_page++;
        rebuild_here();
        break;
    case ACT_LIST_PICK: list_pick(row.target); break;
    case ACT_TRACK_LIST:
        // The list returns to the screen that opened it.
        menu.list_return = game_loop.menu_state;
        menu.list_setting = nullptr;
        menu.list_title = "Choose Track";
        // The list opens on the page holding the current track; a current track of −1 opens page
        // 0.
        menu.list_page = std::max(0, app_lists.current_track) / MENU_LIST_PAGE;
        go_to(MENU_CHOICE_LIST);
        break;
    case ACT_TIME_TRIAL:
        // The menus close before the time trial starts.
        close_menus();
        time_trial_start();
        break;
    case ACT_DEMO_PREV:
        if (menu.demo_page > 0) menu.demo_page--;
        rebuild_here();
        break;
    case ACT_DEMO_NEXT:
        if (menu.demo_page + 1 < demo_pages()) menu.demo_page++;
        rebuild_here();
        break;
    case ACT_DEMO_PLAY: play_demo(row.target); break;
    case ACT_SERIES_PREV:
        if (menu.series_page > 0) menu.series_page--;
        rebuild_here();
        break;
    case ACT_SERIES_NEXT:
        if (menu.series_page + 1 < series_pages()) menu.series_page++;
        rebuild_here();
        break;
    case ACT_SERIES_OPEN:
        // The button's target is the series' index.
        menu.series = row.target;
        go_to(MENU_SERIES_EVENT);
        break;
    case ACT_SERIES_RESET:
        // Points are reset only for a valid series, and the screen stays open.
        if (menu.series >= 0 && menu.series < int(series_state.series.size())) {
            series_reset_points(&series_state.series[size_t(menu.series)]);
        }
        break;
    case ACT_SERIES_PRACTICE: start_series_event(false); break;
    case ACT_SERIES_ENTER: start_series_event(true); break;
    case ACT_CONNECT: connect_or_disconnect(); break;
    case ACT_RESTART: net_request_restart(); break;
    case ACT_NONE: break;
    }
}

// ---------------------------------------------------------------------------
// Keys per row kind

bool is_enter(uint32_t code) {
    const NavKeys& n = binding_state.nav;
    // A binding of 0 never matches, so unbound navigation keys are ignored. Space always counts as
    // Enter.
    return (code == n.enter && code) || (code == n.keypad_enter && code) || code == ' ';
}

bool pointer_inside(const MenuRow& row) {
    // A half-open rectangle. Rows scrolled out have an all-zero rectangle and never contain the
    // pointer.
    return menu.pointer[0] >= row.rect[0] && menu.pointer[0] < row.rect[2] && menu.pointer[1] >= row.rect[1] &&
           menu.pointer[1] < row.rect[3];
}

void slider_to_pointer(MenuRow& row) {
    double v;
    // Acts only when the pointer lies on this row and slider_value_at accepts its x.
    if (!pointer_inside(row) || !slider_value_at(row, menu.pointer[0], &v)) return;
    setting_set_number(row.setting, v);
    setting_changed(row.setting);
}

void choice_key(MenuRow& row, uint32_t code) {
    Setting* s = row.setting;
    const NavKeys& n = binding_state.nav;
    const char* title;
    // Enter (but not space), or a click inside the row, opens the list for list settings and
    // otherwise steps forward. Space, like the right key, only steps.
    if ((is_enter(code) && code != ' ') || (code == PLIX_MOUSE_LEFT && pointer_inside(row))) {
        if (opens_choice_list(s, &title)) {
            menu_open_choice_list(s, title);
            return;
        }
        choice_step(s, 1);
    } else if (code == ' ' || (code == n.right && code)) {
        choice_step(s, 1);
    } else if (code == n.left && code) {
        choice_step(s, -1);
    } else if (code == CHAR_BACKSPACE) {
        // Backspace only clears the type-ahead.
        menu.type_ahead.clear();
    } else if (code == CHAR_TAB) {
        // Tab jumps to the next choice matching the current type-ahead.
        if (!menu.type_ahead.empty()) choice_find(s, menu.type_ahead, s->index);
    } else if (code > 32 && code < 127) {
        // Printable characters other than space extend the type-ahead and search again from the
        // first choice.
        menu.type_ahead += char(code);
        choice_find(s, menu.type_ahead, -1);
    }
}

void number_key(MenuRow& row, uint32_t code) {
    const NavKeys& n = binding_state.nav;
    // Left and right step the value; a click or drag moves it to the pointer's place on the
    // slider; '*' on the stability row opens the advanced stability screen.
    if (code == n.left && code) number_step(row.setting, -1);
    else if (code == n.right && code) number_step(row.setting, 1);
    else if (code == PLIX_MOUSE_LEFT || code == MENU_DRAG) slider_to_pointer(row);
    else if (code == '*' && row.setting == &settings.stability) go_to(MENU_STABILITY);
}

void text_key(MenuRow& row, uint32_t code) {
    Setting* s = row.setting;
    const NavKeys& n = binding_state.nav;
    int len = int(strlen(s->text));
    // The cursor is clamped first because the text may have changed since the cursor was set.
    menu.text_cursor = std::clamp(menu.text_cursor, 0, len);
    int& at = menu.text_cursor;
    // The arrows move the cursor within 0 to len.
    if (code == n.left && code) at = std::max(0, at - 1);
    else if (code == n.right && code) at = std::min(len, at + 1);
    else if (code == CHAR_BACKSPACE && at > 0) {
        // The move includes the terminator: "abc" with the cursor at 1 becomes "bc" with the
        // cursor at 0.
        memmove(s->text + at - 1, s->text + at, size_t(len - at + 1));
        at--;
    } else if (code == CHAR_DELETE && at < len) {
        // Deleting at cursor 1 in "abc" pulls "c" and the terminator left, giving "ac".
        memmove(s->text + at, s->text + at + 1, size_t(len - at));
    } else if (code >= 32 && code < 127 && at < s->max_length) {
        // Overwrite mode replaces the character under the cursor inside the text; at the end of
        // the text it inserts instead.
        if (menu.text_overwrite && at < len) {
            s->text[at] = char(code);
        } else if (len < s->max_length) {
            // Inserts only while len is below max_length, shifting the tail and terminator right
            // by one.
            memmove(s->text + at + 1, s->text + at, size_t(len - at + 1));
            s->text[at] = char(code);
        } else {
            // A full field drops the character and reports no change.
            return;
        }
        at++;
    } else {
        // Other keys change nothing, so setting_changed is not called.
        return;
    }
    setting_changed(s);
}

void control_key(MenuRow& row, uint32_t code) {
    // Enter, space or a click inside the row passes control row.target to binding_watch_start.
    if (is_enter(code) || (code == PLIX_MOUSE_LEFT && pointer_inside(row)))
        binding_watch_start(game_window, row.target, plix_seconds());
}

void row_key(MenuRow& row, uint32_t code) {
    switch (row.kind) {
    case ROW_BUTTON:
        // Buttons act on Enter, space or a click inside the row; every other key is ignored.
        if (is_enter(code) || (code == PLIX_MOUSE_LEFT && pointer_inside(row))) activate(row);
        break;
    case ROW_CHOICE: choice_key(row, code); break;
    case ROW_NUMBER: number_key(row, code); break;
    case ROW_TEXT: text_key(row, code); break;
    case ROW_CONTROL: control_key(row, code); break;
    }
}

// ---------------------------------------------------------------------------
// Drawing

float unit() { return menu.height / 480.0f; }

void text_line(float x, float y_down, float px, float r, float g, float b, const char* text) {
    glPushMatrix();
    // y_down counts from the window's top to the text's top. The GL origin is at the bottom, so
    // the text's origin goes to height − y_down − px.
    glTranslatef(x, menu.height - y_down - px, 0);
    glScalef(px, px, 1);
    text_draw_shadowed(r, g, b, 1, text);
    glPopMatrix();
}

// Coordinates are y down; each one is flipped against menu.height for the y-up projection.
void rect_fill(int x0, int y0, int x1, int y1, float r, float g, float b, float a) {
    glDisable(GL_TEXTURE_2D);
    glColor4f(r, g, b, a);
    glBegin(GL_QUADS);
    glVertex2f(float(x0), float(menu.height - y1));
    glVertex2f(float(x1), float(menu.height - y1));
    glVertex2f(float(x1), float(menu.height - y0));
    glVertex2f(float(x0), float(menu.height - y0));
    glEnd();
}

std::string row_label(const MenuRow& row) {
    if (row.kind == ROW_CONTROL) {
        // Control rows show the binding's label, or nothing when it has none.
        const char* label = settings.controls[row.target].binding.label;
        return label ? label : "";
    }
    if (row.action == ACT_TRACK_LIST) {
        const int t = app_lists.current_track;
        // The track button names the current track, or shows the track setting's text when the
        // index is out of range.
        return std::string("Track: ") +
               (t >= 0 && t < int(app_lists.tracks.size()) ? app_lists.tracks[size_t(t)].name : settings.track.text);
    }
    return row.label;
}

std::string row_value(const MenuRow& row, bool selected) {
    char text[160];
    switch (row.kind) {
    case ROW_CHOICE: return setting_choice_name(*row.setting);
    case ROW_NUMBER:
        // %g prints 70 as "70" and 0.25 as "0.25".
        snprintf(text, sizeof text, "%g", row.setting->value);
        return text;
    case ROW_CONTROL: return binding_row_text(row.target);
    case ROW_TEXT: {
        std::string t = row.setting->text;
        // The selected text row shows an underscore at the cursor.
        if (selected) t.insert(size_t(std::clamp(menu.text_cursor, 0, int(t.size()))), "_");
        return t;
    }
    default: return "";
    }
}

void slider_draw(const MenuRow& row, float u) {
    const Setting* s = row.setting;
    const int y = (row.rect[1] + row.rect[3]) / 2;
    // A bar 4 units thick across the slider's scale, at the row's middle.
    rect_fill(row.scale[0], y - int(2 * u), row.scale[1], y + int(2 * u), 0.6f, 0.6f, 0.6f, 0.8f);
    const double span = s->maximum - s->minimum;
    // The knob sits at the value's fraction of the range: 25 in 0 to 100, over a scale from 600 to
    // 800, lands at 650. An empty range puts the knob at the left.
    const double f = span > 0 ? (s->value - s->minimum) / span : 0;
    const int x = row.scale[0] + int(f * (row.scale[1] - row.scale[0]));
    rect_fill(x - int(3 * u), row.rect[1] + int(2 * u), x + int(3 * u), row.rect[3] - int(2 * u), 1, 0.8f, 0.2f, 1);
}

// Rows laid out in window pixels (y down); number rows get their slider,
// values sit right of the slider or at the row's scale start.
void rows_draw_list(const std::vector<MenuRow>& rows, int first, int selected, float px) {
    const float u = unit();
    for (int i = first; i < int(rows.size()); i++) {
        const MenuRow& row = rows[size_t(i)];
        // Rows outside the view have a zeroed rectangle and are skipped.
        if (row.rect[3] <= row.rect[1]) continue;  // scrolled out
        const bool sel = i == selected;
        // The selected row gets a faint highlight and a yellowish label.
        if (sel) rect_fill(row.rect[0], row.rect[1], row.rect[2], row.rect[3], 1, 1, 1, 0.18f);
        const float c = sel ? 1.0f : 0.8f;
        text_line(float(row.rect[0] + 6 * u), float(row.rect[1]), px, c, c, sel ? 0.4f : c, row_label(row).c_str());
        if (row.kind == ROW_NUMBER) slider_draw(row, u);
        const std::string value = row_value(row, sel);
        if (!value.empty()) {
            // Number values sit 12 units right of the slider; other values start where the slider
            // would begin.
            const float x = row.kind == ROW_NUMBER ? float(row.scale[1] + 12 * u) : float(row.scale[0]);
            text_line(x, float(row.rect[1]), px, c, c, c, value.c_str());
        }
    }
}

// The Multiplayer screen's table of the riders the server described.
void rider_table_draw() {
    const float u = unit(), px = 12 * u;
    // The table starts 24 units below the last row, or at 100 units when there are no rows.
    float y = (menu.rows.empty() ? 100 * u : float(menu.rows.back().rect[3])) + 24 * u;
    const float x = 20 * u;
    const float columns[5] = {0, 50, 100, 150, 330};
    const char* heads[5] = {"No.", "Slot", "Ping", "Bike", "Name"};
    for (int c = 0; c < 5; c++) text_line(x + columns[c] * u, y, px, 1, 1, 0.5f, heads[c]);
    // Slots with a zero rider_table entry are skipped, and drawing stops near the bottom.
    for (int slot = 0; slot < NET_NO_SLOT && y < menu.height - 2 * px; slot++) {
        if (net_race.rider_table[slot] == 0) continue;
        RiderDescription d;
        rider_description_parse(net_race.rider_text[slot], &d);
        y += px * 1.2f;
        char slot_text[16], ping_text[16];
        snprintf(slot_text, sizeof slot_text, "%d", slot);
        // Ping in milliseconds, using the same conversion as the HUD.
        snprintf(ping_text, sizeof ping_text, "%d", net.ping[slot] * 1000 / 128);
        const char* cells[5] = {d.number.c_str(), slot_text, ping_text, d.bike.c_str(), d.name.c_str()};
        // The local player's slot is drawn brighter.
        const float shade = slot == net_race.my_slot ? 1.0f : 0.8f;
        for (int c = 0; c < 5; c++) text_line(x + columns[c] * u, y, px, shade, shade, shade, cells[c]);
    }
}

// The series event screen's standings: "No.", "Total" and eight rounds per
// block, further blocks below; the player's row light blue, every second
// row on a faint strip.
void series_standings_draw() {
    if (menu.series < 0 || menu.series >= int(series_state.series.size())) return;
    const PointsSeries& s = series_state.series[size_t(menu.series)];
    const SeriesStandings t = series_standings(s);
    // A row whose rider equals the count of numbered riders is the player, whose number comes from
    // the player's own setting.
    const int R = int(s.rider_numbers.size());
    const float u = unit(), px = 11 * u, line = px * 1.15f;
    float y = (menu.rows.empty() ? 100 * u : float(menu.rows.back().rect[3])) + 16 * u;
    text_line(20 * u, y, 14 * u, 1, 1, 0.5f, t.title.c_str());
    y += 20 * u;
    const float x0 = 20 * u, number_w = 40 * u, total_w = 50 * u, round_w = 78 * u;
    // Blocks of eight rounds each, with at least one block even when there are no rounds; 11
    // rounds give blocks of 8 and 3.
    for (size_t first = 0; first < std::max<size_t>(t.rounds.size(), 1); first += 8) {
        text_line(x0, y, px, 1, 1, 0.5f, "No.");
        text_line(x0 + number_w, y, px, 1, 1, 0.5f, "Total");
        for (size_t k = first; k < std::min(t.rounds.size(), first + 8); k++)
            text_line(x0 + number_w + total_w + float(k - first) * round_w, y, px, 1, 1, 0.5f, t.rounds[k].c_str());
        y += line;
        // Each block repeats every row, stopping one line above the bottom.
        for (size_t r = 0; r < t.rows.size() && y < menu.height - line; r++, y += line) {
            const SeriesStandingsRow& row = t.rows[r];
            if (r % 2 == 1) rect_fill(int(x0 - 4 * u), int(y), int(menu.width - x0), int(y + line), 1, 1, 1, 0.06f);
            const bool me = row.rider == R;
            // The player's row loses some red and green, leaving it light blue; the others are
            // white.
            const float c = me ? 0.75f : 1.0f;
            const std::string number = me ? std::string(settings.number.text) : std::to_string(s.rider_numbers[size_t(row.rider)]);
            text_line(x0, y, px, c, c, 1, number.c_str());
            text_line(x0 + number_w, y, px, c, c, 1, std::to_string(row.total).c_str());
            for (size_t k = first; k < std::min(row.cells.size(), first + 8); k++)
                text_line(x0 + number_w + total_w + float(k - first) * round_w, y, px, c, c, 1, row.cells[k].c_str());
        }
        y += line;
    }
}

void rows_draw() {
    // Text is 14 units high with more than 12 rows, matching the shorter rows menu_layout uses
    // then.
    rows_draw_list(menu.rows, menu.first_shown, menu.selected, (menu.rows.size() > 12 ? 14 : 20) * unit());
}

void extras_draw() {
    const float u = unit();
    const int screen = game_loop.menu_state;
    // The notes sit 70 units above the bottom.
    const float bottom = menu.height - 70 * u;
    if (screen == MENU_MAIN) {
        text_line(20 * u, bottom, 12 * u, 0.75f, 0.75f, 0.75f,
                  "Although this software depicts real objects and places, it is not");
        text_line(20 * u, bottom + 13 * u, 12 * u, 0.75f, 0.75f, 0.75f,
                  "endorsed by or affiliated with any of the subjects depicted.");
    } else if (screen == MENU_GRAPHICS) {
        char line[512];
        snprintf(line, sizeof line, "Current Settings: %s", graphics_preset_name());
        text_line(20 * u, bottom - 26 * u, 13 * u, 1, 1, 0.5f, line);
        text_line(20 * u, bottom - 12 * u, 12 * u, 0.75f, 0.75f, 0.75f,
                  "Some settings will not take effect until next restart");
        // glGetString may return null, which is printed as an empty string.
        const char* v = (const char*)glGetString(GL_VENDOR);
        const char* r = (const char*)glGetString(GL_RENDERER);
        const char* ver = (const char*)glGetString(GL_VERSION);
        snprintf(line, sizeof line, "Driver info: %s %s %s", v ? v : "", r ? r : "", ver ? ver : "");
        text_line(20 * u, bottom + 2 * u, 12 * u, 0.75f, 0.75f, 0.75f, line);
    } else if (screen == MENU_MULTIPLAYER) {
        rider_table_draw();
    } else if (screen == MENU_SERIES_EVENT) {
        series_standings_draw();
    } else if (screen == MENU_QUIT) {
        text_line(40 * u, 200 * u, 24 * u, 1, 1, 1, "Press any key to exit or ESC to keep playing");
        // The hook is optional; when it is unset, no warning is drawn.
        if (quit_screen_track_modified && quit_screen_track_modified())
            text_line(40 * u, 240 * u, 16 * u, 1, 0.3f, 0.3f, "Track has been modified since last save!  Think about it!!!");
    }
}

}  // namespace

// ---------------------------------------------------------------------------

bool (*quit_screen_track_modified)() = nullptr;

// Operates a row as if the pointer were at x, y, then restores the real pointer so hovering is
// unaffected.
void menu_row_operate(MenuRow& row, uint32_t code, int x, int y) {
    const int keep[2] = {menu.pointer[0], menu.pointer[1]};
    menu.pointer[0] = x, menu.pointer[1] = y;
    row_key(row, code);
    menu.pointer[0] = keep[0], menu.pointer[1] = keep[1];
}

void menu_rows_draw(const std::vector<MenuRow>& rows, int selected, int width, int height, float px) {
    // menu.width and menu.height take the given size while drawing, because text_line and
    // rect_fill flip y against them, and are restored afterwards. All rows are drawn from the
    // first.
    const int keep[2] = {menu.width, menu.height};
    menu.width = std::max(1, width), menu.height = std::max(1, height);
    rows_draw_list(rows, 0, selected, px);
    menu.width = keep[0], menu.height = keep[1];
}

const char* graphics_preset_name() {
    // A static buffer, overwritten on each call.
    static char text[64];
    const char* name = "Custom";
    const std::vector<PresetSetting> table = preset_table();
    for (int p = 0; p < 4; p++) {
        bool all = true;
        // A preset matches when every table setting equals its value in that column; if none
        // matches, the name stays "Custom".
        for (const PresetSetting& s : table) all = all && setting_equals(*s.setting, s.value[p]);
        if (all) name = PRESET_NAMES[p];
    }
    snprintf(text, sizeof text, "%s", name);
    return text;
}

void graphics_preset_apply(int preset) {
    // Presets outside 0 to 3 do nothing.
    if (preset < 0 || preset > 3) return;
    // All values are applied first, then the derived graphics settings are worked out once.
    for (const PresetSetting& s : preset_table()) setting_apply_text(s.setting, s.value[preset]);
    derive_graphics_settings(GraphicsOverrides{});
}

bool slider_value_at(const MenuRow& row, int x, double* value) {
    const Setting* s = row.setting;
    // No setting, or an empty scale, gives no value.
    if (!s || row.scale[1] <= row.scale[0]) return false;
    // A click up to MENU_SLIDER_MARGIN pixels beyond either end still counts and is clamped to
    // that end.
    if (x < row.scale[0] - MENU_SLIDER_MARGIN || x > row.scale[1] + MENU_SLIDER_MARGIN) return false;
    // The pointer's fraction of the scale becomes whole steps. With a scale from 600 to 800, a
    // range of 0 to 100 in steps of 5 and x = 651, the count is 5.1, rounded to 5 steps, giving
    // 25. A step of 0 or less gives the minimum.
    const double steps = s->step > 0 ? std::round(double(x - row.scale[0]) / (row.scale[1] - row.scale[0]) *
                                                  (s->maximum - s->minimum) / s->step)
                                     : 0;
    *value = std::clamp(s->minimum + steps * s->step, s->minimum, s->maximum);
    return true;
}

void menu_open_choice_list(Setting* setting, const char* title) {
    // The list returns to the screen that opened it and opens on the page holding the current
    // choice.
    menu.list_return = game_loop.menu_state;
    menu.list_setting = setting;
    menu.list_title = title ? title : "";
    menu.list_page = setting ? std::max(0, setting->index) / MENU_LIST_PAGE : 0;
    go_to(MENU_CHOICE_LIST);
}

void menu_layout(int width, int height) {
    // Both sizes are at least 1, so the divisions below stay valid.
    menu.width = std::max(1, width);
    menu.height = std::max(1, height);
    // A changed screen resets the selection, scroll, type-ahead and text cursor before its rows
    // are built.
    if (menu.screen != game_loop.menu_state) {
        menu.screen = game_loop.menu_state;
        menu.selected = 0;
        menu.first_shown = 0;
        menu.type_ahead.clear();
        menu.text_cursor = 0;
        build_rows(menu.screen);
        // Each entry into the console screen calls console_opened once.
        if (menu.screen == MENU_CONSOLE) console_opened(plix_seconds());
    }
    const float u = menu.height / 480.0f;
    const int n = int(menu.rows.size());
    // Rows are 17 units high when there are more than 12, otherwise 24.
    const int row_h = int((n > 12 ? 17 : 24) * u);
    const bool under_picture = menu.screen == MENU_MAIN;
    // The main screen's rows start below its title picture.
    const int top = int((under_picture ? 112 : 70) * u), bottom = menu.height - int(20 * u);
    // At 480 pixels high on the main screen, 24-pixel rows from 112 to 460 give 14 visible rows.
    const int fits = std::max(1, (bottom - top) / std::max(1, row_h));
    // Scrolls just enough to keep the selection visible, then keeps the view within the rows.
    if (menu.selected < menu.first_shown) menu.first_shown = menu.selected;
    if (menu.selected >= menu.first_shown + fits) menu.first_shown = menu.selected - fits + 1;
    menu.first_shown = std::clamp(menu.first_shown, 0, std::max(0, n - fits));
    for (int i = 0; i < n; i++) {
        MenuRow& r = menu.rows[size_t(i)];
        const int k = i - menu.first_shown;
        // Rows out of view get an all-zero rectangle, which drawing and hit tests skip.
        if (k < 0 || k >= fits) {
            r.rect[0] = r.rect[1] = r.rect[2] = r.rect[3] = 0;
            continue;
        }
        // Rows span 10% to 90% of the width; the slider scale spans 60% to 80%.
        r.rect[0] = int(menu.width * 0.1f);
        r.rect[2] = int(menu.width * 0.9f);
        r.rect[1] = top + k * row_h;
        r.rect[3] = r.rect[1] + row_h;
        r.scale[0] = int(menu.width * 0.6f);
        r.scale[1] = int(menu.width * 0.8f);
    }
}

void menu_key(uint32_t code) {
    // Nothing happens while the menus are closed.
    if (game_loop.menu_state < 0) return;
    // Laying out first builds the rows of any screen that go_to chose since the last call.
    menu_layout(menu.width, menu.height);
    if (game_loop.menu_state == MENU_CONSOLE) {
        console_key(code, plix_seconds());
        return;
    }
    if (code == CHAR_ENTER || code == CHAR_ESC) return;  // the characters after Enter and Esc
    if (game_loop.menu_state == MENU_QUIT) {
        // Only a key or button press ends the program; characters do not.
        if (code >= PLIX_KEY_BASE && code != MENU_DRAG) game_loop.quit = true;
        return;
    }
    const int n = int(menu.rows.size());
    if (n == 0) return;
    const NavKeys& nav = binding_state.nav;
    // Up and down move the selection within the rows and clear the type-ahead.
    if (code == nav.up && code) {
        menu.selected = std::max(0, menu.selected - 1);
        menu.type_ahead.clear();
    } else if (code == nav.down && code) {
        menu.selected = std::min(n - 1, menu.selected + 1);
        menu.type_ahead.clear();
    } else {
        menu.selected = std::clamp(menu.selected, 0, n - 1);
        // The row is copied because its handler can rebuild menu.rows through rebuild_here.
        MenuRow row = menu.rows[size_t(menu.selected)];
        row_key(row, code);
    }
    // Lays out again so a screen change or a moved selection takes effect before drawing.
    menu_layout(menu.width, menu.height);
}

void menu_pointer(int x, int y, bool button_held) {
    if (game_loop.menu_state < 0) return;
    // The first reading only places the pointer: a pointer that has not
    // moved never changes the selection.
    const bool first = menu.pointer[0] < 0 && menu.pointer[1] < 0;
    menu.pointer[0] = x, menu.pointer[1] = y;
    if (first) return;
    menu_layout(menu.width, menu.height);
    for (int i = 0; i < int(menu.rows.size()); i++) {
        const MenuRow& r = menu.rows[size_t(i)];
        // The pointer selects the row under it; moving to a different row clears the type-ahead.
        if (x >= r.rect[0] && x < r.rect[2] && y >= r.rect[1] && y < r.rect[3]) {
            if (i != menu.selected) menu.type_ahead.clear();
            menu.selected = i;
            break;
        }
    }
    // While the button is held, the selected row gets a drag, which number rows turn into a slider
    // move.
    if (button_held) menu_key(MENU_DRAG);
}

void menu_draw(const PlixFrameInfo& frame) {
    if (game_loop.menu_state < 0) return;
    // Lays out for the frame's size, building the rows if the screen changed.
    menu_layout(frame.width, frame.height);
    glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_CURRENT_BIT | GL_TRANSFORM_BIT);
    hud_begin(frame.width, frame.height);
    // The console draws alone, without the dimmed background or any rows.
    if (game_loop.menu_state == MENU_CONSOLE) {
        console_draw(frame.width, frame.height);
        glPopAttrib();
        return;
    }
    const float u = unit();
    // Dims the whole window behind the menu.
    rect_fill(0, 0, menu.width, menu.height, 0, 0, 0, 0.6f);
    if (game_loop.menu_state == MENU_MAIN) {
        const float w = 300 * u, h = 75 * u, x = (menu.width - w) / 2;
        glColor4f(1, 1, 1, 1);
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, hud_pictures.title);
        // Without a title texture, the quad is drawn plain white.
        if (!hud_pictures.title) glDisable(GL_TEXTURE_2D);
        glBegin(GL_QUADS);
        glTexCoord2f(0, 1), glVertex2f(x, menu.height - 8 * u - h);
        glTexCoord2f(1, 1), glVertex2f(x + w, menu.height - 8 * u - h);
        glTexCoord2f(1, 0), glVertex2f(x + w, menu.height - 8 * u);
        glTexCoord2f(0, 0), glVertex2f(x, menu.height - 8 * u);
        glEnd();
        glDisable(GL_TEXTURE_2D);
    }
    // Other screens show their title text centred, 30 units high.
    if (!menu.title.empty() && game_loop.menu_state != MENU_MAIN) {
        glPushMatrix();
        const float px = 30 * u;
        glTranslatef(0, menu.height - 20 * u - px, 0);
        glScalef(px, px, 1);
        text_draw_centred(1, 1, 1, 1, menu.title.c_str(), 0, menu.width / px);
        glPopMatrix();
    }
    rows_draw();
    extras_draw();
    // The build label in the corner.
    glPushMatrix();
    // Right-aligned, 4 units in from the bottom-right corner.
    glTranslatef(menu.width - 4 * u, 4 * u, 0);
    glScalef(10 * u, 10 * u, 1);
    text_draw_right(0.6f, 0.6f, 0.6f, 1, "2016-10-23-1316 snapshot");
    glPopMatrix();
    glPopAttrib();
}

}  // namespace gr
