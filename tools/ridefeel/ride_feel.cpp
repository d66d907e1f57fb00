// Ride-feel measurements on a flat field; see ride_feel.h.
#include "ride_feel.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "data/data.h"
#include "terrain/terrain.h"

namespace ridefeel {

namespace {

constexpr double MPH = 22.0 / 15.0;  // feet per second per mile per hour
constexpr int HZ = 128;              // ticks per second

// One bike on the field, ridden tick by tick as a race runs it: the
// controls, the ground contacts, the step, then the bike update.
class Ride {
public:
    explicit Ride(const Rig& rig) {
        b = gr::build_bike(rig.model.c_str(), 1, "1", nullptr, nullptr, nullptr, nullptr);
        const gr::BikeModel& m = b->model;
        const float field = gr::terrain.field_size;
        // Tyres just touching the ground, in the middle of the field,
        // facing -z.
        double lift = -(double(m.front_wheel_pos[1]) - m.front_ring_radius - m.front_tube_radius);
        gr::move_bike(b, 0.5 * field - m.frame_pos[0], lift, 0.75 * field - m.frame_pos[2]);
        gr::apply_setup(b, rig.setup, 0);
    }
    ~Ride() { gr::free_bike(b); }
    Ride(const Ride&) = delete;
    Ride& operator=(const Ride&) = delete;

    // One tick with the controls; `push` (world force, lbf) acts on the
    // frame during this tick's step.
    void step(const gr::ControlRecord& c, const double* push = nullptr) {
        gr::apply_controls(b, c);
        gr::collide_bike_with_ground(b);
        if (push) dBodyAddForce(b->frame, push[0], push[1], push[2]);
        gr::physics_world_step();
        gr::bike_update(b, tick, 0);
        tick++;
    }

    double speed() const {
        const dReal* v = dBodyGetLinearVel(b->frame);
        return std::hypot(v[0], v[2]);
    }
    // Heading of the velocity about +y, left positive.
    double path_heading() const {
        const dReal* v = dBodyGetLinearVel(b->frame);
        return std::atan2(-v[0], -v[2]);
    }
    double up_y() const { return dBodyGetRotation(b->frame)[5]; }
    bool fallen() const { return gr::bike_crashed(b) || up_y() < 0.5; }

    // The most throttle a rider opens: all of it, but none while the front
    // wheel is off the ground.
    double throttle_cap() const { return b->front_contact.depth <= 0 && b->rear_contact.depth > 0 ? 0 : 1; }
    // Throttle and brakes toward a speed.
    void hold(gr::ControlRecord* c, double want) const {
        double v = speed();
        c->v[gr::CONTROL_THROTTLE] = float(std::clamp(0.4 + 0.3 * (want - v), 0.0, throttle_cap()));
        double brake = std::clamp((v - want - 1.5) / 4, 0.0, 1.0);
        c->v[gr::CONTROL_FRONT_BRAKE] = c->v[gr::CONTROL_REAR_BRAKE] = float(brake);
    }

    // Up to `want` from rest, then held there straight for `settle` seconds.
    // False on a fall or when the speed is never reached.
    bool reach(double want, double settle) {
        gr::ControlRecord c;
        for (int i = 0; i < HZ / 2; i++) step(c);
        int limit = 30 * HZ;
        while (speed() < want - 0.5 && limit-- > 0) {
            c.v[gr::CONTROL_THROTTLE] = float(throttle_cap());
            step(c);
            if (fallen()) return false;
        }
        if (limit <= 0) return false;
        for (int i = 0; i < int(settle * HZ); i++) {
            hold(&c, want);
            step(c);
            if (fallen()) return false;
        }
        return true;
    }

