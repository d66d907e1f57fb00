// Robot riders: the fixed roster and personality tables, and the robot's
// per-tick control (with the racing lines it rides).
#pragma once

#include <cstdint>
#include <string>
#include <limits>
#include <vector>

#include "terrain/terrain.h"

namespace gr {

struct Bike;

enum { ROSTER_SIZE = 80, PERSONALITY_COUNT = 5 };

// A robot's character. Index 0 marks a bike that is not a robot.
struct Personality {
    const char* name;
    int level_near;          // line level while not far ahead: 0 novice .. 3 exploration
    int level_far;           // once leading by more than the threshold
    float lead_threshold;    // seconds
    float start_delay_min;   // seconds
    float start_delay_max;
};
extern const Personality personalities[PERSONALITY_COUNT];
// The index of a personality; an unknown name logs and gives the first real one.
int personality_index(const char* name);

// One entry of the robot roster; race numbers "20" to "99" in order.
struct RosterEntry {
    const char* number;
    const char* personality;
    const char* model;
    const char* rider_body_texture;  // null: the model's own
    const char* rider_head_texture;
    const char* bike_texture;
    const char* wheel_texture;
};
extern const RosterEntry roster[ROSTER_SIZE];

// ---------------------------------------------------------------------------
// Racing lines

enum {
    LINES_PER_SEGMENT = 45,
    LINE_NO_TIME = 1000000,   // the times of an empty or untested line
    LINE_POINT_TICKS = 32,    // a point every 32 ticks (a quarter second)
};

// One recorded moment of a ride.
struct LinePoint {
    float x = 0, y = 0, z = 0;  // frame position, feet
    float speed = 0;            // feet per second; negative when neither wheel touched
    float lean = 0;             // frame roll, radians, 0 upright
};

// The centre of the circle through three path points (ground plane): where
// a path that keeps its curvature stays at one distance. Three points in a
// straight line put it far out to the side.
void curve_centre(const LinePoint& a, const LinePoint& b, const LinePoint& c, double out[2]);

// A path ridden between two consecutive gates, with how robots fared on it.
struct RacingLine {
    std::vector<LinePoint> points;  // the path; empty for an empty entry
    int point_count = 0;            // points.size(); 0 = empty entry
    int time_a = LINE_NO_TIME;      // ride: ticks entry gate to exit gate
    int time_b = LINE_NO_TIME;      // ride: ticks entry gate to the gate after the exit
    int runs = 0;                   // robot traversals completed
    int best_a = LINE_NO_TIME, best_b = LINE_NO_TIME;
    int sum_a = 0, sum_b = 0;       // sums of the robot traversal times
    int failures = 0;               // robot traversals that crashed
    int last_picked = 0;            // race tick a robot last chose it
    int id = 0;                     // unique while the program runs
};

// The lines of the loaded track: S segments of 45 entries, S = S1 first-lap
// segments then S2 lap segments. Sized by racing_lines_reset when gates
// load, filled by lines_load, emptied by lines_clear.
struct LineStore {
    int segments = 0;        // S
    int first_segments = 0;  // S1
    int lap_segments = 0;    // S2
    std::vector<RacingLine> lines;  // segment k's entries at k * 45
    std::vector<int> chosen[3];     // per skill level and segment: the chain's line id, 0 none
    int skill = -1;                 // the level whose file was loaded (-1: none)
    std::string path;               // its file name
    int32_t loaded_tick = 0;        // race tick the race was set up at
};
extern LineStore line_store;

// Index of the segment a race's k-th segment rides (later laps reuse the lap
// segments); -1 when the track has no segments.
int line_segment(int k);
RacingLine* segment_lines(int segment);  // its 45 entries
RacingLine* line_by_id(int segment, int id);

// Empties the store and sizes it for S segments (the gates' count).
void lines_reset_store(int segments, int first_segments);
// Reads a lines file into the (emptied) store; false when it is missing or
// holds another segment count (the store stays empty). Damaged entries are
// dropped.
bool lines_read(const char* name);
// Writes the store; false when the file could not be written (an older file
// stays whole).
bool lines_write(const char* name);
// The line's expected robot time in ticks (for eviction and replacement).
int line_expected_time(const RacingLine& l);
// The entry the eviction rule gives up in a full segment's 45 entries.
int line_eviction_victim(const RacingLine* entries);
// Offers a finished ride for a segment; the outcome as the log words it
// ("stored", "duplicate", "too slow", "evicting").
enum LineOffer { LINE_STORED, LINE_DUPLICATE, LINE_TOO_SLOW, LINE_REPLACED };
LineOffer line_submit(int segment, const std::vector<LinePoint>& points, int time_a, int time_b);
// A robot's statistics for a line (by id) of a store segment.
void line_book_run(int segment, int id, int time_a, int time_b);
void line_book_failure(int segment, int id);
// Pruning of crowded segments and each level's chain.
void lines_analyse();
// The cost of a line for a level (0..2, 3 exploration), in ticks.
double line_cost(const RacingLine& l, int level);
// Whether line b may follow line a at a segment end.
bool line_transition_allowed(const RacingLine& a, const RacingLine& b);
// The chosen line's id of a level for a store segment (0 none).
int chosen_line(int skill, int segment);

// The race's calls: load and save with the track, record human rides.
void lines_load(const char* track_path, int skill);
void lines_save();
void lines_clear();
void lines_record_tick(Bike* bike);
void lines_reset_picks();
// A rider passed a real gate (gate index j): recordings are submitted and
// robots book their runs.
void lines_gate_passed(int slot, int gate_index);

// ---------------------------------------------------------------------------
// Robot control

enum { TRAIL_POINTS = 48 };

// What the shape of a robot's path gives at one of its points, worked out
// once (NaN: not yet).
struct PathShape {
    double bend_radius = std::numeric_limits<double>::quiet_NaN();
    double rx = std::numeric_limits<double>::quiet_NaN();  // the path's right-hand direction
    double rz = std::numeric_limits<double>::quiet_NaN();
    // The bend's cornering speed for the sideways grip `bend_grip` (which
    // changes only with the ground under the bike).
    double bend_grip = std::numeric_limits<double>::quiet_NaN();
    double bend_speed = 0;
    // The ground's normal under the point, with the samples it was made from,
    // and its camber's sine across (camber_rx, camber_rz).
    GroundCorners ground;
    float normal[3] = {};
    double camber_rx = std::numeric_limits<double>::quiet_NaN(), camber_rz = 0, camber_sine = 0;
};

// Per robot bike, kept beside the bike by the race; reset when the bike is built.
struct RobotState {
    int personality = 0;
    float start_delay = 0;       // seconds after the drop
    float clutch_release = 0;    // seconds to let the clutch out
    float throttle_ramp = 0;     // seconds to open the throttle
    std::vector<LinePoint> path; // the picked lines, one after another
    std::vector<PathShape> shape;  // at each point of the path
    int next = 0;                // path index of the next point
    int line_segment = -1;       // race segment of the last picked line
    int tried_segment = -1;      // race segment a pick was last tried for
    int line_ends[8] = {};       // path index past race segment k's line, at k mod 8
    int line_count = 0;          // points of the last picked line
    int32_t progress_tick = 0;   // last progress
    int recovery = 0;            // > 0 while getting back onto the line
    int32_t relocate_tick = -100000;  // last time it took up its path again when lost
    int turn_side = 0;           // walking-pace turn: 1 left, -1 right, 0 none yet
    bool arcade_allowed = true;  // the race allows arcade physics (set by the race)
    bool bike_set_up = false;    // robot_bike_setup done: the controller does it on its first tick
    float last_throttle = 0;
    int32_t speed_limit_tick = -1000;
    int32_t backing_until = -100000;  // backing out of a stop until this tick
    int pushing_ticks = 0;       // ticks in a row driving at something without moving
    int backouts = 0;            // times it backed out of something since it was last on its line
    // Where it rode lately (a point every few feet), to ride back the way it
    // came when the straight way to its line is blocked.
    struct TrailPoint {
        float x = 0, z = 0;
        bool on_line = false;    // it was riding on its line there
    };
    TrailPoint trail[TRAIL_POINTS];
    int trail_head = 0;          // next entry written
    int trail_count = 0;
    int retrace = 0;             // trail entries left to ride back through (0: not retracing)
    int32_t retrace_until = -1;  // gives up riding back at this tick
    bool homing = false;         // lost: riding for the next gate
    int homing_gate = 0;         // gates passed when it got lost
    int32_t last_shift_tick = -1000;
    int crash_count = 0;         // crashes already booked
    int on_back_ticks = 0;       // ticks in a row the bike has lain on its back
    bool fallen = false;         // fell, and the bike has not stood up since
    int32_t gate_ticks[4] = {};  // tick of the race segment k's exit gate, at k mod 4
    int gates_passed = 0;        // real gates passed (the race segment being ridden)
    double target_speed = 0;     // for tracing
    int avoiding = -1;           // for tracing: the slot of the bike it slows for, -1 none
};

// Sets the personality of a robot bike at creation (and draws its start).
void robot_set_personality(int slot, const char* name);
// The controller gives its bike, on its first tick, what a new player rides with besides the bike
// itself: the drivetrain and riding assists of the default setup (arcade
// physics when the race allows it, automatic shifting, "Dab When Stopped",
// realignment after a fall). The suspension and the rider's body stay as
// built, so a replay rebuilds the bike where it was.
void robot_bike_setup(Bike* bike, bool arcade_allowed);
// The robot's controls for this tick. An installed driver (a test's, the
// race runner's pilot) rides instead when set.
void robot_control_tick(Bike* bike);
extern void (*robot_driver)(Bike* bike);
extern RobotState robot_states[160];
// Picks the line of the segment after the robot's current one and appends it.
void robot_pick_line(Bike* bike);
// The level a robot picks with now: its personality's near or far level.
int robot_level(int slot);
// The value of one candidate of a pick, split as the pick weighs it (for tests).
struct PickValue {
    double score, match, value;
};
// Scores the candidates of store segment `segment` for a robot, as the pick
// does; `first` for the race's first segment. Writes 45 values.
void robot_pick_values(int slot, int race_segment, int level, PickValue out[LINES_PER_SEGMENT]);
// The statistics a robot books: a run over a finished segment, a crash.
void robot_gate_passed(int slot, int race_segment);
void robot_crashed(int slot);

}  // namespace gr
