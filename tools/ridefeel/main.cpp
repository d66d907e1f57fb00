// gr_ride_feel: prints the ride-feel table for a bike model and setup, so
// that a change to the physics can be judged by its numbers.
//
//   gr_ride_feel [--bike NAME] [--track T] [--surface S] [--extra] [key=value ...]
//
// key=value lines are bike-setup keys as the configuration file writes
// them ("arcade=No", "shock_preload_adjustment=30"); they change the
// player's default setup. Run it from the build directory (or with GR_HOME
// pointing at the game data).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/app.h"
#include "bike/bike.h"
#include "data/data.h"
#include "ride_feel.h"
#include "terrain/terrain.h"

using namespace gr;

namespace {

void usage(FILE* out) {
    fputs("usage: gr_ride_feel [--bike NAME] [--track T] [--surface S] [--extra] [key=value ...]\n"
          "  --bike     bike model (default: the setup's bike)\n"
          "  --track    track whose tileinfo gives the surface (default redmesa)\n"
          "  --surface  part of the surface's texture name (default redclay)\n"
          "  --extra    also the rows that are looked at but not held to an anchor\n",
          out);
}

void print_row(const ridefeel::Case& c, const ridefeel::Outcome& o) {
    // Each row is marked "ok" when in range. A failing case held to an anchor shows as "OUT" and
    // one not yet held as "out". Unheld rows also get a "*" after their range, matching the
    // footnote printed after the table.
    const char* verdict = o.ok ? "ok" : c.held ? "OUT" : "out";
    printf("%-34s %-6s %8.3f  [%g, %g]%s %-4s %s\n", o.label.c_str(), c.arcade ? "arcade" : "sim", o.value, c.low,
           c.high, c.held ? " " : "*", verdict, o.detail.c_str());
}

// Rows measured for judgement only: the tightest turn, simulation's lean
// under a held key, and a hard shove at 30 mph.
void print_extra(const ridefeel::Rig& base) {
    // Feet per second in one mile per hour, so 30 mph is 44 ft/s and 60 mph is 88 ft/s.
    const double mph = 22.0 / 15.0;
    for (bool arcade : {true, false}) {
        // Each mode gets its own copy of the rig, so the caller's setup keeps its arcade flag.
        ridefeel::Rig rig = base;
        rig.setup.arcade = arcade;
        const char* mode = arcade ? "arcade" : "sim";
        if (arcade) {
            ridefeel::Turn t = ridefeel::steady_turn(rig, 30, 1.0);
            // A fall prints -1 in place of a radius, so it can't pass for a real turn.
            printf("%-34s %-6s %8.1f  %s\n", "tightest turn at 30 ft/s, ft", mode, t.fell ? -1.0 : t.radius,
                   t.fell ? "fell" : "");
        } else {
            for (double v : {30.0, 40.0}) {
                // M_PI / 3 is the 60 degree lean the label names; a result of -1 means that lean
                // was not reached.
                double s = ridefeel::time_to_lean(rig, v, 1.0, M_PI / 3);
                printf("held key at %2.0f ft/s: s to 60 deg   %-6s %8.2f\n", v, mode, s);
            }
        }
        // 30 mph goes in as 44 ft/s, with an impulse of 40 lbf s.
        ridefeel::Push p = ridefeel::push_recovery(rig, 30 * mph, 40);
        printf("%-34s %-6s %8.2f  peak lean %.3f%s\n", "40 lbf s push at 30 mph, s", mode, p.settle, p.peak_lean,
               p.fell ? " FELL" : "");
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string bike, track = "redmesa", surface = "redclay";
    bool extra = false, changed = false;
    // Settings are reset before any argument is read, so key=value lines change the defaults and
    // never a saved setup.
    settings_reset();
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        }
        // The option's value is taken only when another argument follows. A trailing "--bike"
        // falls through to the unknown-argument error.
        if ((a == "--bike" || a == "--track" || a == "--surface") && i + 1 < argc) {
            (a == "--bike" ? bike : a == "--track" ? track : surface) = argv[++i];
        } else if (a == "--extra") {
            extra = true;
        } else if (a.find('=') != std::string::npos && a[0] != '-') {
            // The split is at the first '=', so a value may itself contain '='.
            std::string key = a.substr(0, a.find('=')), value = a.substr(a.find('=') + 1);
            changed = true;
            if (!setup_apply_line(key.c_str(), value.c_str())) {
                fprintf(stderr, "gr_ride_feel: '%s' is no bike-setup key\n", key.c_str());
                return 1;
            }
        } else {
            fprintf(stderr, "gr_ride_feel: unknown argument '%s'\n", a.c_str());
            usage(stderr);
            return 1;
        }
    }
    ridefeel::Rig rig;
    rig.setup = bike_setup_from_settings(settings);
    // With no --bike given, the model is the one named by the setup's bike choice.
    rig.model = bike.empty() ? setting_choice_name(settings.bike) : bike;
    // The name is checked before ODE starts, so a bad name exits with nothing to tear down.
    if (!bike_model_exact(rig.model.c_str())) {
        fprintf(stderr, "gr_ride_feel: no bike model '%s'\n", rig.model.c_str());
        return 1;
    }

    dInitODE2(0);
    physics_world_create();
    std::string error;
    // Once physics is up, errors set the status instead of returning, so the teardown below always
    // runs.
    int status = 0;
    if (!ridefeel::make_field(track.c_str(), surface.c_str(), &error)) {
        fprintf(stderr, "gr_ride_feel: %s\n", error.c_str());
        status = 1;
    } else {
        // Non-null, since the same lookup succeeded above.
        const BikeModel* m = bike_model_exact(rig.model.c_str());
        printf("ride feel: %s (class %s) on %s %s, default setup%s\n", m->name, m->engine_class, track.c_str(),
               surface.c_str(), changed ? " with the changes given" : "");
        // cases() writes the table's length into n.
        int n = 0;
        const ridefeel::Case* cs = ridefeel::cases(&n);
        for (int i = 0; i < n; i++) {
            ridefeel::Outcome o = ridefeel::run_case(cs[i], rig);
            print_row(cs[i], o);
        }
        puts("(* an anchor the bike tests do not hold yet)");
        // The extra rows reuse the field and rig the table just ran on.
        if (extra) print_extra(rig);
    }
    // Frees the field that make_field allocated; it runs on its failure path too.
    terrain_free();
    physics_world_destroy();
    collision_shape_cache_clear();
    dCloseODE();
    data_free();
    return status;
}
