// The bikes: for every part family of the model table the frame, upper and
// lower fork, swingarm, side plates and front plate, each in its body's frame
// around the table's positions, shaped by engine class (a four-stroke's
// head and header pipe, a two-stroke's finned cylinder and expansion
// chamber, smaller for the smaller engines), with a per-family texture in
// one shared layout, its normal and specular companions, and alternative
// graphics. No maker's marks: colours and patterns are our own.
#include <algorithm>
#include <cstring>
#include <set>

#include "bike/bike.h"
#include "mkdata/meshes.h"
#include "mkdata/mkdata.h"
#include "mkdata/parts.h"

namespace mkdata {

using namespace gr;

namespace {

// The one texture layout of every bike (fractions of the picture).
const Uv T_PLASTIC_L{0, 0, 0.5, 0.25}, T_PLASTIC_R{0.5, 0, 1, 0.25}, T_SEAT{0, 0.25, 0.5, 0.375},
    T_PANEL{0.5, 0.25, 1, 0.375}, T_FENDER{0, 0.375, 0.5, 0.5}, T_GUARD{0.5, 0.375, 0.75, 0.5},
    T_RADIATOR{0.75, 0.375, 1, 0.5}, T_FRAME{0, 0.5, 0.25, 0.625}, T_ENGINE{0.25, 0.5, 0.5, 0.625},
    T_PIPE{0.5, 0.5, 0.75, 0.625}, T_CHROME{0.75, 0.5, 1, 0.625}, T_ARM{0, 0.625, 0.5, 0.75},
    T_DARK{0.5, 0.625, 0.75, 0.75}, T_ANOD{0.75, 0.625, 1, 0.75}, T_SILENCER{0, 0.75, 0.5, 0.875},
    T_TANK{0.5, 0.75, 1, 0.875};

// What the engine class changes.
struct ClassLook {
    // Four-stroke engines get a head and a plain header; two-strokes get fins and an expansion
    // chamber of chamber_r.
    bool four_stroke;
    // Sizes are in the same units as the model table's positions; cylinder_r also scales the
    // crankcase in engine().
    double cylinder_r, cylinder_len;
    double pipe_r, chamber_r;
    double silencer_len, silencer_r;
    int fins;
};

// Matched by exact string; any class not listed gets the last, smallest look. Four-strokes carry
// chamber_r 0 and no fins, which the code never reads for them.
ClassLook class_look(const char* cls) {
    if (!strcmp(cls, "450f")) return {true, 0.3, 0.7, 0.09, 0, 1.5, 0.2, 0};
    if (!strcmp(cls, "250f")) return {true, 0.25, 0.62, 0.08, 0, 1.35, 0.17, 0};
    if (!strcmp(cls, "250")) return {false, 0.28, 0.62, 0.08, 0.26, 1.3, 0.14, 5};
    if (!strcmp(cls, "125")) return {false, 0.22, 0.52, 0.07, 0.21, 1.15, 0.12, 4};
    return {false, 0.16, 0.4, 0.05, 0.15, 0.85, 0.09, 3};  // 50
}

// One Family stands for each distinct frame file; several table models may share it, and model
// points at the first of them.
struct Family {
    std::string stem;  // file prefix: "<stem>_frame.jm", "<stem>.png"
    const BikeModel* model;
    ClassLook look;
    // Position in the families() list; it seeds the shape changes, the palette and the pattern, so
    // the order of the table fixes every family's look.
    int index;
    double tank_w, shroud_drop, seat_rise, panel_len;  // small per-family shape changes
};

std::vector<Family> families() {
    std::vector<Family> v;
    std::set<std::string> seen;
    const BikeModel* models = bike_models();
    for (int i = 0; i < BIKE_MODEL_COUNT; i++) {
        std::string f = models[i].frame_model;  // "@<stem>_frame.jm"
        // "@<stem>_frame.jm" loses the '@' and the 9-character suffix: "@abc_frame.jm" has 13
        // characters, and substr(1, 13 - 1 - 9) gives "abc".
        std::string stem = f.substr(1, f.size() - 1 - strlen("_frame.jm"));
        // A stem already seen is skipped, so models sharing a frame share the first model's
        // positions.
        if (!seen.insert(stem).second) continue;
        Family fam;
        fam.stem = stem;
        fam.model = &models[i];
        fam.look = class_look(models[i].engine_class);
        fam.index = int(v.size());
        // One hash of the index gives four bytes, each scaled from 0..255 to a range: tank width
        // 0.32–0.38, shroud drop 0–0.12, seat rise 0–0.06, panel length 0.9–1.2. The same index
        // always gives the same shape.
        uint32_t h = hash32(fam.index, 7, 9001);
        fam.tank_w = 0.32 + 0.06 * ((h & 255) / 255.0);
        fam.shroud_drop = 0.12 * (((h >> 8) & 255) / 255.0);
        fam.seat_rise = 0.06 * (((h >> 16) & 255) / 255.0);
        fam.panel_len = 0.9 + 0.3 * (((h >> 24) & 255) / 255.0);
        v.push_back(fam);
    }
    return v;
}

// Parts are grouped into meshes by shininess, so each build makes one MeshData per material (for
// example frame 50, body 30, metal 70).
MeshData textured(double shininess = 30) {
    MeshData m;
    m.shininess = shininess;
    return m;
}

// ---------------------------------------------------------------------------
// Frame: rails, engine, exhaust, tank, shrouds, radiators, seat, side panels,
// rear fender, airbox, shock, pegs and skid plate.

void exhaust(MeshData& m, const ClassLook& c, int detail) {
    int sides = sides_for(detail, 8);
    std::vector<V3> pts;
    std::vector<double> radii;
    if (c.four_stroke) {
        // Header from the front of the head, down and round the right side,
        // up under the seat into the silencer.
        pts = {{0.05, 2.3, 2.75}, {0.18, 2.05, 2.45}, {0.32, 1.62, 2.55}, {0.42, 1.5, 3.15}, {0.45, 2.1, 4.25},
               {0.45, 2.45, 4.75}};
        // The four-stroke header keeps one radius all the way; the chamber below swells to
        // chamber_r and narrows again.
        radii.assign(pts.size(), c.pipe_r);
    } else {
        // Expansion chamber: narrow at the port, a fat belly under the
        // engine's right side, tapering to the stinger.
        double b = c.chamber_r;
        pts = {{0.02, 1.95, 2.8}, {0.12, 1.72, 2.42}, {0.26, 1.4, 2.5}, {0.38, 1.38, 3.0}, {0.44, 1.75, 3.65},
               {0.45, 2.2, 4.2}, {0.45, 2.42, 4.6}};
        radii = {c.pipe_r, c.pipe_r * 1.3, b, b, b * 0.7, c.pipe_r * 0.7, c.pipe_r * 0.6};
    }
    sweep(m, pts, radii, sides, T_PIPE, false);
    // The silencer starts where the pipe ends and runs up and back along (0, 0.3, 1), narrowing to
    // 85% of its radius.
    V3 start = pts.back(), dir = normalise(V3{0, 0.3, 1});
    tube(m, start, start + dir * c.silencer_len, c.silencer_r, c.silencer_r * 0.85, sides_for(detail, 10), T_SILENCER,
         true);
}

void engine(MeshData& m, const ClassLook& c, int detail) {
    // Sizes are relative to the 450f bore of 0.3, with floors so small engines keep a visible
    // case. For the 50, s = 0.16 / 0.3 ≈ 0.53, so the floors give a case of 0.21 × 0.225 × 0.3375.
    double s = c.cylinder_r / 0.3;  // smaller engines, smaller cases
    box(m, {0, 1.42, 3.5}, 0.3 * std::max(s, 0.7), 0.3 * std::max(s, 0.75), 0.45 * std::max(s, 0.75), T_ENGINE);
    // Clutch cover on the right, ignition cover on the left.
    tube(m, {0.28, 1.42, 3.55}, {0.36, 1.42, 3.55}, 0.26 * std::max(s, 0.7), 0.24 * std::max(s, 0.7),
         sides_for(detail, 12), T_ENGINE, true);
    tube(m, {-0.36, 1.45, 3.35}, {-0.28, 1.45, 3.35}, 0.18 * std::max(s, 0.7), 0.2 * std::max(s, 0.7),
         sides_for(detail, 10), T_ENGINE, true);
    // The cylinder leans back along (0, 1, -0.42); the head boxes use this axis so they sit square
    // on the cylinder top.
    V3 base{0, 1.68, 3.3}, up = normalise(V3{0, 1, -0.42});
    V3 top = base + up * c.cylinder_len;
    tube(m, base, top, c.cylinder_r, c.cylinder_r * 0.95, sides_for(detail, 10), T_ENGINE, false);
    if (c.four_stroke) {
        // Cam box: a wide head with the valve cover on top.
        box(m, top + up * 0.1, {1, 0, 0}, up, cross({1, 0, 0}, up), c.cylinder_r * 1.15, 0.12, c.cylinder_r * 1.05,
            T_ENGINE);
        box(m, top + up * 0.25, {1, 0, 0}, up, cross({1, 0, 0}, up), c.cylinder_r * 0.8, 0.05, c.cylinder_r * 0.8,
            T_ANOD);
    } else {
        // Detail level 2 draws two fins whatever the class.
        int fins = detail == 2 ? 2 : c.fins;
        for (int k = 0; k < fins; k++) {
            // Fins spread from 30% to 100% of the cylinder. The max(1, …) keeps one fin from
            // dividing by zero, and 0.7 * k is a double, so the division is not integer. Five fins
            // sit at 0.3, 0.475, 0.65, 0.825 and 1.0.
            V3 at = base + up * (c.cylinder_len * (0.3 + 0.7 * k / std::max(1, fins - 1)));
            tube(m, at, at + up * 0.035, c.cylinder_r * 1.3, c.cylinder_r * 1.3, sides_for(detail, 10), T_ENGINE, true);
        }
    }
}

// The parts are built at the model table's positions, and the result is then shifted so frame_pos
// is the origin. The context must point at a Family.
std::vector<MeshData> frame_model(int detail, const void* context) {
    const Family& f = *static_cast<const Family*>(context);
    const BikeModel& bm = *f.model;
    V3 head = v3(bm.steering_head_pos), lf = v3(bm.lower_fork_pos);
    // The steering axis points from the lower fork position up to the head; the head tube is 0.7
    // long, centred on the head.
    V3 axis = normalise(head - lf);
    int rail_sides = sides_for(detail, 7);
    MeshData frame = textured(50), body = textured(30), metal = textured(70);

    // Rails: twin spars from the head tube to the swingarm pivot, a down
    // tube splitting into a cradle under the engine, and the subframe.
    tube(frame, head - axis * 0.35, head + axis * 0.35, 0.1, 0.1, rail_sides, T_FRAME, true);
    // Each part in the loop is drawn once for x = -1 and once for x = +1, mirroring it across the
    // bike.
    for (int s = -1; s <= 1; s += 2) {
        double x = s;
        sweep(frame, {head + V3{0.1 * x, -0.05, 0.12}, {0.33 * x, 2.62, 3.2}, {0.36 * x, 2.42, 3.95}, {0.36 * x, 1.85, 4.12},
                      {0.3 * x, 1.3, 4.05}},
              {0.08, 0.085, 0.085, 0.08, 0.07}, rail_sides, T_FRAME, false);
        sweep(frame, {{0.02 * x, 1.6, 2.72}, {0.2 * x, 1.12, 3.1}, {0.22 * x, 1.1, 3.9}, {0.3 * x, 1.3, 4.05}},
              {0.06, 0.06, 0.06, 0.06}, rail_sides, T_FRAME, false);
        tube(frame, {0.3 * x, 2.5, 4.0}, {0.27 * x, 2.92, 5.75}, 0.045, 0.04, rail_sides, T_FRAME, false);
        tube(frame, {0.32 * x, 1.95, 4.15}, {0.27 * x, 2.82, 5.2}, 0.04, 0.04, rail_sides, T_FRAME, false);
    }
    // The down tube ends at (0, 1.6, 2.72), where both cradle sweeps start, so the cradle splits
    // from its end.
    tube(frame, head + V3{0, -0.2, -0.02}, {0, 1.6, 2.72}, 0.075, 0.065, rail_sides, T_FRAME, false);

    engine(metal, f.look, detail);
    exhaust(metal, f.look, detail);

    // Tank between the spars, shrouds over the radiators.
    ellipsoid(body, {0, 2.82, 2.98}, f.tank_w, 0.2, 0.52, sides_for(detail, 12), std::max(3, sides_for(detail, 6)), T_TANK);
    for (int s = -1; s <= 1; s += 2) {
        double x = s, drop = f.shroud_drop;
        // Outlines are (z, y) pairs extruded across an x range; the left shroud spans x -0.47 to
        // -0.39 and the right 0.39 to 0.47, each with its own plastic region.
        std::vector<std::array<double, 2>> shroud = {{2.32, 2.98}, {2.25, 2.5 - drop}, {2.55, 2.05 - drop},
                                                     {3.25, 2.3},  {3.45, 2.75},        {3.1, 3.02}};
        extrude(body, shroud, s < 0 ? -0.47 : 0.39, s < 0 ? -0.39 : 0.47, s < 0 ? T_PLASTIC_L : T_PLASTIC_R, T_DARK);
        box(body, {0.3 * x, 2.28, 2.78}, 0.05, 0.34, 0.24, T_RADIATOR);
        // Side panel under the seat.
        double z0 = 4.2, z1 = 4.2 + f.panel_len;
        // The panel is extruded between x 0.31 and 0.39; side_plates_model puts its plates at x
        // ±0.4 over nearly the same outline, just outside the panel.
        std::vector<std::array<double, 2>> panel = {{z0, 2.95}, {z1, 3.0}, {z1 - 0.1, 2.45}, {z0 + 0.2, 2.2}};
        extrude(body, panel, s < 0 ? -0.39 : 0.31, s < 0 ? -0.31 : 0.39, T_PANEL, T_DARK);
    }
    // Seat from the tank back to the fender.
    double r = f.seat_rise;
    extrude(body, {{3.2, 2.95 + r}, {3.6, 3.06 + r}, {5.6, 3.13 + r}, {5.78, 3.03 + r}, {5.5, 2.9}, {3.5, 2.85}}, -0.27,
            0.27, T_SEAT, T_SEAT);
    // Rear fender sweeping up behind the seat.
    extrude(body, {{5.3, 3.02}, {6.7, 3.22}, {6.68, 3.15}, {5.35, 2.95}}, -0.26, 0.26, T_FENDER, T_FENDER);
    // Airbox, shock, pegs, levers and skid plate.
    box(frame, {0, 2.52, 4.62}, 0.24, 0.24, 0.4, T_DARK);
    tube(metal, {0, 2.55, 4.22}, {0, 1.5, 4.55}, 0.1, 0.08, sides_for(detail, 8), T_ANOD, true);
    tube(metal, {0.12, 2.45, 4.3}, {0.12, 2.0, 4.4}, 0.06, 0.06, sides_for(detail, 6), T_ANOD, true);
    for (int s = -1; s <= 1; s += 2) {
        box(frame, {0.66 * s, 1.43, 4.05}, 0.12, 0.04, 0.07, T_DARK);
        box(frame, {0.42 * s, 1.5, 3.7}, 0.03, 0.03, 0.28, T_CHROME);
    }
    box(frame, {0, 1.1, 3.45}, 0.3, 0.035, 0.5, T_ANOD);
    // The order is frame, body, metal, the meshes grouped by shininess.
    std::vector<MeshData> out = {frame, body, metal};
    // The preview places this part at frame_pos, so the vertices must be relative to it.
    translate(out, v3(bm.frame_pos) * -1);
    return out;
}

// ---------------------------------------------------------------------------
// Upper fork: clamps, the outer fork tubes, handlebar with grips and levers.

std::vector<MeshData> fork_upper_model(int detail, const void* context) {
    const Family& f = *static_cast<const Family*>(context);
    const BikeModel& bm = *f.model;
    V3 head = v3(bm.steering_head_pos), lf = v3(bm.lower_fork_pos);
    // fwd is perpendicular to both the x axis and the steering axis; the clamp boxes use it as
    // their third axis.
    V3 axis = normalise(head - lf), fwd = cross({1, 0, 0}, axis);
    double hs = bm.fork_tube_spacing / 2;
    MeshData metal = textured(70), dark = textured(8);
    // The clamps sit 0.3 above and below the head and reach 0.14 past each tube.
    box(metal, head + axis * 0.3, {1, 0, 0}, axis, fwd, hs + 0.14, 0.06, 0.16, T_ANOD);
    box(metal, head - axis * 0.3, {1, 0, 0}, axis, fwd, hs + 0.14, 0.07, 0.17, T_ANOD);
    for (int s = -1; s <= 1; s += 2)
        tube(metal, head + axis * 0.42 + V3{hs * s, 0, 0}, head - axis * 0.95 + V3{hs * s, 0, 0}, 0.12, 0.115,
             sides_for(detail, 10), T_CHROME, true);
    // Bar from grip to grip over the clamp.
    const float* gl = bm.grip_pos[0];
    const float* gr = bm.grip_pos[1];
    V3 clamp = head + axis * 0.38;
    V3 mid{0, gl[1] - 0.08, (gl[2] + clamp.z) / 2};
    sweep(metal, {v3(gl) + V3{-0.08, 0, 0}, {gl[0] * 0.55, gl[1] - 0.04, gl[2] - 0.02}, mid - V3{0.2, 0, 0},
                  mid + V3{0.2, 0, 0}, {gr[0] * 0.55, gr[1] - 0.04, gr[2] - 0.02}, v3(gr) + V3{0.08, 0, 0}},
          std::vector<double>(6, 0.045), sides_for(detail, 6), T_CHROME, true);
    tube(metal, clamp, mid, 0.06, 0.05, sides_for(detail, 6), T_ANOD, false);
    box(dark, mid, 0.2, 0.05, 0.06, T_DARK);
    // s = 0 is the left grip (x = -1); each grip tube reaches 0.2 inward and 0.06 outward from the
    // table's grip position.
    for (int s = 0; s < 2; s++) {
        V3 g = v3(bm.grip_pos[s]);
        double x = s == 0 ? -1 : 1;
        tube(dark, g - V3{0.2 * x, 0, 0}, g + V3{0.06 * x, 0, 0}, 0.065, 0.065, sides_for(detail, 8), T_DARK, true);
        // Lever ahead of the grip.
        box(metal, g + V3{-0.12 * x, 0.02, -0.16}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 0.24, 0.015, 0.025, T_CHROME);
    }
    std::vector<MeshData> out = {metal, dark};
    // The upper fork is placed at the steering head, so its vertices are made relative to it.
    translate(out, head * -1);
    return out;
}

// ---------------------------------------------------------------------------
// Lower fork: the sliding tubes, guards, axle lugs, caliper and front fender.

std::vector<MeshData> fork_lower_model(int detail, const void* context) {
    const Family& f = *static_cast<const Family*>(context);
    const BikeModel& bm = *f.model;
    V3 head = v3(bm.steering_head_pos), lf = v3(bm.lower_fork_pos), fa = v3(bm.front_wheel_pos);
    V3 axis = normalise(head - lf), fwd = cross({1, 0, 0}, axis) * -1;  // toward the front (-z)
    // The cross product's sign follows the axis, so the guard direction is forced to -z whichever
    // way the axis leans.
    if (fwd.z > 0) fwd = fwd * -1;
    double hs = bm.fork_tube_spacing / 2;
    MeshData metal = textured(90), body = textured(30);
    // Along the steering axis down to the height of the axle.
    double down = (lf.y - fa.y) / axis.y;
    V3 foot = lf - axis * down;
    for (int s = -1; s <= 1; s += 2) {
        V3 x{hs * s, 0, 0};
        tube(metal, lf + axis * 0.45 + x, foot + axis * 0.2 + x, 0.08, 0.08, sides_for(detail, 10), T_CHROME, false);
        // Axle lug reaching forward to the axle.
        box(metal, (foot + fa) * 0.5 + x + axis * 0.08, {1, 0, 0}, axis, cross({1, 0, 0}, axis), 0.09, 0.2,
            0.09 + length(foot - fa) / 2, T_ANOD);
        // Guard in front of the tube.
        box(body, lf - axis * 0.15 + x + fwd * 0.09, {1, 0, 0}, axis, fwd, 0.1, 0.42, 0.03, T_GUARD);
    }
    tube(metal, fa - V3{hs + 0.06, 0, 0}, fa + V3{hs + 0.06, 0, 0}, 0.04, 0.04, sides_for(detail, 6), T_CHROME, true);
    box(metal, fa + V3{-hs + 0.05, 0.12, 0.32}, 0.05, 0.12, 0.1, T_ANOD);  // caliper behind the axle
    // Fender: a curved strip over the tyre, double-sided.
    int n = sides_for(detail, 10);
    // The fender's radius clears the tyre by 0.17 beyond the ring and tube radii.
    double R = bm.front_ring_radius + bm.front_tube_radius + 0.17;
    for (int side = 0; side < 2; side++) {
        int first = int(body.v.size());
        // Two layers 0.03 apart; layer 0 has normals toward the wheel, layer 1 away from it.
        double rr = R + side * 0.03;
        for (int i = 0; i <= n; i++) {
            // phi runs from -0.55 to 0.9 radians over n steps. Positive phi points forward,
            // because radial's z is -sin(phi). The width is greatest at phi 0.3 (0.26) and least
            // at -0.55 (0.192).
            double phi = -0.55 + 1.45 * i / n;  // forward (positive) and back from the top
            double w = 0.26 - 0.08 * std::fabs(phi - 0.3);
            V3 radial{0, std::cos(phi), -std::sin(phi)};
            V3 nrm = radial * (side ? 1.0 : -1.0);
            body.add(fa + radial * rr + V3{-w, 0, 0}, nrm, T_FENDER.u(0), T_FENDER.v(double(i) / n));
            body.add(fa + radial * rr + V3{w, 0, 0}, nrm, T_FENDER.u(1), T_FENDER.v(double(i) / n));
        }
        for (int i = 0; i < n; i++) {
            int a = first + 2 * i;
            // Outer side faces out, inner side faces the tyre.
            V3 e1 = body.v[size_t(a + 1)].p - body.v[size_t(a)].p, e2 = body.v[size_t(a + 2)].p - body.v[size_t(a)].p;
            // The winding is chosen per quad from the stored normal, so each layer's triangles
            // face the way its normals do. Vertex a + 1 lies across the strip and a + 2 the next
            // step along it.
            bool ok = dot(cross(e1, e2), body.v[size_t(a)].n) > 0;
            if (ok) body.triangle(a, a + 1, a + 3), body.triangle(a, a + 3, a + 2);
            else body.triangle(a, a + 3, a + 1), body.triangle(a, a + 2, a + 3);
        }
    }
    std::vector<MeshData> out = {metal, body};
    translate(out, lf * -1);
    return out;
}

// ---------------------------------------------------------------------------
// Swingarm: two tapered arms from the pivot to the axle, the brace, axle
// blocks, chain guide and runs, caliper.

std::vector<MeshData> swingarm_model(int detail, const void* context) {
    const Family& f = *static_cast<const Family*>(context);
    const BikeModel& bm = *f.model;
    V3 pv = v3(bm.swingarm_pivot), ra = v3(bm.rear_wheel_pos);
    double hs = bm.fork_tube_spacing / 2;
    MeshData metal = textured(60), dark = textured(8);
    int sides = sides_for(detail, 8);
    for (int s = -1; s <= 1; s += 2) {
        V3 x{hs * s, 0, 0};
        // Each arm runs from the pivot to 0.12 behind the axle; the axle blocks sit 0.02 further
        // out.
        tube(metal, pv + x, ra + x + V3{0, 0, 0.12}, 0.06, 0.13, 0.05, 0.08, sides, T_ARM, true, {1, 0, 0});
        box(metal, ra + x + V3{0.02 * s, 0, 0.05}, 0.045, 0.07, 0.14, T_ANOD);
    }
    tube(metal, pv - V3{hs + 0.05, 0, 0}, pv + V3{hs + 0.05, 0, 0}, 0.09, 0.09, sides, T_ANOD, true);
    // The cross brace sits 30% of the way from the pivot to the axle.
    V3 brace = pv + (ra - pv) * 0.3;
    tube(metal, brace - V3{hs, 0, 0}, brace + V3{hs, 0, 0}, 0.07, 0.07, sides, T_ARM, true);
    // Chain on the left: the upper and lower runs between the sprockets.
    double cx = -hs - 0.1;
    box(dark, {cx, pv.y + 0.14, (pv.z + ra.z) / 2 - 0.1}, {1, 0, 0}, normalise(V3{0, (ra.y + 0.3) - (pv.y + 0.14), ra.z - pv.z}),
        {0, 0, 1}, 0.02, length(V3{0, ra.y + 0.3 - pv.y - 0.14, ra.z - pv.z}) / 2, 0.03, T_DARK);
    box(dark, {cx, pv.y - 0.2, (pv.z + ra.z) / 2 - 0.1}, {1, 0, 0}, normalise(V3{0, (ra.y - 0.3) - (pv.y - 0.2), ra.z - pv.z}),
        {0, 0, 1}, 0.02, length(V3{0, ra.y - 0.3 - pv.y + 0.2, ra.z - pv.z}) / 2, 0.03, T_DARK);
    box(metal, ra + V3{hs - 0.04, 0.2, -0.28}, 0.04, 0.1, 0.12, T_ANOD);  // rear caliper
    std::vector<MeshData> out = {metal, dark};
    // The swingarm is placed at swingarm_pos in the preview, so its vertices are made relative to
    // it.
    translate(out, v3(bm.swingarm_pos) * -1);
    return out;
}

// ---------------------------------------------------------------------------
// Number plates: the plate picture spans each plate's face, read the right
// way round from outside.

// A plate on a grid over four corners (top-left, top-right, bottom-right,
// bottom-left as seen from outside), facing `out`.
void plate_grid(MeshData& m, V3 tl, V3 tr, V3 br, V3 bl, V3 out, int cols, int rows, double bulge) {
    // The plate has (cols + 1) × (rows + 1) vertices, interpolated across the four corners. u and
    // v run 0 to 1 over the whole plate, so one picture covers it. For 4 × 3 that is 20 vertices
    // and 24 triangles.
    int first = int(m.v.size());
    for (int j = 0; j <= rows; j++)
        for (int i = 0; i <= cols; i++) {
            double u = double(i) / cols, v = double(j) / rows;
            V3 top = tl + (tr - tl) * u, bottom = bl + (br - bl) * u;
            // The bulge is 0 on every edge and reaches its full value at the centre.
            double b = bulge * std::sin(M_PI * u) * std::sin(M_PI * v);
            m.add(top + (bottom - top) * v + out * b, out, u, v);
        }
    for (int j = 0; j < rows; j++)
        for (int i = 0; i < cols; i++) {
            int a = first + j * (cols + 1) + i, b = a + cols + 1;
            V3 e1 = m.v[size_t(a + 1)].p - m.v[size_t(a)].p, e2 = m.v[size_t(b)].p - m.v[size_t(a)].p;
            // The winding is picked per cell against `out`, so the face points outward whatever
            // order the corners come in.
            if (dot(cross(e1, e2), out) > 0) m.triangle(a, a + 1, b + 1), m.triangle(a, b + 1, b);
            else m.triangle(a, b + 1, a + 1), m.triangle(a, b, b + 1);
        }
}

std::vector<MeshData> side_plates_model(int detail, const void* context) {
    const Family& f = *static_cast<const Family*>(context);
    // Detail 0 gives a 4 × 3 grid, detail 1 a 2 × 2 grid and anything else a single quad.
    int cols = detail == 0 ? 4 : detail == 1 ? 2 : 1, rows = detail == 0 ? 3 : detail == 1 ? 2 : 1;
    MeshData m = textured(30);
    double z0 = 4.3, z1 = 4.2 + f.panel_len;
    for (int s = -1; s <= 1; s += 2) {
        double x = 0.4 * s;
        // Seen from the side, the picture's left edge is toward the front on
        // the right side (+x) and toward the back on the left side.
        V3 front_top{x, 2.97, z0}, back_top{x, 3.0, z1}, back_bottom{x, 2.45, z1 - 0.1}, front_bottom{x, 2.25, z0 + 0.2};
        // The left plate passes its corners back to front, so the picture reads the right way from
        // outside on both sides.
        if (s > 0) plate_grid(m, front_top, back_top, back_bottom, front_bottom, {1, 0, 0}, cols, rows, 0.02);
        else plate_grid(m, back_top, front_top, front_bottom, back_bottom, {-1, 0, 0}, cols, rows, 0.02);
    }
    std::vector<MeshData> out = {m};
    // The side plates are placed at frame_pos like the frame model.
    translate(out, v3(f.model->frame_pos) * -1);
    return out;
}

std::vector<MeshData> front_plate_model(int detail, const void* context) {
    const Family& f = *static_cast<const Family*>(context);
    const BikeModel& bm = *f.model;
    V3 head = v3(bm.steering_head_pos), lf = v3(bm.lower_fork_pos);
    V3 axis = normalise(head - lf);
    // The normal to the steering axis in the y–z plane; it is flipped so the plate faces forward.
    V3 out = cross({1, 0, 0}, axis);  // forward and up
    if (out.z > 0) out = out * -1;
    // The centre sits 0.36 out from the head and 0.05 up the axis. hw and hh are the half width
    // and half height.
    V3 c = head + out * 0.36 + axis * 0.05;
    double hw = 0.45, hh = 0.38;
    int cols = detail == 0 ? 4 : detail == 1 ? 2 : 1, rows = detail == 0 ? 3 : detail == 1 ? 2 : 1;
    MeshData m = textured(30);
    // Seen from the front the picture's left is the bike's right (+x).
    plate_grid(m, c + V3{hw, 0, 0} + axis * hh, c - V3{hw, 0, 0} + axis * hh, c - V3{hw, 0, 0} - axis * hh,
               c + V3{hw, 0, 0} - axis * hh, out, cols, rows, 0.06);
    std::vector<MeshData> o = {m};
    // The plate is placed at the steering head, the same as the upper fork.
    translate(o, head * -1);
    return o;
}

// ---------------------------------------------------------------------------
// Textures

struct Palette {
    // An empty string avoids nothing.
    const char* avoid;  // model-name prefixes this palette is kept away from
    double primary[3], secondary[3], accent[3], frame[3], seat[3], plate[3], number[3];
};

// Colours are assigned so no family wears the colours its name would
// suggest.
const Palette palettes[] = {
    {"", {0.1, 0.55, 0.55}, {0.95, 0.95, 0.95}, {0.08, 0.08, 0.1}, {0.2, 0.2, 0.22}, {0.1, 0.1, 0.1}, {0.95, 0.95, 0.95}, {0.05, 0.05, 0.05}},
    {"", {0.42, 0.2, 0.6}, {0.95, 0.95, 0.95}, {0.7, 0.9, 0.3}, {0.75, 0.75, 0.78}, {0.12, 0.1, 0.14}, {0.42, 0.2, 0.6}, {1, 1, 1}},
    {"", {0.94, 0.94, 0.95}, {0.1, 0.15, 0.35}, {0.9, 0.6, 0.1}, {0.12, 0.15, 0.3}, {0.1, 0.15, 0.35}, {0.1, 0.15, 0.35}, {1, 1, 1}},
    {"", {0.12, 0.12, 0.13}, {0.85, 0.7, 0.3}, {0.6, 0.6, 0.62}, {0.85, 0.7, 0.3}, {0.1, 0.1, 0.1}, {0.12, 0.12, 0.13}, {0.85, 0.7, 0.3}},
    {"yz", {0.35, 0.45, 0.6}, {0.95, 0.95, 0.95}, {0.8, 0.15, 0.2}, {0.3, 0.3, 0.32}, {0.15, 0.15, 0.18}, {0.95, 0.95, 0.95}, {0.8, 0.15, 0.2}},
    {"", {0.8, 0.25, 0.55}, {0.25, 0.25, 0.28}, {0.95, 0.95, 0.95}, {0.25, 0.25, 0.28}, {0.2, 0.2, 0.22}, {0.25, 0.25, 0.28}, {1, 1, 1}},
    {"cr", {0.7, 0.7, 0.72}, {0.55, 0.08, 0.1}, {0.1, 0.1, 0.1}, {0.1, 0.1, 0.1}, {0.1, 0.1, 0.1}, {0.95, 0.95, 0.95}, {0.55, 0.08, 0.1}},
    {"", {0.76, 0.62, 0.42}, {0.35, 0.22, 0.12}, {0.95, 0.92, 0.85}, {0.35, 0.22, 0.12}, {0.3, 0.2, 0.12}, {0.95, 0.92, 0.85}, {0.35, 0.22, 0.12}},
    {"", {0.45, 0.5, 0.52}, {0.1, 0.75, 0.85}, {0.08, 0.08, 0.1}, {0.1, 0.1, 0.12}, {0.08, 0.08, 0.1}, {0.08, 0.08, 0.1}, {0.1, 0.75, 0.85}},
    {"", {0.93, 0.9, 0.8}, {0.45, 0.1, 0.15}, {0.2, 0.2, 0.2}, {0.45, 0.1, 0.15}, {0.2, 0.15, 0.12}, {0.45, 0.1, 0.15}, {0.93, 0.9, 0.8}},
    {"", {0.2, 0.2, 0.45}, {0.95, 0.85, 0.2}, {0.95, 0.95, 0.95}, {0.6, 0.6, 0.62}, {0.1, 0.1, 0.15}, {0.95, 0.85, 0.2}, {0.2, 0.2, 0.45}},
    {"", {0.72, 0.4, 0.22}, {0.1, 0.1, 0.1}, {0.9, 0.9, 0.9}, {0.15, 0.15, 0.15}, {0.1, 0.1, 0.1}, {0.9, 0.9, 0.9}, {0.1, 0.1, 0.1}},
};
// Twelve entries; only two, "yz" and "cr", have an avoid prefix.
const int PALETTES = int(sizeof palettes / sizeof palettes[0]);

const Palette& palette_for(const std::string& stem, int start) {
    for (int k = 0; k < PALETTES; k++) {
        // The search starts at start modulo 12 and walks forward, returning the first palette
        // whose prefix does not begin the stem. A stem starting "cr" with start 6 skips entry 6
        // and gets entry 7.
        const Palette& p = palettes[(start + k) % PALETTES];
        if (!*p.avoid || stem.compare(0, strlen(p.avoid), p.avoid) != 0) return p;
    }
    // Reached only if every entry is avoided, which the table's empty prefixes prevent.
    return palettes[0];
}

// The family's graphic on a plastic region: a diagonal swoosh, chevrons,
// a two-tone split or a band of blocks.
void graphic(Picture& p, const Uv& r, const Palette& pal, int pattern, bool mirror) {
    // The region's fractions are turned into pixel bounds, and u, v run 0 to 1 inside it. mirror
    // flips u, so the left and right plastics are mirror images.
    int x0 = int(r.u0 * p.width), x1 = int(r.u1 * p.width), y0 = int(r.v0 * p.height), y1 = int(r.v1 * p.height);
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            double u = double(x - x0) / (x1 - x0), v = double(y - y0) / (y1 - y0);
            if (mirror) u = 1 - u;
            const double* c = nullptr;
            switch (pattern % 4) {
                case 0: {
                    // Pattern 0: a diagonal band of half-width 0.09 along v = 0.9 - 0.8u, with a
                    // thin accent stripe 0.16 below it.
                    double d = v - (0.9 - 0.8 * u);
                    if (std::fabs(d) < 0.09) c = pal.secondary;
                    else if (std::fabs(d - 0.16) < 0.03) c = pal.accent;
                    break;
                }
                case 1: {
                    // Pattern 1: the fraction repeats four times across u and bends about v = 0.5,
                    // making chevrons; 22% of each repeat is secondary and the next 8% accent.
                    double k = std::fmod(u * 4 + std::fabs(v - 0.5) * 1.6, 1.0);
                    if (k < 0.22) c = pal.secondary;
                    else if (k < 0.3) c = pal.accent;
                    break;
                }
                case 2:
                    if (v > 0.55 + 0.1 * std::sin(u * 6)) c = pal.secondary;
                    else if (v > 0.48 + 0.1 * std::sin(u * 6)) c = pal.accent;
                    break;
                default:
                    if (v > 0.35 && v < 0.65 && int(u * 10) % 2 == 0) c = pal.secondary;
                    else if (v > 0.68 && v < 0.74) c = pal.accent;
                    break;
            }
            // Pixels outside the pattern keep the colour already painted there; colours are
            // rounded and clamped to 0–255.
            if (!c) continue;
            uint8_t* q = p.at(x, y);
            for (int k = 0; k < 3; k++) q[k] = uint8_t(clampd(c[k] * 255 + 0.5, 0, 255));
        }
}

Picture bike_texture(const Palette& pal, int pattern, const ClassLook& look, uint32_t seed) {
    // Each region is painted once with its own seed offset, so no two regions share noise. The
    // graphic is drawn over the plastics after their base coat.
    Picture p(256, 256, 3);
    const double rad[3] = {0.22, 0.22, 0.23}, engine[3] = {0.42, 0.42, 0.44}, chrome[3] = {0.82, 0.83, 0.86},
                 arm[3] = {0.68, 0.68, 0.7}, dark[3] = {0.07, 0.07, 0.08}, anod[3] = {0.85, 0.5, 0.1},
                 titanium[3] = {0.62, 0.58, 0.5}, steel[3] = {0.25, 0.25, 0.27}, silencer[3] = {0.75, 0.76, 0.78},
                 spare[3] = {0.5, 0.5, 0.5};
    paint(p, T_PLASTIC_L, pal.primary, 0, seed);
    graphic(p, T_PLASTIC_L, pal, pattern, true);
    paint(p, T_PLASTIC_R, pal.primary, 0, seed + 1);
    graphic(p, T_PLASTIC_R, pal, pattern, false);
    paint(p, T_SEAT, pal.seat, 0.08, seed + 2);
    paint_band(p, T_SEAT, 0.0, 0.18, true, pal.secondary);
    paint(p, T_PANEL, pal.primary, 0, seed + 3);
    paint_band(p, T_PANEL, 0.7, 0.82, true, pal.accent);
    paint(p, T_FENDER, pal.primary, 0, seed + 4);
    paint_band(p, T_FENDER, 0.42, 0.58, false, pal.secondary);
    paint(p, T_GUARD, pal.secondary, 0, seed + 5);
    paint(p, T_RADIATOR, rad, 0, seed + 6);
    // Sixteen dark stripes, each 0.02 of the region's height, one every 1/16, make the radiator's
    // fins.
    for (int k = 0; k < 16; k++) paint_band(p, T_RADIATOR, k / 16.0, k / 16.0 + 0.02, true, dark);
    paint(p, T_FRAME, pal.frame, 0, seed + 7);
    paint(p, T_ENGINE, engine, 0.08, seed + 8);
    // The pipe region is titanium-coloured for four-strokes and steel for two-strokes.
    paint(p, T_PIPE, look.four_stroke ? titanium : steel, 0.06, seed + 9);
    paint(p, T_CHROME, chrome, 0, seed + 10);
    paint(p, T_ARM, arm, 0, seed + 11);
    paint(p, T_DARK, dark, 0.05, seed + 12);
    paint(p, T_ANOD, anod, 0, seed + 13);
    paint(p, T_SILENCER, silencer, 0, seed + 14);
    paint_band(p, T_SILENCER, 0.85, 1.0, true, dark);
    paint(p, T_TANK, pal.primary, 0, seed + 15);
    // The bottom strip, v 0.875 to 1, belongs to none of the named regions and gets a plain grey.
    paint(p, Uv{0, 0.875, 1, 1}, spare, 0, seed + 16);
    return p;
}

std::string plate_tags(const Palette& pal) {
    // The plate colours are written three decimals each, so 0.95 appears as "0.950"; png_encode
    // stores this text with the picture.
    return fmt("[numberbackground:%.3f,%.3f,%.3f][numberforeground:%.3f,%.3f,%.3f]", pal.plate[0], pal.plate[1],
               pal.plate[2], pal.number[0], pal.number[1], pal.number[2]);
}

// Companions: a normal map with seams at the region edges and grain where the
// surface is rough, and a specular map by material.
Picture normal_map(uint32_t seed) {
    // Only the seed shapes the map, and make_bikes passes a fixed one, so every family gets the
    // same normal map.
    const int N = 256;
    Picture p(N, N, 3);
    const Uv rough[] = {T_SEAT, T_DARK, T_ENGINE};
    for (int y = 0; y < N; y++)
        for (int x = 0; x < N; x++) {
            // Sampling at pixel centres; in the seat, dark and engine regions each pixel gets a
            // random tilt of up to ±0.25 in x and y from the hash.
            double u = (x + 0.5) / N, v = (y + 0.5) / N, nx = 0, ny = 0;
            for (const Uv& r : rough)
                if (u >= r.u0 && u < r.u1 && v >= r.v0 && v < r.v1) {
                    nx = (double(hash32(x, y, seed) & 255) / 255.0 - 0.5) * 0.5;
                    ny = (double(hash32(x, y, seed + 1) & 255) / 255.0 - 0.5) * 0.5;
                }
            // A soft seam every eighth of the picture (the region grid).
            double fu = u * 8 - std::floor(u * 8), fv = v * 8 - std::floor(v * 8);
            if (fu < 0.03) nx -= 0.4;
            if (fu > 0.97) nx += 0.4;
            if (fv < 0.03) ny += 0.4;
            if (fv > 0.97) ny -= 0.4;
            // nz completes a unit normal, and the max keeps it from going negative when a grain
            // and a seam add up.
            double nz = std::sqrt(std::max(0.0, 1 - nx * nx - ny * ny));
            uint8_t* q = p.at(x, y);
            // Components from -1 to 1 are stored as 128 + 127n, clamped to one byte.
            q[0] = uint8_t(clampd(128 + 127 * nx, 0, 255));
            q[1] = uint8_t(clampd(128 + 127 * ny, 0, 255));
            q[2] = uint8_t(clampd(128 + 127 * nz, 0, 255));
        }
    return p;
}

Picture specular_map() {
    const int N = 256;
    Picture p(N, N, 3);
    struct Shine {
        Uv r;
        double s;
    } shine[] = {{T_PLASTIC_L, 0.55}, {T_PLASTIC_R, 0.55}, {T_SEAT, 0.08},  {T_PANEL, 0.5},  {T_FENDER, 0.5},
                 {T_GUARD, 0.45},     {T_RADIATOR, 0.3},   {T_FRAME, 0.7},  {T_ENGINE, 0.4}, {T_PIPE, 0.8},
                 {T_CHROME, 0.95},    {T_ARM, 0.75},       {T_DARK, 0.06},  {T_ANOD, 0.8},   {T_SILENCER, 0.85},
                 {T_TANK, 0.55},      {{0, 0.875, 1, 1}, 0.3}};
    // Each region gets a flat grey shininess level; the seed is fixed, so the map is the same for
    // every family.
    for (const Shine& s : shine) {
        double g[3] = {s.s, s.s, s.s};
        paint(p, s.r, g, 0.02, 3);
    }
    return p;
}

// ---------------------------------------------------------------------------
// Previews: each class's bike with the rider on it, from three sides.

struct BuiltFamily {
    // The six parts in the same order as the builds array in make_bikes.
    std::vector<MeshData> parts[6];
    Picture texture;
};

}  // namespace