    gr::Bike* b = nullptr;
    int32_t tick = 1;
};

void frame_xz(const gr::Bike* b, double* x, double* z) {
    const dReal* p = dBodyGetPosition(b->frame);
    *x = p[0], *z = p[2];
}

}  // namespace

bool make_field(const char* track, const char* surface, std::string* error) {
    std::string name = std::string("@") + track + "/tileinfo";
    gr::DataFile* f = gr::file_open(name.c_str(), "rb");
    if (!f) {
        *error = "can't open '" + name + "'";
        return false;
    }
    gr::terrain_free();
    gr::Terrain& t = gr::terrain;
    gr::terrain_allocate(&t, 6, 4);  // 512 feet a side; the ground goes on flat past the edge
    gr::tileinfo_read(&t, f);
    gr::file_close(f);
    int found = -1;
    for (int i = 0; i < t.surface_count && found < 0; i++)
        if (t.surfaces[i].texture_name.find(surface) != std::string::npos) found = i;
    if (found < 0) {
        *error = "no surface '" + std::string(surface) + "' in '" + name + "'";
        gr::terrain_free();
        return false;
    }
    std::memset(t.tilemap, found, size_t(t.half_size) * size_t(t.half_size));
    return true;
}

double accel_0_60(const Rig& rig) {
    Ride r(rig);
    gr::ControlRecord c;
    for (int i = 0; i < HZ; i++) r.step(c);
    c.v[gr::CONTROL_THROTTLE] = 1;
    for (int i = 0; i < 20 * HZ; i++) {
        r.step(c);
        if (r.fallen()) return -1;
        if (r.speed() >= 60 * MPH) return double(i + 1) / HZ;
    }
    return -1;
}

double brake_30_0(const Rig& rig) {
    Ride r(rig);
    const double v0 = 30 * MPH;
    if (!r.reach(v0, 1.5)) return -1;
    double start = r.speed(), x0, z0;
    frame_xz(r.b, &x0, &z0);
    gr::ControlRecord c;
    c.v[gr::CONTROL_FRONT_BRAKE] = c.v[gr::CONTROL_REAR_BRAKE] = 1;
    for (int i = 0; i < 10 * HZ && r.speed() > 0.3; i++) {
        r.step(c);
        if (r.fallen()) return -1;
    }
    double x, z;
    frame_xz(r.b, &x, &z);
    // The distance from exactly 30 mph.
    return std::hypot(x - x0, z - z0) * (v0 * v0) / (start * start);
}

Sag static_sag(const Rig& rig) {
    Ride r(rig);
    gr::ControlRecord c;
    for (int i = 0; i < 3 * HZ; i++) r.step(c);
    Sag s;
    const gr::BikeModel& m = r.b->model;
    for (int i = 0; i < HZ; i++) {
        r.step(c);
        s.front += -dJointGetSliderPosition(r.b->fork_slider) / m.fork_travel;
        s.rear += std::clamp(-dJointGetHingeAngle(r.b->swingarm_pivot) / m.swingarm_max_angle, 0.0, 1.0);
    }
    s.front /= HZ, s.rear /= HZ;
    return s;
}

Turn steady_turn(const Rig& rig, double speed, double input) {
    Turn t;
    Ride r(rig);
    if (!r.reach(speed, 1)) {
        t.fell = true;
        return t;
    }
    gr::ControlRecord c;
    c.v[gr::CONTROL_STEERING] = float(input);
    for (int i = 0; i < 4 * HZ; i++) {
        r.hold(&c, speed);
        r.step(c);
        if (r.fallen()) {
            t.fell = true;
            return t;
        }
    }
    double h0 = r.path_heading(), h = h0, turned = 0, x0, z0;
    frame_xz(r.b, &x0, &z0);
    const int n = 2 * HZ;
    double distance = 0, px = x0, pz = z0;
    for (int i = 0; i < n; i++) {
        r.hold(&c, speed);
        r.step(c);
        if (r.fallen()) {
            t.fell = true;
            return t;
        }
        t.lean += gr::bike_lean(r.b);
        t.yaw_rate += dBodyGetAngularVel(r.b->frame)[1];
        t.speed += r.speed();
        double hn = r.path_heading();
        turned += std::remainder(hn - h, 2 * M_PI);
        h = hn;
        double x, z;
        frame_xz(r.b, &x, &z);
        distance += std::hypot(x - px, z - pz);
        px = x, pz = z;
    }
    t.lean /= n, t.yaw_rate /= n, t.speed /= n;
    double path_rate = turned / (double(n) / HZ);
    double ideal = gr::GRAVITY * std::tan(t.lean) / std::max(t.speed, 1.0);
    if (std::fabs(ideal) > 1e-6) {
        t.ratio = t.yaw_rate / ideal;
        t.path_ratio = path_rate / ideal;
    }
    t.radius = std::fabs(turned) > 1e-6 ? distance / std::fabs(turned) : 1e9;
    return t;
}

TopSpeed top_speed(const Rig& rig) {
    TopSpeed out;
    Ride r(rig);
    gr::ControlRecord c;
    for (int i = 0; i < HZ / 2; i++) r.step(c);
    // The steering angle's last half second, for its running mean.
    const int window = HZ / 2;
    double bars[window] = {};
    double sum = 0;
    std::vector<double> speeds;
    for (int i = 0; i < 90 * HZ; i++) {
        c.v[gr::CONTROL_THROTTLE] = float(r.throttle_cap());
        r.step(c);
        if (r.fallen()) {
            out.fell = true;
            break;
        }
        double v = r.speed();
        speeds.push_back(v);
        out.top = std::max(out.top, v);
        double d = gr::bike_steering_angle(r.b);
        sum += d - bars[i % window];
        bars[i % window] = d;
        if (i >= window && v > 20) {
            double swing = std::fabs(d - sum / window);
            if (swing > out.bars) out.bars = swing, out.bars_speed = v;
        }
        out.worst_lean = std::max(out.worst_lean, std::fabs(gr::bike_lean(r.b)));
        // Done once four seconds gained less than a foot per second.
        if (i > 10 * HZ && v - speeds[size_t(i - 4 * HZ)] < 1) break;
    }
    for (size_t i = 0; i < speeds.size(); i++)
        if (speeds[i] >= 0.99 * out.top) {
            out.seconds = double(i + 1) / HZ;
            break;
        }
    return out;
}

Push push_recovery(const Rig& rig, double speed, double impulse) {
    Push out;
    Ride r(rig);
    if (!r.reach(speed, 2)) {
        out.reached = false;
        out.fell = r.fallen();
        out.settle = -1;
        return out;
    }
    gr::ControlRecord c;
    double lean0 = 0, bars0 = 0;
    for (int i = 0; i < HZ / 2; i++) {
        r.hold(&c, speed);
        r.step(c);
        lean0 += gr::bike_lean(r.b), bars0 += gr::bike_steering_angle(r.b);
    }
    lean0 /= HZ / 2, bars0 /= HZ / 2;
    const dReal* R = dBodyGetRotation(r.b->frame);
    double x[3] = {R[0], R[4], R[8]};  // the frame's +x axis, the rider's right
    double h = std::hypot(x[0], x[2]);
    double F = impulse * HZ / std::max(h, 1e-6);
    double push[3] = {F * x[0], 0, F * x[2]};
    r.hold(&c, speed);
    r.step(c, push);
    int last_out = 0;
    for (int i = 1; i <= 4 * HZ; i++) {
        r.hold(&c, speed);
        r.step(c);
        if (r.fallen()) {
            out.fell = true;
            out.settle = -1;
            return out;
        }
        double dl = std::fabs(gr::bike_lean(r.b) - lean0);
        out.peak_lean = std::max(out.peak_lean, dl);
        if (dl > 0.02 || std::fabs(gr::bike_steering_angle(r.b) - bars0) > 0.02) last_out = i;
    }
    out.settle = last_out >= 4 * HZ ? -1 : double(last_out) / HZ;
    return out;
}

double time_to_lean(const Rig& rig, double speed, double input, double lean) {
    Ride r(rig);
    if (!r.reach(speed, 1)) return -1;
    gr::ControlRecord c;
    c.v[gr::CONTROL_STEERING] = float(input);
    for (int i = 0; i < 5 * HZ; i++) {
        r.hold(&c, speed);
        r.step(c);
        if (std::fabs(gr::bike_lean(r.b)) > lean) return double(i + 1) / HZ;
        if (gr::bike_crashed(r.b)) break;
    }
    return -1;
}

}  // namespace ridefeel

