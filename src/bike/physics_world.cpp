// The one physics world and its contact group, and the check that keeps
// non-finite numbers from reaching it.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bike/bike.h"
#include "data/data.h"

namespace gr {

// The single world and contact group used by all bike code; both stay null until
// physics_world_create runs.
PhysicsWorld physics;

namespace {

// Bodies that live in the world, with what they are (debug builds check them).
struct TrackedBody {
    dBodyID body;
    const char* what;
};
// Filled by physics_body_add and emptied by physics_body_remove and physics_world_destroy; only
// debug builds check the bodies in it.
std::vector<TrackedBody> tracked_bodies;
std::string first_bad;  // the first report; later ones are not repeated

#ifndef NDEBUG
bool finite(const dReal* v, int n) {
    for (int i = 0; i < n; i++)
        if (!std::isfinite(v[i])) return false;
    return true;
}

void report(const char* what, const char* field, const dReal* v, int n) {
    // Only the first bad value is stored, logged and printed, until physics_bad_value_forget
    // clears it.
    if (!first_bad.empty()) return;
    char buf[256];
    int k = snprintf(buf, sizeof buf, "Non-finite %s of %s:", field, what);
    // snprintf returns the length it wanted to write, so once k reaches the buffer size the loop
    // stops and the line ends truncated.
    for (int i = 0; i < n && k > 0 && k < int(sizeof buf); i++) k += snprintf(buf + k, sizeof buf - size_t(k), " %g", double(v[i]));
    first_bad = buf;
    log_printf("%s\n", buf);
    fprintf(stderr, "%s\n", buf);
}

void check_bodies() {
    for (const TrackedBody& t : tracked_bodies) {
        const struct {
            const char* field;
            const dReal* v;
            int n;
        } parts[] = {
            {"position", dBodyGetPosition(t.body), 3},       {"orientation", dBodyGetQuaternion(t.body), 4},
            {"velocity", dBodyGetLinearVel(t.body), 3},      {"angular velocity", dBodyGetAngularVel(t.body), 3},
            {"force", dBodyGetForce(t.body), 3},             {"torque", dBodyGetTorque(t.body), 3},
        };
        for (const auto& p : parts)
            if (!finite(p.v, p.n)) report(t.what, p.field, p.v, p.n);
    }
}
#endif

}  // namespace

// Calling this again while the world exists does nothing; gravity points along -y.
void physics_world_create() {
    if (physics.world) return;
    physics.world = dWorldCreate();
    dWorldSetGravity(physics.world, 0, -GRAVITY, 0);
    physics.contacts = dJointGroupCreate(0);
}

void physics_world_destroy() {
    // The joint group is destroyed before the world. Nulling both lets physics_world_create build
    // a new pair.
    if (physics.contacts) dJointGroupDestroy(physics.contacts);
    if (physics.world) dWorldDestroy(physics.world);
    physics.contacts = nullptr;
    physics.world = nullptr;
    tracked_bodies.clear();
}

void physics_world_check() {
#ifndef NDEBUG
    check_bodies();
#endif
}

void physics_world_step() {
    // Bodies are checked before the step. Emptying the group afterwards removes every contact and
    // every other joint made in it, so each one lasts exactly one step.
    physics_world_check();
    dWorldQuickStep(physics.world, TICK);
    dJointGroupEmpty(physics.contacts);
}

dJointID physics_contact(const dContact& c, const char* where) {
#ifndef NDEBUG
    const dReal surface[4] = {c.surface.mu, c.surface.soft_erp, c.surface.soft_cfm, c.geom.depth};
    if (!finite(c.geom.pos, 3)) report(where, "contact position", c.geom.pos, 3);
    if (!finite(c.geom.normal, 3)) report(where, "contact normal", c.geom.normal, 3);
    if (!finite(surface, 4)) report(where, "contact mu, erp, cfm, depth", surface, 4);
    if ((c.surface.mode & dContactFDir1) && !finite(c.fdir1, 3)) report(where, "contact direction", c.fdir1, 3);
#else
    (void)where;
#endif
    // Each contact is counted and joined into the shared group, which physics_world_step empties.
    physics.contacts_made++;
    return dJointCreateContact(physics.world, physics.contacts, &c);
}

void physics_body_add(dBodyID body, const char* what) {
    if (tracked_bodies.empty()) tracked_bodies.reserve(16);
    tracked_bodies.push_back({body, what});
}

// Moves the last entry into the gap, so the order is not kept. Only the first match is removed,
// and a body that was never added is ignored.
void physics_body_remove(dBodyID body) {
    for (size_t i = 0; i < tracked_bodies.size(); i++)
        if (tracked_bodies[i].body == body) {
            tracked_bodies[i] = tracked_bodies.back();
            tracked_bodies.pop_back();
            return;
        }
}

// Empty until a bad value is reported.
const char* physics_first_bad_value() { return first_bad.c_str(); }

void physics_bad_value_forget() { first_bad.clear(); }

}  // namespace gr
