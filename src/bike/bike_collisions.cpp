// Collisions with the track's statues and between bikes: sphere-pair
// contacts as soft joints, touch tests or penalty forces, tyres as tori
// against incoming shapes, the statue bins, scenery ejection and the
// collision timers that say who ran into whom.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <utility>
#include <vector>

#include "bike/bike.h"
#include "bike/bike_local.h"
#include "terrain/terrain.h"
#include "track/track.h"

namespace gr {

namespace {

const double SCENERY_REACH = 6;             // feet around the frame searched for statues
const double TYRE_FRICTION = 1, TYRE_STIFFNESS = 25000, TYRE_DAMPING = 2500;
const double PENALTY_LIMIT = 1000;          // pounds-force
const double SCENERY_EJECT_SPEED2 = 400;    // 20 feet per second, squared
const double HEAD_ON_SPEED = 10;            // feet per second
const double HITTER_SPEED = 10;
const double HIT_SPEED = 5;

void transform_shape(CollisionShape* s, const dReal* pos, const dReal* rot) {
    for (int k = 0; k < s->count; k++) {
        ShapeSphere& sp = s->spheres[k];
        dVector3 w;
        dMultiply0_331(w, rot, sp.centre);
        for (int i = 0; i < 3; i++) sp.world[i] = w[i] + pos[i];
    }
}

// The bike-pair pass under way (counts passes; 0 before the first). Within
// a pass the bodies stand still, so a shape is placed once, when a bound
// first lets it near another.
unsigned pair_pass = 0;

// Writes the shape's world centres for the pose; in the pair pass
// (`pair`) only the first time in that pass.
void place_shape(CollisionShape* s, const dReal* pos, const dReal* rot, bool pair) {
    if (pair) {
        if (s->placed_pass == pair_pass) return;
        s->placed_pass = pair_pass;
    }
    transform_shape(s, pos, rot);
}

double dist2(const dReal* a, const dReal* b) {
    double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    return dot3(d, d);
}

void point_velocity(dBodyID body, const double p[3], double out[3]) {
    if (!body) {
        out[0] = out[1] = out[2] = 0;
        return;
    }
    dVector3 v;
    dBodyGetPointVel(body, p[0], p[1], p[2], v);
    for (int i = 0; i < 3; i++) out[i] = v[i];
}

double speed_of(dBodyID body) {
    const dReal* v = dBodyGetLinearVel(body);
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// Statue-bin cell of a world coordinate; the bins cover the middle three
// quarters of the field.
int bin_cell(double v, double W) {
    double c = std::floor(8 * (v / W - 0.125) * 4 / 3);
    if (!(c >= 0)) return 0;  // also NaN
    return c > STATUE_BINS - 1 ? STATUE_BINS - 1 : int(c);
}

// How far from its frame a bike's solid parts reach: as the first bike of a
// pair (wheels by their own sphere shapes) and as the second (wheels as
// tyres). The body parts count in both; they are measured once.
struct BikeReach {
    double first = 0, second = 0;
};

BikeReach bike_reaches(const Bike* b) {
    const dReal* f = dBodyGetPosition(b->frame);
    auto extend = [&](double* reach, dBodyID body, double radius) {
        double r = std::sqrt(dist2(dBodyGetPosition(body), f)) + radius;
        if (r > *reach) *reach = r;
    };
    double parts = 0;
    const CollisionShape* shaped[5] = {b->frame_shape, b->fork_upper_shape, b->fork_lower_shape, b->swingarm_shape,
                                       b->rider_shape};
    const dBodyID bodies[5] = {b->frame, b->fork_upper, b->fork_lower, b->swingarm, b->rider};
    for (int i = 0; i < 5; i++)
        if (shaped[i]) extend(&parts, bodies[i], shaped[i]->bounding_radius);
    BikeReach r;
    r.first = r.second = parts;
    if (b->front_wheel_shape) extend(&r.first, b->front_wheel, b->front_wheel_shape->bounding_radius);
    if (b->rear_wheel_shape) extend(&r.first, b->rear_wheel, b->rear_wheel_shape->bounding_radius);
    extend(&r.second, b->front_wheel, b->front_contact.ring_radius + b->front_contact.tube_radius);
    extend(&r.second, b->rear_wheel, b->rear_contact.ring_radius + b->rear_contact.tube_radius);
    return r;
}

double bike_reach(const Bike* b, bool wheels_as_tyres) {
    const BikeReach r = bike_reaches(b);
    return wheels_as_tyres ? r.second : r.first;
}

// Who ran into whom once bike a's part bits `s` and bike b's part bits `r`
// have touched.
void mark_collision(Bike* a, Bike* b, int s, int r) {
    double va = speed_of(a->frame), vb = speed_of(b->frame);
    if (r & s & PART_FRONT) {
        if (va >= HEAD_ON_SPEED) a->collision_timer = std::fmax(a->collision_timer, COLLISION_HEAD_ON);
        if (vb >= HEAD_ON_SPEED) b->collision_timer = std::fmax(b->collision_timer, COLLISION_HEAD_ON);
        return;
    }
    Bike* hitter = nullptr;
    Bike* hit = nullptr;
    double v_hitter = 0, v_hit = 0;
    if (s & PART_FRONT)
        hitter = a, hit = b, v_hitter = va, v_hit = vb;
    else if (r & PART_FRONT)
        hitter = b, hit = a, v_hitter = vb, v_hit = va;
    if (!hitter || bike_crashed(hit) || v_hit < HIT_SPEED) return;
    if (v_hitter >= HITTER_SPEED) hitter->collision_timer = std::fmax(hitter->collision_timer, COLLISION_HITTER);
    if (!(hit->collision_timer > 0)) hit->collision_timer = std::fmin(hit->collision_timer, COLLISION_HIT);
}

// Whether two spheres at their world centres overlap: the first test of
// sphere_sphere_contact, also made inline by the loops over sphere pairs so
// that pairs apart cost no call.
inline bool spheres_overlap(const ShapeSphere& s1, const ShapeSphere& s2, double d[3], double* d2) {
    sub3(s2.world, s1.world, d);
    const double reach = s1.radius + s2.radius;
    *d2 = dot3(d, d);
    return reach * reach > *d2;
}

}  // namespace

bool sphere_sphere_contact(const ShapeSphere& s1, dBodyID body1, const ShapeSphere& s2, dBodyID body2, int mode,
                           SphereContact* out) {
    double d[3], d2;
    if (!spheres_overlap(s1, s2, d, &d2)) return false;
    double reach = s1.radius + s2.radius;
    if (!body1 && !body2) return true;

    double dist = std::sqrt(d2);
    double n[3];
    if (dist > 1e-12) {
        for (int i = 0; i < 3; i++) n[i] = d[i] / dist;
    } else {
        // Coincident centres have no direction of their own; push apart upward
        // rather than feed a zero normal to the solver.
        n[0] = 0, n[1] = 1, n[2] = 0;
    }
    double depth = reach - dist;
    double p[3];
    for (int i = 0; i < 3; i++) p[i] = s1.world[i] + n[i] * (s1.radius - depth / 2);

    if (out) {
        for (int i = 0; i < 3; i++) out->point[i] = p[i], out->normal[i] = n[i];
        point_velocity(body1, p, out->velocity);
        out->depth = depth;
    }
    if (mode == CONTACT_TOUCH) return true;

    double k = std::fmin(s1.stiffness, s2.stiffness);
    double c = std::fmin(s1.damping, s2.damping);
    double mu = std::fmin(s1.friction, s2.friction);

    if (mode == CONTACT_JOINT) {
        ContactSoftness soft = contact_softness(k, c);
        dContact con = {};
        con.surface.mode = dContactApprox1 | dContactSoftERP | dContactSoftCFM;
        con.surface.mu = mu;
        con.surface.soft_erp = soft.erp;
        con.surface.soft_cfm = soft.cfm;
        for (int i = 0; i < 3; i++) con.geom.pos[i] = p[i], con.geom.normal[i] = n[i];
        con.geom.depth = depth;
        dJointID j = physics_contact(con, "scenery or bike collision");
        dJointAttach(j, body2, body1);
        return true;
    }

    // Penalty force: a spring on the overlap and a damper on the closing speed.
    double v1[3], v2[3];
    point_velocity(body1, p, v1);
    point_velocity(body2, p, v2);
    double F = depth * k + (dot3(v1, n) - dot3(v2, n)) * c;
    F = clampd(F, -PENALTY_LIMIT, PENALTY_LIMIT);
    if (body2 && dBodyIsEnabled(body2)) dBodyAddForceAtPos(body2, F * n[0], F * n[1], F * n[2], p[0], p[1], p[2]);
    if (body1 && dBodyIsEnabled(body1)) dBodyAddForceAtPos(body1, -F * n[0], -F * n[1], -F * n[2], p[0], p[1], p[2]);
    return true;
}

namespace {

// The bounding tests the contact shortcuts add leave this much room beyond
// what could touch: it covers the rounding of the distances, far below
// anything the tests compare.
const double PART_MARGIN = 1e-6;

// A sphere this far from a point beyond `reach` meets nothing lying within
// `reach` of that point.
bool sphere_beyond(const ShapeSphere& s, const dReal* p, double reach) {
    const double far = s.radius + reach + PART_MARGIN;
    return dist2(s.world, p) >= far * far;
}

// A part's bounding sphere (centre p, radius r) that stays this far from a
// bike's frame beyond the bike's reach meets no bound of that bike's parts
// (each lies within the reach).
bool part_beyond(const dReal* p, double r, const dReal* frame, double reach) {
    const double far = r + reach + PART_MARGIN;
    return dist2(p, frame) >= far * far;
}

// The lowest n bits (n <= 64).
inline uint64_t low_bits(int n) { return n >= 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1; }

// Bit k set for each of the n (<= 64) spheres beyond `reach` of p, as
// sphere_beyond tests it.
inline uint64_t beyond_mask(const ShapeSphere* s, int n, const dReal* p, double reach) {
    uint64_t mask = 0;
    for (int k = 0; k < n; k++) mask |= uint64_t(sphere_beyond(s[k], p, reach)) << k;
    return mask;
}

// Bit k set for each of the n (<= 64) spheres that overlap `t`, as
// spheres_overlap tests it with `t` first.
inline uint64_t overlap_mask(const ShapeSphere& t, const ShapeSphere* s, int n) {
    uint64_t mask = 0;
    for (int k = 0; k < n; k++) {
        double d[3], d2;
        mask |= uint64_t(spheres_overlap(t, s[k], d, &d2)) << k;
    }
    return mask;
}

// The forms below take `pair` in the bike-pair pass, where each shape is
// placed once per pass (place_shape). A null `rot_a` is body a's rotation,
// read only once the bounds meet.
bool shape_shape_test(CollisionShape* a, dBodyID body_a, const dReal* pos_a, const dReal* rot_a, CollisionShape* b,
                      dBodyID body_b, const dReal* pos_b, const dReal* rot_b, int mode, bool pair) {
    if (!a || !b) return false;
    double reach = a->bounding_radius + b->bounding_radius;
    if (!(dist2(pos_a, pos_b) < reach * reach)) return false;
    place_shape(a, pos_a, rot_a ? rot_a : dBodyGetRotation(body_a), pair);
    place_shape(b, pos_b, rot_b, pair);
    bool touched = false;
    if (!contact_options.shortcuts) {
        for (int i = 0; i < a->count; i++)
            for (int j = 0; j < b->count; j++) {
                double d[3], d2;
                if (!spheres_overlap(a->spheres[i], b->spheres[j], d, &d2)) continue;
                touched |= sphere_sphere_contact(a->spheres[i], body_a, b->spheres[j], body_b, mode, nullptr);
            }
        return touched;
    }
    // With the shortcuts, a sphere of a beyond b's bounding sphere skips b's
    // spheres, and the spheres of each side are sorted out in blocks by
    // bit masks (a branch per sphere pair mispredicts more than it saves).
    // The pairs that overlap are taken in the same order.
    for (int i0 = 0; i0 < a->count; i0 += 64) {
        const int ni = std::min(a->count - i0, 64);
        for (uint64_t near_b = beyond_mask(a->spheres + i0, ni, pos_b, b->bounding_radius) ^ low_bits(ni); near_b;
             near_b &= near_b - 1) {
            const ShapeSphere& sa = a->spheres[i0 + std::countr_zero(near_b)];
            for (int j0 = 0; j0 < b->count; j0 += 64) {
                const int nj = std::min(b->count - j0, 64);
                for (uint64_t hit = overlap_mask(sa, b->spheres + j0, nj); hit; hit &= hit - 1)
                    touched |= sphere_sphere_contact(sa, body_a, b->spheres[j0 + std::countr_zero(hit)], body_b,
                                                     mode, nullptr);
            }
        }
    }
    return touched;
}

bool wheel_shape_test(CollisionShape* s, dBodyID body, const dReal* pos, const dReal* rot, WheelContact* wc, int mode,
                      bool pair) {
    if (!s) return false;
    const dReal* C = dBodyGetPosition(wc->body);
    double ring = wc->ring_radius, tube = wc->tube_radius;
    double reach = ring + tube + s->bounding_radius;
    if (!(dist2(C, pos) < reach * reach)) return false;
    dVector3 ax;
    dBodyVectorToWorld(wc->body, wc->axle[0], wc->axle[1], wc->axle[2], ax);
    double axle[3] = {ax[0], ax[1], ax[2]};
    place_shape(s, pos, rot, pair);

    ShapeSphere tyre = {};
    tyre.radius = tube;
    tyre.friction = TYRE_FRICTION;
    tyre.stiffness = TYRE_STIFFNESS;
    tyre.damping = TYRE_DAMPING;
    const double small = ring * 1e-6;
    bool touched = false;
    SphereContact best = {};
    best.depth = 0;
    // With the shortcuts, a sphere beyond the torus's bounding sphere is passed over.
    const bool bound = contact_options.shortcuts;
    for (int k = 0; k < s->count; k++) {
        const ShapeSphere& sp = s->spheres[k];
        if (bound && sphere_beyond(sp, C, ring + tube)) continue;
        // The ring point nearest the sphere: its direction from the axle.
        double u[3];
        sub3(sp.world, C, u);
        double h = dot3(u, axle);
        for (int i = 0; i < 3; i++) u[i] -= h * axle[i];
        // A centre on the axle is as near to every ring point; take the
        // first of the axis combinations that leaves the axle.
        for (int combo = 1; combo < 8 && !(dot3(u, u) >= small); combo++) {
            double e[3] = {double(combo & 1), double((combo >> 1) & 1), double((combo >> 2) & 1)};
            for (int i = 0; i < 3; i++) e[i] *= ring;
            double eh = dot3(e, axle);
            for (int i = 0; i < 3; i++) u[i] = e[i] - eh * axle[i];
        }
        double ul = len3(u);
        if (!(ul > 0)) continue;
        for (int i = 0; i < 3; i++) tyre.world[i] = C[i] + ring * u[i] / ul;
        SphereContact sc;
        if (!sphere_sphere_contact(tyre, wc->body, sp, body, mode, &sc)) continue;
        touched = true;
        if (sc.depth > best.depth) best = sc;
    }
    // Off the ground, the obstacle is what the wheel stands on. Its normal
    // points out of the obstacle toward the wheel, as a ground normal does.
    if (best.depth > 0 && !(wc->depth > 0)) {
        for (int i = 0; i < 3; i++) {
            wc->point[i] = best.point[i];
            wc->velocity[i] = best.velocity[i];
            wc->normal[i] = -best.normal[i];
        }
        wc->depth = best.depth;
    }
    return touched;
}

// A bike's seven solid parts, each where its body stands, in the order the
// pair tests take them: front wheel, rear wheel, frame, upper fork, lower
// fork, swingarm, rider. The bike-pair pass writes them once per pass, so
// that the bounds of two parts are compared without reaching into the
// bodies and shapes of parts that cannot meet.
enum { BIKE_PARTS = 7 };
struct BikeBounds {
    double pos[BIKE_PARTS][3];
    double first[BIKE_PARTS];   // as the first bike of a pair: the shapes' bounding radii (-1: no shape)
    double second[BIKE_PARTS];  // as the second: the tyres' ring + tube, the other parts' bounding radii
};

void bike_bounds(const Bike* b, BikeBounds* out) {
    const dBodyID bodies[BIKE_PARTS] = {b->front_wheel, b->rear_wheel, b->frame,   b->fork_upper,
                                        b->fork_lower,  b->swingarm,   b->rider};
    const CollisionShape* shapes[BIKE_PARTS] = {b->front_wheel_shape, b->rear_wheel_shape, b->frame_shape,
                                                b->fork_upper_shape,  b->fork_lower_shape, b->swingarm_shape,
                                                b->rider_shape};
    for (int k = 0; k < BIKE_PARTS; k++) {
        const dReal* p = dBodyGetPosition(bodies[k]);
        for (int i = 0; i < 3; i++) out->pos[k][i] = p[i];
        out->first[k] = out->second[k] = shapes[k] ? shapes[k]->bounding_radius : -1;
    }
    // The tyres' contacts ride on the wheel bodies; a contact on another
    // body (none is built so) is never passed over.
    const WheelContact* tyres[2] = {&b->front_contact, &b->rear_contact};
    for (int k = 0; k < 2; k++)
        out->second[k] = tyres[k]->body == bodies[k] ? tyres[k]->ring_radius + tyres[k]->tube_radius : HUGE_VAL;
}

// Whether a part of the other bike (centre pos, bounding radius r) may meet
// part k of a bike as the second of a pair: the test each exact form makes
// first, on the same numbers.
inline bool bounds_meet(const BikeBounds& b, int k, const dReal* pos, double r) {
    const double reach = b.second[k] + r;
    return dist2(b.pos[k], pos) < reach * reach;
}

// `bounds`, when given, are the bike's for the pass; parts whose bounds do
// not meet the shape's are passed over (their tests would find nothing).
int bike_shape_test(Bike* bike, CollisionShape* s, dBodyID body, const dReal* pos, const dReal* rot, int mode,
                    bool front_touch_only, bool pair, const BikeBounds* bounds = nullptr) {
    if (!s) return 0;
    int front_mode = front_touch_only ? CONTACT_TOUCH : mode;
    int bits = 0;
    const double r = s->bounding_radius;
    auto near = [&](int k) { return !bounds || bounds_meet(*bounds, k, pos, r); };
    if (near(0) && wheel_shape_test(s, body, pos, rot, &bike->front_contact, front_mode, pair)) bits |= PART_FRONT_WHEEL;
    if (near(1) && wheel_shape_test(s, body, pos, rot, &bike->rear_contact, mode, pair)) bits |= PART_REAR_WHEEL;
    struct Part {
        CollisionShape* shape;
        dBodyID body;
        int mode;
        int bit;
    };
    const Part parts[5] = {{bike->frame_shape, bike->frame, mode, PART_FRAME},
                           {bike->fork_upper_shape, bike->fork_upper, front_mode, PART_FORK_UPPER},
                           {bike->fork_lower_shape, bike->fork_lower, front_mode, PART_FORK_LOWER},
                           {bike->swingarm_shape, bike->swingarm, mode, PART_SWINGARM},
                           {bike->rider_shape, bike->rider, mode, PART_RIDER}};
    for (int k = 0; k < 5; k++) {
        const Part& p = parts[k];
        if (!p.shape || !near(k + 2)) continue;
        if (shape_shape_test(p.shape, p.body, dBodyGetPosition(p.body), nullptr, s, body, pos, rot, p.mode, pair))
            bits |= p.bit;
    }
    return bits;
}

}  // namespace

bool shape_shape_contact(CollisionShape* a, dBodyID body_a, const dReal* pos_a, const dReal* rot_a,
                         CollisionShape* b, dBodyID body_b, const dReal* pos_b, const dReal* rot_b, int mode) {
    return shape_shape_test(a, body_a, pos_a, rot_a, b, body_b, pos_b, rot_b, mode, false);
}

bool wheel_shape_contact(CollisionShape* s, dBodyID body, const dReal* pos, const dReal* rot, WheelContact* wc,
                         int mode) {
    return wheel_shape_test(s, body, pos, rot, wc, mode, false);
}

int collide_bike_with_shape(Bike* bike, CollisionShape* s, dBodyID body, const dReal* pos, const dReal* rot,
                            int mode, bool front_touch_only) {
    return bike_shape_test(bike, s, body, pos, rot, mode, front_touch_only, false);
}

int collide_bike_with_statue(Bike* bike, CollisionShape* s, dBodyID body, const dReal* pos, const dReal* rot) {
    int bits = collide_bike_with_shape(bike, s, body, pos, rot, CONTACT_JOINT, false);
    if ((bits & PART_RIDER) && bike->crash_timer == 0) {
        const dReal* rv = dBodyGetLinearVel(bike->rider);
        double v[3] = {rv[0], rv[1], rv[2]};
        if (body) {
            const dReal* bv = dBodyGetLinearVel(body);
            for (int i = 0; i < 3; i++) v[i] -= bv[i];
        }
        if (dot3(v, v) > SCENERY_EJECT_SPEED2 && bike->collision_timer >= 0) eject_rider(bike);
    }
    return bits;
}

void statue_collision_pose(const Statue& s, dVector3 position, dMatrix3 rotation) {
    position[0] = s.x, position[1] = s.y, position[2] = s.z, position[3] = 0;
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 3; c++)
            rotation[r * 4 + c] = s.facing_distance != 0 ? (r == c ? 1 : 0) : s.orientation[r * 3 + c];
        rotation[r * 4 + 3] = 0;
    }
}

