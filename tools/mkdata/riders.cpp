// The rider (body, on-board body, helmet, back plate) skinned to the rider
// skeleton, the two wheels, and their textures with the alternative riding
// gear, helmets and wheel graphics.
#include <algorithm>

#include "bike/bike.h"
#include "mkdata/meshes.h"
#include "mkdata/mkdata.h"
#include "mkdata/parts.h"

namespace mkdata {

using namespace gr;

// ---------------------------------------------------------------------------
// Texture painting shared with the bikes

void paint(Picture& p, const Uv& r, const double rgb[3], double grain, uint32_t seed) {
    // Converts the fractional rectangle to pixel bounds by truncation, with the upper bounds
    // exclusive: on a 256 by 256 picture, {0, 0, 0.5, 0.5} covers columns and rows 0 to 127.
    int x0 = int(r.u0 * p.width), x1 = int(r.u1 * p.width), y0 = int(r.v0 * p.height), y1 = int(r.v1 * p.height);
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            // The low 10 bits of the pixel's hash give 0..1023, which map to -0.5..0.5 and are
            // scaled by `grain`. The same offset is added to all three channels, so grain changes
            // brightness, not hue. With grain 0.04 the offsets stay within ±0.02, and the same
            // seed always gives the same grain.
            double g = (double(hash32(x, y, seed) & 1023) / 1023.0 - 0.5) * grain;
            uint8_t* q = p.at(x, y);
            // Adding 0.5 rounds to the nearest byte, and the clamp keeps a bright colour plus
            // positive grain inside 0..255.
            for (int k = 0; k < 3; k++) q[k] = uint8_t(clampd((rgb[k] + g) * 255 + 0.5, 0, 255));
        }
}

void paint_band(Picture& p, const Uv& r, double t0, double t1, bool across, const double rgb[3]) {
    Uv b = r;
    // Narrows a copy of the rectangle to the band. When `across` is set it takes rows t0..t1;
    // otherwise it takes columns.
    if (across) b.v0 = r.v(t0), b.v1 = r.v(t1);
    else b.u0 = r.u(t0), b.u1 = r.u(t1);
    // Grain 0 makes every band a flat colour, so the fixed seed has no effect.
    paint(p, b, rgb, 0, 5);
}

