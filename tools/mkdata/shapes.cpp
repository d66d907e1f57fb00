// The standard collision shapes of the bike parts, and the scenery models
// (starting-gate piece, hay bale) with their shapes.
//
// Shape centres are in each part's body frame: the body sits at its model
// position with the bike's axes (x along the axle, y up, the bike facing -z).
#include <cstdio>

#include "bike/bike.h"

#include "mkdata/mkdata.h"

namespace mkdata {

namespace {

struct Sphere {
    double x, y, z, r;
};

// Contact behaviour of a part's surface.
struct Material {
    double friction, stiffness, damping;
};

std::string shape_text(const std::vector<Sphere>& s, Material m) {
    std::string t = fmt("%zu\n", s.size());
    for (const Sphere& p : s)
        t += fmt("%.4f %.4f %.4f %.4f %.3f %.1f %.1f\n", p.x, p.y, p.z, p.r, m.friction, m.stiffness, m.damping);
    return t;
}

// Bike geometry (world positions of the built bike), as the model table
// holds it; every model shares it.
struct BikeGeometry {
    double frame_pos[3], head_pos[3], lower_fork_pos[3], front_axle[3], swingarm_pos[3], pivot[3], rear_axle[3],
        rider_pos[3];
    double fork_half_spacing;
    double front_ring, front_tube, front_hub, rear_ring, rear_tube, rear_hub;
};

// The table's 32-bit floats back at the four decimals they are given in, so
// the shape files do not depend on float rounding.
double table_value(float v) { return std::round(double(v) * 1e4) / 1e4; }

BikeGeometry bike_geometry() {
    const gr::BikeModel& m = gr::bike_models()[0];
    BikeGeometry g;
    for (int i = 0; i < 3; i++) {
        g.frame_pos[i] = table_value(m.frame_pos[i]);
        g.head_pos[i] = table_value(m.steering_head_pos[i]);
        g.lower_fork_pos[i] = table_value(m.lower_fork_pos[i]);
        g.front_axle[i] = table_value(m.front_wheel_pos[i]);
        g.swingarm_pos[i] = table_value(m.swingarm_pos[i]);
        g.pivot[i] = table_value(m.swingarm_pivot[i]);
        g.rear_axle[i] = table_value(m.rear_wheel_pos[i]);
        g.rider_pos[i] = table_value(m.rider_pos[i]);
    }
    g.fork_half_spacing = table_value(m.fork_tube_spacing) / 2;
    g.front_ring = table_value(m.front_ring_radius), g.front_tube = table_value(m.front_tube_radius);
    g.front_hub = table_value(m.front_hub_radius);
    g.rear_ring = table_value(m.rear_ring_radius), g.rear_tube = table_value(m.rear_tube_radius);
    g.rear_hub = table_value(m.rear_hub_radius);
    return g;
}

// A sphere given in bike coordinates, expressed relative to a body position.
Sphere rel(const double body[3], double x, double y, double z, double r) {
    return Sphere{x - body[0], y - body[1], z - body[2], r};
}

// The tyre as a ring of spheres around the axle in the wheel's y-z plane,
// plus the hub.
std::vector<Sphere> wheel(double ring, double tube, double hub) {
    std::vector<Sphere> s;
    s.push_back({0, 0, 0, hub});
    for (int k = 0; k < 12; k++) {
        double a = k * (2 * M_PI / 12);
        s.push_back({0, ring * std::sin(a), ring * std::cos(a), tube});
    }
    return s;
}

}  // namespace

namespace {

// Frame: skid plate and engine low, tank and shrouds, seat to the rear
// fender, foot pegs.
std::vector<Sphere> frame_spheres(const BikeGeometry& g) {
    const double* f = g.frame_pos;
    return {
        rel(f, 0, 1.35, 3.45, 0.42),   // skid plate / engine cases
        rel(f, 0, 1.75, 3.05, 0.45),   // cylinder
        rel(f, 0, 2.75, 2.95, 0.42),   // tank
        rel(f, 0.45, 2.55, 2.65, 0.3), rel(f, -0.45, 2.55, 2.65, 0.3),  // shrouds
        rel(f, 0, 2.95, 4.0, 0.36),    // seat front
        rel(f, 0, 3.05, 5.0, 0.33),    // seat rear
        rel(f, 0, 3.1, 6.1, 0.3),      // rear fender
        rel(f, 0.7, 1.35, 4.0, 0.16), rel(f, -0.7, 1.35, 4.0, 0.16),  // foot pegs
    };
}

// Upper fork: triple clamps, number plate and the handlebar ends.
std::vector<Sphere> upper_fork_spheres(const BikeGeometry& g) {
    const double* h = g.head_pos;
    return {
        rel(h, 0, 2.95, 2.25, 0.32),
        rel(h, 0, 2.7, 1.75, 0.3),  // number plate
        rel(h, 1.15, 3.55, 2.55, 0.18), rel(h, -1.15, 3.55, 2.55, 0.18),  // bar ends
        rel(h, 0.55, 3.5, 2.5, 0.18), rel(h, -0.55, 3.5, 2.5, 0.18),
    };
}

// Lower fork: the two fork legs down to the axle and the front fender.
std::vector<Sphere> lower_fork_spheres(const BikeGeometry& g) {
    std::vector<Sphere> lower;
    for (int side = -1; side <= 1; side += 2) {
        double x = side * g.fork_half_spacing;
        for (int k = 0; k < 3; k++) {
            double t = k / 2.0;  // from the lower fork body to the axle
            lower.push_back(
                rel(g.lower_fork_pos, x, lerp(2.0, g.front_axle[1], t), lerp(1.75, g.front_axle[2], t), 0.2));
        }
    }
    lower.push_back(rel(g.lower_fork_pos, 0, 2.35, 0.95, 0.28));  // fender
    return lower;
}

// Swingarm: both arms from the pivot to the axle, and the chain guide.
std::vector<Sphere> swingarm_spheres(const BikeGeometry& g) {
    std::vector<Sphere> arm;
    for (int side = -1; side <= 1; side += 2) {
        double x = side * g.fork_half_spacing;
        for (int k = 0; k < 4; k++) {
            double t = k / 3.0;
            arm.push_back(
                rel(g.swingarm_pos, x, lerp(g.pivot[1], g.rear_axle[1], t), lerp(g.pivot[2], g.rear_axle[2], t), 0.19));
        }
    }
    arm.push_back(rel(g.swingarm_pos, 0.35, 1.0, 4.9, 0.17));
    return arm;
}

// Rider standing on the pegs: hips, chest, helmet, knees and elbows.
std::vector<Sphere> rider_spheres(const BikeGeometry& g) {
    const double* r = g.rider_pos;
    return {
        rel(r, 0, 3.65, 4.35, 0.55),   // hips
        rel(r, 0, 4.65, 3.9, 0.6),     // chest
        rel(r, 0, 5.7, 3.35, 0.45),    // helmet
        rel(r, 0.55, 2.9, 3.55, 0.3), rel(r, -0.55, 2.9, 3.55, 0.3),  // knees
        rel(r, 0.9, 4.35, 3.0, 0.25), rel(r, -0.9, 4.35, 3.0, 0.25),  // elbows
    };
}

}  // namespace

// The collision shapes with their surfaces: hard plastic and metal on the
// bike (slides easily, stiff), rubber on the wheels (grips like the tyre
// contact and is as stiff), padded gear on the rider (grippy and soft).
void make_shapes(DataTree& tree) {
    const std::string A = "zzzz.saf";
    const BikeGeometry g = bike_geometry();
    tree.add_text(A, "generic_frame.shp", shape_text(frame_spheres(g), {0.45, 12000, 1200}));
    tree.add_text(A, "generic_fork_upper.shp", shape_text(upper_fork_spheres(g), {0.6, 10000, 1000}));
    tree.add_text(A, "generic_fork_lower.shp", shape_text(lower_fork_spheres(g), {0.5, 10000, 1000}));
    tree.add_text(A, "generic_swingarm.shp", shape_text(swingarm_spheres(g), {0.5, 12000, 1200}));
    tree.add_text(A, "front_wheel.shp", shape_text(wheel(g.front_ring, g.front_tube, g.front_hub), {1.0, 25000, 2500}));
    tree.add_text(A, "rear_wheel.shp", shape_text(wheel(g.rear_ring, g.rear_tube, g.rear_hub), {1.0, 25000, 2500}));
    tree.add_text(A, "generic_rider.shp", shape_text(rider_spheres(g), {0.8, 4000, 400}));
}

// ---------------------------------------------------------------------------
// Models

namespace {

struct MeshBuilder {
    std::vector<double> v;  // x y z nx ny nz u v per vertex
    std::vector<int> tri;
    // A quad from four corners in counter-clockwise order seen from outside.
    void quad(const double a[3], const double b[3], const double c[3], const double d[3], double u0, double v0,
              double u1, double v1) {
        double e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, e2[3] = {d[0] - a[0], d[1] - a[1], d[2] - a[2]};
        double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (double& k : n) k /= l;
        int base = int(v.size() / 8);
        const double* p[4] = {a, b, c, d};
        const double uv[4][2] = {{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}};
        for (int i = 0; i < 4; i++) {
            v.insert(v.end(), {p[i][0], p[i][1], p[i][2], n[0], n[1], n[2], uv[i][0], uv[i][1]});
        }
        tri.insert(tri.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    }
    // An axis-aligned box, textured with the region (u0, v0)-(u1, v1).
    void box(double x0, double y0, double z0, double x1, double y1, double z1, double u0, double v0, double u1,
             double v1) {
        double c[8][3];
        for (int i = 0; i < 8; i++) {
            c[i][0] = i & 1 ? x1 : x0;
            c[i][1] = i & 2 ? y1 : y0;
            c[i][2] = i & 4 ? z1 : z0;
        }
        quad(c[4], c[5], c[7], c[6], u0, v0, u1, v1);  // +z
        quad(c[1], c[0], c[2], c[3], u0, v0, u1, v1);  // -z
        quad(c[5], c[1], c[3], c[7], u0, v0, u1, v1);  // +x
        quad(c[0], c[4], c[6], c[2], u0, v0, u1, v1);  // -x
        quad(c[6], c[7], c[3], c[2], u0, v0, u1, v1);  // +y
        quad(c[0], c[1], c[5], c[4], u0, v0, u1, v1);  // -y
    }
    std::string jm_mesh(double shininess, double r, double g, double b) const {
        std::string t = fmt("%.1f 1 %.3f %.3f %.3f %zu %zu\n", shininess, r, g, b, v.size() / 8, tri.size() / 3);
        for (size_t i = 0; i < v.size(); i += 8)
            t += fmt("%.4f %.4f %.4f %.4f %.4f %.4f %.4f %.4f\n", v[i], v[i + 1], v[i + 2], v[i + 3], v[i + 4],
                     v[i + 5], v[i + 6], v[i + 7]);
        for (size_t i = 0; i < tri.size(); i += 3) t += fmt("%d %d %d\n", tri[i], tri[i + 1], tri[i + 2]);
        return t;
    }
};

}  // namespace

void make_models(DataTree& tree) {
    const std::string A = "zzzz.saf";
    // Starting-gate piece, drawn in its dropped pose: a low hinge bar across
    // the slot and a plate lying flat on the ground from the hinge toward the
    // rider (+z), so the bikes roll over it once it is down. The race tilts it
    // up about the hinge while the gate is closed.
    {
        MeshBuilder hinge, plate;
        hinge.box(-1.8, 0, -0.2, 1.8, 0.25, 0.2, 0, 0, 1, 0.25);
        double L = 3.0, w = 1.7, t = 0.1;
        double p[8][3];
        for (int i = 0; i < 8; i++) {
            p[i][0] = i & 1 ? w : -w;
            p[i][1] = i & 4 ? t : 0;
            p[i][2] = i & 2 ? L : 0.2;
        }
        plate.quad(p[4], p[6], p[7], p[5], 0, 0.25, 1, 1);    // top face
        plate.quad(p[0], p[1], p[3], p[2], 0, 0.25, 1, 1);    // underside
        plate.quad(p[2], p[3], p[7], p[6], 0, 0.25, 1, 0.3);  // far edge
        plate.quad(p[0], p[4], p[5], p[1], 0, 0.25, 1, 0.3);  // hinge edge
        plate.quad(p[1], p[5], p[7], p[3], 0, 0.25, 0.1, 1);  // sides
        plate.quad(p[0], p[2], p[6], p[4], 0, 0.25, 0.1, 1);
        tree.add_text(A, "startgate.jm", "JM1\n" + hinge.jm_mesh(16, 0.55, 0.55, 0.6) + plate.jm_mesh(48, 0.9, 0.9, 0.9));
        // Solid along the plate and the hinge; down, nothing stands more
        // than a quarter foot off the ground.
        std::vector<Sphere> s;
        for (int i = 0; i < 5; i++) {
            double x = -1.4 + 0.7 * i;
            s.push_back({x, 0.1, 0, 0.15});
            for (int k = 0; k < 3; k++) s.push_back({x, 0.06, 0.8 + k * 0.95, 0.12});
        }
        tree.add_text(A, "startgate.shp", shape_text(s, {0.4, 20000, 2000}));
    }
    // Hay bale: 4 x 2 x 2.5 feet, long side along x.
    {
        MeshBuilder bale;
        bale.box(-2, 0, -1.25, 2, 2, 1.25, 0, 0, 1, 1);
        tree.add_text("gravelrun.saf", "haybale.jm", "JM1\n" + bale.jm_mesh(4, 1, 1, 1));
        std::vector<Sphere> s;
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 2; j++) s.push_back({-1.5 + i * 1.0, 1.0, -0.6 + 1.2 * j, 0.75});
        tree.add_text("gravelrun.saf", "haybale.shp", shape_text(s, {0.9, 3000, 600}));
    }
}

}  // namespace mkdata