void collide_bike_with_scenery(Bike* bike) {
    const double W = terrain.field_size;
    if (!(W > 0) || scenery.statues.empty()) return;
    const dReal* f = dBodyGetPosition(bike->frame);
    int c0 = bin_cell(f[0] - SCENERY_REACH, W), c1 = bin_cell(f[0] + SCENERY_REACH, W);
    int r0 = bin_cell(f[2] - SCENERY_REACH, W), r1 = bin_cell(f[2] + SCENERY_REACH, W);

    // With the shortcuts, a statue whose bounding sphere is beyond the bike's
    // reach is passed over before its part-by-part tests.
    const double reach = contact_options.shortcuts ? bike_reach(bike, true) : -1;
    auto test = [&](int index) {
        if (index < 0 || size_t(index) >= scenery.statues.size()) return;
        Statue& st = scenery.statues[size_t(index)];
        if (!st.shape) return;
        const dReal at[3] = {st.x, st.y, st.z};
        if (reach >= 0 && part_beyond(at, st.shape->bounding_radius, f, reach)) return;
        dVector3 pos;
        dMatrix3 rot;
        statue_collision_pose(st, pos, rot);
        if (collide_bike_with_statue(bike, st.shape, nullptr, pos, rot) != 0) st.touched_tick = race_timing.tick;
    };

    if (c0 == c1 && r0 == r1) {
        for (int index : scenery.bins[r0][c0]) test(index);
        return;
    }
    // Several cells: merge their ascending lists so that a statue lying in
    // more than one of them is tested once, in index order.
    const std::vector<int>* lists[STATUE_BINS * STATUE_BINS];
    size_t at[STATUE_BINS * STATUE_BINS];
    int n = 0;
    for (int r = r0; r <= r1; r++)
        for (int c = c0; c <= c1; c++)
            if (!scenery.bins[r][c].empty()) lists[n] = &scenery.bins[r][c], at[n] = 0, n++;
    for (;;) {
        int next = -1;
        for (int i = 0; i < n; i++)
            if (at[i] < lists[i]->size()) {
                int v = (*lists[i])[at[i]];
                if (next < 0 || v < next) next = v;
            }
        if (next < 0) break;
        for (int i = 0; i < n; i++)
            while (at[i] < lists[i]->size() && (*lists[i])[at[i]] <= next) at[i]++;
        test(next);
    }
}