namespace ridefeel {

namespace {

// Arcade takes the steering control as the lean it asks for; simulation's
// lean targeting asks for the control times a lean that grows without
// bound with speed, so its turns are asked with a control that gives the
// same share of a 45 degree lean as arcade's.
const Case table[] = {
    {ACCEL_0_60, true, 0, 0, 3.5, 6},
    {ACCEL_0_60, false, 0, 0, 3.5, 6},
    {BRAKE_30_0, true, 0, 0, 35, 55},
    {BRAKE_30_0, false, 0, 0, 35, 55},
    // Not held yet: with the model rows and the preload ranges as they are,
    // the default setup tops the shock out on its 2 inches of preload (about
    // 2 % sag) and the fork sits at about 21 % (24 % with no preload).
    {SAG_FRONT, true, 0, 0, 0.25, 0.40, false},
    {SAG_REAR, true, 0, 0, 0.25, 0.40, false},
    {YAW_RATIO, true, 20, 0.25, 0.85, 1.15},
    {YAW_RATIO, true, 20, 0.5, 0.85, 1.15},
    {YAW_RATIO, true, 20, 1.0, 0.85, 1.15},
    {YAW_RATIO, true, 30, 0.25, 0.85, 1.15},
    {YAW_RATIO, true, 30, 0.5, 0.85, 1.15},
    {YAW_RATIO, true, 30, 1.0, 0.85, 1.15},
    {YAW_RATIO, true, 40, 0.25, 0.85, 1.15},
    {YAW_RATIO, true, 40, 0.5, 0.85, 1.15},
    {YAW_RATIO, true, 40, 1.0, 0.85, 1.15},
    {YAW_RATIO, false, 20, 0.25, 0.85, 1.15},
    {YAW_RATIO, false, 30, 0.25, 0.85, 1.15},
    {YAW_RATIO, false, 40, 0.25, 0.85, 1.15},
    {TOP_SPEED, true, 0, 0, 0, 0.02},
    {TOP_SPEED, false, 0, 0, 0, 0.02},
    {PUSH_RECOVERY, true, 60 * MPH, 10, 0, 2},
    {PUSH_RECOVERY, false, 60 * MPH, 10, 0, 2},
};

std::string text(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string text(const char* format, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    return buf;
}

bool within(double v, const Case& c) { return v >= c.low && v <= c.high; }

}  // namespace

const Case* cases(int* count) {
    *count = int(sizeof table / sizeof table[0]);
    return table;
}

namespace {

// The control that asks simulation's lean targeting for `share` of a
// 45 degree lean at `speed`.
double sim_control_for(const Rig& rig, double speed, double share) {
    Ride r(rig);
    double full = gr::allowed_lean(r.b, speed, 4);
    return full > 1e-6 ? std::min(1.0, share * M_PI / 4 / full) : 0;
}

}  // namespace

Outcome run_case(const Case& c, const Rig& base) {
    Rig rig = base;
    rig.setup.arcade = c.arcade;
    Outcome o;
    switch (c.measure) {
    case ACCEL_0_60:
        o.label = "0-60 mph, s";
        o.value = accel_0_60(rig);
        o.ok = within(o.value, c);
        break;
    case BRAKE_30_0:
        o.label = "braking 30-0 mph, ft";
        o.value = brake_30_0(rig);
        o.ok = within(o.value, c);
        break;
    case SAG_FRONT:
    case SAG_REAR: {
        Sag s = static_sag(rig);
        o.label = c.measure == SAG_FRONT ? "static sag front, share" : "static sag rear, share";
        o.value = c.measure == SAG_FRONT ? s.front : s.rear;
        o.ok = within(o.value, c);
        break;
    }
    case YAW_RATIO: {
        double control = c.arcade ? c.input : sim_control_for(rig, c.speed, c.input);
        Turn t = steady_turn(rig, c.speed, control);
        o.label = text("yaw ratio %.0f ft/s, %s %.2f", c.speed, c.arcade ? "input" : "lean share", c.input);
        o.value = t.ratio;
        o.ok = !t.fell && within(t.ratio, c) && within(t.path_ratio, c);
        o.detail = t.fell ? "fell" : text("path %.2f lean %.3f yaw %.3f v %.1f radius %.1f ft", t.path_ratio, t.lean,
                                          t.yaw_rate, t.speed, t.radius);
        break;
    }
    case TOP_SPEED: {
        TopSpeed t = top_speed(rig);
        o.label = "bars swing to top speed, rad";
        o.value = t.bars;
        o.ok = !t.fell && within(t.bars, c);
        o.detail = t.fell ? text("FELL at %.1f mph, swing at %.0f mph, lean %.3f", t.top / MPH, t.bars_speed / MPH,
                                 t.worst_lean)
                          : text("top %.1f mph in %.1f s, swing at %.0f mph, lean %.3f", t.top / MPH, t.seconds,
                                 t.bars_speed / MPH, t.worst_lean);
        break;
    }
    case PUSH_RECOVERY: {
        Push p = push_recovery(rig, c.speed, c.input);
        o.label = text("%.0f lbf s push at %.0f mph, s", c.input, c.speed / MPH);
        o.value = p.settle;
        o.ok = !p.fell && p.settle >= 0 && within(p.settle, c);
        o.detail = p.reached ? text("%speak lean %.3f", p.fell ? "FELL, " : "", p.peak_lean)
                             : text("%snever reached %.0f mph", p.fell ? "FELL, " : "", c.speed / MPH);
        break;
    }
    }
    return o;
}

}  // namespace ridefeel
