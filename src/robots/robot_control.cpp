// The robot rider: picks a recorded line per segment, rides it with the
// same controls a player has (steering by roll rate, throttle, brakes,
// clutch, gears), keeps clear of slower bikes, starts from the gate, and
// books how each line went.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/race.h"
#include "bike/bike.h"
#include "data/data.h"
#include "robots/robots.h"
#include "terrain/terrain.h"
#include "track/track.h"

namespace gr {

RobotState robot_states[160];
void (*robot_driver)(Bike* bike) = nullptr;

namespace {

constexpr double MAX_GROUND_LEAN = 1.1780972;  // 67.5 degrees
constexpr int CHAIN_SEGMENTS = 8;
constexpr double MIN_TURN_RADIUS = 12;  // feet
constexpr double MIN_AIM_DISTANCE = 15;  // feet
constexpr double MIN_CORNER_SPEED = 10;  // feet per second
constexpr double WALK_STEER_SPEED = 10;  // below it an arcade bike's bars point at the target, in part
constexpr double LOST_DISTANCE = 40;     // feet from the next point of the path
constexpr double ON_LINE_DISTANCE = 8;   // feet: riding on its line
constexpr double WALK_TURN_ANGLE = 1.2;  // radians off the bike's heading: a target turned for at walking pace
constexpr double WALK_TURN_SPEED = 6;    // feet per second
constexpr double RETRACE_SPEED = 12;     // feet per second, riding back the way it came

// The length of a vector across the ground, (dx, dz). A plain root: the
// library's hypot guards against overflow these distances never reach, and
// at several hundred calls a tick its care cost a fifth of the robots' time.
inline double ground_distance(double dx, double dz) { return std::sqrt(dx * dx + dz * dz); }

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

double uniform() { return double(random_next() & 0xffffff) / double(0x1000000); }

// The bike's horizontal frame: position, forward and right (the frame's +x),
// and its lean.
struct Ground {
    double px, py, pz;
    double fx, fz;  // forward, unit
    double rx, rz;  // right, unit
    double lean;
    double tan_lean;  // tan(lean), asked for twice a tick
    double side(double x, double z) const { return (x - px) * rx + (z - pz) * rz; }
    double ahead(double x, double z) const { return (x - px) * fx + (z - pz) * fz; }
};

Ground ground_frame(const Bike* b) {
    const dReal* p = dBodyGetPosition(b->frame);
    const dReal* R = dBodyGetRotation(b->frame);
    Ground g{p[0], p[1], p[2], -R[2], -R[10], 0, 0, bike_lean(b), 0};
    g.tan_lean = std::tan(g.lean);
    double l = ground_distance(g.fx, g.fz);
    if (l < 1e-9) g.fx = 0, g.fz = -1, l = 1;
    g.fx /= l, g.fz /= l;
    g.rx = -g.fz, g.rz = g.fx;
    return g;
}

double speed_of(const dReal* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// Whether ground_distance(dx, dz) is below (nearer_than) or above
// (farther_than) r, told by the squared distance unless that is too close to
// r squared to be sure: the same answers without a root for each of the
// many points a tick looks at.
bool nearer_than(double dx, double dz, double r) {
    const double dd = dx * dx + dz * dz, rr = r * r;
    if (dd < rr * (1 - 1e-9)) return true;
    if (dd > rr * (1 + 1e-9)) return false;
    return ground_distance(dx, dz) < r;
}

bool farther_than(double dx, double dz, double r) {
    const double dd = dx * dx + dz * dz, rr = r * r;
    if (dd > rr * (1 + 1e-9)) return true;
    if (dd < rr * (1 - 1e-9)) return false;
    return ground_distance(dx, dz) > r;
}

// ---------------------------------------------------------------------------
// Picking

// Lowest chain cost starting with each line of race segment k, over the
// next CHAIN_SEGMENTS segments.
void chain_costs(int race_segment, int level, double out[LINES_PER_SEGMENT]) {
    double next[LINES_PER_SEGMENT], cur[LINES_PER_SEGMENT];
    const RacingLine* after = nullptr;
    for (int j = CHAIN_SEGMENTS - 1; j >= 0; j--) {
        const RacingLine* e = segment_lines(line_segment(race_segment + j));
        for (int a = 0; a < LINES_PER_SEGMENT; a++) {
            cur[a] = 1e300;
            if (!e || !e[a].point_count) continue;
            double c = line_cost(e[a], level), best = 1e300, any = 1e300;
            for (int b = 0; after && b < LINES_PER_SEGMENT; b++) {
                if (next[b] >= 1e299) continue;
                any = std::min(any, next[b]);
                if (next[b] < best && line_transition_allowed(e[a], after[b])) best = next[b];
            }
            // No way on from here: as if the robot fell on the way.
            if (best >= 1e299 && any < 1e299) best = any + 640;
            cur[a] = c + (best < 1e299 ? best : 0);
        }
        memcpy(next, cur, sizeof next);
        after = e;
    }
    memcpy(out, next, sizeof next);
}

double pick_match(const Bike* b, const RobotState& r, const RacingLine& cand) {
    if (!cand.point_count) return 0;
    if (r.line_count < 3) {
        const dReal* p = dBodyGetPosition(b->frame);
        const LinePoint& q = cand.points[0];
        double d = std::sqrt((p[0] - q.x) * (p[0] - q.x) + (p[1] - q.y) * (p[1] - q.y) + (p[2] - q.z) * (p[2] - q.z));
        return clamp01((100 - d) / 96);
    }
    if (cand.point_count < 2) return 0;
    const size_t n = r.path.size();
    double e[2];
    curve_centre(r.path[n - 3], r.path[n - 2], r.path[n - 1], e);
    const LinePoint& last = r.path[n - 1];
    double s_end = std::fabs(last.speed);
    double g = ground_distance(last.x - e[0], last.z - e[1]);
    double d0 = ground_distance(cand.points[0].x - e[0], cand.points[0].z - e[1]);
    double d1 = ground_distance(cand.points[1].x - e[0], cand.points[1].z - e[1]);
    double s0 = std::fabs(cand.points[0].speed);
    double a = clamp01((15 + s0 - s_end) * 0.2);
    double bb = clamp01((5 - std::fabs(g - d0)) * 2 / 7);
    double c = clamp01((3 - std::fabs(d1 - d0)) * 0.5);
    return a * std::pow(bb * c, 3);
}

// ---------------------------------------------------------------------------
// Riding

// A point of the path at a fractional index (clamped to the path).
LinePoint path_at(const std::vector<LinePoint>& p, double at) {
    at = std::clamp(at, 0.0, double(p.size() - 1));
    size_t i = size_t(at);
    if (i + 1 >= p.size()) return p.back();
    double f = at - double(i);
    const LinePoint &a = p[i], &c = p[i + 1];
    LinePoint q;
    q.x = float(a.x + (c.x - a.x) * f);
    q.y = float(a.y + (c.y - a.y) * f);
    q.z = float(a.z + (c.z - a.z) * f);
    q.speed = float(std::fabs(a.speed) + (std::fabs(c.speed) - std::fabs(a.speed)) * f);
    q.lean = float(a.lean + (c.lean - a.lean) * f);
    return q;
}

// The fractional position on the path: the last point not ahead of the
// frame, searched backwards from just past the next point, and where the
// forward distance crosses zero towards the following one.
double path_position(const RobotState& r, const Ground& g) {
    const int n = int(r.path.size());
    int i = std::min(r.next + 1, n - 1);
    int stop = std::max(0, r.next - 40);
    for (; i >= stop; i--)
        if (g.ahead(r.path[size_t(i)].x, r.path[size_t(i)].z) <= 0) break;
    if (i < stop) return std::max(r.next - 1, 0);
    if (i + 1 >= n) return n - 1;
    double a = g.ahead(r.path[size_t(i)].x, r.path[size_t(i)].z);
    double c = g.ahead(r.path[size_t(i) + 1].x, r.path[size_t(i) + 1].z);
    return i + (c - a > 1e-9 ? std::clamp(-a / (c - a), 0.0, 1.0) : 0.0);
}

// Points following i that lie nearly straight ahead, one after another (at most `most`).
int straight_points(const RobotState& r, const Ground& g, int i, int most) {
    int n = 0;
    for (int j = i + 1; j < int(r.path.size()) && n < most; j++, n++) {
        double f = g.ahead(r.path[size_t(j)].x, r.path[size_t(j)].z);
        double s = g.side(r.path[size_t(j)].x, r.path[size_t(j)].z);
        if (f <= 0 || std::fabs(s) > f / 8) break;
    }
    return n;
}

// The next take-off within 20 points: two airborne points in a row.
struct TakeOff {
    double t = 1e9;  // seconds to it
    int index = -1;
    double speed = 0;  // its recorded speed
};

TakeOff next_takeoff(const RobotState& r, const Ground& g, int i, double v) {
    TakeOff to;
    const int n = int(r.path.size());
    for (int j = i + 1; j + 1 < n && j <= i + 20; j++) {
        if (r.path[size_t(j)].speed < 0 && r.path[size_t(j) + 1].speed < 0) {
            const LinePoint& q = r.path[size_t(std::min(i + 1, n - 1))];
            double d = ground_distance(q.x - g.px, q.z - g.pz);
            to.t = d / std::max(v, 1.0) + 0.25 * (j - (i + 1));
            to.index = j;
            to.speed = std::fabs(r.path[size_t(j)].speed);
            return to;
        }
    }
    return to;
}

// Footprint of a bike on the ground: 4 feet wide, from 4 feet behind to 4
// feet plus a second of travel ahead, along its velocity.
struct Footprint {
    double c[4][2];
    double lo[2], hi[2];  // the box round the corners
};

// How far a footprint reaches from its bike's frame at most, for a bike at
// ground speed s.
double footprint_reach(double s) { return ground_distance(4 + s, 2.0); }

// The footprint of a bike at p with velocity v, whose ground speed is s.
Footprint footprint(const dReal* p, const dReal* v, double s) {
    double ux = 1, uz = 0;
    if (s > 0.1) ux = v[0] / s, uz = v[2] / s;
    double wx = -uz * 2, wz = ux * 2;
    double back = -4, front = 4 + s;
    Footprint f;
    double corners[4][2] = {{back, 1}, {front, 1}, {front, -1}, {back, -1}};
    for (int k = 0; k < 4; k++) {
        f.c[k][0] = p[0] + ux * corners[k][0] + wx * corners[k][1];
        f.c[k][1] = p[2] + uz * corners[k][0] + wz * corners[k][1];
    }
    for (int a = 0; a < 2; a++) {
        f.lo[a] = std::min({f.c[0][a], f.c[1][a], f.c[2][a], f.c[3][a]});
        f.hi[a] = std::max({f.c[0][a], f.c[1][a], f.c[2][a], f.c[3][a]});
        // A corner that is not a number bounds nothing.
        if (std::isnan(f.c[0][a] + f.c[1][a] + f.c[2][a] + f.c[3][a])) f.lo[a] = -HUGE_VAL, f.hi[a] = HUGE_VAL;
    }
    return f;
}

// A bike's footprint and reach as last worked out, with the frame's ground
// position and velocity they came from: in a bunch every robot asks for the
// footprints of the bikes around it, which stay the same for the whole tick.
struct KnownFootprint {
    uint64_t key[4] = {};  // the bits of x, z, vx and vz
    double reach = 0;
    Footprint f{};
    bool known = false;
};
KnownFootprint known_footprints[RACE_SLOTS];

const KnownFootprint& footprint_of(int slot, const dReal* p, const dReal* v) {
    KnownFootprint& k = known_footprints[slot];
    const uint64_t key[4] = {std::bit_cast<uint64_t>(double(p[0])), std::bit_cast<uint64_t>(double(p[2])),
                             std::bit_cast<uint64_t>(double(v[0])), std::bit_cast<uint64_t>(double(v[2]))};
    if (!k.known || std::memcmp(k.key, key, sizeof key) != 0) {
        std::memcpy(k.key, key, sizeof key);
        const double s = ground_distance(v[0], v[2]);
        k.reach = footprint_reach(s);
        k.f = footprint(p, v, s);
        k.known = true;
    }
    return k;
}

// Whether r lies to the left of the line from p to q (strictly).
bool left_of(const double p[2], const double q[2], const double r[2]) {
    return (q[0] - p[0]) * (r[1] - p[1]) - (q[1] - p[1]) * (r[0] - p[0]) > 0;
}

// Whether an edge of one footprint crosses an edge of the other: each
// edge's ends on either side of the other edge's line. Which side of each
// edge every corner of the other footprint lies on is worked out once.
bool footprints_cross(const Footprint& a, const Footprint& b) {
    // Boxes apart by more than the side tests' rounding (far under a
    // millionth of a foot at these sizes): no edge can cross.
    constexpr double APART = 1e-6;
    for (int k = 0; k < 2; k++)
        if (a.hi[k] + APART < b.lo[k] || b.hi[k] + APART < a.lo[k]) return false;
    bool b_left_of_a[4][4], a_left_of_b[4][4];
    for (int i = 0; i < 4; i++)
        for (int k = 0; k < 4; k++) {
            b_left_of_a[i][k] = left_of(a.c[i], a.c[(i + 1) % 4], b.c[k]);
            a_left_of_b[i][k] = left_of(b.c[i], b.c[(i + 1) % 4], a.c[k]);
        }
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            if (b_left_of_a[i][j] != b_left_of_a[i][(j + 1) % 4] && a_left_of_b[j][i] != a_left_of_b[j][(i + 1) % 4])
                return true;
    return false;
}

// The search for the nearest bike ahead whose footprint crosses this one's.
// Footprints out of each other's reach cannot cross. A footprint reaches
// less than 6 feet plus its bike's speed from the frame: a squared distance
// over this bike's reach and that sum rules out the far bikes with no root
// taken (the race worked out each bike's speed once for the tick).
struct CrossingSearch {
    const Bike* b;
    const Ground& g;
    const KnownFootprint& mine;
    const Bike* nearest = nullptr;
    double nearest_d = 1e300;

    CrossingSearch(const Bike* bike, const Ground& ground)
        : b(bike), g(ground),
          mine(footprint_of(bike->slot, dBodyGetPosition(bike->frame), dBodyGetLinearVel(bike->frame))) {}

    // Another bike riding ahead of this one at more than walking pace, and
    // not surely out of reach. A fallen, standing or crawling bike is ridden
    // round, not waited behind: waiting for it would stop the robot for good.
    bool may_reach(const TrafficBike& t) const {
        const double* op = t.p;
        const double dx = op[0] - g.px, dz = op[2] - g.pz, dd = dx * dx + dz * dz;
        const double bound = mine.reach + 6 + t.speed + 1e-6;
        // (Bitwise: which way each test goes is hard to guess bike by bike,
        // and a guessed branch costs more than the tests.)
        return (t.bike != b) & t.riding & !(g.ahead(op[0], op[2]) <= 0) & !(t.speed < 3) &
               !(dd > bound * bound * (1 + 1e-9));
    }

    // A bike that may reach this one.
    void consider(const TrafficBike& t) {
        const double* op = t.p;
        const double dx = op[0] - g.px, dz = op[2] - g.pz;
        // Every footprint reaches at least sqrt(20) feet (4 ahead, 2 aside),
        // which is often enough to tell the two reach each other.
        const KnownFootprint& theirs = footprint_of(t.slot, op, t.v);
        if (!nearer_than(dx, dz, mine.reach + 4.47) && farther_than(dx, dz, mine.reach + theirs.reach + 1e-6))
            return;
        // No nearer than the nearest found so far: it cannot be chosen.
        if (nearest && farther_than(dx, dz, nearest_d)) return;
        if (!footprints_cross(mine.f, theirs.f)) return;
        const double d = ground_distance(dx, dz);
        if (d >= nearest_d) return;
        nearest = t.bike;
        nearest_d = d;
    }

    // The bikes that may reach this one are picked out first, in the
    // traffic's order, without a branch for each bike.
    void run() {
        const RaceTraffic& traffic = race_traffic();
        int near[RACE_SLOTS], n = 0;
        for (int k = 0; k < traffic.count; k++) {
            near[n] = k;
            n += may_reach(traffic.bikes[k]);
        }
        for (int j = 0; j < n; j++) consider(traffic.bikes[near[j]]);
    }
};

// The speed to ride behind bike `ahead`, D feet away: from its speed across
// this bike's turning circle (R0 its radius), by the distance the two close
// in while this one slows to it.
double speed_behind(const Bike* ahead, double D, const Ground& g, double R0, double v, double target) {
    double T = std::min((race_timing.tick - race_timing.start_tick) / 128.0, 100.0);
    double w = clamp01((T - 3) / 2) * clamp01((120 - T) / 100);
    const dReal* op = dBodyGetPosition(ahead->frame);
    const dReal* ov = dBodyGetLinearVel(ahead->frame);
    double cx = g.px + std::clamp(R0, -1e4, 1e4) * g.rx, cz = g.pz + std::clamp(R0, -1e4, 1e4) * g.rz;
    double ux = op[0] - cx, uz = op[2] - cz, ul = ground_distance(ux, uz);
    double sB = 0;
    if (ul > 1e-9) {
        ux /= ul, uz /= ul;
        double along = ov[0] * ux + ov[2] * uz;
        double px = ov[0] - along * ux, pz = ov[2] - along * uz;
        if (px * g.fx + pz * g.fz > 0) sB = ground_distance(px, pz);
    }
    const double near = 8 * w + 12;
    if (D < near) return std::min(target, (1 - 0.25 * w) * sB);
    if (sB < target) {
        double tau = (sB - v) * -0.2;
        double X = (-2.5 * tau * tau + v * tau) - (tau * sB + D);
        if (X > -near) target += (sB - target) * clamp01((X + near) / 3);
    }
    return target;
}

// Lowers the target speed for the nearest bike ahead whose footprint
// crosses this one's.
double avoidance(const Bike* b, const Ground& g, double R0, double v, double target) {
    CrossingSearch search(b, g);
    search.run();
    if (!search.nearest) return target;
    robot_states[b->slot].avoiding = search.nearest->slot;
    return speed_behind(search.nearest, search.nearest_d, g, R0, v, target);
}

// Camber of the ground at (x, z) across a heading whose right-hand
// direction is (rx, rz) is the lean that stands square to the ground there
// (positive to the left): this is its sine, negated, from the ground's
// normal.
double camber_sine(const float n[3], double rx, double rz) {
    // The terrain's normal comes unscaled (its length grows with the grid
    // spacing): unscaled, a gentle side slope read as a wall, whose clamp
    // held robots upright at walking pace along straights.
    const double len = std::sqrt(double(n[0]) * n[0] + double(n[1]) * n[1] + double(n[2]) * n[2]);
    if (len < 1e-9) return 0;
    return std::clamp((double(n[0]) * rx + double(n[2]) * rz) / len, -1.0, 1.0);
}

// False when the camber whose sine this is is surely smaller than `most`
// either way, told without its arc sine (an arc sine is at most pi/2 times
// its sine); otherwise true, with the camber in *c.
bool camber_within(double sine, double most, double* c) {
    if (std::fabs(sine) * (M_PI / 2) < most - 1e-9) return false;
    *c = -std::asin(sine);
    return true;
}

// The shape at point j, its entry made on first use: the path only grows
// at its end, so a point's neighbours stay until the path is cleared.
PathShape& path_shape(RobotState& r, int j) {
    if (r.shape.size() < r.path.size()) r.shape.resize(r.path.size());
    return r.shape[size_t(j)];
}

// The camber's sine at path point j across (rx, rz). The ground's normal
// there is kept and read again only once the ground under the point has
// changed (ruts, the editor), and the sine only for another direction.
double path_camber_sine(RobotState& r, int j, double rx, double rz) {
    PathShape& s = path_shape(r, j);
    if (!ground_corners_same(s.ground)) {
        const LinePoint& q = r.path[size_t(j)];
        terrain_normal_at(float(q.x), float(q.z), s.normal, &s.ground);
        s.camber_rx = std::numeric_limits<double>::quiet_NaN();
    }
    if (!(s.camber_rx == rx && s.camber_rz == rz))
        s.camber_rx = rx, s.camber_rz = rz, s.camber_sine = camber_sine(s.normal, rx, rz);
    return s.camber_sine;
}

// The right-hand direction of the path at point j (from its neighbours),
// or the bike's own where the path gives none. It is kept for the points
// whose following neighbour is there to stay.
void path_right(RobotState& r, int j, const Ground& g, double* rx, double* rz) {
    const std::vector<LinePoint>& p = r.path;
    const int n = int(p.size());
    const bool lasting = j + 1 < n;
    if (lasting) {
        const PathShape& known = path_shape(r, j);
        if (!std::isnan(known.rx)) {
            *rx = known.rx, *rz = known.rz;
            return;
        }
    }
    const LinePoint& a = p[size_t(std::max(j - 1, 0))];
    const LinePoint& c = p[size_t(std::min(j + 1, n - 1))];
    double fx = c.x - a.x, fz = c.z - a.z, l = ground_distance(fx, fz);
    if (l < 1e-6) {
        *rx = g.rx, *rz = g.rz;
        return;
    }
    *rx = -fz / l, *rz = fx / l;
    if (lasting) path_shape(r, j).rx = *rx, path_shape(r, j).rz = *rz;
}

double ground_lean_limit(double x, double z) {
    // Few surfaces, read many times a tick: the last grip's angle is kept.
    static double last_mu = 0, last_limit = 0;
    double mu = terrain_surface_at(float(x), float(z)).friction_value[0];
    if (mu != last_mu) last_mu = mu, last_limit = std::min(std::atan(std::max(mu, 0.0)), MAX_GROUND_LEAN);
    return last_limit;
}

// Gear choice. Up only when the revs come from the road: not with the
// clutch slipping (a start) or the rear wheel spinning free in the air or
// on its side, which ran a stopped bike up to top gear. A bike that shifts
// itself waits for its rear tyre to grip before it shifts up; in mud it
// hardly ever does, and robots screamed along at the rev limit in first
// gear, spinning the rear ever more. So past the shift point, with most of
// the wheel's speed the road's, the robot shifts up itself.
constexpr double SHIFT_SLIP_SHARE = 0.25;  // the rear's slip as a share of the bike's speed v

int gear_shift(const Bike* b, RobotState& r, double v, int32_t tick) {
    if (tick - r.last_shift_tick < 32) return 0;
    const bool automatic = b->flags & BIKE_AUTO_SHIFT;
    const double rpm = engine_rpm(b);
    const bool driving = b->clutch >= 0.99 && b->rear_contact.depth > 0;
    const bool next_gear = b->gear + 1 < GEAR_COUNT && b->model.gear_ratio[b->gear + 1] > 0;
    int s = 0;
    if (driving && next_gear && rpm > b->model.shift_up_rpm &&
        (!automatic || speed_of(b->rear_contact.velocity) < SHIFT_SLIP_SHARE * v))
        s = 1;
    else if (!automatic && rpm < b->model.shift_down_rpm && b->gear > 0)
        s = -1;
    if (s) r.last_shift_tick = tick;
    return s;
}

// The path point nearest to p (ground plane); 0 for an empty path.
int nearest_point(const RobotState& r, const dReal* p) {
    int best = 0;
    double bd = 1e300;
    for (size_t j = 0; j < r.path.size(); j++) {
        double d = ground_distance(r.path[j].x - p[0], r.path[j].z - p[2]);
        if (d < bd) bd = d, best = int(j);
    }
    return best;
}

// Whether the bike at (x, z) is still short of path point j along the
// course: behind it by more than `margin` feet, measured along the path's
// own direction there (from its neighbours).
bool short_of_point(const std::vector<LinePoint>& p, int j, double x, double z, double margin) {
    const int n = int(p.size());
    const LinePoint& a = p[size_t(std::max(j - 1, 0))];
    const LinePoint& c = p[size_t(std::min(j + 1, n - 1))];
    double dx = c.x - a.x, dz = c.z - a.z, l = ground_distance(dx, dz);
    if (l < 1e-6) return false;
    return ((p[size_t(j)].x - x) * dx + (p[size_t(j)].z - z) * dz) / l > margin;
}

// The path point to take up again when lost: the nearest of the next 24
// points that the bike is still short of along the course, else the
// nearest from 8 back. Along the course, not ahead of the bike: a bike
// facing backwards (after riding back along its trail, say) took up points
// behind it on the course, and as its next point swapped between two of
// them every few seconds it stood beside its line.
int relocate(const RobotState& r, const Ground& g) {
    int best = r.next, best_ahead = -1;
    double bd = 1e300, bd_ahead = 1e300;
    for (int j = std::max(0, r.next - 8); j < std::min(int(r.path.size()), r.next + 24); j++) {
        const LinePoint& p = r.path[size_t(j)];
        double d = ground_distance(p.x - g.px, p.z - g.pz);
        if (d < bd) bd = d, best = j;
        if (j >= r.next && d < bd_ahead && short_of_point(r.path, j, g.px, g.pz, 2)) bd_ahead = d, best_ahead = j;
    }
    return best_ahead >= 0 ? best_ahead : best;
}

// A robot pushed wide of its path takes it up again at the point nearest
// to it, from the next point on (never back along it: that turned robots
// round to ride the course backwards), when that point is within reach.
// False when none is.
bool take_up_nearby(RobotState& r, const Ground& g, int32_t tick) {
    int best = -1;
    double bd = LOST_DISTANCE;
    for (int j = std::max(0, r.next); j < int(r.path.size()); j++) {
        double d = ground_distance(r.path[size_t(j)].x - g.px, r.path[size_t(j)].z - g.pz);
        if (d < bd) bd = d, best = j;
    }
    if (best < 0) return false;
    r.next = std::min(best + 1, int(r.path.size()) - 1);
    r.recovery = 3;
    r.progress_tick = tick;
    return true;
}

// Keeps the robot on its path: progress, and getting back after a stop.
// False when the robot has nothing to ride.
bool follow_path(RobotState& r, const Ground& g, int32_t tick, double* position) {
    if (r.path.empty() || r.next >= int(r.path.size()) + 1) return false;
    double at = path_position(r, g);
    int reached = int(at) + 1;
    // A point counts as reached only near it (facing away after a fall,
    // every point is "behind").
    const LinePoint& near = r.path[size_t(std::min(int(at), int(r.path.size()) - 1))];
    if (reached > r.next && farther_than(near.x - g.px, near.z - g.pz, 25)) reached = r.next, at = std::max(r.next - 1, 0);
    // Or by going over it, whichever way the bike faces (circling a point
    // beside it in a tight turn, the forward test never passed it).
    if (reached <= r.next && r.next < int(r.path.size())) {
        const LinePoint& p = r.path[size_t(r.next)];
        if (nearer_than(p.x - g.px, p.z - g.pz, 6)) reached = r.next + 1, at = std::max(at, double(r.next));
    }
    if (reached > r.next) {
        r.next = reached;
        r.progress_tick = tick;
        if (r.recovery > 0) r.recovery--;
    }
    const int32_t idle = tick - r.progress_tick;
    if (idle > 40 * 128) {
        r.next = int(tick % int32_t(r.path.size()));
        r.recovery = 3;
        r.progress_tick = tick;
    } else if (idle > 3 * 128 && tick - r.relocate_tick > 3 * 128) {
        // Lost (a fall, a push off the line, a turn gone wide): take up the
        // path again, every 3 s while no progress comes, at the nearest of
        // the points to come that lies ahead of the bike, else the nearest
        // around where it was (turning back for a point already behind kept
        // a robot circling for minutes).
        r.next = relocate(r, g);
        r.recovery = 3;
        r.relocate_tick = tick;
    }
    *position = at;
    return r.next < int(r.path.size());
}

}  // namespace

// ---------------------------------------------------------------------------
// Personality, level, picking

void robot_set_personality(int slot, const char* name) {
    if (slot < 0 || slot >= 160) return;
    RobotState& r = robot_states[slot];
    r = RobotState{};
    r.personality = personality_index(name);
    const Personality& p = personalities[r.personality];
    r.start_delay = float(p.start_delay_min + (p.start_delay_max - p.start_delay_min) * uniform());
    r.clutch_release = float(0.125 + 0.375 * uniform());
    r.throttle_ramp = float(0.25 + 0.5 * uniform());
}

void robot_bike_setup(Bike* b, bool arcade_allowed) {
    // Not the rider's body: setting its mass share again moved the frame's
    // body a tenth of a foot, and replays rebuild from the bike as built.
    const BikeSetup s;
    apply_drivetrain_setup(b, s);
    apply_riding_assists(b, s, arcade_allowed);
}

int robot_level(int slot) {
    const RobotState& r = robot_states[slot];
    const Personality& p = personalities[std::clamp(r.personality, 0, PERSONALITY_COUNT - 1)];
    const std::vector<Standing>& st = race_timing.standings;
    double lead = 0;
    if (st.size() >= 2 && st[0].slot == slot) {
        const RiderTiming* me = race_timing.riders[slot].timing;
        const RiderTiming* second = race_timing.riders[st[1].slot].timing;
        if (me && second && second->gate > 0) {
            int j = second->gate - 1;
            while (j >= 0 && (j >= int(second->times.size()) || second->times[size_t(j)] < 0)) j--;
            if (j >= 0 && j < int(me->times.size()) && me->times[size_t(j)] >= 0)
                lead = std::max(0.0, (second->times[size_t(j)] - me->times[size_t(j)]) / 128.0);
        }
    }
    return lead > p.lead_threshold ? p.level_far : p.level_near;
}

void robot_pick_values(int slot, int race_segment, int level, PickValue out[LINES_PER_SEGMENT]) {
    const RobotState& r = robot_states[slot];
    const Bike* b = slot >= 0 && slot < RACE_SLOTS ? race.slots[slot].bike : nullptr;
    const int segment = line_segment(race_segment);
    const RacingLine* e = segment_lines(segment);
    for (int i = 0; i < LINES_PER_SEGMENT; i++) out[i] = PickValue{0, 0, -1};
    if (!e) return;
    double cost[LINES_PER_SEGMENT];
    chain_costs(race_segment, level, cost);
    double c_min = 1e300;
    for (int i = 0; i < LINES_PER_SEGMENT; i++)
        if (e[i].point_count) c_min = std::min(c_min, cost[i]);
    const int32_t tick = race_timing.tick;
    const double since_load = (tick - line_store.loaded_tick) / 128.0;
    const double bonus = std::clamp((since_load - 40) * 0.05, 0.0, 1.0);
    const int chosen = level < 3 ? chosen_line(level, segment) : 0;
    for (int i = 0; i < LINES_PER_SEGMENT; i++) {
        const RacingLine& l = e[i];
        if (!l.point_count) continue;
        double score = cost[i] < 1 ? 1 : c_min / cost[i];
        if (level < 3 && chosen && l.id == chosen) score += bonus * (1 - score);
        if (race_segment == 0) score = 0.2 * score + 0.8;
        double match = b ? pick_match(b, r, l) : 0;
        double since_pick = (tick - l.last_picked) / 128.0;
        out[i] = PickValue{score, match, match + std::clamp(since_pick / 3, 0.0, 1.0) * score};
    }
}

void robot_pick_line(Bike* b) {
    const int slot = b->slot;
    if (slot < 0 || slot >= RACE_SLOTS) return;
    RobotState& r = robot_states[slot];
    const int k = r.line_segment + 1;
    PickValue v[LINES_PER_SEGMENT];
    robot_pick_values(slot, k, robot_level(slot), v);
    int best = -1;
    for (int i = 0; i < LINES_PER_SEGMENT; i++)
        if (v[i].value >= 0 && (best < 0 || v[i].value > v[best].value)) best = i;
    if (best < 0) return;
    RacingLine& l = segment_lines(line_segment(k))[best];
    const int32_t tick = race_timing.tick;
    if (log_debug_level)
        log_printf("auto pilot: picking %d score = %f match = %f last_picked = %f\n", best, v[best].score,
                   v[best].match, (tick - l.last_picked) / 128.0);
    l.last_picked = tick;
    r.path.insert(r.path.end(), l.points.begin(), l.points.end());
    r.line_ends[k & 7] = int(r.path.size());
    r.line_count = l.point_count;
    r.line_segment = k;
    b->robot.line_ids[k % ROBOT_LINE_MEMORY] = l.id;
}

// ---------------------------------------------------------------------------
// Statistics

void robot_gate_passed(int slot, int k) {
    if (slot < 0 || slot >= RACE_SLOTS) return;
    RobotState& r = robot_states[slot];
    Bike* b = race.slots[slot].bike;
    const int32_t now = race_timing.tick;
    if (b && k == r.gates_passed && k >= 1) {
        // The segment before this one is complete with its second time.
        const int done = k - 1;
        const int32_t start = done == 0 ? race_timing.start_tick : r.gate_ticks[(done - 1) & 3];
        int32_t& id = b->robot.line_ids[done % ROBOT_LINE_MEMORY];
        line_book_run(line_segment(done), id, r.gate_ticks[done & 3] - start, now - start);
        id = -1;
    }
    r.gate_ticks[k & 3] = now;
    r.gates_passed = k + 1;
}

void robot_crashed(int slot) {
    if (slot < 0 || slot >= RACE_SLOTS || !race.slots[slot].bike) return;
    RobotState& r = robot_states[slot];
    Bike* b = race.slots[slot].bike;
    const int cur = r.gates_passed;
    line_book_failure(line_segment(cur), b->robot.line_ids[cur % ROBOT_LINE_MEMORY]);
    if (cur >= 1 && race_timing.tick - r.gate_ticks[(cur - 1) & 3] < 128)
        line_book_failure(line_segment(cur - 1), b->robot.line_ids[(cur - 1) % ROBOT_LINE_MEMORY]);
    for (int& id : b->robot.line_ids) id = -1;
}

// ---------------------------------------------------------------------------
// The control tick

namespace {

// What the steering and speed parts need from the path for this tick.
struct Aim {
    double position = 0;  // fractional path index
    double tx = 0, tz = 0;  // steering target
    double speed = 0;     // target speed
    TakeOff takeoff;
    int straight = 0;     // following points nearly straight ahead (at most 6)
    double bike_most = 0; // the most lean the bike's riding mode asks for (arcade's limit, worked out once a tick)
    double path_speed = 0;  // what the path asks, braking ahead of time included, before a take-off's blend
};

// A steep rise on the path ahead is ridden at the speed that carries the
// bike over its top: where the line was recorded crawling up a face (its
// rider slowed on it, spinning), a robot braking to that crawl at the foot
// stalled on the face, slid back and dug in. The speed is what the rise's
// height asks on momentum alone; 0 when no steep rise lies within reach.
constexpr double CLIMB_SLOPE = 0.3;     // rise over run that counts as a face
constexpr double CLIMB_REACH = 40;      // feet ahead looked at
constexpr double CLIMB_LEAST_RISE = 1.5;  // feet

// Whether the path climbs steeply from p to q.
bool steep_step(const LinePoint& p, const LinePoint& q) {
    // No rise of the slope's own size over a foot is steep, however short.
    const float rise = q.y - p.y;
    if (!(rise > CLIMB_SLOPE)) return false;
    return rise > CLIMB_SLOPE * std::max(double(ground_distance(q.x - p.x, q.z - p.z)), 1.0);
}

double climb_speed(const RobotState& r, const Ground& g, int i) {
    const int n = int(r.path.size());
    double top = -1e9;
    bool steep = false;
    const LinePoint* prev = nullptr;
    // By distance, not by points: where the line crawled its points lie a
    // foot apart, and the next few points showed only the face's foot.
    for (int j = std::max(i, 0); j < n && j <= i + 64; j++) {
        const LinePoint& q = r.path[size_t(j)];
        if (farther_than(q.x - g.px, q.z - g.pz, CLIMB_REACH)) break;
        if (prev && steep_step(*prev, q)) steep = true;
        top = std::max(top, double(q.y));
        prev = &q;
    }
    const double rise = top - g.py;
    if (!steep || rise < CLIMB_LEAST_RISE) return 0;
    return std::sqrt(2 * GRAVITY * rise);
}

// Whether the path climbs steeply from point i to the next.
bool on_rise(const RobotState& r, int i) {
    if (i + 1 >= int(r.path.size())) return false;
    return steep_step(r.path[size_t(i)], r.path[size_t(i) + 1]);
}

// The radius of the path's bend at point j (from its neighbours, which it
// must have).
double bend_radius(RobotState& r, int j) {
    double& radius = path_shape(r, j).bend_radius;
    if (std::isnan(radius)) {
        const LinePoint& q = r.path[size_t(j)];
        double c[2];
        curve_centre(r.path[size_t(j - 1)], q, r.path[size_t(j + 1)], c);
        radius = ground_distance(q.x - c[0], q.z - c[1]);
    }
    return radius;
}

// Braking ahead of time: the speed no faster than lets the robot slow, at
// 16 feet per second squared, to the speed recorded at each of the points
// after point i and to the cornering limit of the path's bend there (grip:
// the sideways acceleration the ground and the bike allow), starting from
// `speed`. *corner gets the bends' limit alone.
double braking_speed(RobotState& r, const Ground& g, int i, double grip, double speed, double* corner) {
    *corner = 1e9;
    // (Before the path's start the position is negative: the points ahead
    // start at the first.)
    for (int j = std::max(i + 1, 0); j < int(r.path.size()) && j <= i + 8; j++) {
        const LinePoint& q = r.path[size_t(j)];
        double at_j = std::max(std::fabs(double(q.speed)), WALK_TURN_SPEED);
        const bool has_bend = j >= 1 && j + 1 < int(r.path.size());
        double bend = 0;
        if (has_bend) {
            PathShape& shape = path_shape(r, j);
            if (shape.bend_grip != grip)
                shape.bend_grip = grip, shape.bend_speed = std::max(std::sqrt(grip * bend_radius(r, j)), MIN_CORNER_SPEED);
            bend = shape.bend_speed;
            at_j = std::min(at_j, bend);
        }
        // A point whose own speed is no lower than the limit so far cannot
        // lower it from any distance: its distance is needed only otherwise.
        const bool lowers_corner = has_bend && bend < *corner;
        if (!lowers_corner && !(at_j < speed)) continue;
        double d = std::max(ground_distance(q.x - g.px, q.z - g.pz) - 4, 0.0);
        if (has_bend) *corner = std::min(*corner, std::sqrt(bend * bend + 2 * 16 * d));
        speed = std::min(speed, std::sqrt(at_j * at_j + 2 * 16 * d));
    }
    return speed;
}

// The steering target: a few points ahead on the path, never closer than a
// bike can turn for (where the path was ridden slowly its points lie a few
// feet apart, and a target that near and a little to the side asks for a
// circle tighter than any bike rides, so the robot braked for it, came
// nearer still and stopped beside it); drawn towards a take-off close ahead.
void steering_target(const RobotState& r, const Ground& g, double at, Aim* a) {
    double ahead = std::fabs(g.lean) > M_PI / 8 || a->straight < 5 ? 2 : 3;
    LinePoint t = path_at(r.path, at + ahead);
    const double last = double(r.path.size() - 1);
    while (at + ahead < last && ahead < 12 && nearer_than(t.x - g.px, t.z - g.pz, MIN_AIM_DISTANCE)) {
        ahead += 0.5;
        t = path_at(r.path, at + ahead);
    }
    a->tx = t.x, a->tz = t.z;
    // Drawn towards the take-off's flight line: to the take-off point while
    // that is further than the target was, else past it along the flight, as
    // far ahead of the bike as the target was. Aimed at the take-off point
    // itself from a little beside the line, a robot closing in on it turned
    // ever harder for it, crossed the line at the lip at an angle and flew
    // off the side of its landing.
    if (a->takeoff.t < 2) {
        double w = clamp01((2 - a->takeoff.t) * 2);
        const size_t j = size_t(a->takeoff.index);
        const LinePoint& k = r.path[j];
        const LinePoint& from = r.path[j > 0 ? j - 1 : j];
        const LinePoint& to = r.path[j + 1];
        double fx = to.x - from.x, fz = to.z - from.z, fl = ground_distance(fx, fz);
        double beyond = ground_distance(a->tx - g.px, a->tz - g.pz) - ground_distance(k.x - g.px, k.z - g.pz);
        double kx = k.x, kz = k.z;
        if (beyond > 0 && fl > 1e-6) kx += fx / fl * beyond, kz += fz / fl * beyond;
        a->tx += (kx - a->tx) * w;
        a->tz += (kz - a->tz) * w;
    }
}

// tan(most) for a lean limit: the limits come from few surfaces, so the
// last one's is kept (by its bits: the same bits have the same tangent).
double tan_of_lean_limit(double most) {
    static uint64_t last_most = std::bit_cast<uint64_t>(0.0);
    static double last_tan = 0;
    if (std::bit_cast<uint64_t>(most) != last_most) last_most = std::bit_cast<uint64_t>(most), last_tan = std::tan(most);
    return last_tan;
}

Aim aim_on_path(const Bike* b, RobotState& r, const Ground& g, double at, double v) {
    Aim a;
    a.position = at;
    const int i = int(at);
    // Where its line was ridden at a crawl (its rider stuck, backing out or
    // walking the bike round), the robot rides at walking pace instead:
    // replaying the crawl held robots at a foot a second for a minute.
    a.speed = std::max(double(path_at(r.path, at).speed), WALK_TURN_SPEED);
    // Bends are taken at the lean the ground and the bike allow, with a bike
    // factor of 0.8.
    a.bike_most = (b->flags2 & BIKE_ARCADE) ? arcade_lean_limit(b) : MAX_GROUND_LEAN;
    const double most = std::min(ground_lean_limit(g.px, g.pz), a.bike_most);
    double corner = 0;
    a.speed = braking_speed(r, g, i, tan_of_lean_limit(most) * GRAVITY * 0.8, a.speed, &corner);
    // On the face itself it brakes for nothing but the bends: what it
    // carries up there is what takes it over. (Before the face only the
    // rise's own speed counts: a jump's ramp is still come at no faster than
    // its line.)
    if (double climb = climb_speed(r, g, i); climb > 0) {
        if (on_rise(r, std::max(i, 0))) climb = std::max(climb, v);
        a.speed = std::max(a.speed, std::min(climb, corner));
    }
    // Back on the line after a stop: up to speed first.
    if (r.recovery > 0) a.speed = std::max(a.speed, 12.0);
    a.takeoff = next_takeoff(r, g, i, v);
    a.straight = straight_points(r, g, i, 6);
    steering_target(r, g, at, &a);
    a.path_speed = a.speed;
    if (a.takeoff.t < 3) a.speed += (a.takeoff.speed + 2 - a.speed) * clamp01((3 - a.takeoff.t) / 2);
    return a;
}

// A lost robot aims at the next gate (from before it, coming round when it
// is past it) at a modest speed.
void home_on_gate(int gate_index, const Ground& g, Aim* aim) {
    const TimingGate& gate = track_gates.gates[size_t(gate_of_index(gate_index))];
    double dx = gate.direction[0], dz = gate.direction[2], dl = ground_distance(dx, dz);
    if (dl < 1e-9) dx = 0, dz = 1, dl = 1;
    dx /= dl, dz /= dl;
    double past = (g.px - gate.point[0]) * dx + (g.pz - gate.point[2]) * dz;
    double back = past > -2 ? 25 : -5;
    aim->tx = gate.point[0] - dx * back;
    aim->tz = gate.point[2] - dz * back;
    aim->speed = 15;
    aim->takeoff = TakeOff{};
    aim->straight = 0;
}

// The trail: a point every 4 feet it rides, marked when it was on its line.
constexpr double TRAIL_STEP = 4;  // feet

// The trail's k-th newest entry (1: the newest).
const RobotState::TrailPoint& trail_entry(const RobotState& r, int k) {
    return r.trail[(r.trail_head + TRAIL_POINTS - k) % TRAIL_POINTS];
}

void record_trail(RobotState& r, const Ground& g) {
    if (r.retrace > 0) return;
    if (r.trail_count > 0) {
        const RobotState::TrailPoint& last = trail_entry(r, 1);
        if (nearer_than(last.x - g.px, last.z - g.pz, TRAIL_STEP)) return;
    }
    bool on_line = false;
    if (!r.path.empty() && !r.homing) {
        const LinePoint& p = r.path[size_t(std::clamp(r.next, 0, int(r.path.size()) - 1))];
        const LinePoint& q = r.path[size_t(std::clamp(r.next - 1, 0, int(r.path.size()) - 1))];
        on_line = std::min(ground_distance(p.x - g.px, p.z - g.pz), ground_distance(q.x - g.px, q.z - g.pz)) < ON_LINE_DISTANCE;
    }
    if (on_line) r.backouts = 0;
    r.trail[r.trail_head] = RobotState::TrailPoint{float(g.px), float(g.pz), on_line};
    r.trail_head = (r.trail_head + 1) % TRAIL_POINTS;
    r.trail_count = std::min(r.trail_count + 1, int(TRAIL_POINTS));
}

// Stuck off its line a second time (driving into a row of blocks between
// it and its line, say), the robot rides back the way it came to where it
// last was on its line: the straight way to the line was blocked, the way
// it came is open.
void start_retrace(RobotState& r, int32_t tick) {
    if (++r.backouts < 2 || r.retrace > 0) return;
    for (int k = 1; k <= r.trail_count; k++) {
        if (!trail_entry(r, k).on_line) continue;
        if (k == 1) return;  // on its line: nothing to ride back
        r.retrace = k;
        r.retrace_until = tick + 20 * 128;
        r.backouts = 0;
        return;
    }
}

// Riding back through the trail, newest first; at its end the robot takes
// up its line again at the nearest point ahead.
void retrace(RobotState& r, const Ground& g, int32_t tick, Aim* aim) {
    if (r.retrace <= 0) return;
    // Entries passed close by are done (the newest are where it stands).
    for (int k = 1; k < r.retrace; k++)
        if (nearer_than(trail_entry(r, k).x - g.px, trail_entry(r, k).z - g.pz, TRAIL_STEP)) {
            r.trail_count -= k;
            r.retrace -= k;
            r.trail_head = (r.trail_head + TRAIL_POINTS - k) % TRAIL_POINTS;
            break;
        }
    const RobotState::TrailPoint& t = trail_entry(r, 1);
    const bool there = r.retrace <= 1 && nearer_than(t.x - g.px, t.z - g.pz, TRAIL_STEP);
    if (there || tick >= r.retrace_until) {
        r.retrace = 0;
        if (there && !r.path.empty()) {
            r.next = relocate(r, g);
            r.homing = false;
            r.progress_tick = tick;
            r.recovery = 3;
        }
        return;
    }
    // Aim past the next entry to the one after it, so the bike does not
    // circle each one.
    const RobotState::TrailPoint& aim_at = trail_entry(r, std::min(2, r.retrace));
    aim->tx = aim_at.x, aim->tz = aim_at.z;
    aim->speed = RETRACE_SPEED;
    aim->takeoff = TakeOff{};
    aim->straight = 0;
}

// The steering input for the lean wanted (phi) and the roll rate wanted
// (q). A bike that steers by torque (direct steering) gets the roll-rate
// law: bars held on the front wheel's path, plus a push against the roll
// rate's error. A bike whose steering input asks for a lean (arcade, lean
// targeting) gets that lean as its input.
double steering_input(const Bike* b, double bike_most, double phi, double q, double rr, double slip, double v) {
    if (b->flags2 & BIKE_ARCADE) {
        double most = bike_most;
        return most > 1e-6 ? -phi / most : 0;
    }
    if (b->direct_steering < 1) {
        double most = allowed_lean(b, v, 4);
        return most > 1e-6 ? -phi / most : 0;
    }
    const double p = front_wheel_path(b);
    if (b->front_contact.depth <= 0) return p;
    double x = 4 * (rr - (q - std::clamp(q - rr, -0.125, 0.125)));
    double k = clamp01(1 - slip / 4);
    return p + (x - p) * k;
}

// Outputs of the control law for one tick.
struct Law {
    double steer = 0;  // steering input, the bike's own sign (positive: bars left)
    double throttle = 0, front_brake = 0, rear_brake = 0;
    double engagement = 1;  // clutch, 1 fully in
    bool engagement_by_gear = true;
};

// The load factor from what the tyres carried in the last step, at least 1.
double load_factor(const Bike* b) {
    double load = 0;
    if (b->front_contact.depth > 0) load += b->front_contact.feedback.f1[1];
    if (b->rear_contact.depth > 0) load += b->rear_contact.feedback.f1[1];
    load /= GRAVITY * std::max(b->total_mass, 1e-6);
    return std::max(1.0, load - 1);
}

// The turn toward the target: its radius, pushed out from the circle the
// bike leans for now, and the lean that carries it.
struct Turn {
    double x = 0, f = 0;  // the target beside and ahead of the bike
    double radius = 0;
    double phi = 0;  // lean wanted
};

Turn turn_to_target(const Ground& g, const Aim& aim, double v, double gf) {
    Turn t;
    const double x = g.side(aim.tx, aim.tz), f = g.ahead(aim.tx, aim.tz);
    const double tl = g.tan_lean;
    const double R0 = std::fabs(tl) > 1e-9 ? -v * v / (GRAVITY * gf * tl) : (g.lean >= 0 ? -1e9 : 1e9);
    double qx, qf;
    if (std::fabs(R0) > 1e6) {
        qx = 0, qf = f;
    } else {
        double dx = x - R0, dl = ground_distance(dx, f);
        qx = dl > 1e-9 ? R0 + std::fabs(R0) * dx / dl : x;
        qf = dl > 1e-9 ? std::fabs(R0) * f / dl : f;
    }
    double x2 = x + 2 * (x - qx), f2 = f + 2 * (f - qf);
    if (std::fabs(x2) < 1e-6) x2 = x2 < 0 ? -1e-6 : 1e-6;
    t.x = x, t.f = f;
    t.radius = f <= 0 ? (x < 0 ? -10 : 10) : (x2 * x2 + f2 * f2) / (2 * x2);
    t.phi = std::atan2(-v * v / t.radius, GRAVITY * gf);
    return t;
}

// What the ground holds, along the next points and ahead of the front
// wheel, clamps the lean; a clamped lean slows the robot to the speed the
// clamped lean carries round the turn. In arcade mode the bike leans no
// further than arcade asks for.
void clamp_lean_to_ground(const Bike* b, RobotState& r, const Ground& g, Aim& aim, Turn& turn, double gf,
                          int32_t tick) {
    const double bike_most = aim.bike_most;
    // The camber is taken across the heading the bike will have there: the
    // path's own at its points. Across the bike's heading instead, a robot
    // turned across the course read the faces of whoops and rollers ahead
    // as steep side slopes, whose clamps held it upright at walking pace: it
    // could not turn back to its line and rode off the course.
    auto limit = [&](double px, double pz, double sine) {
        double lam = std::min(ground_lean_limit(px, pz), bike_most), c = 0;
        if (!camber_within(sine, lam - std::fabs(turn.phi), &c)) return;
        double clamped = std::clamp(turn.phi, c - lam, c + lam);
        if (clamped != turn.phi) {
            double most_speed = std::sqrt(std::tan(std::fabs(clamped)) * gf *
                                          std::max(std::fabs(turn.radius), MIN_TURN_RADIUS) * GRAVITY);
            aim.speed = std::min(aim.speed, std::max(most_speed, MIN_CORNER_SPEED));
            r.speed_limit_tick = tick;
            turn.phi = clamped;
        }
    };
    // The path's points say what ground the bike meets only while it rides
    // on its path: off it (pushed wide, taking it up again, homing) the
    // ground of a bank it is not on clamped the lean it needed to turn back
    // (the bank's and the ground under the wheel's limits did not overlap,
    // so the bike was held upright and rode straight on, away from it).
    const int i = int(aim.position);
    const LinePoint on = path_at(r.path, aim.position);
    const bool on_path = nearer_than(on.x - g.px, on.z - g.pz, ON_LINE_DISTANCE);
    for (int j = std::min(i + 4, int(r.path.size()) - 1); on_path && j >= std::max(i, 0); j--) {
        double rx, rz;
        path_right(r, j, g, &rx, &rz);
        limit(r.path[size_t(j)].x, r.path[size_t(j)].z, path_camber_sine(r, j, rx, rz));
    }
    const dReal* fp = dBodyGetPosition(b->front_wheel);
    const dReal* fv = dBodyGetLinearVel(b->front_wheel);
    const double fx = fp[0] + 0.25 * fv[0], fz = fp[2] + 0.25 * fv[2];
    float n[3];
    terrain_normal_at(float(fx), float(fz), n);
    limit(fx, fz, camber_sine(n, g.rx, g.rz));
}

// Too slow to lean into a turn: the bars point at the target, as a rider
// walking the bike round would (arcade holds the bike up; on a bike that
// balances by its steering this put it on its side, so there the law keeps
// it upright until it leans into turns). A target behind is turned for on
// the side the robot was already turning to: picking the side by the
// target's offset alone threw the bars from lock to lock as the target
// swung across behind it, and robots crawled round tight turns for minutes.
double walking_steer(RobotState& r, const Turn& turn, double law_steer, double v) {
    const double x = turn.x, f = turn.f;
    double heading_error = std::atan2(-x, std::max(f, 0.0) + (f <= 0 ? 1e-3 : 0));
    if (f <= 0) {
        if (r.turn_side == 0) r.turn_side = x < 0 ? 1 : -1;
        heading_error = r.turn_side * M_PI / 2;
    } else {
        r.turn_side = heading_error > 0 ? 1 : heading_error < 0 ? -1 : 0;
    }
    // Up to the speed the lean law turns the bike at in full, the bars fade
    // over to it: between walking pace and that speed the law barely leans
    // the bike, and a robot holding a line ridden at 8 ft/s went straight
    // on through its corners.
    const double walk = std::clamp(-heading_error, -0.4, 0.4);
    const double lean_law = clamp01((v - 7.5) / (WALK_STEER_SPEED - 7.5));
    return walk + (law_steer - walk) * lean_law;
}

// Throttle, brakes and clutch for the target speed. In the air the rear
// wheel's spin levels the bike: the throttle lifts a dropping nose, the
// rear brake a rising one.
void speed_controls(const Bike* b, double v, double V, Law* out) {
    const bool crashed = bike_crashed(b);
    if (b->rear_contact.depth <= 0) {
        dVector3 w;
        const dReal* av = dBodyGetAngularVel(b->frame);
        dBodyVectorFromWorld(b->frame, av[0], av[1], av[2], w);
        const double rho = w[0];
        const double front_y = dBodyGetPosition(b->front_wheel)[1], rear_y = dBodyGetPosition(b->rear_wheel)[1];
        out->engagement_by_gear = false;
        if ((front_y >= rear_y || rho >= 0) && rho >= -M_PI / 4) {
            out->throttle = 0;
            if (front_y - rear_y > 1 && rho >= -M_PI / 8) out->engagement = 0, out->rear_brake = 1;
            else out->engagement = 0.125;
        } else {
            out->throttle = crashed ? 0 : 1;
            out->engagement = 0.125;
        }
    } else if (v < V - 1) {
        out->throttle = crashed ? 0 : 1;
    } else {
        double d = v - (V - 1);
        if (d >= 1) out->front_brake = out->rear_brake = clamp01(d - 1);
        else out->throttle = crashed ? 0 : 1 - d;
    }
    if (out->engagement_by_gear) {
        out->engagement = b->gear > 0 ? 1 : clamp01((engine_rpm(b) - (b->model.shift_down_rpm - 1000)) / 1000);
    }
}

// Throttle kept to what the rear tyre grips with: a tyre grips best
// sliding slowly, so a rear wheel spinning faster than REAR_SLIP_EASY over
// the ground takes throttle off, down to a quarter when it spins at
// REAR_SLIP_HARD and more. In mud or up a slick face a full throttle spun
// the wheel at the rev limiter, where it grips least, and dug it in: robots
// stood there for minutes.
constexpr double REAR_SLIP_EASY = 5, REAR_SLIP_HARD = 15;  // feet per second
constexpr double REAR_SPIN_THROTTLE = 0.25;

double rear_traction(const Bike* b) {
    if (b->rear_contact.depth <= 0) return 1;
    const double slip = speed_of(b->rear_contact.velocity);
    const double over = clamp01((slip - REAR_SLIP_EASY) / (REAR_SLIP_HARD - REAR_SLIP_EASY));
    return 1 - (1 - REAR_SPIN_THROTTLE) * over;
}

// A wheelie going over: the front wheel up, the rear on the ground, and the
// nose pitched up from the ground under the rear wheel, with what it rises
// in the next WHEELIE_LEAD at its rate, by more than WHEELIE_PITCH. Accelerating hard
// in a low gear on grippy ground the robot held the throttle open while the
// nose came up past vertical and looped the bike over backwards.
constexpr double WHEELIE_PITCH = 0.15;  // radians
constexpr double WHEELIE_LEAD = 0.2;    // seconds of the nose's rise looked ahead

bool wheelie_going_over(const Bike* b) {
    if (b->front_contact.depth > 0 || b->rear_contact.depth <= 0) return false;
    const dReal* R = dBodyGetRotation(b->frame);
    const double* n = b->rear_contact.normal;
    const double nl = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (nl < 1e-9) return false;
    // Forward is the frame's -z axis; its part along the ground's normal is
    // the sine of the nose's pitch over the ground.
    const double up_from_ground = std::asin(std::clamp(-(R[2] * n[0] + R[6] * n[1] + R[10] * n[2]) / nl, -1.0, 1.0));
    dVector3 w;
    const dReal* av = dBodyGetAngularVel(b->frame);
    dBodyVectorFromWorld(b->frame, av[0], av[1], av[2], w);
    return up_from_ground + WHEELIE_LEAD * std::max(double(w[0]), 0.0) > WHEELIE_PITCH;
}

// Getting ready for a take-off: the throttle held (the scale s), the speed
// kept up and the bike stood up (the lean phi and roll rate omega wanted).
// Kept up, but to no more than the path asks with its braking ahead of time
// for the take-off's speed: a robot that kept what it carried from the
// straight before reached a jump 10 ft/s and more over its line's take-off
// speed, landed long into the line's braking and ran wide off the course.
void ready_for_takeoff(const RobotState& r, Aim& aim, double v, double* phi, double* s, double* omega) {
    const double t = aim.takeoff.t;
    if (!(t < 3)) return;
    const int i = int(aim.position);
    double w = clamp01((3 - t) / 2);
    *s += (1 - *s) * w;
    double here = std::fabs(r.path[size_t(std::min(i, int(r.path.size()) - 1))].speed);
    const double most_kept = std::max(aim.path_speed, aim.takeoff.speed + 2);
    aim.speed += (std::min(std::max(v, here + 2), most_kept) - aim.speed) * w;
    double most = M_PI / 2 - 1.3744469 * w;
    *phi = std::clamp(*phi, -most, most);
    *omega += (M_PI / 8 - *omega) * clamp01((3 - t) / 3);
}

// The throttle asked for, kept to what the rear tyre grips with and
// smoothed: after a speed limit it only creeps up, else it only creeps
// down. A wheelie going over shuts it at once, not by the smoothing's steps:
// a quarter second late, the bike is over.
double smoothed_throttle(const Bike* b, const RobotState& r, double asked, int32_t tick) {
    double th = asked * rear_traction(b);
    if (tick - r.speed_limit_tick <= 16) th = std::min(th, double(r.last_throttle) + 1.0 / 32);
    else th = std::max(th, double(r.last_throttle) - 1.0 / 32);
    th = bike_crashed(b) ? 0 : clamp01(th);
    return wheelie_going_over(b) ? 0 : th;
}

Law control_law(Bike* b, RobotState& r, const Ground& g, Aim& aim, double v, int32_t tick) {
    Law out;
    const double lean = g.lean, rr = bike_roll_rate(b);
    const double gf = load_factor(b);
    double omega = M_PI / gf;
    Turn turn = turn_to_target(g, aim, v, gf);
    // A target far round to the side or behind is turned for at walking
    // pace, where the bars point the bike at it: at the speed bends are
    // braked for (10 ft/s) the lean law alone turned too little, and on a
    // side slope, whose grip allows no lean downhill, not at all, so robots
    // rode straight on, away from their line, for minutes.
    if (std::fabs(std::atan2(-turn.x, turn.f)) > WALK_TURN_ANGLE) aim.speed = std::min(aim.speed, WALK_TURN_SPEED);
    clamp_lean_to_ground(b, r, g, aim, turn, gf, tick);
    double phi = turn.phi;

    // Throttle scale from the front wheel's slide; upright at walking pace.
    const double slip = speed_of(b->front_contact.velocity);
    double s = clamp01(1 - slip / 16);
    if (v < 7.5) {
        phi = 0, s = 1;
    } else if (v < 10) {
        double a = (v - 7.5) * 0.4;
        phi *= a;
        s = 1 - (1 - s) * a;
    }
    ready_for_takeoff(r, aim, v, &phi, &s, &omega);

    // Roll rate wanted, and the steering that brings it.
    const double straight = clamp01((20.0 - aim.straight) / 17);
    const double G = 4 * straight;
    omega *= straight;
    double q = G * (phi - lean);
    double most = q * lean < 0 ? 2 * omega : omega;
    q = std::clamp(q, -most, most);
    b->full_lock_speed = 1;
    b->restricted_lock_speed = 50;
    b->restricted_lock_angle = std::clamp((1 + 4 * std::min(std::fabs(q) / M_PI, 1.0)) * M_PI / 180, 0.0, M_PI / 4);
    out.steer = std::clamp(steering_input(b, aim.bike_most, phi, q, rr, slip, v), -1.0, 1.0);
    if (v < WALK_STEER_SPEED && (b->flags2 & BIKE_ARCADE)) out.steer = walking_steer(r, turn, out.steer, v);

    speed_controls(b, v, aim.speed, &out);
    out.throttle = smoothed_throttle(b, r, out.throttle * s, tick);
    return out;
}

// Feet down: a rider standing at the gate, stopped, or walking the bike
// round holds it up with a foot (the bike's dab assist stands on sit/dab);
// from the speed where the law starts to lean into turns it sits up and
// rides. Without this a stopped robot on a bike with no "Dab When Stopped"
// (the game's robots keep the bike's own setup) slowly toppled over.
constexpr double DAB_FULL_SPEED = 5, DAB_OFF_SPEED = 7.5;  // feet per second

float feet_down(double v, bool before_start) {
    if (before_start) return 1;
    return float(clamp01((DAB_OFF_SPEED - v) / (DAB_OFF_SPEED - DAB_FULL_SPEED)));
}

// The start: clutch held and throttle set on the gate; after the robot's
// delay the clutch comes out, then the throttle opens to the law's.
void start_phase(RobotState& r, int32_t tick, Law* law) {
    const double t = (tick - race_timing.start_tick) / 128.0 - r.start_delay;
    const double hold = 0.6;
    if (t < 0) {
        law->engagement = 0;
        law->throttle = hold;
        law->front_brake = 1;
        law->rear_brake = 0;
        law->steer = 0;
        return;
    }
    if (t < r.clutch_release) law->engagement = std::min(law->engagement, t / r.clutch_release);
    double ramp = clamp01((t - r.clutch_release) / r.throttle_ramp);
    if (ramp < 1) law->throttle = hold + (law->throttle - hold) * ramp;
}

// Picking: a robot with no line for the segment it rides (a new race, or
// its lines ran out) starts afresh from where it is; otherwise the next line
// is added 10 points before the current one ends. A segment is tried once.
void keep_lines_coming(Bike* b, RobotState& r, int32_t tick) {
    if (line_store.segments <= 0) return;
    auto try_pick = [&] {
        if (r.line_segment + 1 == r.tried_segment) return;
        // No further ahead than the remembered line ids reach: the run of
        // the segment before the current one is still to be booked.
        if (r.line_segment + 1 > r.gates_passed + ROBOT_LINE_MEMORY - 2) return;
        r.tried_segment = r.line_segment + 1;
        robot_pick_line(b);
    };
    if (r.line_segment < r.gates_passed) {
        for (int& e : r.line_ends) e = 1 << 29;
        r.path.clear();
        r.shape.clear();
        r.line_count = 0;
        r.next = 0;
        r.line_segment = r.gates_passed - 1;
        try_pick();
        r.progress_tick = std::max(tick, race_timing.start_tick);
    } else if (r.homing && r.gates_passed > r.homing_gate) {
        // Through the gate it came back for: take up the line of the
        // segment it is in, from the point nearest to it.
        r.homing = false;
        r.path.clear();
        r.shape.clear();
        r.line_count = 0;
        r.line_segment = r.gates_passed - 1;
        r.tried_segment = -1;
        for (int& e : r.line_ends) e = 1 << 29;
        try_pick();
        r.next = nearest_point(r, dBodyGetPosition(b->frame));
        r.progress_tick = tick;
    } else if (int(r.path.size()) - r.next <= 10) {
        try_pick();
    }
}

// Lost: ran on past the end of the segment's line without its gate, or far
// from the line. Pushed wide of the line, it takes the line up again at its
// nearest point when that is near enough (homing on the gate at walking
// pace took minutes); otherwise, and when it missed a lap's finish line, it
// homes on the gate, then takes up the lines. Any other gate may be missed:
// the next one counts as well, and the cut penalty takes back what a short
// cut gained, so the robot rides on along the next line instead of turning
// back for it.
void find_the_way(Bike* b, RobotState& r, const RiderTiming* timing, const Ground& g, double v, int32_t tick,
                  Aim* aim) {
    const LinePoint& here = r.path[size_t(std::min(r.next, int(r.path.size()) - 1))];
    bool ran_past = r.line_ends[r.gates_passed & 7] < (1 << 29) && r.next > r.line_ends[r.gates_passed & 7] + 8 &&
                    gate_is_finish(timing->gate);
    bool far = farther_than(here.x - g.px, here.z - g.pz, LOST_DISTANCE);
    if (!r.homing && !ran_past && far && take_up_nearby(r, g, tick)) {
        *aim = aim_on_path(b, r, g, path_position(r, g), v);
        far = false;
    }
    if (!r.homing && (ran_past || far)) {
        r.homing = true;
        r.homing_gate = r.gates_passed;
    }
    if (r.homing) home_on_gate(timing->gate, g, aim);
}

// Stuck against something: back out for a second and a half, bars turned
// the other way, then ride on. Driving into something (a tuff block, a
// bank) shows sooner: the throttle open, both wheels down and the bike not
// moving for a second; then it backs out for longer, so it comes at it again
// from a new angle instead of pushing on where it was (robots stood against
// the arena's blocks at full throttle for minutes).
void back_out_when_stuck(const Bike* b, RobotState& r, const Law& law, double v, bool before_start, int32_t tick,
                         ControlRecord* c) {
    const bool pushing = !before_start && !bike_crashed(b) && v < 1 && law.throttle > 0.5 &&
                         b->front_contact.depth > 0 && b->rear_contact.depth > 0;
    r.pushing_ticks = pushing ? r.pushing_ticks + 1 : 0;
    if (tick >= r.backing_until + 128) {
        if (r.pushing_ticks > 128) {
            r.backing_until = tick + 320;
            r.pushing_ticks = 0;
            start_retrace(r, tick);
        } else if (!before_start && v < 1 && tick - r.progress_tick > 3 * 128 && tick >= r.backing_until + 3 * 128) {
            r.backing_until = tick + 192;
        }
    }
    if (tick < r.backing_until) {
        c->v[CONTROL_THROTTLE] = 0;
        c->v[CONTROL_FRONT_BRAKE] = c->v[CONTROL_REAR_BRAKE] = 0;
        c->v[CONTROL_BACK_UP] = 1;
        c->v[CONTROL_STEERING] = -c->v[CONTROL_STEERING];
        r.last_throttle = 0;
    }
}

// On its back (thrown over off a bank, say), the rider lets go of the bike
// once it has lain there a moment: that is a crash, booked as one, and the
// crash's own recovery puts him back on the bike. The bike only throws its
// rider on its back above walking pace, and a robot pushing on, its back on
// the ground, crawled along the course with no crash for minutes. Once a
// fall (its own or this one) the rider lets go no more until the bike has
// stood up again: letting go as soon as he was back on a bike still lying
// over kept a robot on the ground for the rest of the race.
constexpr int ON_BACK_TICKS = 64;
constexpr double STOOD_UP = 0.5;  // the frame's up axis this high: up again

void let_go_on_its_back(Bike* b, RobotState& r) {
    const double up = dBodyGetRotation(b->frame)[5];
    if (bike_crashed(b)) r.fallen = true;
    else if (up > STOOD_UP) r.fallen = false;
    r.on_back_ticks = !r.fallen && up < 0 ? r.on_back_ticks + 1 : 0;
    if (r.on_back_ticks < ON_BACK_TICKS) return;
    r.on_back_ticks = 0;
    r.fallen = true;
    eject_rider(b);
}

}  // namespace

void robot_control_tick(Bike* b) {
    if (robot_driver) {
        robot_driver(b);
        return;
    }
    const int slot = b->slot;
    if (slot < 0 || slot >= RACE_SLOTS) return;
    RobotState& r = robot_states[slot];
    const int32_t tick = race_timing.tick;
    ControlRecord c;
    // The rider sets the bike up as he takes it (a driver standing in for
    // the robot, such as a test's, rides the bike as it was built).
    if (!r.bike_set_up) {
        robot_bike_setup(b, r.arcade_allowed);
        r.bike_set_up = true;
    }
    let_go_on_its_back(b, r);
    if (b->crash_count > r.crash_count) {
        robot_crashed(slot);
        r.crash_count = b->crash_count;
    }
    keep_lines_coming(b, r, tick);

    const Ground g = ground_frame(b);
    const double v = speed_of(dBodyGetLinearVel(b->frame));
    double at = 0;
    const bool before_start = tick < race_timing.start_tick;
    if (before_start) r.progress_tick = tick;
    if (!follow_path(r, g, tick, &at)) {
        // Nothing to ride: coast (a foot down once slow).
        r.last_throttle = 0;
        c.v[CONTROL_SIT_DAB] = feet_down(v, before_start);
        apply_controls(b, c);
        return;
    }
    Aim aim = aim_on_path(b, r, g, at, v);
    const RiderTiming* timing = race_timing.riders[slot].timing;
    if (!before_start && timing && !track_gates.gates.empty()) find_the_way(b, r, timing, g, v, tick, &aim);
    if (!before_start) {
        record_trail(r, g);
        retrace(r, g, tick, &aim);
    }
    const double tl = g.tan_lean;
    const double R0 = std::fabs(tl) > 1e-9 ? -v * v / (GRAVITY * tl) : 1e9;
    r.avoiding = -1;
    aim.speed = avoidance(b, g, R0, v, aim.speed);
    Law law = control_law(b, r, g, aim, v, tick);
    if (tick < race_timing.start_tick + 128 * (r.start_delay + r.clutch_release + r.throttle_ramp))
        start_phase(r, tick, &law);
    r.last_throttle = float(law.throttle);
    r.target_speed = aim.speed;

    c.v[CONTROL_STEERING] = float(b->reverse_steering ? -law.steer : law.steer);
    c.v[CONTROL_THROTTLE] = float(law.throttle);
    c.v[CONTROL_FRONT_BRAKE] = float(law.front_brake);
    c.v[CONTROL_REAR_BRAKE] = float(law.rear_brake);
    c.v[CONTROL_CLUTCH] = float(1 - law.engagement);
    c.v[CONTROL_SHIFT] = float(before_start ? 0 : gear_shift(b, r, v, tick));
    c.v[CONTROL_SIT_DAB] = feet_down(v, before_start);
    back_out_when_stuck(b, r, law, v, before_start, tick, &c);
    apply_controls(b, c);
}

}  // namespace gr
