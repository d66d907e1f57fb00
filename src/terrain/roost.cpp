// Roost: wheels that spin or slide on loose ground throw dirt, wheels in
// water or mud throw a splash. Each surface's roost slots say how much, in
// which directions and how it looks. The particles fly under gravity and air
// drag and retire when they fall back under the ground. A fixed pool: each
// particle owns one billboard for its whole life, and spawning and retiring
// are list operations, so a tick allocates nothing.
#include <algorithm>
#include <cmath>

#include "bike/bike.h"
#include "data/data.h"
#include "terrain/terrain.h"
#include "track/track.h"

namespace gr {

RoostStats roost_stats;

namespace {

const float DT = 1.0f / 128;
const int AGE_LIMIT = 1 << 24;  // ticks (36 hours): a particle's age stops there
const float FALL = float(GRAVITY);  // feet per second squared

RoostParticle pool[ROOST_PARTICLES];
int free_head = -1, active_head = -1;
bool pool_ready = false;
uint64_t next_serial = 0;
int fallen_now[ROOST_PARTICLES];  // roost_update's scratch: this tick's fallen, by pool index

float u24() { return float(random_next() & 0xFFFFFF) * (1.0f / 16777216.0f); }
double u31() { return double(random_next() & 0x7FFFFFFF) * (1.0 / 2147483648.0); }

// The billboard a particle draws with, or null when the track has not made them.
Billboard* billboard_of(const RoostParticle& p) {
    if (size_t(p.billboard) >= scenery.billboards.size()) return nullptr;
    return &scenery.billboards[size_t(p.billboard)];
}

void hide_billboard(const RoostParticle& p) {
    if (Billboard* b = billboard_of(p)) b->texture = 0;
}

void pool_init() {
    for (int i = 0; i < ROOST_PARTICLES; i++) {
        pool[i].billboard = i;
        pool[i].next = i + 1 < ROOST_PARTICLES ? i + 1 : -1;
        pool[i].prev = -1;
        pool[i].live = false;
    }
    free_head = 0;
    active_head = -1;
    next_serial = 0;
    pool_ready = true;
}

double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Point p turned about the axis through c along the unit vector a by theta.
void rotate_about(const double p[3], const double c[3], const double a[3], double theta, double out[3]) {
    const double r[3] = {p[0] - c[0], p[1] - c[1], p[2] - c[2]};
    const double cs = std::cos(theta), sn = std::sin(theta), k = dot(a, r) * (1 - cs);
    const double x[3] = {a[1] * r[2] - a[2] * r[1], a[2] * r[0] - a[0] * r[2], a[0] * r[1] - a[1] * r[0]};
    for (int i = 0; i < 3; i++) out[i] = c[i] + r[i] * cs + x[i] * sn + a[i] * k;
}

// The wheel's contact this tick: the physics step's for a simulated bike,
// else the ground test now. False when the wheel is off the ground.
bool contact_now(const WheelContact& wc, bool simulated, double point[3], double velocity[3], double normal[3]) {
    if (!wc.body) return false;
    if (simulated) {
        if (!(wc.depth > 0)) return false;
        for (int i = 0; i < 3; i++) point[i] = wc.point[i], velocity[i] = wc.velocity[i], normal[i] = wc.normal[i];
        return true;
    }
    const dReal* pos = dBodyGetPosition(wc.body);
    const double centre[3] = {pos[0], pos[1], pos[2]};
    dVector3 ax;
    dBodyVectorToWorld(wc.body, wc.axle[0], wc.axle[1], wc.axle[2], ax);
    const double axle[3] = {ax[0], ax[1], ax[2]};
    double depth = 0;
    if (!tyre_ground_penetration(terrain, centre, axle, wc.ring_radius, wc.tube_radius, point, normal, &depth) ||
        !(depth > 0))
        return false;
    dVector3 v;
    dBodyGetPointVel(wc.body, point[0], point[1], point[2], v);
    for (int i = 0; i < 3; i++) velocity[i] = v[i];
    return true;
}

// What the wheel body does: its centre, velocity, spin and axle (the first
// column of its rotation).
struct WheelMotion {
    dBodyID body;
    double centre[3], V[3], spin[3], axle[3];
};

WheelMotion wheel_motion(dBodyID body) {
    WheelMotion m;
    m.body = body;
    const dReal* p = dBodyGetPosition(body);
    const dReal* v = dBodyGetLinearVel(body);
    const dReal* w = dBodyGetAngularVel(body);
    const dReal* R = dBodyGetRotation(body);
    for (int i = 0; i < 3; i++) m.centre[i] = p[i], m.V[i] = v[i], m.spin[i] = w[i], m.axle[i] = R[i * 4];
    return m;
}

int particle_count(const RoostType& rt, int budget) {
    const float whole = std::floor(rt.count);
    int n = int(whole);
    if (u31() < double(rt.count - whole)) n++;
    return std::min(n, budget);
}

void jitter(const RoostType& rt, float v[3]) {
    for (int k = 0; k < 3; k++) v[k] += rt.randomize * (u24() - 0.5f);
}

// Water or mud: two sheets at 45 degrees between the ground normal and
// either side of the wheel's path.
void splash(const RoostType& rt, int n, const double point[3], const double N[3], const WheelMotion& m, int tick) {
    const double vn = dot(m.V, N);
    double T[3];
    for (int k = 0; k < 3; k++) T[k] = m.V[k] - vn * N[k];
    const double speed = std::sqrt(dot(T, T));
    double t[3] = {0, 0, 0};
    if (speed > 0)
        for (int k = 0; k < 3; k++) t[k] = T[k] / speed;
    const double s[3] = {N[1] * t[2] - N[2] * t[1], N[2] * t[0] - N[0] * t[2], N[0] * t[1] - N[1] * t[0]};
    for (int i = 0; i < n; i++) {
        const double sign = ((i ^ tick) & 1) == 0 ? 1 : -1;
        float W[3], pos[3];
        for (int k = 0; k < 3; k++) {
            W[k] = float((N[k] + sign * s[k]) * speed / std::sqrt(2.0));
            pos[k] = float(point[k]) + W[k] * (float(i) * DT / float(n));
        }
        jitter(rt, W);
        const float scale = float(rt.vscale * u31());
        for (float& w : W) w *= scale;
        roost_spawn(pos, W, &rt);
    }
}

// The spray angle: narrow when the tyre does not slide back against the
// bike's travel, else from slow_angle at slow_speed to fast_angle at
// fast_speed of wheel spin, never wider than the cap.
float spray_angle(const RoostType& rt, const WheelMotion& m, const double v[3], float cap) {
    if (dot(m.V, v) >= 0) return 0.049087387f;
    const double w2 = dot(m.spin, m.spin);
    const double lo = double(rt.slow_speed) * rt.slow_speed, hi = double(rt.fast_speed) * rt.fast_speed;
    const double f = hi > lo ? std::clamp((w2 - lo) / (hi - lo), 0.0, 1.0) : (w2 >= hi ? 1.0 : 0.0);
    return std::min(cap, float(rt.slow_angle + f * (rt.fast_angle - rt.slow_angle)));
}

// Dirt thrown off the tyre: points of the contact turned about the axle by
// up to the spray angle, each leaving with the tyre's velocity there. They
// are turned the way the tread moves, up the back of the tyre: a bike's
// wheels spin about their axle's negative side when riding forward, and
// points turned the other way would leave the front of the contact heading
// down into the ground.
void roost(const RoostType& rt, int n, const double point[3], const double v[3], const WheelMotion& m, float cap) {
    if (dot(v, v) < double(rt.slip_threshold) * rt.slip_threshold) return;
    const float A = spray_angle(rt, m, v, cap);
    const double sense = dot(m.spin, m.axle) < 0 ? -1 : 1;
    for (int i = 0; i < n; i++) {
        double start[3];
        rotate_about(point, m.centre, m.axle, sense * double(A * u24()), start);
        dVector3 pv;
        dBodyGetPointVel(m.body, start[0], start[1], start[2], pv);
        float pos[3], vel[3];
        for (int k = 0; k < 3; k++) {
            vel[k] = float(pv[k]);
            pos[k] = float(start[k]) + vel[k] * (float(i) * DT / float(n));
        }
        jitter(rt, vel);
        for (float& x : vel) x *= rt.vscale;
        roost_spawn(pos, vel, &rt);
    }
}

// Takes a particle out of the active list and onto the free list's head.
void retire(int i) {
    RoostParticle& p = pool[i];
    if (p.prev >= 0) pool[p.prev].next = p.next;
    else active_head = p.next;
    if (p.next >= 0) pool[p.next].prev = p.prev;
    hide_billboard(pool[i]);
    pool[i].live = false;
    pool[i].next = free_head;
    free_head = i;
    roost_stats.retired++;
    roost_stats.live--;
}

}  // namespace

void roost_reset() {
    if (pool_ready)
        for (int i = active_head; i >= 0; i = pool[i].next) hide_billboard(pool[i]);
    pool_init();
    roost_stats = RoostStats{};
}

void roost_spawn(const float position[3], const float velocity[3], const RoostType* type) {
    if (!pool_ready) pool_init();
    if (free_head < 0) return;
    const int i = free_head;
    RoostParticle& p = pool[i];
    free_head = p.next;
    for (int k = 0; k < 3; k++) p.position[k] = position[k], p.velocity[k] = velocity[k];
    p.type = type;
    if (Billboard* b = billboard_of(p)) {
        b->x = position[0], b->y = position[1], b->z = position[2];
        b->height = type->size;
        b->texture = type->texture;
        b->colour[0] = type->r, b->colour[1] = type->g, b->colour[2] = type->b, b->colour[3] = type->a;
    }
    p.next = active_head;
    p.prev = -1;
    if (active_head >= 0) pool[active_head].prev = i;
    p.serial = next_serial++;
    p.age = 0;
    p.live = true;
    active_head = i;
    roost_stats.spawned++;
    roost_stats.live_max = std::max(roost_stats.live_max, ++roost_stats.live);
}

void roost_emit_wheel(const WheelContact& wc, bool simulated, int budget, float cap, int tick) {
    double point[3], v[3], normal[3];
    if (!contact_now(wc, simulated, point, v, normal)) return;
    const SurfaceType& surface = terrain_surface_at(float(point[0]), float(point[2]));
    if (surface.roost[0].mode == 0) return;
    const WheelMotion m = wheel_motion(wc.body);
    for (int slot = 0; slot < ROOST_SLOTS && surface.roost[slot].mode != 0; slot++) {
        const RoostType& rt = surface.roost[slot];
        const int n = particle_count(rt, budget);
        if (rt.mode == 2) splash(rt, n, point, normal, m, tick);
        else if (rt.mode == 1) roost(rt, n, point, v, m, cap);
    }
}

void roost_emit_bike(Bike* bike, bool simulated, int tick, int frequency) {
    if (!bike) return;
    int budget = frequency / 100;
    if (int(random_next() % 100) < frequency % 100) budget++;
    if (budget <= 0) return;
    roost_emit_wheel(bike->front_contact, simulated, budget, 0.3926991f, tick);
    roost_emit_wheel(bike->rear_contact, simulated, budget, 6.2831855f, tick);
}

void roost_update() {
    // The active list runs through the pool in no memory order; walking it
    // met a cache miss per particle. So every live particle moves in pool
    // order, which the memory streams through, noting those that fell under
    // the ground; these then retire in list order (newest first), leaving
    // both lists as one walk of the active list would.
    int fallen = 0;
    for (int i = 0; i < ROOST_PARTICLES; i++) {
        RoostParticle& p = pool[i];
        if (!p.live) continue;
        const RoostType& rt = *p.type;
        for (int k = 0; k < 3; k++) p.position[k] += p.velocity[k] * DT;
        for (float& v : p.velocity) v -= v * (DT * rt.drag);
        p.velocity[1] -= FALL * DT;
        if (p.age < AGE_LIMIT) p.age++;
        if (p.velocity[1] < 0 && terrain_height_at(p.position[0], p.position[2]) > p.position[1])
            fallen_now[fallen++] = i;
    }
    if (fallen == 0) return;
    std::sort(fallen_now, fallen_now + fallen, [](int a, int b) { return pool[a].serial > pool[b].serial; });
    for (int k = 0; k < fallen; k++) retire(fallen_now[k]);
}

void roost_billboards_update() {
    if (!pool_ready) return;
    for (int i = 0; i < ROOST_PARTICLES; i++) {
        const RoostParticle& p = pool[i];
        Billboard* b = p.live ? billboard_of(p) : nullptr;
        if (!b) continue;
        const RoostType& rt = *p.type;
        b->x = p.position[0], b->y = p.position[1], b->z = p.position[2];
        // Grown and faded by the tick: a channel that reaches either end stays there.
        b->height = rt.size + rt.grow * (DT * float(p.age));
        const uint8_t start[4] = {rt.r, rt.g, rt.b, rt.a};
        const int8_t fade[4] = {rt.fade_r, rt.fade_g, rt.fade_b, rt.fade_a};
        for (int c = 0; c < 4; c++) b->colour[c] = uint8_t(std::clamp(int(start[c]) + fade[c] * p.age, 0, 255));
    }
}

int roost_first_active() { return active_head; }
const RoostParticle* roost_pool() { return pool; }

}  // namespace gr
