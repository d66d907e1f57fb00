// The menu screens driven through menu_key and menu_pointer: navigation,
// type-ahead, sliders, the graphics presets, the choice list's pages and the
// quit screen.
#include <gtest/gtest.h>

#include <string>

#include "app/app.h"
#include "app/game.h"
#include "app/game_local.h"
#include "net/net.h"
#include "plix/plix.h"
#include "ui/ui.h"

using namespace gr;

namespace {

// Fixture for tests that share the global menu, game_loop and binding_state: SetUp resets
// settings, binds the navigation keys and opens the main menu, and TearDown resets the same
// globals so no test sees another's state.
class MenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings_reset();
        game_loop = GameLoop{};
        menu = MenuState{};
        NavKeys& n = binding_state.nav;
        // The esc binding gets a code that differs from every other nav key, so ENTER and the
        // arrows stay distinct keys.
        n.up = UP, n.down = DOWN, n.left = LEFT, n.right = RIGHT, n.enter = ENTER, n.esc = PLIX_KEY_BASE + 41;
        open(MENU_MAIN);
    }
    void TearDown() override {
        binding_state = BindingState{};
        game_loop = GameLoop{};
        menu = MenuState{};
    }
    // menu.rows and their rects exist only after menu_layout, so a test that changes screens
    // through a key must lay out again before it reads rows.
    void open(int screen) {
        game_loop.menu_state = screen;
        menu_layout(640, 480);
    }
    // Labels must match exactly. Layout runs again after the selection changes so the rects and
    // scale match it, and a missing label fails the test.
    void select(const char* label) {
        for (size_t i = 0; i < menu.rows.size(); i++)
            if (menu.rows[i].label == label) {
                menu.selected = int(i);
                menu_layout(640, 480);
                return;
            }
        FAIL() << "no row " << label;
    }
    void type(const char* text) {
        // Each byte passes through unsigned char so bytes above 127 become codes 128..255 and not
        // huge wrapped values.
        for (const char* p = text; *p; p++) menu_key(uint32_t((unsigned char)*p));
    }
    // There is no bounds check here, so menu.selected must index a laid-out row.
    const MenuRow& selected() { return menu.rows[size_t(menu.selected)]; }
    enum : uint32_t {
        UP = PLIX_KEY_BASE + 82,
        DOWN = PLIX_KEY_BASE + 81,
        LEFT = PLIX_KEY_BASE + 80,
        RIGHT = PLIX_KEY_BASE + 79,
        ENTER = PLIX_KEY_BASE + 40,
    };
};

TEST_F(MenuTest, MainMenuRowsOpenTheirScreensAndDownStopsOnTheLastRow) {
    const char* rows[] = {"New Race",    "Playback Race",        "Points Series",      "Time Trial", "Multiplayer",
                          "Bike Setup",  "Graphics/Sound Setup", "Customize Controls", "Quit"};
    ASSERT_EQ(menu.rows.size(), 9u);
    for (size_t i = 0; i < 9; i++) EXPECT_EQ(menu.rows[i].label, rows[i]);
    // Five DOWNs from row 0 land on row 5, "Bike Setup".
    for (int i = 0; i < 5; i++) menu_key(DOWN);
    ASSERT_EQ(selected().label, "Bike Setup");
    menu_key(ENTER);
    EXPECT_EQ(game_loop.menu_state, MENU_BIKE_SETUP);
    // ENTER only switches menu_state, and the rows still belong to the main menu until this
    // layout.
    menu_layout(640, 480);
    EXPECT_EQ(menu.selected, 0);
    // Forty presses outnumber the rows, so this checks that DOWN and UP clamp at the ends and
    // don't wrap.
    for (int i = 0; i < 40; i++) menu_key(DOWN);
    EXPECT_EQ(selected().label, "Lean Indicator");
    EXPECT_EQ(menu.selected, int(menu.rows.size()) - 1);
    for (int i = 0; i < 40; i++) menu_key(UP);
    EXPECT_EQ(menu.selected, 0);
}