namespace {

// Rest positions of every rider bone, stored with the bike model they were worked out against.
struct RiderPose {
    float rest[RIDER_BONE_COUNT][3];
    BikeModel m;
};

const RiderPose& rider_pose() {
    // The lambda runs once, on the first call, and uses the first bike model. Every joint() call
    // reads this one pose, so all the rider meshes and the skeleton preview agree.
    static RiderPose pose = [] {
        RiderPose p;
        p.m = bike_models()[0];
        rider_bone_rest(p.m, p.rest);
        return p;
    }();
    return pose;
}

// Rest position of a bone's joint, as a V3.
V3 joint(int bone) { return v3(rider_pose().rest[bone]); }

// Rider texture layout (fractions of the picture).
const Uv R_JERSEY{0, 0, 0.5, 0.5}, R_SLEEVE{0.5, 0, 1, 0.25}, R_GLOVE{0.5, 0.25, 0.75, 0.5},
    R_COLLAR{0.75, 0.25, 1, 0.5}, R_PANTS{0, 0.5, 0.5, 1}, R_BOOT{0.5, 0.5, 1, 0.75}, R_SOLE{0.5, 0.75, 1, 1};
// Helmet layout.
const Uv H_SHELL{0, 0, 1, 0.5}, H_PEAK{0, 0.5, 0.5, 0.75}, H_GOGGLE{0.5, 0.5, 1, 0.75}, H_CHIN{0, 0.75, 0.5, 1},
    H_STRAP{0.5, 0.75, 1, 1};

// Sets up an empty mesh bound to `bone`, with an optional second bone (-1 means none) and a blend
// length for the skinning data. Shininess 12 is the cloth default that the helmet overrides.
MeshData skinned(int bone, int blend = -1, double blend_length = 0) {
    MeshData m;
    m.bone = bone;
    m.blend_bone = blend;
    m.blend_length = blend_length;
    m.shininess = 12;
    return m;
}

// One arm or leg: the upper part from its joint, the lower part from the bend
// to the end point.
void limb(std::vector<MeshData>& out, int upper, int lower, V3 end, double r0, double r1, double r2, int sides,
          const Uv& uv_upper, const Uv& uv_lower) {
    // The upper part blends with its bone's parent over 0.35, and the lower part blends with the
    // upper bone over 0.2.
    const RiderBone& ub = rider_skeleton[upper];
    MeshData a = skinned(upper, ub.parent, 0.35);
    // The upper tube ends at r1 * 1.05 while the lower tube starts at r1, so the two overlap
    // slightly at the bend.
    tube(a, joint(upper), joint(lower), r0, r1 * 1.05, sides, uv_upper, false);
    // A ball at the bend hides the seam when the limb bends.
    ellipsoid(a, joint(lower), r1 * 1.05, r1 * 1.05, r1 * 1.05, sides, std::max(2, sides / 2), uv_upper);
    MeshData b = skinned(lower, upper, 0.2);
    tube(b, joint(lower), end, r1, r2, sides, uv_lower, true);
    out.push_back(a);
    out.push_back(b);
}

std::vector<MeshData> rider_body(int detail, const void* context) {
    // Any non-null context selects the first-person body; the value it points to is never read.
    bool first_person = context != nullptr;
    const BikeModel& m = rider_pose().m;
    int sides = sides_for(detail, 10);
    std::vector<MeshData> out;
    // Torso: pelvis, waist, chest, shoulders, tapering into the collar.
    V3 hips = joint(0), neck = joint(1);
    // `d` is the spine direction. The chest sits at 72% of the way from the hips to the neck.
    V3 d = normalise(neck - hips);
    V3 chest = hips + (neck - hips) * 0.72;
    MeshData torso = skinned(0);
    // The spine starts 0.15 below the hips and stops 0.12 short of the neck joint, where the
    // collar takes over.
    std::vector<V3> spine = {hips - d * 0.15, hips + (neck - hips) * 0.35, chest, neck - d * 0.12};
    // Per-point radii across (rx) and front to back (ry); the chest point is the widest, at 0.62.
    std::vector<double> rx = {0.52, 0.46, 0.62, 0.5}, ry = {0.36, 0.32, 0.4, 0.3};
    // There are four points, so three segments. The last flag is set for the lowest segment, and
    // for the topmost one only in first person, where no collar follows.
    for (size_t i = 0; i + 1 < spine.size(); i++)
        tube(torso, spine[i], spine[i + 1], rx[i], ry[i], rx[i + 1], ry[i + 1], sides, R_JERSEY, i == 0 || (i + 2 == spine.size() && first_person));
    out.push_back(torso);
    // The first-person body has no collar and neck brace.
    if (!first_person) {
        // Collar and neck brace turn with the head.
        MeshData collar = skinned(1, 0, 0.3);
        tube(collar, neck - d * 0.12, neck + d * 0.1, 0.5, 0.3, 0.22, 0.2, sides, R_COLLAR, true);
        out.push_back(collar);
    }
    // Arms to the grips, gloves round the grips.
    for (int s = 0; s < 2; s++) {
        // Side 0 uses bones 2 and 3, side 1 uses bones 4 and 5 (upper arm, then forearm).
        int upper = s == 0 ? 2 : 4;
        // The arms end at this bike model's grip positions, so the hands meet the grips of the
        // first bike.
        limb(out, upper, upper + 1, v3(m.grip_pos[s]), 0.19, 0.16, 0.13, sides_for(detail, 8), R_SLEEVE, R_SLEEVE);
        // The glove follows only the forearm bone, with no blend.
        MeshData glove = skinned(upper + 1);
        ellipsoid(glove, v3(m.grip_pos[s]), 0.12, 0.12, 0.14, sides_for(detail, 8), 4, R_GLOVE);
        out.push_back(glove);
    }
    // Legs to the pegs, boots on the pegs.
    for (int s = 0; s < 2; s++) {
        // The legs use bones 6 and 7, and 8 and 9, in the same way as the arms.
        int upper = s == 0 ? 6 : 8;
        V3 peg = v3(m.peg_pos[s]);
        // The ankle sits 0.22 above the peg and 0.1 toward +z (the rider's back), and the shin
        // ends there.
        V3 ankle = peg + V3{0, 0.22, 0.1};
        limb(out, upper, upper + 1, ankle, 0.27, 0.21, 0.2, sides_for(detail, 8), R_PANTS, R_BOOT);
        MeshData boot = skinned(upper + 1);
        // The sole box sits 0.08 above the peg, shifted 0.12 toward -z.
        box(boot, peg + V3{0, 0.08, -0.12}, 0.12, 0.09, 0.3, R_SOLE);
        out.push_back(boot);
    }
    // Every part gets a white colour, leaving the look to the texture.
    for (MeshData& mesh : out) mesh.colour[0] = mesh.colour[1] = mesh.colour[2] = 1;
    return out;
}

// Helmet centre, looking along -z and a little down.
V3 helmet_centre() { return joint(1) + V3{0, 0.42, -0.12}; }

std::vector<MeshData> rider_head(int detail, const void*) {
    V3 c = helmet_centre();
    // Keeps at least 3 rings at the lowest detail.
    int segs = sides_for(detail, 14), rings = std::max(3, sides_for(detail, 8));
    MeshData shell = skinned(1);
    // A glossier shell than the cloth (60 against 12).
    shell.shininess = 60;
    ellipsoid(shell, c, 0.4, 0.44, 0.5, segs, rings, H_SHELL);
    // Chin bar forward and down, peak over the eyes.
    tube(shell, c + V3{0, -0.3, -0.35}, c + V3{0, -0.22, -0.6}, 0.26, 0.16, 0.2, 0.12, sides_for(detail, 8), H_CHIN, true);
    box(shell, c + V3{0, 0.22, -0.58}, {1, 0, 0}, normalise(V3{0, 1, 0.35}), normalise(V3{0, -0.35, 1}), 0.3, 0.025, 0.2,
        H_PEAK);
    // Goggles across the eye port and their strap round the shell.
    box(shell, c + V3{0, 0.02, -0.47}, 0.3, 0.1, 0.06, H_GOGGLE);
    // A band 0.1 long with radii 0.42 and 0.5, just outside the shell's 0.4 by 0.44 by 0.5
    // ellipsoid so it shows over it.
    tube(shell, c + V3{0, 0.02, -0.05}, c + V3{0, 0.02, 0.05}, 0.42, 0.5, 0.42, 0.5, segs, H_STRAP, false);
    shell.colour[0] = shell.colour[1] = shell.colour[2] = 1;
    return {shell};
}

// The plate on the rider's back: a slightly curved panel whose texture
// coordinates cover the number-plate picture.
std::vector<MeshData> rider_plate(int detail, const void*) {
    // The plate lies on the torso axis `d`, the same as the torso built in rider_body.
    V3 hips = joint(0), neck = joint(1);
    V3 d = normalise(neck - hips);
    V3 back = normalise(cross({1, 0, 0}, d)) * -1;  // toward +z, the rider's back
    // Whatever way the cross product points, `back` is forced toward +z.
    if (back.z < 0) back = back * -1;
    // The centre is 55% of the way up the torso and 0.42 out behind it.
    V3 centre = hips + (neck - hips) * 0.55 + back * 0.42;
    // The grid is 4 by 3 at detail 0, 2 by 2 at detail 1 and 1 by 1 otherwise, so there is always
    // at least one quad.
    int cols = detail == 0 ? 4 : detail == 1 ? 2 : 1, rows = detail == 0 ? 3 : detail == 1 ? 2 : 1;
    MeshData m = skinned(0);
    double hw = 0.3, hh = 0.25;
    for (int j = 0; j <= rows; j++)
        for (int i = 0; i <= cols; i++) {
            double fu = double(i) / cols, fv = double(j) / rows;
            double x = -hw + 2 * hw * fu;
            // Zero at the centre and 0.12 at x = ±hw. Subtracting it along `back` pulls the sides
            // forward round the rider.
            double bend = 0.12 * (x / hw) * (x / hw);  // wraps round the back
            // fv = 0 is the top edge (hh up the torso) and fv = 1 the bottom.
            V3 p = centre + V3{x, 0, 0} + d * (hh - 2 * hh * fv) - back * bend;
            // Normals lean outward sideways, by up to 0.4 at the edges, to match the curve.
            V3 n = normalise(back + V3{x / hw * 0.4, 0, 0});
            m.add(p, n, fu, fv);
        }
    for (int j = 0; j < rows; j++)
        for (int i = 0; i < cols; i++) {
            // Vertices are stored in rows of cols + 1, and `b` is the vertex below `a`. With cols
            // = 4, a = 0 gives b = 5.
            int a = j * (cols + 1) + i, b = a + cols + 1;
            m.triangle(a, b, b + 1);
            m.triangle(a, b + 1, a + 1);
        }
    // Face the back: flip when the winding points inward.
    const MeshVertex& v0 = m.v[size_t(m.tri[0])];
    V3 fn = cross(m.v[size_t(m.tri[1])].p - v0.p, m.v[size_t(m.tri[2])].p - v0.p);
    if (dot(fn, back) < 0)
        for (size_t t = 0; t < m.tri.size(); t += 3) std::swap(m.tri[t + 1], m.tri[t + 2]);
    return {m};
}

// ---------------------------------------------------------------------------
// Wheels: tyre, rim, spokes, hub and brake disc about the axle (x), in the
// wheel body's frame.

const Uv W_TREAD{0, 0, 1, 0.5}, W_RIM{0, 0.5, 0.5, 0.75}, W_HUB{0.5, 0.5, 1, 0.75}, W_DISC{0, 0.75, 0.5, 1},
    W_SPOKE{0.5, 0.75, 1, 1};

// Ring radius and tube radius of the tyre; `front` picks the side and size of the brake disc.
struct WheelSize {
    double ring, tube;
    bool front;
};

std::vector<MeshData> wheel(int detail, const void* context) {
    // The context must point to a WheelSize. Both callers pass static objects that outlive the
    // call.
    const WheelSize& w = *static_cast<const WheelSize*>(context);
    MeshData tyre;
    tyre.shininess = 4;
    int segs = sides_for(detail, 28), sides = sides_for(detail, 10);
    // The tyre's tube radius is shrunk to 97%, which the knobs below use as the tread surface.
    torus(tyre, {0, 0, 0}, w.ring, w.tube * 0.97, segs, sides, W_TREAD);
    if (detail == 0) {
        // Knobs on the tread: two staggered rows.
        for (int k = 0; k < 2 * segs; k++) {
            double a = M_PI * k / segs, x = (k % 2 ? 0.12 : -0.12);
            V3 radial{0, std::sin(a), std::cos(a)}, along{0, std::cos(a), -std::sin(a)};
            // Each knob is centred 0.005 inside the tread surface and turned to face outward along
            // `radial`.
            box(tyre, radial * (w.ring + w.tube * 0.97 - 0.005) + V3{x, 0, 0}, {1, 0, 0}, radial, along, 0.07, 0.035,
                0.06, W_TREAD);
        }
    }
    MeshData metal;
    metal.shininess = 80;
    // The rim sits inside the tyre. For the front preview wheel this is 0.8333 - 0.24 = 0.5933.
    double rim_r = w.ring - w.tube * 0.72;
    torus(metal, {0, 0, 0}, rim_r, 0.045, segs, std::max(3, sides / 2), W_RIM);
    tube(metal, {-0.2, 0, 0}, {0.2, 0, 0}, 0.1, 0.1, sides_for(detail, 10), W_HUB, true);
    // 8 spokes at the lowest detail, otherwise 16.
    int spokes = detail == 2 ? 8 : 16;
    for (int k = 0; k < spokes; k++) {
        // Alternate spokes leave opposite ends of the hub (x = ±0.14) with angles shifted ±0.1.
        // The rim end is rotated a further 0.2 and pulled in to 30% of the hub offset, so the
        // spokes lace across each other.
        double a = 2 * M_PI * k / spokes + (k % 2 ? 0.1 : -0.1);
        double side = k % 2 ? 0.14 : -0.14;
        V3 hub{side, 0.12 * std::sin(a), 0.12 * std::cos(a)};
        V3 rim{side * 0.3, (rim_r - 0.03) * std::sin(a + 0.2), (rim_r - 0.03) * std::cos(a + 0.2)};
        tube(metal, hub, rim, 0.012, 0.012, 3, W_SPOKE, false);
    }
    // Disc brake on the left of the front wheel, on the right of the rear.
    double dx = w.front ? -0.19 : 0.19, dr = w.front ? 0.45 : 0.38;
    int ds = sides_for(detail, 20);
    // Two discs 0.016 apart, with opposite final arguments (-1 and 1), one for each face of the
    // brake.
    disc(metal, {dx - 0.008, 0, 0}, dr, ds, -1, W_DISC);
    disc(metal, {dx + 0.008, 0, 0}, dr, ds, 1, W_DISC);
    return {tyre, metal};
}

// ---------------------------------------------------------------------------
// Textures

struct GearColours {
    double main[3], second[3], accent[3], pants[3];
};

// Entry 0 is the default gear; entries 1 to 3 feed the alternative textures.
const GearColours gear[4] = {
    {{0.92, 0.92, 0.94}, {0.1, 0.12, 0.2}, {0.95, 0.55, 0.05}, {0.12, 0.14, 0.22}},
    {{0.1, 0.45, 0.7}, {0.95, 0.95, 0.95}, {0.95, 0.85, 0.1}, {0.1, 0.1, 0.12}},
    {{0.75, 0.1, 0.12}, {0.12, 0.12, 0.12}, {0.95, 0.95, 0.95}, {0.2, 0.2, 0.22}},
    {{0.2, 0.6, 0.25}, {0.08, 0.08, 0.1}, {0.9, 0.9, 0.3}, {0.55, 0.58, 0.6}},
};

// Each region gets its own seed offset, so the grain does not repeat from one region to the next.
Picture body_texture(const GearColours& g, uint32_t seed) {
    Picture p(256, 256, 3);
    const double black[3] = {0.08, 0.08, 0.09}, sole[3] = {0.15, 0.15, 0.15};
    paint(p, R_JERSEY, g.main, 0.04, seed);
    // `across` is false here, so this is a band of columns (a vertical stripe in the texture).
    paint_band(p, R_JERSEY, 0.0, 0.12, false, g.second);
    paint_band(p, R_JERSEY, 0.45, 0.55, true, g.accent);
    paint_band(p, R_JERSEY, 0.88, 1.0, false, g.second);
    paint(p, R_SLEEVE, g.main, 0.04, seed + 1);
    paint_band(p, R_SLEEVE, 0.3, 0.45, false, g.second);
    paint_band(p, R_SLEEVE, 0.85, 1.0, false, g.accent);
    paint(p, R_GLOVE, g.second, 0.05, seed + 2);
    paint(p, R_COLLAR, black, 0.03, seed + 3);
    paint(p, R_PANTS, g.pants, 0.05, seed + 4);
    paint_band(p, R_PANTS, 0.0, 0.15, false, g.accent);
    paint_band(p, R_PANTS, 0.55, 0.65, true, g.main);
    paint(p, R_BOOT, g.main, 0.03, seed + 5);
    paint_band(p, R_BOOT, 0.7, 1.0, false, black);
    paint(p, R_SOLE, sole, 0.03, seed + 6);
    return p;
}

Picture head_texture(const GearColours& g, uint32_t seed) {
    Picture p(256, 256, 3);
    const double black[3] = {0.06, 0.06, 0.07}, lens[3] = {0.55, 0.65, 0.8};
    paint(p, H_SHELL, g.main, 0.03, seed);
    // Stripes running front to back over the crown, and a band round it.
    paint_band(p, H_SHELL, 0.22, 0.3, false, g.accent);
    paint_band(p, H_SHELL, 0.7, 0.78, false, g.accent);
    paint_band(p, H_SHELL, 0.45, 0.55, true, g.second);
    paint(p, H_PEAK, g.second, 0.03, seed + 1);
    paint(p, H_GOGGLE, lens, 0.02, seed + 2);
    paint(p, H_CHIN, g.main, 0.03, seed + 3);
    paint_band(p, H_CHIN, 0.4, 0.6, true, g.second);
    paint(p, H_STRAP, black, 0.04, seed + 4);
    paint_band(p, H_STRAP, 0.0, 1.0, true, black);
    return p;
}

Picture wheel_texture(const double rim[3], const double hub[3], uint32_t seed) {
    Picture p(256, 256, 3);
    const double rubber[3] = {0.11, 0.1, 0.1}, steel[3] = {0.7, 0.7, 0.72}, spoke[3] = {0.8, 0.8, 0.82};
    paint(p, W_TREAD, rubber, 0.06, seed);
    // Sidewall ribs: darker bands across the tread's u range edges.
    const double wall[3] = {0.16, 0.15, 0.15};
    paint_band(p, W_TREAD, 0.0, 0.18, false, wall);
    paint_band(p, W_TREAD, 0.82, 1.0, false, wall);
    paint(p, W_RIM, rim, 0.03, seed + 1);
    paint(p, W_HUB, hub, 0.03, seed + 2);
    paint(p, W_DISC, steel, 0.08, seed + 3);
    paint(p, W_SPOKE, spoke, 0.02, seed + 4);
    return p;
}

// ---------------------------------------------------------------------------
// Preview of the skeleton: bones as lines between their joints over the
// rider, from the side and from the front.

Picture skeleton_preview(const std::vector<MeshData>& body, const Picture& tex) {
    // The side view and the front view are placed next to each other, each 512 pixels square.
    Picture out(1024, 512, 3);
    for (int view = 0; view < 2; view++) {
        // Yaw 0 views from the side, pi / 2 from the front.
        double yaw = view == 0 ? 0 : M_PI / 2;
        std::vector<RenderItem> items = {{&body, {}, &tex}};
        Picture v = render_view(items, yaw, 0, 512, 512);
        // The same fit as render_view, for the joints.
        V3 eye{std::cos(yaw), 0, std::sin(yaw)}, right = normalise(cross(eye * -1, {0, 1, 0})), up{0, 1, 0};
        // Finds the body's extent along the screen axes. The scale then fits the larger extent
        // into 488 pixels, leaving a 12-pixel margin on each side.
        double xmin = 1e9, xmax = -1e9, ymin = 1e9, ymax = -1e9;
        for (const MeshData& m : body)
            for (const MeshVertex& x : m.v) {
                xmin = std::min(xmin, dot(x.p, right)), xmax = std::max(xmax, dot(x.p, right));
                ymin = std::min(ymin, dot(x.p, up)), ymax = std::max(ymax, dot(x.p, up));
            }
        double scale = std::min((512 - 24) / (xmax - xmin), (512 - 24) / (ymax - ymin));
        // Puts the centre of the extent at pixel 256. sy subtracts because picture rows run
        // downward.
        auto sx = [&](V3 p) { return 256 - scale * (xmin + xmax) / 2 + scale * dot(p, right); };
        auto sy = [&](V3 p) { return 256 + scale * (ymin + ymax) / 2 - scale * dot(p, up); };
        double bone_col[4] = {0.9, 0.1, 0.1, 1}, joint_col[4] = {1, 0.9, 0.1, 1};
        for (int b = 0; b < RIDER_BONE_COUNT; b++) {
            int parent = rider_skeleton[b].parent;
            // Root bones (parent < 0) get no line.
            if (parent >= 0) v.line(sx(joint(parent)), sy(joint(parent)), sx(joint(b)), sy(joint(b)), 2.5, bone_col);
        }
        const BikeModel& m = rider_pose().m;
        for (int s = 0; s < 2; s++) {
            // The hand and foot bones end at the bike's grips and pegs rather than at a joint, so
            // those last links are drawn separately.
            v.line(sx(joint(s ? 5 : 3)), sy(joint(s ? 5 : 3)), sx(v3(m.grip_pos[s])), sy(v3(m.grip_pos[s])), 2.5, bone_col);
            v.line(sx(joint(s ? 9 : 7)), sy(joint(s ? 9 : 7)), sx(v3(m.peg_pos[s])), sy(v3(m.peg_pos[s])), 2.5, bone_col);
        }
        for (int b = 0; b < RIDER_BONE_COUNT; b++) v.fill_circle(sx(joint(b)), sy(joint(b)), 5, joint_col);
        // Copies this view into its half of the output.
        for (int y = 0; y < 512; y++)
            for (int x = 0; x < 512; x++) {
                uint8_t* d = out.at(view * 512 + x, y);
                const uint8_t* s = v.at(x, y);
                d[0] = s[0], d[1] = s[1], d[2] = s[2];
            }
    }
    return out;
}

}  // namespace

