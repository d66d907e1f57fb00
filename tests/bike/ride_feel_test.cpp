// Ride feel: the default bike on the player's default setup, ridden on a
// flat field of the generated red clay, must accelerate, brake, sit, turn,
// run to top speed and shrug off a push like a dirt bike. The cases are the
// table gr_ride_feel prints (tools/ridefeel); each case held to its anchor
// is one test here.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/app.h"
#include "bike/bike.h"
#include "ride_feel.h"
#include "support/game_data.h"
#include "terrain/terrain.h"

namespace {

class RideFeel : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dirs = grtest::use_game_data("redmesa");
        field_ok = ridefeel::make_field("redmesa", "redclay", &field_error);
    }
    static void TearDownTestSuite() {
        gr::terrain_free();
        gr::physics_world_destroy();
        grtest::release_game_data(dirs);
    }
    void SetUp() override { ASSERT_TRUE(field_ok) << field_error; }

    // The default model on the player's default setup.
    static ridefeel::Rig default_rig() {
        ridefeel::Rig rig;
        rig.model = gr::bike_models()[0].name;
        rig.setup = gr::bike_setup_from_settings(gr::settings);
        return rig;
    }

    static grtest::TestDirs* dirs;
    static bool field_ok;
    static std::string field_error;
};
grtest::TestDirs* RideFeel::dirs = nullptr;
bool RideFeel::field_ok = false;
std::string RideFeel::field_error;

class RideFeelTable : public RideFeel, public ::testing::WithParamInterface<int> {};

TEST_P(RideFeelTable, WithinItsAnchor) {
    int n = 0;
    const ridefeel::Case& c = ridefeel::cases(&n)[GetParam()];
    ridefeel::Outcome o = ridefeel::run_case(c, default_rig());
    EXPECT_TRUE(o.ok) << o.label << " (" << (c.arcade ? "arcade" : "simulation") << "): " << o.value << " not within ["
                      << c.low << ", " << c.high << "] " << o.detail;
}

std::string case_name(const ::testing::TestParamInfo<int>& info) {
    static const char* const names[] = {"Accel0to60", "Brake30to0", "SagFront", "SagRear",
                                        "YawRatio",   "TopSpeed",   "Push"};
    int n = 0;
    const ridefeel::Case& c = ridefeel::cases(&n)[info.param];
    char buf[96];
    // Speeds in feet per second; steering inputs in hundredths, pushes in lbf s.
    int input = int(c.measure == ridefeel::PUSH_RECOVERY ? c.input : c.input * 100);
    snprintf(buf, sizeof buf, "%s_%s_%d_%d_%d", names[c.measure], c.arcade ? "Arcade" : "Sim", int(c.speed), input,
             info.param);
    return buf;
}

std::vector<int> held_cases() {
    int n = 0;
    const ridefeel::Case* cs = ridefeel::cases(&n);
    std::vector<int> out;
    for (int i = 0; i < n; i++)
        if (cs[i].held) out.push_back(i);
    return out;
}

INSTANTIATE_TEST_SUITE_P(Table, RideFeelTable, ::testing::ValuesIn(held_cases()), case_name);

}  // namespace