void make_bikes(DataTree& tree, const Preview& preview, std::string* report) {
    const std::string A = BIKES_ARCHIVE;
    const ModelBuild builds[6] = {frame_model, fork_upper_model, fork_lower_model, swingarm_model, side_plates_model,
                                  front_plate_model};
    const char* suffixes[6] = {"_frame", "_fork_upper", "_fork_lower", "_swingarm", "_side_plates", "_front_plate"};
    std::vector<Family> fams = families();
    // The normal and specular maps are built once and written under every family's name.
    const Picture norm = normal_map(515), specular = specular_map();
    std::set<std::string> classes_shown;
    for (const Family& f : fams) {
        // The Family is passed as the build's context, which each model function casts back.
        for (int k = 0; k < 6; k++) store_model(tree, A, f.stem + suffixes[k], builds[k], &f, report);
        // Start points five apart spread neighbouring families across the twelve palettes, and
        // pattern cycles through the four graphics.
        const Palette& pal = palette_for(f.stem, f.index * 5);
        int pattern = f.index % 4;
        // Seeds differ by 17 per family, so base coats differ between families.
        Picture tex = bike_texture(pal, pattern, f.look, 900 + uint32_t(f.index) * 17);
        tree.add(A, f.stem + ".png", png_encode(tex, plate_tags(pal)));
        tree.add(A, f.stem + "_norm.png", png_encode(norm));
        tree.add(A, f.stem + "_spec.png", png_encode(specular));
        // Alternative graphics: another palette and pattern; a second one for
        // the families the robot roster paints.
        int alts = 1;
        for (const char* roster : {"crf250", "kx250f", "rmz250", "yz250f", "250sxf"})
            if (f.stem == roster) alts = 2;
        for (int a = 1; a <= alts; a++) {
            // Alternative a starts its palette search at index * 5 + 3a + 1 and uses pattern + a.
            // Family 2's first alternative starts at 14, which wraps to palette 2, and draws
            // pattern 3.
            const Palette& ap = palette_for(f.stem, f.index * 5 + 3 * a + 1);
            Picture alt = bike_texture(ap, pattern + a, f.look, 950 + uint32_t(f.index) * 17 + uint32_t(a));
            tree.add(A, fmt("%s-alt%d.png", f.stem.c_str(), a), png_encode(alt, plate_tags(ap)));
        }

        const char* cls = f.model->engine_class;
        // A preview is drawn only when a preview directory is set, and only for the first family
        // of each engine class.
        if (preview.dir.empty() || !classes_shown.insert(cls).second) continue;
        BuiltFamily b;
        // Previews always use the finest detail level, 0.
        for (int k = 0; k < 6; k++) b.parts[k] = builds[k](0, &f);
        const BikeModel& bm = *f.model;
        const RiderModels& rm = rider_models();
        // A near-white 4 × 4 picture stands in as the texture of the plates.
        Picture white(4, 4, 3);
        std::fill(white.px.begin(), white.px.end(), 235);
        // Each bike part is placed at the table position its build subtracted, so it lands back
        // where it was modelled. The rider meshes are placed at the origin.
        std::vector<RenderItem> items = {
            {&b.parts[0], v3(bm.frame_pos), &tex},          {&b.parts[1], v3(bm.steering_head_pos), &tex},
            {&b.parts[2], v3(bm.lower_fork_pos), &tex},     {&b.parts[3], v3(bm.swingarm_pos), &tex},
            {&b.parts[4], v3(bm.frame_pos), &white},        {&b.parts[5], v3(bm.steering_head_pos), &white},
            {&rm.front_wheel, v3(bm.front_wheel_pos), &rm.wheel_texture},
            {&rm.rear_wheel, v3(bm.rear_wheel_pos), &rm.wheel_texture},
            {&rm.body, {}, &rm.body_texture}, {&rm.head, {}, &rm.head_texture}, {&rm.plate, {}, &white}};
        // The three 512-pixel views are copied side by side into one 1536 × 512 sheet; each view
        // is a yaw and a pitch.
        Picture sheet(1536, 512, 3);
        const double views[3][2] = {{0, 0.05}, {-M_PI / 2 + 0.35, 0.25}, {M_PI - 0.6, 0.35}};
        for (int v = 0; v < 3; v++) {
            Picture pv = render_view(items, views[v][0], views[v][1], 512, 512);
            for (int y = 0; y < 512; y++)
                for (int x = 0; x < 512; x++) {
                    uint8_t* d = sheet.at(v * 512 + x, y);
                    const uint8_t* s = pv.at(x, y);
                    d[0] = s[0], d[1] = s[1], d[2] = s[2];
                }
        }
        preview_write(preview, fmt("bike_%s.png", cls), sheet);
        // The first eight items are the bike parts and the two wheels; the rider's body, head and
        // plate are left out.
        std::vector<RenderItem> bare(items.begin(), items.begin() + 8);
        preview_write(preview, fmt("bike_%s_bare.png", cls), render_view(bare, 0, 0.05, 768, 512));
    }
}

}  // namespace mkdata