TEST_F(MenuTest, TypeAheadTabAndBackspaceOnAChoice) {
    open(MENU_BIKE_SETUP);
    select("Bike");
    type("yz");
    EXPECT_STREQ(setting_choice_name(settings.bike), "yz450f(2016)");
    // Tab keeps the typed "yz" and moves on to the next name containing it, from the 2016 model to
    // the 2013 one.
    menu_key(9);  // Tab: the next containing "yz"
    EXPECT_STREQ(setting_choice_name(settings.bike), "yz450f(2013)");
    menu_key(8);  // Backspace starts the typed text again
    // The match ignores case: "CRF25" finds "crf250(2016)".
    type("CRF25");
    EXPECT_STREQ(setting_choice_name(settings.bike), "crf250(2016)");
    // One step right and one back returns to the same choice.
    menu_key(RIGHT);
    menu_key(LEFT);
    EXPECT_STREQ(setting_choice_name(settings.bike), "crf250(2016)");
    // Enter on the Bike row opens the list; Cancel goes back unchanged.
    menu_key(ENTER);
    EXPECT_EQ(game_loop.menu_state, MENU_CHOICE_LIST);
    menu_layout(640, 480);
    EXPECT_EQ(menu.title, "Choose Bike");
    // Row 0 of the choice list is Cancel, so ENTER on the default selection leaves the bike as it
    // was.
    menu_key(ENTER);  // "Cancel"
    EXPECT_EQ(game_loop.menu_state, MENU_BIKE_SETUP);
    EXPECT_STREQ(setting_choice_name(settings.bike), "crf250(2016)");
}

TEST_F(MenuTest, SliderClicksWithinTheMarginAndDrags) {
    open(MENU_STABILITY);
    select("Roll Limit Angle");  // 0..180
    const MenuRow row = selected();
    // The row's vertical middle, so only the horizontal distance to the scale decides the hit.
    const int y = (row.rect[1] + row.rect[3]) / 2;
    settings.roll_limit_angle.value = 90;
    // A click 10 px left of the scale still counts and clamps to the minimum, while 20 px is
    // outside the margin and changes nothing.
    menu_pointer(row.scale[0] - 10, y, false);
    menu_key(PLIX_MOUSE_LEFT);
    EXPECT_EQ(settings.roll_limit_angle.value, 0);  // 10 px left: the minimum
    settings.roll_limit_angle.value = 90;
    menu_pointer(row.scale[0] - 20, y, false);
    menu_key(PLIX_MOUSE_LEFT);
    EXPECT_EQ(settings.roll_limit_angle.value, 90);  // 20 px left: ignored
    menu_pointer(row.scale[1] + 14, y, false);
    menu_key(PLIX_MOUSE_LEFT);
    EXPECT_EQ(settings.roll_limit_angle.value, 180);
    // Dragging with the button held follows the pointer: the middle is 90.
    menu_pointer((row.scale[0] + row.scale[1]) / 2, y, true);
    EXPECT_NEAR(settings.roll_limit_angle.value, 90, 1);
    // Keys step by the setting's step, clamped.
    menu_key(RIGHT);
    // From about 90, one RIGHT gives about 91.
    EXPECT_NEAR(settings.roll_limit_angle.value, 91, 1);
    settings.roll_limit_angle.value = 0;
    menu_key(LEFT);
    EXPECT_EQ(settings.roll_limit_angle.value, 0);
}

TEST_F(MenuTest, PresetsAndCurrentSettings) {
    open(MENU_GRAPHICS);
    select("Use High FPS Settings");
    menu_key(ENTER);
    EXPECT_STREQ(graphics_preset_name(), "High FPS");
    select("Use High Detail Settings");
    menu_key(ENTER);
    EXPECT_STREQ(graphics_preset_name(), "High Detail");
    select("Use Compatibility Settings");
    menu_key(ENTER);
    EXPECT_STREQ(graphics_preset_name(), "Compatibility");
    select("Use Normal Settings");
    menu_key(ENTER);
    EXPECT_STREQ(graphics_preset_name(), "Normal");
    // One change on the advanced screen: custom.
    open(MENU_ADVANCED_GRAPHICS);
    select("Roost Density");
    // One step away from the Normal values makes the settings match no preset.
    menu_key(LEFT);
    EXPECT_STREQ(graphics_preset_name(), "Custom");
}

