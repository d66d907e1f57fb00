// The pilot: rides a bike around the course by the timing gates.
//
// The gates stand on the course's centre line and point along it, so a
// curve through each gate in its direction (a cubic Hermite segment from
// gate to gate) follows the course closely, corners included. The pilot
// keeps a sampled stretch of that curve ahead of the bike, with the ground
// height under every sample, and from it
//  - steers by pure pursuit: it leans for the arc that meets the curve a
//    little ahead, the yaw the bike already has damping it;
//  - picks a speed: no faster than the bends ahead allow (with room to
//    brake), and, where the ground would throw the bike into the air, only
//    at a speed whose flight lands on ground it can take (a point-mass
//    flight from every sample at every candidate speed, checked for how
//    hard it meets the ground);
//  - holds back behind a slower bike close ahead;
//  - works throttle and brakes to hold that speed, off the throttle in
//    wheelies, and in the air uses throttle and rear brake to keep the
//    bike pitched along its flight;
//  - recovers: turns round tightly when facing away, comes back through a
//    gate it went by, and backs out when stuck.
// It writes the same controls a player's keys would.
#include "pilot.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "app/race.h"
#include "bike/bike.h"
#include "terrain/terrain.h"
#include "track/track.h"

namespace gr {

namespace {

constexpr double STEP = 2.0;      // feet between samples of the curve
constexpr int GATES_AHEAD = 5;    // segments kept past the next gate

// Candidate speeds for the flight check (feet per second).
constexpr int SPEEDS = 22;
// The pilot's pace stretches the scale above its cruise (8 .. 50 at pace 1).
double pace_up();
double speed_of(int k) { return 8 + 2 * k * pace_up(); }

struct Sample {
    double x, z, h;  // position and ground height
    double s;        // distance along the curve from its first sample
    double bend;     // heading change per foot, left positive
    double corner2;  // the bend's squared speed limit at `corner_lateral`
    int counter;     // the gate counter of a bike here (the next gate)
    uint32_t safe;   // bit k: taking this spot at speed_of(k) lands well
    uint32_t flies;  // bit k: at speed_of(k) the bike leaves the ground here
};

// A sampled stretch of the curve toward one gate. Every rider heading for
// that gate over the same ground rides the same one (see shared_paths), so
// what is worked out from the path alone is kept with it.
struct PilotPath {
    std::vector<Sample> samples;
    std::vector<double> xz;      // the samples' x and z, packed, for the nearest-sample search
    int last = 0;                // the last sample before the path's next gate
    double corner_lateral = -1;  // the lateral grip the samples' corner2 are for
    // target_speed from each sample (NaN: not yet asked), for the braking
    // rate, corner grip and pace it was worked out with.
    std::vector<double> speed_from;
    double speed_decel = -1, speed_lateral = -1, speed_pace = -1;
};

// What the pilot remembers per slot.
struct PilotMemory {
    int gate = -1;  // gate counter when progress was last seen
    int32_t progress_tick = 0;
    std::shared_ptr<PilotPath> path;  // the path toward the next gate; kept while the rider heads for it
    int path_gate = -1;  // the gate counter the path was built for
    int at = 0;          // nearest sample
    float steer = 0;     // last steering output (smoothed)
    int32_t reverse_until = 0;
    float want = 0;
    float throttle = 0;
    float pitch = 0;  // last pitch, for its rate
    int32_t stalled = 0;
    int32_t standing = 0;  // ticks below walking pace
    bool missed = false;   // went by the next gate: coming round for it
};
PilotMemory memory[RIDER_SLOTS];

struct Vec2 {
    double x, z;
};

const TimingGate& gate_at(int index) { return track_gates.gates[size_t(gate_of_index(index))]; }

Vec2 unit(double x, double z) {
    double l = std::hypot(x, z);
    return l > 1e-9 ? Vec2{x / l, z / l} : Vec2{0, 1};
}

// Appends the Hermite segment from p0 (heading d0) to p1 (heading d1).
void add_segment(std::vector<Sample>* out, Vec2 p0, Vec2 d0, Vec2 p1, Vec2 d1, int counter) {
    double chord = std::hypot(p1.x - p0.x, p1.z - p0.z);
    if (chord < 1e-3) return;
    int n = std::max(2, int(std::ceil(chord / STEP)));
    for (int i = out->empty() ? 0 : 1; i <= n; i++) {
        double t = double(i) / n, t2 = t * t, t3 = t2 * t;
        double a = 2 * t3 - 3 * t2 + 1, b = t3 - 2 * t2 + t, c = -2 * t3 + 3 * t2, d = t3 - t2;
        Sample q{};
        q.x = a * p0.x + b * d0.x * chord + c * p1.x + d * d1.x * chord;
        q.z = a * p0.z + b * d0.z * chord + c * p1.z + d * d1.z * chord;
        q.counter = counter;
        out->push_back(q);
    }
}

// Ballistic check of one sample: for each candidate speed, does a bike
// taking this spot at that speed leave the ground, and if so how badly does
// it come down: by how much it meets the ground faster than `max_impact`
// feet per second across its surface, stays up longer than `max_air`
// seconds, or takes a real jump (a third of a second up or more) faster than
// `max_jump`, past which the kick of the lip throws the nose down further
// than the flight can take. The speeds that land well are marked safe; where
// none does, the least bad ones are.
uint32_t landing_check(const std::vector<Sample>& p, size_t i, uint32_t* flight) {
    const double max_impact = 13 * pace_up(), max_air = 1.1 * pace_up(), max_jump = 40 * pace_up();
    *flight = 0;
    if (i < 2 || i + 3 >= p.size()) return ~0u;
    double slope = (p[i].h - p[i - 2].h) / std::max(p[i].s - p[i - 2].s, 1e-3);
    double bad[SPEEDS];
    for (int k = 0; k < SPEEDS; k++) {
        double v = speed_of(k), c = 1 / std::sqrt(1 + slope * slope);
        double vx = v * c, vy = v * slope * c;
        bool flies = false, landed = false;
        bad[k] = 0;
        for (size_t j = i + 1; j < p.size(); j++) {
            double x = p[j].s - p[i].s, t = x / vx;
            double y = p[i].h + vy * t - 0.5 * GRAVITY * t * t;
            if (y > p[j].h + 0.3) flies = true;
            if (!flies && j >= i + 2) break;  // the ground keeps up: rolls on
            if (flies && y <= p[j].h) {
                size_t a = j > 0 ? j - 1 : j, b = std::min(j + 1, p.size() - 1);
                double ground = (p[b].h - p[a].h) / std::max(p[b].s - p[a].s, 1e-3);
                double fall = vy - GRAVITY * t;  // vertical speed at touch-down
                double into = (ground * vx - fall) / std::sqrt(1 + ground * ground);
                bad[k] = std::max(into - max_impact, 0.0) + 20 * std::max(t - max_air, 0.0) +
                         (t >= 0.3 ? std::max(v - max_jump, 0.0) : 0.0);
                landed = true;
                break;
            }
            if (t > max_air + 0.5) break;
        }
        if (flies && !landed) bad[k] = 100;
        if (flies) *flight |= 1u << k;
    }
    double least = *std::min_element(bad, bad + SPEEDS);
    uint32_t safe = 0;
    for (int k = 0; k < SPEEDS; k++)
        if (bad[k] <= std::max(least + 1, 0.0) && (least <= 0 ? bad[k] <= 0 : true)) safe |= 1u << k;
    return safe;
}

// The last sample before the next gate.
int last_sample_before(const std::vector<Sample>& p, int gate) {
    int last = 0;
    while (size_t(last + 1) < p.size() && p[size_t(last + 1)].counter == gate) last++;
    return last;
}

// The curve from p0 (heading d0) through the gates g .. g + GATES_AHEAD,
// sampled, with heights, bends and flight checks.
std::shared_ptr<PilotPath> sample_path(Vec2 p0, Vec2 d0, int g) {
    auto path = std::make_shared<PilotPath>();
    std::vector<Sample>& p = path->samples;
    for (int k = g; k <= g + GATES_AHEAD; k++) {
        const TimingGate& next = gate_at(k);
        Vec2 p1{next.point[0], next.point[2]}, d1 = unit(next.direction[0], next.direction[2]);
        add_segment(&p, p0, d0, p1, d1, k);
        p0 = p1;
        d0 = d1;
    }
    for (size_t i = 0; i < p.size(); i++) {
        p[i].h = terrain_height_at(float(p[i].x), float(p[i].z));
        p[i].s = i == 0 ? 0 : p[i - 1].s + std::hypot(p[i].x - p[i - 1].x, p[i].z - p[i - 1].z);
    }
    // Bends over a few samples either side.
    for (size_t i = 0; i < p.size(); i++) {
        size_t a = i >= 3 ? i - 3 : 0, c = std::min(i + 3, p.size() - 1);
        if (c < a + 2) continue;
        size_t mid = (a + c) / 2;
        double h1 = std::atan2(p[mid].x - p[a].x, p[mid].z - p[a].z);
        double h2 = std::atan2(p[c].x - p[mid].x, p[c].z - p[mid].z);
        // atan2(x, z) grows turning toward +x, which is left of a heading (x, z).
        double turn = std::remainder(h2 - h1, 2 * M_PI);
        p[i].bend = turn / std::max(p[c].s - p[a].s, 1e-3) * 2;
    }
    for (size_t i = 0; i < p.size(); i++) p[i].safe = landing_check(p, i, &p[i].flies);
    path->last = last_sample_before(p, g);
    path->xz.resize(2 * p.size());
    for (size_t i = 0; i < p.size(); i++) path->xz[2 * i] = p[i].x, path->xz[2 * i + 1] = p[i].z;
    return path;
}

// What a path toward a gate past the first is made from: the gates it runs
// through, the ground under it (which ground, and how often ruts have
// changed it) and the pace its flight checks are for.
struct PathInputs {
    std::array<float, 4 * (GATES_AHEAD + 2)> gates{};
    const float* heights = nullptr;
    int dim = 0;
    int ground_changes = 0;
    char digest[sizeof terrain.digest] = {};
    double pace = 0;
};

PathInputs path_inputs(int g) {
    PathInputs in;
    for (int k = g - 1, i = 0; k <= g + GATES_AHEAD; k++, i += 4) {
        const TimingGate& gate = gate_at(k);
        in.gates[size_t(i)] = gate.point[0];
        in.gates[size_t(i + 1)] = gate.point[2];
        in.gates[size_t(i + 2)] = gate.direction[0];
        in.gates[size_t(i + 3)] = gate.direction[2];
    }
    in.heights = terrain.heights;
    in.dim = terrain.dim;
    in.ground_changes = terrain.change_counter;
    std::memcpy(in.digest, terrain.digest, sizeof in.digest);
    in.pace = pace_up();
    return in;
}

// The gates compare by their bits: a sign of zero or a NaN must match too.
bool same_inputs(const PathInputs& a, const PathInputs& b) {
    return std::memcmp(a.gates.data(), b.gates.data(), sizeof a.gates) == 0 && a.heights == b.heights &&
           a.dim == b.dim && a.ground_changes == b.ground_changes &&
           std::memcmp(a.digest, b.digest, sizeof a.digest) == 0 && a.pace == b.pace;
}

// Riders heading for the same gate over the same ground ride the same path:
// the last one made toward each gate, with what it was made from. A rider
// keeps the path it took until it passes the gate, even when ruts make a
// newer one for those behind. Owned by the pilot, emptied by pilot_reset;
// paths no rider holds any longer go when another is made.
struct SharedPath {
    PathInputs inputs;
    std::shared_ptr<PilotPath> path;
};
std::map<int, SharedPath> shared_paths;  // by gate counter

// The path toward gate g from the gate before it, along that gate's direction.
std::shared_ptr<PilotPath> path_from_gate_before(int g) {
    const TimingGate& prev = gate_at(g - 1);
    return sample_path({prev.point[0], prev.point[2]}, unit(prev.direction[0], prev.direction[2]), g);
}

std::shared_ptr<PilotPath> shared_path(int g) {
    const PathInputs in = path_inputs(g);
    auto found = shared_paths.find(g);
    if (found != shared_paths.end() && same_inputs(found->second.inputs, in)) return found->second.path;
    for (auto it = shared_paths.begin(); it != shared_paths.end();)
        it = it->second.path.use_count() == 1 ? shared_paths.erase(it) : std::next(it);
    std::shared_ptr<PilotPath> path = path_from_gate_before(g);
    shared_paths[g] = SharedPath{in, path};
    return path;
}

// The path toward gate g: from the gate before it, or for the first gate
// from where the bike stands, along its heading.
void build_path(PilotMemory* m, const Bike* b, int g) {
    if (g > 0 && pilot_shortcuts) {
        m->path = shared_path(g);
    } else if (g > 0) {
        m->path = path_from_gate_before(g);
    } else {
        const dReal* pos = dBodyGetPosition(b->frame);
        const dReal* R = dBodyGetRotation(b->frame);
        m->path = sample_path({pos[0], pos[2]}, unit(-R[2], -R[10]), g);
    }
    m->path_gate = g;
    m->at = 0;
}

// The nearest sample to p among samples from..to (the first of equals),
// read from the packed positions: four in a cache line instead of one.
int nearest(const PilotPath& path, Vec2 p, int from, int to) {
    const double* xz = path.xz.data();
    int best = from;
    double bd = 1e18;
    for (int i = from; i <= to; i++) {
        const double x = xz[2 * i], z = xz[2 * i + 1];
        const double d = (x - p.x) * (x - p.x) + (z - p.z) * (z - p.z);
        best = d < bd ? i : best;
        bd = d < bd ? d : bd;
    }
    return best;
}

// The sample `ahead` feet along the curve from sample i.
const Sample& along(const std::vector<Sample>& p, int i, double ahead) {
    size_t j = size_t(i);
    while (j + 1 < p.size() && p[j].s - p[size_t(i)].s < ahead) j++;
    return p[j];
}

// Each sample's squared corner speed for this lateral grip: worked out
// once per path rather than on every tick for every sample ahead.
void corner_limits(PilotPath* path, double lateral) {
    if (path->corner_lateral == lateral) return;
    for (Sample& q : path->samples) {
        double bend = std::fabs(q.bend);
        double corner = bend > 1e-4 ? std::sqrt(lateral / bend) : 1e9;
        q.corner2 = corner * corner;
    }
    path->corner_lateral = lateral;
}

// A sample ahead that some candidate speed does not land well from: what
// the landing rule needs of it.
struct RiskyLanding {
    double room;    // squared speed the braking distance to it takes off
    uint32_t safe;  // its well-landing speed bits
};

// The speed to hold now: the fastest candidate from which the bike can
// still brake, in time, to a speed that each bend ahead allows and that
// lands well wherever the ground throws it up. The samples' corner limits
// are those of corner_limits.
//
// A candidate passes the bends when its square is no more than every
// sample's corner limit plus braking room, that is no more than the least
// of them, worked out in one pass. The landing rule only concerns the
// samples with a speed bit clear (few: where the ground throws the bike),
// so only those are gone over per candidate.
double target_speed(const std::vector<Sample>& p, int at, double decel) {
    const double range = 180;
    const uint32_t all_speeds = (1u << SPEEDS) - 1;
    static std::vector<RiskyLanding> risky;
    risky.clear();
    double tightest = HUGE_VAL;  // the least corner limit plus room (NaNs pass, as ever)
    for (size_t j = size_t(at); j < p.size(); j++) {
        double d = std::max(p[j].s - p[size_t(at)].s - 4, 0.0);
        if (d > range) break;
        const double room = 2 * decel * d;
        const double limit = p[j].corner2 + room;
        if (limit < tightest) tightest = limit;
        if ((p[j].safe & all_speeds) != all_speeds) risky.push_back({room, p[j].safe});
    }
    for (int k = SPEEDS - 1; k >= 0; k--) {
        double v = speed_of(k);
        if (v * v > tightest) continue;
        bool ok = true;
        for (size_t j = 0; j < risky.size() && ok; j++) {
            const RiskyLanding& a = risky[j];
            // The fastest well-landing speed at or below v must be reachable.
            if (!(a.safe >> k & 1)) {
                int u = k - 1;
                while (u >= 0 && !(a.safe >> u & 1)) u--;
                double us = u >= 0 ? speed_of(u) : 6;
                if (v * v > us * us + a.room) ok = false;
            }
        }
        if (ok) return v;
    }
    return speed_of(0);
}

// target_speed from sample `at` of a path: the same for every rider there,
// and a rider stays on a sample for several ticks, so it is kept with the
// path once asked, for as long as the braking rate, the grip and the pace
// it was worked out with hold.
double speed_from(PilotPath* path, int at, double decel) {
    const double pace = pace_up();
    if (path->speed_decel != decel || path->speed_lateral != path->corner_lateral || path->speed_pace != pace) {
        path->speed_from.assign(path->samples.size(), NAN);
        path->speed_decel = decel;
        path->speed_lateral = path->corner_lateral;
        path->speed_pace = pace;
    }
    double& v = path->speed_from[size_t(at)];
    if (std::isnan(v)) v = target_speed(path->samples, at, decel);
    return v;
}

}  // namespace

double pilot_pace = 1;
bool pilot_shortcuts = true;

namespace {
double pace_up() { return std::max(pilot_pace, 1.0); }
}  // namespace

double pilot_wanted_speed(int slot) { return slot >= 0 && slot < RIDER_SLOTS ? memory[slot].want : 0; }

void pilot_reset() {
    for (PilotMemory& m : memory) m = PilotMemory{};
    shared_paths.clear();
}

namespace {

// The bike's place and heading on the ground plane, and its speeds.
struct Motion {
    Vec2 p, fwd, left;           // position; ahead and to the left (unit)
    double speed = 0;            // over the ground
    double forward_speed = 0;    // along the heading
    const dReal* vel = nullptr;  // the frame's velocity
    const dReal* R = nullptr;    // the frame's rotation
};

// False when the frame points straight up or down and has no heading.
bool read_motion(const Bike* b, Motion* m) {
    const dReal* pos = dBodyGetPosition(b->frame);
    m->vel = dBodyGetLinearVel(b->frame);
    m->R = dBodyGetRotation(b->frame);
    // The bike faces its frame's -z axis.
    Vec2 fwd = {-m->R[2], -m->R[10]};
    double flen = std::hypot(fwd.x, fwd.z);
    if (flen < 1e-6) return false;
    fwd.x /= flen;
    fwd.z /= flen;
    m->fwd = fwd;
    m->left = {fwd.z, -fwd.x};
    m->speed = std::hypot(m->vel[0], m->vel[2]);
    m->forward_speed = m->vel[0] * fwd.x + m->vel[2] * fwd.z;
    m->p = {pos[0], pos[2]};
    return true;
}

// On the gate: held with both brakes, sitting, until it drops.
void hold_on_the_gate(Bike* b, PilotMemory& mem, int32_t tick) {
    ControlRecord c;
    c.v[CONTROL_FRONT_BRAKE] = 1;
    c.v[CONTROL_REAR_BRAKE] = 1;
    c.v[CONTROL_SIT_DAB] = 1;
    apply_controls(b, c);
    mem.progress_tick = tick;
    mem.path_gate = -1;
    mem.missed = false;
}

// Finds the bike's sample on the path; returns how far off the path it is.
// Only samples up to the next gate count: a bike that has not passed it
// belongs before it. Searched around the last place, or, lost, along the
// whole curve up to the next gate (`last`).
double locate_on_path(PilotMemory& mem, Vec2 p, int last) {
    const std::vector<Sample>& path = mem.path->samples;
    mem.at = nearest(*mem.path, p, std::clamp(mem.at - 20, 0, last), std::min(last, mem.at + 80));
    double off = std::hypot(path[size_t(mem.at)].x - p.x, path[size_t(mem.at)].z - p.z);
    if (off > 35) {
        mem.at = nearest(*mem.path, p, 0, last);
        off = std::hypot(path[size_t(mem.at)].x - p.x, path[size_t(mem.at)].z - p.z);
    }
    return off;
}

// Where to go: a point on the curve ahead, or, far off it (a fall), the next
// gate itself; past the gate's line without it counting (wide of it, or a
// fall on it), a point before it, to come through again.
Vec2 aim_point(PilotMemory& mem, const TimingGate& next, Vec2 gd, Vec2 p, int last, double off, double speed) {
    double past = (p.x - next.point[0]) * gd.x + (p.z - next.point[2]) * gd.z;
    if (!mem.missed && mem.at >= last - 1 && past > 2) mem.missed = true;
    if (mem.missed && past < -12) mem.missed = false;  // back before it: ride on
    if (mem.missed) return {next.point[0] - gd.x * 25, next.point[2] - gd.z * 25};
    if (off > 35) return {next.point[0], next.point[2]};
    double ahead = std::clamp(8 + 0.9 * speed, 14.0, 40.0);
    const Sample& a = along(mem.path->samples, mem.at, ahead);
    return {a.x, a.z};
}

// Traffic: a slower bike close ahead in the way (within 25 feet and a
// narrow cone) sets the speed to hold back to rather than ride into it.
double traffic_speed(const Bike* b, const Motion& m) {
    double follow = 1e9;
    double best = 25;
    const RaceTraffic& traffic = race_traffic();
    // The other bikes not farther than the cone's far corners (25 feet
    // ahead, 9.25 aside), picked out in order without a branch for each
    // bike (which way it goes is hard to guess): those farther are not in
    // the way. What is not finite goes on to the tests below.
    int near[RACE_SLOTS], n = 0;
    for (int k = 0; k < traffic.count; k++) {
        const TrafficBike& t = traffic.bikes[k];
        const double ox = t.p[0] - m.p.x, oz = t.p[2] - m.p.z, far2 = ox * ox + oz * oz;
        near[n] = k;
        n += (t.bike != b) & !((far2 > 800) & (far2 < HUGE_VAL));
    }
    for (int j = 0; j < n; j++) {
        const TrafficBike& t = traffic.bikes[near[j]];
        const Bike* o = t.bike;
        double ox = t.p[0] - m.p.x, oz = t.p[2] - m.p.z;
        double along_o = ox * m.fwd.x + oz * m.fwd.z, across = ox * m.left.x + oz * m.left.z;
        if (along_o < 2 || along_o > best || std::fabs(across) > 3 + 0.25 * along_o) continue;
        if (bike_crashed(o)) continue;
        double their = t.v[0] * m.fwd.x + t.v[2] * m.fwd.z;
        best = along_o;
        follow = their < m.forward_speed ? std::max(their - 1, 6.0) : 1e9;
    }
    return follow;
}

// A take-off ahead at this speed: the bike must meet it upright and steady,
// as anything it rolls at the lip it keeps rolling in the air.
bool takeoff_ahead(const PilotMemory& mem, const Motion& m) {
    const std::vector<Sample>& path = mem.path->samples;
    const Sample& here = path[size_t(mem.at)];
    int k_now = std::clamp(int(std::lround((m.forward_speed - 8) / (2 * pace_up()))), 0, SPEEDS - 1);
    for (size_t j = size_t(mem.at); j < path.size(); j++) {
        double dj = path[j].s - here.s;
        if (dj > std::max(2.0 * m.speed, 30.0)) break;
        if (path[j].flies >> k_now & 1) return true;
    }
    return false;
}

// The steering input, left positive: lean for the yaw rate that follows the
// pursuit arc toward the aim (2 sin(error) / distance per foot), damped by
// the yaw the bike already has.
double steering_input(const Bike* b, const Motion& m, double error, double dist, bool jumping, bool airborne) {
    const dReal* w = dBodyGetAngularVel(b->frame);
    const double speed = m.speed;
    double pursuit = std::fabs(error) < M_PI / 2 ? std::sin(error) : (error > 0 ? 1 : -1);
    double yaw_rate = 2 * pursuit / dist * std::max(speed, 4.0);
    // Facing well away from the aim (after a fall or a missed gate): turn
    // round tightly rather than circle wide.
    if (std::fabs(error) > 0.6) yaw_rate = (error > 0 ? 1 : -1) * std::max(std::fabs(yaw_rate), std::max(speed, 4.0) / 25);
    // No sharper than the tyres hold at this speed: slow down first.
    double most = std::min(1.2, 16 / std::max(speed, 1.0));
    yaw_rate = std::clamp(yaw_rate, -most, most);
    double lean = std::atan(yaw_rate * std::max(speed, 4.0) / GRAVITY) + 0.4 * (yaw_rate - w[1]);
    lean = std::clamp(lean, -0.6, 0.6);
    if (jumping) lean = std::clamp(lean, -0.05, 0.05);
    double full = (b->flags2 & BIKE_ARCADE) ? arcade_lean_limit(b) : allowed_lean(b, speed, 4);
    double steer = full > 1e-3 ? lean / full : 0;
    if (speed < 6) steer = std::clamp(1.0 * error, -0.4, 0.4);
    if (airborne) steer = 0;
    return std::clamp(steer, -1.0, 1.0);
}

// How fast: the path's speed at the pilot's pace, slower off the path or
// facing away, slow enough to turn onto the aim, and no faster than the
// traffic ahead.
double wanted_speed(PilotMemory& mem, double off, double error, double dist, double follow) {
    corner_limits(mem.path.get(), 12 * pilot_pace * pilot_pace);
    const double decel = 10 * pilot_pace;
    double want = pilot_shortcuts ? speed_from(mem.path.get(), mem.at, decel)
                                  : target_speed(mem.path->samples, mem.at, decel);
    if (off > 35 || mem.missed) want = std::min(want, 15.0);
    if (std::fabs(error) > 0.6) want = std::min(want, 8.0);
    double radius = dist / (2 * std::max(std::fabs(std::sin(std::min(std::fabs(error), M_PI / 2))), 0.02));
    want = std::min(want, std::max(std::sqrt(16.0 * radius), 8.0));
    return std::min(want, follow);
}

// Throttle and brakes for the wanted speed. In the air the rear wheel is
// the only handle on the pitch: the throttle spins it up and lifts the
// nose, the rear brake stops it and drops the nose; the bike is aimed along
// its flight. A wheelie closes the throttle.
void speed_controls(const Motion& m, double want, double pitch, double pitch_rate, bool airborne, bool wheelie,
                    ControlRecord* c) {
    const double forward_speed = m.forward_speed;
    if (airborne) {
        double along_flight = std::atan2(m.vel[1], std::max(forward_speed, 1.0));
        double e = pitch - along_flight + 0.35 * pitch_rate;
        if (e < -0.05) c->v[CONTROL_THROTTLE] = 1;
        else if (e > 0.05) c->v[CONTROL_REAR_BRAKE] = 1;
        else c->v[CONTROL_THROTTLE] = 0.3f;
    } else if (wheelie) {
        c->v[CONTROL_THROTTLE] = 0;
    } else if (forward_speed < want - 3) {
        c->v[CONTROL_THROTTLE] = 1;
    } else if (forward_speed > want + 2) {
        double brake = std::clamp((forward_speed - want - 2) / 5, 0.0, 1.0);
        c->v[CONTROL_FRONT_BRAKE] = float(brake);
        c->v[CONTROL_REAR_BRAKE] = float(brake);
    } else {
        c->v[CONTROL_THROTTLE] = float(std::clamp(0.5 + (want - forward_speed) / 6, 0.0, 1.0));
    }
}

// Stuck (standing for three seconds, or no gate for 30): back out for two
// seconds, then try again.
void back_out_when_stuck(PilotMemory& mem, int32_t tick, double speed, double error, ControlRecord* c) {
    mem.standing = speed < 2 ? mem.standing + 1 : 0;
    if (tick >= mem.reverse_until && (mem.standing > 3 * 128 || tick - mem.progress_tick > 30 * 128)) {
        mem.reverse_until = tick + 2 * 128;
        mem.progress_tick = tick;
        mem.standing = 0;
    }
    if (tick < mem.reverse_until) {
        c->v[CONTROL_THROTTLE] = 0;
        c->v[CONTROL_FRONT_BRAKE] = 0;
        c->v[CONTROL_REAR_BRAKE] = 0;
        c->v[CONTROL_BACK_UP] = 1;
        c->v[CONTROL_STEERING] = float(-std::clamp(error, -1.0, 1.0));
    }
}

// Slow in first gear a full throttle lifts the front or spins the rear:
// open it by the speed; up a steep face it takes more, and more again after
// standing still for a second. On the ground it opens no faster than a
// 32nd a tick.
void ease_throttle(PilotMemory& mem, double speed, double pitch, bool airborne, ControlRecord* c) {
    mem.stalled = speed < 1.5 && c->v[CONTROL_THROTTLE] > 0 ? mem.stalled + 1 : 0;
    double cap = 0.3 + speed / 20 + 1.5 * std::max(pitch, 0.0) + (mem.stalled > 128 ? 1 : 0);
    if (!airborne) {
        c->v[CONTROL_THROTTLE] = std::min(c->v[CONTROL_THROTTLE], float(std::clamp(cap, 0.3, 1.0)));
        c->v[CONTROL_THROTTLE] = std::min(c->v[CONTROL_THROTTLE], mem.throttle + 1.0f / 32);
    }
    mem.throttle = c->v[CONTROL_THROTTLE];
}

// Whether the pilot rides this tick: with timing, not fallen, past the
// gate's drop (on the gate it holds its bike there), its motion read into
// *m and a path built to the next gate. Otherwise its bike gets neutral
// controls.
bool ready_to_ride(Bike* b, PilotMemory& mem, const RiderTiming* timing, int32_t tick, Motion* m) {
    if (!timing || track_gates.normal <= 0 || bike_crashed(b)) {
        apply_controls(b, ControlRecord{});
        return false;
    }
    if (tick < race_timing.start_tick) {
        hold_on_the_gate(b, mem, tick);
        return false;
    }
    if (timing->gate != mem.gate) {
        mem.gate = timing->gate;
        mem.missed = false;
        mem.progress_tick = tick;
    }
    if (!read_motion(b, m)) {
        apply_controls(b, ControlRecord{});
        return false;
    }
    if (mem.path_gate != timing->gate) build_path(&mem, b, timing->gate);
    if (mem.path->samples.size() < 2) {
        apply_controls(b, ControlRecord{});
        return false;
    }
    return true;
}

// Where the bike is and where it goes: how far off its path, the point it
// aims at (its distance, and the heading error to it, left positive), and
// the speed traffic ahead holds it to.
struct Bearing {
    double off, dist, error, follow;
};

Bearing bearing(const Bike* b, PilotMemory& mem, const Motion& m, int gate) {
    const int last = mem.path->last;  // the path was built for this gate
    Bearing w;
    w.off = locate_on_path(mem, m.p, last);
    const TimingGate& next = gate_at(gate);
    const Vec2 gd = unit(next.direction[0], next.direction[2]);
    const Vec2 aim = aim_point(mem, next, gd, m.p, last, w.off, m.speed);
    w.follow = traffic_speed(b, m);
    Vec2 d = {aim.x - m.p.x, aim.z - m.p.z};
    w.dist = std::max(std::hypot(d.x, d.z), 1.0);
    w.error = std::atan2(d.x * m.left.x + d.z * m.left.z, d.x * m.fwd.x + d.z * m.fwd.z);
    return w;
}

void steer(const Bike* b, PilotMemory& mem, const Motion& m, const Bearing& w, bool airborne, ControlRecord* c) {
    const bool jumping = takeoff_ahead(mem, m);
    mem.steer = float(0.5 * mem.steer + 0.5 * steering_input(b, m, w.error, w.dist, jumping, airborne));
    c->v[CONTROL_STEERING] = mem.steer;  // left positive
}

// Throttle, brakes and clutch for the speed it wants (which the race
// runner shows), from its pitch and how fast that changes; the pitch.
double pace(const Bike* b, PilotMemory& mem, const Motion& m, const Bearing& w, bool airborne, ControlRecord* c) {
    const double want = wanted_speed(mem, w.off, w.error, w.dist, w.follow);
    mem.want = float(want);
    const bool wheelie = b->front_contact.depth <= 0 && b->rear_contact.depth > 0;
    const double pitch = std::asin(std::clamp(-m.R[6], -1.0, 1.0));  // nose up positive
    const double pitch_rate = (pitch - mem.pitch) * 128;
    mem.pitch = float(pitch);
    speed_controls(m, want, pitch, pitch_rate, airborne, wheelie, c);
    return pitch;
}

}  // namespace

void pilot_drive(Bike* b) {
    const int slot = b->slot;
    if (slot < 0 || slot >= RIDER_SLOTS) return;
    PilotMemory& mem = memory[slot];
    const int32_t tick = race_timing.tick;
    const RiderTiming* timing = race_timing.riders[slot].timing;
    Motion m;
    if (!ready_to_ride(b, mem, timing, tick, &m)) return;
    const Bearing w = bearing(b, mem, m, timing->gate);
    ControlRecord c;
    const bool airborne = b->front_contact.depth <= 0 && b->rear_contact.depth <= 0;
    steer(b, mem, m, w, airborne, &c);
    const double pitch = pace(b, mem, m, w, airborne, &c);
    back_out_when_stuck(mem, tick, m.speed, w.error, &c);
    ease_throttle(mem, m.speed, pitch, airborne, &c);
    apply_controls(b, c);
}

}  // namespace gr
