// What is drawn over the 3-D view: the head-up display of the followed rider,
// the status lines ("Paused") and the fonts and pictures they use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gr {

struct PlixFrameInfo;

// The HUD's pictures (0 when missing: their quads are drawn untextured).
struct HudPictures {
    unsigned tach = 0;
    unsigned shifter = 0;
    unsigned pitboard = 0;
    unsigned title = 0;
};
extern HudPictures hud_pictures;

// The tachometer needle's clockwise turn from straight up: 0 rpm is 135
// degrees left of up, 16000 rpm 135 degrees right of it.
double hud_needle_turns(double rpm);
// The shifter picture's cell of a gear (0 = first): column and row of 3 x 3.
void hud_gear_cell(int gear, int* column, int* row);

// The dial (the tach picture, or an untextured square) of `size` pixels
// centred on (cx, cy) with its needle, in a pixel projection (y up).
void hud_tach_draw(float cx, float cy, float size, double rpm);

// Sets a projection of `width` x `height` pixels, y up, and the state the
// overlays draw with (no depth test, no lighting, blending on).
void hud_begin(int width, int height);

// The top-left lines above the message list, in order: "FPS", "Time", the
// online "Ping", the render statistics and "Dabbing!", each when enabled.
// `fps` is the frame rate to show.
std::vector<std::string> hud_top_left_lines(int fps);

// The direction arc of a bike: the horizontal angle, in the bike's frame,
// from its heading to the guide point (the next timing gate the rider has to
// pass), positive to the rider's right. False when there is no such gate.
struct Bike;
bool hud_direction_angle(const Bike* bike, int slot, double* angle);
// The arc's angle beyond which it turns from the near colour to the far one.
inline constexpr double HUD_ARC_FAR = 0.2 * 3.14159265358979323846;
// A short arc on the circle of `radius` around (cx, cy), centred on the
// direction `angle` radians clockwise from straight up.
void hud_direction_arc_draw(float cx, float cy, float radius, double angle);

// The results board of the followed rider's race (shown once the leader
// has finished), centred near the top of a `width` x `height` screen.
struct ResultsBoard;
void hud_results_board_draw(const ResultsBoard& board, int followed, int width, int height);

// The suspension telemetry: two framed panels across the top of a
// `width` x `height` screen, drawn from the race's telemetry rings.
void hud_telemetry_draw(int width, int height);

// ---------------------------------------------------------------------------
// Menus

struct Setting;

enum MenuScreen {
    MENU_MAIN = 0,
    MENU_NEW_RACE = 1,
    MENU_CHOICE_LIST = 2,
    MENU_PLAYBACK = 3,
    MENU_SERIES = 4,
    MENU_SERIES_EVENT = 5,
    MENU_TIME_TRIAL = 6,
    MENU_BIKE_SETUP = 7,
    MENU_SUSPENSION = 8,
    MENU_STABILITY = 9,
    MENU_CONTROLS = 10,
    MENU_GRAPHICS = 11,
    MENU_ADVANCED_GRAPHICS = 12,
    MENU_MULTIPLAYER = 13,
    MENU_CONSOLE = 16,
    MENU_QUIT = 18,
};

enum MenuRowKind { ROW_BUTTON, ROW_CHOICE, ROW_NUMBER, ROW_TEXT, ROW_CONTROL };

// What activating a button does.
enum MenuAction {
    ACT_NONE,
    ACT_OPEN,        // opens `target`
    ACT_START_RACE,  // "Start" on New Race
    ACT_PRESET,      // a graphics preset (`target` 0..3)
    ACT_SWITCH_MODE,
    ACT_LIST_CANCEL,
    ACT_LIST_PREV,
    ACT_LIST_NEXT,
    ACT_LIST_PICK,   // choice `target` of the list
    ACT_TRACK_LIST,  // opens "Choose Track"
    ACT_TIME_TRIAL,  // "Start" on Time Trial
    ACT_DEMO_PREV,
    ACT_DEMO_NEXT,
    ACT_DEMO_PLAY,   // demo `target` of the demo list
    ACT_CONNECT,     // "Connect" / "Disconnect"
    ACT_RESTART,     // "Request Restart"
    ACT_SERIES_PREV,
    ACT_SERIES_NEXT,
    ACT_SERIES_OPEN,      // series `target` of the series list
    ACT_SERIES_RESET,     // "Reset Points"
    ACT_SERIES_PRACTICE,  // "Practice Next Event"
    ACT_SERIES_ENTER,     // "Enter Next Event"
};