namespace {

// Bike a's parts against bike b once their bounds have met. With b's reach
// as the second bike of a pair (`reach_b` >= 0), a part of a too far from b
// for any of b's parts is passed over without testing them one by one. With
// both bikes' bounds for the pass, parts whose bounds do not meet are never
// looked at.
int bikes_test(Bike* a, Bike* b, bool remote, bool pair, double reach_b = -1, const BikeBounds* bounds_a = nullptr,
               const BikeBounds* bounds_b = nullptr) {
    const int tick = race_timing.tick;
    int mode = a->last_bike_contact_tick == tick || b->last_bike_contact_tick == tick ? CONTACT_PENALTY : CONTACT_JOINT;
    struct Part {
        CollisionShape* shape;
        dBodyID body;
        int bit;
        bool front_touch_only;
    };
    const Part parts[BIKE_PARTS] = {{a->front_wheel_shape, a->front_wheel, PART_FRONT_WHEEL, false},
                                    {a->rear_wheel_shape, a->rear_wheel, PART_REAR_WHEEL, remote},
                                    {a->frame_shape, a->frame, PART_FRAME, remote},
                                    {a->fork_upper_shape, a->fork_upper, PART_FORK_UPPER, false},
                                    {a->fork_lower_shape, a->fork_lower, PART_FORK_LOWER, false},
                                    {a->swingarm_shape, a->swingarm, PART_SWINGARM, remote},
                                    {a->rider_shape, a->rider, PART_RIDER, remote}};
    const dReal* frame_b = bounds_b ? bounds_b->pos[2] : dBodyGetPosition(b->frame);
    int r = 0, s = 0;
    for (int k = 0; k < BIKE_PARTS; k++) {
        const Part& p = parts[k];
        if (bounds_a ? bounds_a->first[k] < 0 : !p.shape) continue;
        const dReal* pos = bounds_a ? bounds_a->pos[k] : dBodyGetPosition(p.body);
        const double radius = bounds_a ? bounds_a->first[k] : p.shape->bounding_radius;
        if (reach_b >= 0 && part_beyond(pos, radius, frame_b, reach_b)) continue;
        int hit = bike_shape_test(b, p.shape, p.body, pos, dBodyGetRotation(p.body), mode, p.front_touch_only, pair,
                                  bounds_b);
        r |= hit;
        if (hit) s |= p.bit;
    }
    if (r == 0) return 0;
    mark_collision(a, b, s, r);
    a->last_bike_contact_tick = tick;
    b->last_bike_contact_tick = tick;
    for (int i = 0; i < ROBOT_LINE_MEMORY; i++) a->robot.line_ids[i] = -1, b->robot.line_ids[i] = -1;
    return r;
}

// What the pair pass knows of one bike for the tick.
struct PairBike {
    double p[3];          // frame position (p[0]: along x, the sweep's order)
    double reach_first;   // bike_reach as the first bike of a pair
    double reach_second;  // and as the second
    double reach_most;    // the larger of the two
    int index;            // in the caller's list
};

// The per-tick working memory of the pair pass (kept to stay allocation-free).
struct PairScratch {
    std::vector<PairBike> bikes;
    std::vector<int> by_x;
    std::vector<std::pair<int, int>> pairs;
    std::vector<BikeBounds> bounds;  // of the bikes in `pairs`, by list index
    std::vector<char> bounded;       // whether `bounds` holds the bike's for this pass
};
PairScratch pair_scratch;

}  // namespace