TEST_F(MenuTest, ChoiceListPagesStopAtTheEnds) {
    open(MENU_BIKE_SETUP);
    menu_open_choice_list(&settings.bike, "Choose Bike");
    menu_layout(640, 480);
    // There are 2 leading rows (Cancel, Prev Page), one page of names and a trailing Next Page.
    ASSERT_EQ(menu.rows.size(), 2u + MENU_LIST_PAGE + 1);
    EXPECT_EQ(menu.rows[1].label, "Prev Page");
    EXPECT_EQ(menu.rows[2].label, "450sxf(2016)");
    select("Next Page");
    // Five presses are more than the pages, so list_page must stop on the last page.
    for (int i = 0; i < 5; i++) menu_key(ENTER);
    EXPECT_EQ(menu.list_page, (BIKE_NAME_COUNT - 1) / MENU_LIST_PAGE);
    // Example: with 25 names and pages of 10, the last page is 24/10 = 2 and holds 24%10+1 = 5
    // names, so it has 2+5+1+1 = 9 rows.
    EXPECT_EQ(menu.rows.size(), 2u + (BIKE_NAME_COUNT - 1) % MENU_LIST_PAGE + 1 + 1);
    select("Prev Page");
    for (int i = 0; i < 5; i++) menu_key(ENTER);
    EXPECT_EQ(menu.list_page, 0);
    // Picking a name selects it and goes back.
    menu.selected = 4;
    menu_key(ENTER);
    EXPECT_STREQ(setting_choice_name(settings.bike), "kx450f(2016)");
    EXPECT_EQ(game_loop.menu_state, MENU_BIKE_SETUP);
}

TEST_F(MenuTest, TextFieldEditing) {
    open(MENU_BIKE_SETUP);
    select("Number");
    setting_set_text(&settings.number, "12");
    menu.text_cursor = 0;
    // The cursor moves from 0 to 1, so "7" goes between "1" and "2".
    menu_key(RIGHT);
    type("7");
    EXPECT_STREQ(settings.number.text, "172");
    type("9");  // three characters at most
    EXPECT_STREQ(settings.number.text, "172");
    // Code 8 removes the character before the cursor (the 7). Code 127 then removes the one after
    // it (the 2).
    menu_key(8);
    EXPECT_STREQ(settings.number.text, "12");
    menu_key(127);
    EXPECT_STREQ(settings.number.text, "1");
}

TEST_F(MenuTest, TheFirstPointerReadingDoesNotMoveTheSelection) {
    auto centre_of = [](int row, int* x, int* y) {
        const MenuRow& r = menu.rows[size_t(row)];
        *x = (r.rect[0] + r.rect[2]) / 2, *y = (r.rect[1] + r.rect[3]) / 2;
    };
    int x, y;
    centre_of(5, &x, &y);
    // The first reading only records where the pointer rests, even over a row.
    menu_pointer(x, y, false);  // where the pointer happens to rest at start-up
    EXPECT_EQ(menu.selected, 0);
    centre_of(3, &x, &y);
    menu_pointer(x, y, false);
    EXPECT_EQ(menu.selected, 3);
    // Over no row, the last selection stays.
    menu_pointer(5, 5, false);  // outside every row: the selection stays
    EXPECT_EQ(menu.selected, 3);
}

// "Connect" joins the server typed on the screen, puts it at the head of the
// recent servers and closes the menus; the row reads "Disconnect" while online.
TEST_F(MenuTest, MultiplayerConnectsToTheTypedServer) {
    setting_set_text(&settings.server_name_hist[0], "old.example");
    setting_set_text(&settings.server_name_hist[1], "race.example:19801");
    open(MENU_MULTIPLAYER);
    const char* rows[] = {"Back to Main Menu", "Connect", "Request Restart", "Server"};
    ASSERT_EQ(menu.rows.size(), 4u);
    for (size_t i = 0; i < 4; i++) EXPECT_EQ(menu.rows[i].label, rows[i]);
    setting_set_text(&settings.server_name, "race.example:19801");
    select("Connect");
    menu_key(ENTER);
    EXPECT_EQ(net.pending_host, "race.example:19801");
    // -1 means no menu screen is open.
    EXPECT_EQ(game_loop.menu_state, -1);
    EXPECT_STREQ(settings.server_name_hist[0].text, "race.example:19801");
    // The server already at slot 1 moves to the head and is not stored twice, so the old head
    // shifts down and slot 2 stays empty.
    EXPECT_STREQ(settings.server_name_hist[1].text, "old.example");
    EXPECT_STREQ(settings.server_name_hist[2].text, "");
    net.pending_host.clear();
    net_race.online = true;
    open(MENU_MULTIPLAYER);
    EXPECT_EQ(menu.rows[1].label, "Disconnect");
    // net_race is global, so it is reset here because TearDown does not reset it.
    net_race = NetRace{};
}

TEST_F(MenuTest, OnlyAKeyEndsTheProgramOnTheQuitScreen) {
    open(MENU_QUIT);
    type("q");
    // Neither raw code 13 nor 27 counts as the bound enter key on this screen.
    menu_key(13);
    menu_key(27);
    EXPECT_FALSE(game_loop.quit);
    menu_key(ENTER);
    EXPECT_TRUE(game_loop.quit);
}

}  // namespace