struct MenuRow {
    MenuRowKind kind = ROW_BUTTON;
    std::string label;
    Setting* setting = nullptr;
    MenuAction action = ACT_NONE;
    int target = -1;
    int rect[4] = {0, 0, 0, 0};  // left, top, right, bottom in window pixels, y down
    int scale[2] = {0, 0};       // a slider's scale, left and right x
};

// The menus' state beside game_loop.menu_state (the current screen).
struct MenuState {
    int screen = -2;       // the screen the rows were built for
    int selected = 0;
    int first_shown = 0;   // the first row drawn (long screens scroll)
    std::vector<MenuRow> rows;
    std::string title;
    // The choice list: the screen to go back to, the setting chosen (null:
    // the track list), its title and page.
    int list_return = 0;
    Setting* list_setting = nullptr;
    std::string list_title;
    int list_page = 0;
    int demo_page = 0;     // the Playback Race screen's page of demos
    int series_page = 0;   // the Points Series screen's page
    int series = -1;       // the series the event screen shows
    std::string type_ahead;
    int text_cursor = 0;
    bool text_overwrite = false;
    int width = 640, height = 480;  // the window the rows were laid out for
    int pointer[2] = {-1, -1};
};
extern MenuState menu;

enum { MENU_LIST_PAGE = 20, MENU_SLIDER_MARGIN = 15, MENU_DRAG = 16 };

// Rebuilds the current screen's rows when the screen changed (the selection
// goes back to row 0) and lays them out for a window of this size.
void menu_layout(int width, int height);
// Opens the choice list for a choice setting.
void menu_open_choice_list(Setting* setting, const char* title);
// "Current Settings: ..." for the twelve preset settings.
const char* graphics_preset_name();
// Sets the twelve settings of preset 0..3 (Compatibility, High FPS, Normal, High Detail).
void graphics_preset_apply(int preset);
// Setting rows outside the menus (the track editor's widgets): one key or
// button press with the pointer at (x, y), handled as a menu row handles it,
// and the rows drawn as the menus draw theirs (rects in pixels, y down; text
// `px` high), with the GL state of hud_begin.
void menu_row_operate(MenuRow& row, uint32_t code, int x, int y);
void menu_rows_draw(const std::vector<MenuRow>& rows, int selected, int width, int height, float px);
// The quit screen's warning about an edited track (installed by the editor).
extern bool (*quit_screen_track_modified)();
// The value a slider takes for a pointer at x; false when x is beyond the margin.
bool slider_value_at(const MenuRow& row, int x, double* value);

// ---------------------------------------------------------------------------
// The console (screen 16)

enum { CONSOLE_FIELD_CHARS = 119, CONSOLE_HISTORY = 100, CONSOLE_SHOWN = 50, CONSOLE_SCROLL_MAX = 950 };

struct ConsoleState {
    std::string field;                  // the line being typed (after "> ")
    std::vector<std::string> history;   // newest first
    int history_at = -1;                // the history line shown in the field; -1 none
    int scroll = 0;                     // lines scrolled back
    double last_chat = -1e9;            // program clock of the last chat line sent
    double opened_at = -1e9;            // when the console opened (seconds)
    bool first_event = false;           // no event has come since it opened
};
extern ConsoleState console;

// One entered line: "/" or "\\" starts a command, anything else is chat.
// True when the line was taken; false leaves it in the field.
bool console_submit(const char* line);
// The console has just opened (its key's character is not typed).
void console_opened(double now);
// A pressed event while the console is open.
void console_key(uint32_t code, double now);
void console_draw(int width, int height);

}  // namespace gr