int collide_bikes(Bike* a, Bike* b, bool remote) {
    // Bikes too far apart for any of their parts' bounding spheres to meet
    // are passed over at once; most pairs in a race are.
    double reach = bike_reach(a, false) + bike_reach(b, true);
    if (!(dist2(dBodyGetPosition(a->frame), dBodyGetPosition(b->frame)) < reach * reach)) return 0;
    return bikes_test(a, b, remote, false);
}

void collide_bike_list(Bike* const* list, int n) {
    if (!contact_options.shortcuts) {
        for (int i = 0; i < n; i++)
            for (int j = i + 1; j < n; j++) collide_bikes(list[i], list[j], false);
        return;
    }
    PairScratch& w = pair_scratch;
    w.bikes.resize(size_t(n));
    w.by_x.clear();
    w.pairs.clear();
    double reach_all = 0;
    for (int k = 0; k < n; k++) {
        PairBike& p = w.bikes[size_t(k)];
        const dReal* f = dBodyGetPosition(list[k]->frame);
        for (int i = 0; i < 3; i++) p.p[i] = f[i];
        const BikeReach reach = bike_reaches(list[k]);
        p.reach_first = reach.first;
        p.reach_second = reach.second;
        p.reach_most = std::fmax(p.reach_first, p.reach_second);
        p.index = k;
        reach_all = std::fmax(reach_all, p.reach_most);
        // A frame off at infinity or NaN meets nobody (its distance test fails).
        if (std::isfinite(p.p[0])) w.by_x.push_back(k);
    }
    // Sweep along x: once the gap in x reaches the largest reach two bikes
    // could have together, no later bike can meet this one. The pair's own
    // test is the one collide_bikes makes, on the same numbers.
    std::sort(w.by_x.begin(), w.by_x.end(), [&](int u, int v) { return w.bikes[size_t(u)].p[0] < w.bikes[size_t(v)].p[0]; });
    for (size_t p = 0; p < w.by_x.size(); p++) {
        const PairBike& u = w.bikes[size_t(w.by_x[p])];
        const double gap = u.reach_most + reach_all;
        for (size_t q = p + 1; q < w.by_x.size(); q++) {
            const PairBike& v = w.bikes[size_t(w.by_x[q])];
            if (v.p[0] - u.p[0] >= gap) break;
            const int i = std::min(u.index, v.index), j = std::max(u.index, v.index);
            double reach = w.bikes[size_t(i)].reach_first + w.bikes[size_t(j)].reach_second;
            if (dist2(w.bikes[size_t(i)].p, w.bikes[size_t(j)].p) < reach * reach)
                w.pairs.push_back({i, j});
        }
    }
    // The pairs that met, in the order the full loop takes them.
    std::sort(w.pairs.begin(), w.pairs.end());
    if (++pair_pass == 0) pair_pass = 1;  // 0 is "never placed"
    w.bounds.resize(size_t(n));
    w.bounded.assign(size_t(n), 0);
    for (const auto& [i, j] : w.pairs)
        for (int k : {i, j})
            if (!w.bounded[size_t(k)]) bike_bounds(list[k], &w.bounds[size_t(k)]), w.bounded[size_t(k)] = 1;
    for (const auto& [i, j] : w.pairs)
        bikes_test(list[i], list[j], false, true, w.bikes[size_t(j)].reach_second, &w.bounds[size_t(i)],
                   &w.bounds[size_t(j)]);
}

}  // namespace gr