const RiderModels& rider_models() {
    // Built once, at full detail, in gear[0] colours with fixed seeds. These wheel sizes are fixed
    // numbers, separate from the bike model's radii used by make_riders_and_wheels.
    static RiderModels r = [] {
        RiderModels m;
        m.body = rider_body(0, nullptr);
        m.head = rider_head(0, nullptr);
        m.plate = rider_plate(0, nullptr);
        static const WheelSize fw{0.8333, 0.3333, true}, rw{0.75, 0.3333, false};
        m.front_wheel = wheel(0, &fw);
        m.rear_wheel = wheel(0, &rw);
        m.body_texture = body_texture(gear[0], 700);
        m.head_texture = head_texture(gear[0], 710);
        const double rim[3] = {0.15, 0.15, 0.16}, hub[3] = {0.85, 0.5, 0.1};
        m.wheel_texture = wheel_texture(rim, hub, 720);
        return m;
    }();
    return r;
}

void make_riders_and_wheels(DataTree& tree, const Preview& preview, std::string* report) {
    const std::string A = BIKES_ARCHIVE;
    const BikeModel& bm = rider_pose().m;
    // Static, so it is filled from the first bike model on the first call only, and stays alive
    // while store_model holds its address.
    static const WheelSize front{bm.front_ring_radius, bm.front_tube_radius, true};
    static const WheelSize rear{bm.rear_ring_radius, bm.rear_tube_radius, false};
    // Only this pointer's being non-null matters to rider_body.
    static const int first_person = 1;
    // The rider models pass the bone count and skeleton name; the wheels below are stored without
    // a skeleton.
    store_model(tree, A, "rider_body", rider_body, nullptr, report, RIDER_BONE_COUNT, rider_skeleton_name);
    store_model(tree, A, "rider_body_fp", rider_body, &first_person, report, RIDER_BONE_COUNT, rider_skeleton_name);
    store_model(tree, A, "rider_head", rider_head, nullptr, report, RIDER_BONE_COUNT, rider_skeleton_name);
    store_model(tree, A, "rider_plate", rider_plate, nullptr, report, RIDER_BONE_COUNT, rider_skeleton_name);
    store_model(tree, A, "front_wheel", wheel, &front, report);
    store_model(tree, A, "rear_wheel", wheel, &rear, report);

    const RiderModels& rm = rider_models();
    tree.add(A, "rider_body.png", png_encode(rm.body_texture));
    tree.add(A, "rider_head.png", png_encode(rm.head_texture));
    tree.add(A, "wheels.png", png_encode(rm.wheel_texture));
    for (int k = 1; k <= 3; k++) {
        // Seeds 731, 762 and 793. The helmets use gear[(k % 3) + 1], which is 2, 3 and 1 for k =
        // 1, 2, 3, so each alternative helmet is paired with a different colour set from its body.
        tree.add(A, fmt("rider_body-alt%d.png", k), png_encode(body_texture(gear[k], 700 + uint32_t(k) * 31)));
        tree.add(A, fmt("rider_head-alt%d.png", k), png_encode(head_texture(gear[(k % 3) + 1], 710 + uint32_t(k) * 31)));
    }
    const double rims[2][3] = {{0.75, 0.75, 0.78}, {0.1, 0.3, 0.75}}, hubs[2][3] = {{0.1, 0.1, 0.1}, {0.9, 0.9, 0.9}};
    for (int k = 1; k <= 2; k++)
        tree.add(A, fmt("wheels-alt%d.png", k), png_encode(wheel_texture(rims[k - 1], hubs[k - 1], 720 + uint32_t(k) * 31)));

    preview_write(preview, "rider_skeleton.png", skeleton_preview(rm.body, rm.body_texture));
    // The wheels are placed 1.3 ahead of and behind the origin on z, so both show in one view.
    std::vector<RenderItem> wheels = {{&rm.front_wheel, {0, 0, -1.3}, &rm.wheel_texture},
                                      {&rm.rear_wheel, {0, 0, 1.3}, &rm.wheel_texture}};
    Picture pw(1024, 512, 3);
    for (int view = 0; view < 2; view++) {
        // One view at yaw 0 and one at yaw 0.9, both pitched 0.2.
        Picture v = render_view(wheels, view == 0 ? 0 : 0.9, 0.2, 512, 512);
        for (int y = 0; y < 512; y++)
            for (int x = 0; x < 512; x++) {
                uint8_t* d = pw.at(view * 512 + x, y);
                const uint8_t* s = v.at(x, y);
                d[0] = s[0], d[1] = s[1], d[2] = s[2];
            }
    }
    preview_write(preview, "wheels.png", pw);
}

}  // namespace mkdata
