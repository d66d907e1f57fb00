// Ride-feel measurements: one bike of a model and setup ridden on a flat
// field of a real surface (from a generated track's tileinfo), with the
// race's tick order, and measured the way a rider would judge it:
// acceleration, braking, static sag, how far a lean turns the bike, whether
// it runs to top speed straight and steady, and how it shrugs off a push.
//
// The caller provides ODE (dInitODE2), the physics world and a data search
// path that finds the game data. Every measurement builds its own bike and
// frees it again.
#pragma once

#include <string>

#include "bike/bike.h"

namespace ridefeel {

// A flat field covered with the surface of `track`'s tileinfo whose texture
// name contains `surface` (e.g. "redclay"). False, with `error` set, when the
// tileinfo cannot be read or has no such surface. Replaces the terrain.
bool make_field(const char* track, const char* surface, std::string* error);

struct Rig {
    std::string model;   // bike model name
    gr::BikeSetup setup;
};

// Full throttle from rest: seconds to 60 mph; negative when it never got
// there in 20 seconds or fell.
double accel_0_60(const Rig& rig);

// Both brakes from a steady 30 mph: feet to a stop; negative on a fall.
double brake_30_0(const Rig& rig);

// Static sag with the rider on, as shares of the travel (fork: slider
// travel; rear: swingarm travel).
struct Sag {
    double front = 0, rear = 0;
};
Sag static_sag(const Rig& rig);

// A steady turn: held at `speed` feet per second with the steering control
// at `input` (left positive) until it settles, then averaged over two
// seconds. `ratio` is the yaw rate over g tan(lean) / v; `path_ratio` the
// same for the turn of the velocity (the path), so a sliding bike shows.
struct Turn {
    double lean = 0;        // radians, left positive
    double yaw_rate = 0;    // radians per second, left positive
    double speed = 0;
    double ratio = 0, path_ratio = 0;
    double radius = 0;      // of the path, feet
    bool fell = false;
};
Turn steady_turn(const Rig& rig, double speed, double input);

// Full throttle from rest with no steering, until the speed stops growing.
struct TopSpeed {
    double top = 0;           // feet per second
    double seconds = 0;       // to reach 99 % of it
    double bars = 0;          // largest steering swing about its 1/2-second mean, radians
    double bars_speed = 0;    // speed where the largest swing was seen
    double worst_lean = 0;    // radians
    bool fell = false;
};
TopSpeed top_speed(const Rig& rig);

// A sideways impulse on the frame (lbf s, to the rider's right) at a
// steady speed. `settle` is the time after the push until the lean and the
// bars stay within 0.02 rad; negative when they never do within 4 s.
struct Push {
    double peak_lean = 0;
    double settle = 0;
    bool fell = false;
    bool reached = true;  // false: the bike never got to the speed
};
Push push_recovery(const Rig& rig, double speed, double impulse);

// Holding the steering control at `input` from a steady `speed`: seconds
// until the lean passes `lean` radians; negative when it does not within 5 s.
double time_to_lean(const Rig& rig, double speed, double input, double lean);

}  // namespace ridefeel

namespace ridefeel {

// The ride-feel table: what a bike of the default setup must do.
enum Measure {
    ACCEL_0_60,     // seconds, full throttle from rest
    BRAKE_30_0,     // feet, both brakes
    SAG_FRONT,      // share of the fork travel, rider on
    SAG_REAR,       // share of the swingarm travel, rider on
    YAW_RATIO,      // yaw rate over g tan(lean) / v, and the same for the path
    TOP_SPEED,      // largest bars swing (radians) on the way to top speed; no fall
    PUSH_RECOVERY,  // seconds until a push has died out
};

struct Case {
    Measure measure;
    bool arcade;           // the mode: arcade (the default setup) or simulation
    double speed;          // feet per second, where the measure takes one
    double input;          // steering control or push impulse (lbf s), where it takes one
    double low, high;      // the anchor: the value must lie within
    bool held = true;      // false: printed against its anchor, not yet held to it
};

// The cases in table order.
const Case* cases(int* count);

// One case for a model and setup (the case's mode replaces the setup's).
// `detail` receives the measure's other numbers as text.
struct Outcome {
    double value = 0;
    bool ok = false;
    std::string label;   // what was measured, with its speed and input
    std::string detail;
};
Outcome run_case(const Case& c, const Rig& rig);

}  // namespace ridefeel
