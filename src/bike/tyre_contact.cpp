// Ground contact: torus and sphere penetration into the height-field
// triangles, the tyre's soft contact with slip-dependent friction, rolling
// resistance, body-part contacts and the head-first crash test.
#include <algorithm>
#include <cmath>
#include <iterator>

#include "bike/bike.h"
#include "bike/bike_local.h"
#include "terrain/terrain.h"

namespace gr {

ContactOptions contact_options;

namespace {

// fmax(x, y) for a y that is never NaN, by a comparison (fmax is a call).
inline double larger(double x, double y) { return x > y ? x : y; }

// Far-away or broken positions stay on the field's border samples; this
// keeps the cell arithmetic inside int range.
const double COORD_LIMIT = 1e7;

double ground_sample(const Terrain& t, int c, int r) {
    c = c < 0 ? 0 : c > t.dim - 1 ? t.dim - 1 : c;
    r = r < 0 ? 0 : r > t.dim - 1 ? t.dim - 1 : r;
    return t.heights[size_t(r) * size_t(t.dim) + size_t(c)];
}

void vertex(const Terrain& t, int c, int r, double out[3]) {
    out[0] = c * double(t.spacing);
    out[1] = ground_sample(t, c, r);
    out[2] = r * double(t.spacing);
}

// Unit normal of a triangle, pointing up.
void up_normal(const double a[3], const double b[3], const double c[3], double n[3]) {
    double e1[3], e2[3];
    sub3(b, a, e1);
    sub3(c, a, e2);
    cross3(e1, e2, n);
    if (n[1] < 0) n[0] = -n[0], n[1] = -n[1], n[2] = -n[2];
    double l = len3(n);
    if (l > 0) n[0] /= l, n[1] /= l, n[2] /= l;
}

// Closest point of the triangle to p; `inside` when it lies in the face.
void closest_on_triangle(const double* p, const double* a, const double* b, const double* c, double* q,
                         bool* inside) {
    double ab[3], ac[3], ap[3];
    sub3(b, a, ab);
    sub3(c, a, ac);
    sub3(p, a, ap);
    *inside = false;
    double d1 = dot3(ab, ap), d2 = dot3(ac, ap);
    if (d1 <= 0 && d2 <= 0) {
        for (int i = 0; i < 3; i++) q[i] = a[i];
        return;
    }
    double bp[3];
    sub3(p, b, bp);
    double d3 = dot3(ab, bp), d4 = dot3(ac, bp);
    if (d3 >= 0 && d4 <= d3) {
        for (int i = 0; i < 3; i++) q[i] = b[i];
        return;
    }
    double vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) {
        double v = d1 / (d1 - d3);
        for (int i = 0; i < 3; i++) q[i] = a[i] + v * ab[i];
        return;
    }
    double cp[3];
    sub3(p, c, cp);
    double d5 = dot3(ab, cp), d6 = dot3(ac, cp);
    if (d6 >= 0 && d5 <= d6) {
        for (int i = 0; i < 3; i++) q[i] = c[i];
        return;
    }
    double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) {
        double w = d2 / (d2 - d6);
        for (int i = 0; i < 3; i++) q[i] = a[i] + w * ac[i];
        return;
    }
    double va = d3 * d6 - d5 * d4;
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
        double w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
        for (int i = 0; i < 3; i++) q[i] = b[i] + w * (c[i] - b[i]);
        return;
    }
    double denom = 1 / (va + vb + vc);
    double v = vb * denom, w = vc * denom;
    for (int i = 0; i < 3; i++) q[i] = a[i] + ab[i] * v + ac[i] * w;
    *inside = true;
}

// Squared distance from x to the circle (centre, unit axle, radius); with
// `nearest`, also the circle point nearest to x.
double circle_distance2(const double* x, const double* centre, const double* axle, double radius,
                        double* nearest) {
    double q[3];
    sub3(x, centre, q);
    double h = dot3(q, axle);
    double radial[3] = {q[0] - h * axle[0], q[1] - h * axle[1], q[2] - h * axle[2]};
    double rho = len3(radial);
    if (rho < 1e-12) {
        // On the axle: every circle point is equally near; take any.
        if (nearest) {
            double any[3] = {axle[1], -axle[0], 0};
            if (std::fabs(axle[2]) > 0.9) any[0] = 0, any[1] = axle[2], any[2] = -axle[1];
            double l = len3(any);
            for (int i = 0; i < 3; i++) nearest[i] = centre[i] + radius * any[i] / l;
        }
        return h * h + radius * radius;
    }
    if (nearest)
        for (int i = 0; i < 3; i++) nearest[i] = centre[i] + radius * radial[i] / rho;
    double dr = rho - radius;
    return h * h + dr * dr;
}

// The nearest points of a segment and the circle: a coarse scan, then a
// golden-section search around the best sample. The search compares
// distances alone; the points are worked out for the answer only.
double segment_circle(const double* p0, const double* p1, const double* centre, const double* axle,
                      double radius, double* seg_point, double* circle_point) {
    auto at = [&](double t, double* sp) {
        for (int i = 0; i < 3; i++) sp[i] = p0[i] + t * (p1[i] - p0[i]);
    };
    auto eval = [&](double t) {
        double sp[3];
        at(t, sp);
        return circle_distance2(sp, centre, axle, radius, nullptr);
    };
    double best_t = 0, best = eval(0);
    const int samples = 8;
    for (int k = 1; k <= samples; k++) {
        double t = double(k) / samples;
        double d = eval(t);
        if (d < best) best = d, best_t = t;
    }
    double lo = std::fmax(0, best_t - 1.0 / samples), hi = std::fmin(1, best_t + 1.0 / samples);
    const double g = 0.6180339887498949;
    double x1 = hi - g * (hi - lo), x2 = lo + g * (hi - lo);
    double f1 = eval(x1), f2 = eval(x2);
    for (int it = 0; it < 24; it++) {
        if (f1 < f2) {
            hi = x2, x2 = x1, f2 = f1;
            x1 = hi - g * (hi - lo);
            f1 = eval(x1);
        } else {
            lo = x1, x1 = x2, f1 = f2;
            x2 = lo + g * (hi - lo);
            f2 = eval(x2);
        }
    }
    double t = 0.5 * (lo + hi);
    double d = eval(t);
    if (best < d) t = best_t;
    at(t, seg_point);
    return std::sqrt(circle_distance2(seg_point, centre, axle, radius, circle_point));
}

// The cells overlapping the square of half-width `reach` around (x, z).
struct CellRange {
    int i0, i1, j0, j1;
};

CellRange cells_under(const Terrain& t, double x, double z, double reach) {
    double sp = t.spacing;
    x = clampd(x, -COORD_LIMIT, COORD_LIMIT);
    z = clampd(z, -COORD_LIMIT, COORD_LIMIT);
    return {int(std::floor((x - reach) / sp)), int(std::floor((x + reach) / sp)), int(std::floor((z - reach) / sp)),
            int(std::floor((z + reach) / sp))};
}

// The highest height sample of those cells' corners. Corners off the field
// read its border samples, so the range is clamped to the field first.
// Comparisons rather than fmax: a call each, and a NaN sample is passed
// over either way.
double highest_sample(const Terrain& t, const CellRange& r) {
    const int last = t.dim - 1;
    auto clamp = [last](int v) { return v < 0 ? 0 : v > last ? last : v; };
    const int i0 = clamp(r.i0), i1 = clamp(r.i1 + 1), j0 = clamp(r.j0), j1 = clamp(r.j1 + 1);
    double top = -HUGE_VAL;
    for (int j = j0; j <= j1; j++) {
        const float* row = t.heights + size_t(j) * size_t(t.dim);
        for (int i = i0; i <= i1; i++)
            if (row[i] > top) top = row[i];
    }
    return top;
}

// Whether all three corners lie below height `y` (a NaN corner counts as not).
inline bool all_below(double y, const double* a, const double* b, const double* c) {
    return y > a[1] && y > b[1] && y > c[1];
}

// A point this far or more above every corner of a triangle is farther from
// it than that height, however the distance is rounded: the margin is far
// above the rounding of the distance computations (1e-9 feet at the field's
// coordinates) and far below any depth that matters.
const double BOUND_MARGIN = 1e-6;

// A ground triangle's place: its cell and which of the cell's two it is.
struct TrianglePlace {
    int i, j, k;
};

// Visits the two triangles of every cell of the range (the cells under a
// square, from cells_under), in the height query's chessboard split, with
// their places.
template <typename F>
void for_each_ground_triangle(const Terrain& t, const CellRange& r, F visit) {
    const int i0 = r.i0, i1 = r.i1, j0 = r.j0, j1 = r.j1;
    for (int j = j0; j <= j1; j++)
        for (int i = i0; i <= i1; i++) {
            double v00[3], v10[3], v01[3], v11[3];
            vertex(t, i, j, v00);
            vertex(t, i + 1, j, v10);
            vertex(t, i, j + 1, v01);
            vertex(t, i + 1, j + 1, v11);
            if (((i ^ j) & 1) == 0) {
                visit(v00, v10, v11, TrianglePlace{i, j, 0});
                visit(v00, v11, v01, TrianglePlace{i, j, 1});
            } else {
                visit(v00, v10, v01, TrianglePlace{i, j, 0});
                visit(v10, v11, v01, TrianglePlace{i, j, 1});
            }
        }
}

// The triangle on the other side of edge `e` of a triangle, edges taken in
// the visiting order of its corners (first to second, second to third,
// third to first). In an even cell the first triangle has the bottom, right
// and diagonal edges and the second the diagonal, top and left; in an odd
// cell the first has the bottom, diagonal and left and the second the
// right, top and diagonal. A cell's neighbours across a side have the
// other parity.
TrianglePlace across_edge(const TrianglePlace& p, int e) {
    const bool even = ((p.i ^ p.j) & 1) == 0;
    enum Side { BOTTOM, RIGHT, TOP, LEFT, DIAGONAL };
    static const Side sides[2][2][3] = {{{BOTTOM, DIAGONAL, LEFT}, {RIGHT, TOP, DIAGONAL}},    // odd
                                        {{BOTTOM, RIGHT, DIAGONAL}, {DIAGONAL, TOP, LEFT}}};  // even
    switch (sides[even][p.k][e]) {
        case BOTTOM: return {p.i, p.j - 1, 1};
        case TOP: return {p.i, p.j + 1, 0};
        case RIGHT: return {p.i + 1, p.j, even ? 0 : 1};
        case LEFT: return {p.i - 1, p.j, even ? 1 : 0};
        default: return {p.i, p.j, 1 - p.k};
    }
}

bool terrain_ready(const Terrain& t) { return t.heights && t.dim >= 2 && t.spacing > 0; }

const SurfaceType& surface_under(const Terrain& t, double x, double z) {
    static const SurfaceType default_surface;
    if (!t.surfaces || t.surface_count <= 0 || !t.tilemap || t.half_size <= 0) return default_surface;
    float top = float(t.half_size - 1);
    // Limited to 0..top, NaN to 0, by comparisons (fminf and fmaxf are calls).
    float f = float(x) / t.tile_size, g = float(z) / t.tile_size;
    f = f > 0 ? f : 0, g = g > 0 ? g : 0;
    f = f < top ? f : top, g = g < top ? g : top;
    int s = t.tilemap[size_t(int(g)) * size_t(t.half_size) + size_t(int(f))];
    return t.surfaces[s < t.surface_count ? s : t.surface_count - 1];
}

// The curve's point search: the first point past `speed` or the end marker.
int curve_index(const float* keys, double speed, bool* at_end) {
    int k = 0;
    for (; k < CURVE_POINTS; k++) {
        if (k > 0 && keys[k] == 0) break;
        if (keys[k] > speed) break;
    }
    *at_end = k == CURVE_POINTS || (k > 0 && keys[k] == 0);
    return k;
}

void make_contact(dBodyID body, const double point[3], const double normal[3], double depth, double mu,
                  const ContactSoftness& soft, const double* fdir, dJointFeedback* feedback) {
    dContact c = {};
    c.surface.mode = dContactApprox1 | dContactSoftERP | dContactSoftCFM;
    c.surface.mu = mu;
    c.surface.soft_erp = soft.erp;
    c.surface.soft_cfm = soft.cfm;
    for (int i = 0; i < 3; i++) {
        c.geom.pos[i] = point[i];
        c.geom.normal[i] = normal[i];
    }
    c.geom.depth = depth;
    if (fdir) {
        c.surface.mode |= dContactFDir1;
        for (int i = 0; i < 3; i++) c.fdir1[i] = fdir[i];
    }
    dJointID j = physics_contact(c, "wheel contact");
    dJointAttach(j, body, nullptr);
    if (feedback) dJointSetFeedback(j, feedback);
}

}  // namespace

double surface_friction(const SurfaceType& s, double slip) {
    bool end;
    int k = curve_index(s.friction_key, slip, &end);
    if (k == 0) return s.friction_value[0];
    if (end) return s.friction_value[k - 1];
    double v0 = s.friction_key[k - 1], v1 = s.friction_key[k];
    double f0 = s.friction_value[k - 1], f1 = s.friction_value[k];
    double span = v1 * v1 - v0 * v0;
    double u = span > 0 ? clampd((slip * slip - v0 * v0) / span, 0, 1) : 1;
    return f0 + (f1 - f0) * u;
}

void surface_rolling_resistance(const SurfaceType& s, double speed, double out[2]) {
    bool end;
    int k = curve_index(s.roll_key, speed, &end);
    if (k == 0 || end) {
        int i = k == 0 ? 0 : k - 1;
        out[0] = s.roll_resist[i][0], out[1] = s.roll_resist[i][1];
        return;
    }
    double v0 = s.roll_key[k - 1], v1 = s.roll_key[k];
    double u = v1 > v0 ? clampd((speed - v0) / (v1 - v0), 0, 1) : 1;
    for (int i = 0; i < 2; i++) out[i] = s.roll_resist[k - 1][i] + (s.roll_resist[k][i] - s.roll_resist[k - 1][i]) * u;
}

ContactSoftness contact_softness(double stiffness, double damping) {
    double hk = TICK * stiffness;
    return {hk / (hk + damping), 1 / (hk + damping)};
}

void tyre_stiffness(double depth, double tube_radius, double* stiffness, double* damping) {
    double c = std::fmin(depth / tube_radius, 1.0);
    if (!(c > 0)) c = 0;
    double c3 = c * c * c;
    *stiffness = 1000 + 24000 * c3;
    *damping = 200 + 2300 * c3;
}

bool sphere_triangle_penetration(const double a[3], const double b[3], const double c[3],
                                 const double centre[3], double radius, double point[3], double normal[3],
                                 double* depth) {
    double n[3], q[3];
    up_normal(a, b, c, n);
    bool inside;
    closest_on_triangle(centre, a, b, c, q, &inside);
    double rel[3];
    sub3(centre, a, rel);
    double s = dot3(rel, n);
    // A closest point on the border still counts as the face when the
    // centre sits straight above it.
    if (!inside) {
        double off[3] = {centre[0] - s * n[0] - q[0], centre[1] - s * n[1] - q[1], centre[2] - s * n[2] - q[2]};
        inside = dot3(off, off) < 1e-18;
    }
    double dist;
    if (inside) {
        dist = s;
        for (int i = 0; i < 3; i++) normal[i] = n[i];
    } else {
        double d[3];
        sub3(centre, q, d);
        dist = len3(d);
        // Below the ground beside this triangle: the triangle under the
        // centre gives the contact.
        if (s < 0 || dist < 1e-12) {
            *depth = -1;
            return false;
        }
        for (int i = 0; i < 3; i++) normal[i] = d[i] / dist;
    }
    for (int i = 0; i < 3; i++) point[i] = q[i];
    *depth = radius - dist;
    return *depth > 0;
}

namespace {

// The torus against one triangle's face: the depth of the circle point
// nearest the triangle's plane below it (`depth` is tube - that height) and,
// past `to_beat`, whether it lies over the face. The triangle's unit normal
// and that point on the plane are written for the caller.
struct TyreFace {
    double n[3];
    double proj[3];
    double depth;
    bool inside;
};

bool tyre_face(const double a[3], const double b[3], const double c[3], const double centre[3],
               const double axle[3], double ring, double tube, double to_beat, TyreFace* f) {
    double* n = f->n;
    up_normal(a, b, c, n);
    // The circle point nearest the triangle's plane.
    double an = dot3(axle, n);
    double dir[3] = {n[0] - an * axle[0], n[1] - an * axle[1], n[2] - an * axle[2]};
    double dl = len3(dir);
    double low[3];
    if (dl > 1e-9)
        for (int i = 0; i < 3; i++) low[i] = centre[i] - ring * dir[i] / dl;
    else
        for (int i = 0; i < 3; i++) low[i] = centre[i];
    double rel[3];
    sub3(low, a, rel);
    double s = dot3(rel, n);
    f->depth = tube - s;
    f->inside = false;
    if (f->depth <= to_beat) return false;
    double q[3];
    bool inside;
    for (int i = 0; i < 3; i++) f->proj[i] = low[i] - s * n[i];
    closest_on_triangle(f->proj, a, b, c, q, &inside);
    if (!inside) {
        double off[3];
        sub3(f->proj, q, off);
        inside = dot3(off, off) < 1e-18;
    }
    f->inside = inside;
    return true;
}

// How far along the axle every point of the triangle lies from the wheel's
// plane (0 when the plane cuts it): no circle point comes nearer.
double axle_gap(const double centre[3], const double axle[3], const double* a, const double* b, const double* c) {
    double h[3];
    const double* corners[3] = {a, b, c};
    for (int k = 0; k < 3; k++) {
        double r[3];
        sub3(corners[k], centre, r);
        h[k] = dot3(r, axle);
    }
    if (h[0] > 0 && h[1] > 0 && h[2] > 0) return std::min(std::min(h[0], h[1]), h[2]);
    if (h[0] < 0 && h[1] < 0 && h[2] < 0) return -std::max(std::max(h[0], h[1]), h[2]);
    return 0;
}

// A distance no point of the circle comes nearer the segment than: the
// larger of its gap along the axle and its distance from the centre less
// the ring radius.
double edge_circle_gap(const double* p0, const double* p1, const double centre[3], const double axle[3],
                       double ring) {
    double e[3], r0[3], r1[3];
    sub3(p1, p0, e);
    sub3(p0, centre, r0);
    sub3(p1, centre, r1);
    const double h0 = dot3(r0, axle), h1 = dot3(r1, axle);
    const double along = h0 > 0 && h1 > 0 ? std::min(h0, h1) : h0 < 0 && h1 < 0 ? -std::max(h0, h1) : 0;
    const double ee = dot3(e, e);
    const double t = ee > 0 ? clampd(-dot3(r0, e) / ee, 0, 1) : 0;
    double q[3];
    for (int i = 0; i < 3; i++) q[i] = r0[i] + t * e[i];
    return larger(len3(q) - ring, along);
}

// The torus against a triangle whose nearest point is on an edge (unit
// normal n): edges are searched only when they could beat `to_beat`. Bit k
// of `cannot_beat` marks edge k (first corner to second, second to third,
// third to first) as known not to.
bool tyre_edges(const double a[3], const double b[3], const double c[3], const double n[3], const double centre[3],
                const double axle[3], double ring, double tube, double to_beat, double point[3], double normal[3],
                double* depth, unsigned cannot_beat = 0) {
    *depth = -1;
    // A triangle whose nearest point to the centre is beyond the torus cannot touch.
    bool inside;
    double qc[3];
    closest_on_triangle(centre, a, b, c, qc, &inside);
    double dc[3];
    sub3(centre, qc, dc);
    const double reach = len3(dc) - ring;  // no point of the circle comes nearer the triangle
    if (reach > tube) return false;
    // Nor can the edges then give more than tube - reach: not enough to beat
    // the deepest contact found so far. Neither can an edge whose own bound
    // says so: should it have been the nearest, the nearest would not have
    // beaten it either.
    const bool bound = contact_options.shortcuts;
    if (bound && tube - larger(reach, axle_gap(centre, axle, a, b, c)) + BOUND_MARGIN <= to_beat) return false;
    const double* edges[3][2] = {{a, b}, {b, c}, {c, a}};
    double best = 1e300, best_seg[3] = {}, best_circle[3] = {};
    for (int k = 0; k < 3; k++) {
        const auto& e = edges[k];
        if (cannot_beat >> k & 1) continue;
        if (bound && tube - edge_circle_gap(e[0], e[1], centre, axle, ring) + BOUND_MARGIN <= to_beat) continue;
        double sp[3], cp[3];
        double d = segment_circle(e[0], e[1], centre, axle, ring, sp, cp);
        if (d < best) {
            best = d;
            for (int i = 0; i < 3; i++) best_seg[i] = sp[i], best_circle[i] = cp[i];
        }
    }
    double d[3];
    sub3(best_circle, best_seg, d);
    double l = len3(d);
    // The circle passing through or under this edge: the neighbouring face
    // reports the contact.
    if (l < 1e-12 || dot3(d, n) < 0) return false;
    for (int i = 0; i < 3; i++) point[i] = best_seg[i], normal[i] = d[i] / l;
    *depth = tube - best;
    return *depth > 0;
}

// Triangles whose edges the edge pass must search, in the order met.
struct EdgeSearch {
    double a[3], b[3], c[3], n[3];
    double depth;  // of the face's nearest circle point below the plane
    TrianglePlace place;
};
struct EdgeSearches {
    EdgeSearch list[32];
    int count = 0;
    bool overflow = false;  // more than fit: the edge pass visits every triangle again

    void add(const double* a, const double* b, const double* c, const TyreFace& f, const TrianglePlace& place) {
        if (count == int(std::size(list))) {
            overflow = true;
            return;
        }
        EdgeSearch& e = list[count++];
        for (int i = 0; i < 3; i++) e.a[i] = a[i], e.b[i] = b[i], e.c[i] = c[i], e.n[i] = f.n[i];
        e.depth = f.depth;
        e.place = place;
    }
};

// How deep each triangle of a cell range could take the tyre, as far as
// the face pass has shown: a triangle passed over as wholly below or beside
// the wheel cannot beat the deepest contact of that moment; any other
// cannot be deeper than its face depth. With the circle above the plane no
// point of the plane is nearer the circle than the circle's lowest point
// is to the plane; with the circle sunk through it the face depth is more
// than the tube, which no edge contact reaches. An edge lies in both its
// triangles' planes, so a bound either triangle gives holds for it. Ranges
// of more cells than fit keep no bounds.
struct TriangleBounds {
    static constexpr int CELLS = 64;
    double depth[CELLS][2];
    int i0 = 0, j0 = 0, ni = 0, nj = 0;
    bool kept = false;

    void start(const CellRange& r) {
        i0 = r.i0, j0 = r.j0, ni = r.i1 - r.i0 + 1, nj = r.j1 - r.j0 + 1;
        kept = ni > 0 && nj > 0 && ni * nj <= CELLS;
    }
    double* at(const TrianglePlace& p) {
        const int i = p.i - i0, j = p.j - j0;
        if (!kept || i < 0 || i >= ni || j < 0 || j >= nj) return nullptr;
        return &depth[j * ni + i][p.k];
    }
    void note(const TrianglePlace& p, double bound) {
        if (double* d = at(p)) *d = bound;
    }
    // The edges of the triangle at `p` that the triangles across them show
    // cannot beat `best`, as tyre_edges' mask.
    unsigned cannot_beat(const TrianglePlace& p, double best) {
        unsigned mask = 0;
        for (int e = 0; e < 3; e++) {
            const double* d = at(across_edge(p, e));
            if (d && *d <= best) mask |= 1u << e;
        }
        return mask;
    }
};

// The torus against one triangle. With `faces_only`, only a nearest point
// inside the face is looked for; edges are searched only when they could
// beat `to_beat` (the plane bounds how deep any point of the triangle gets).
bool tyre_triangle(const double a[3], const double b[3], const double c[3], const double centre[3],
                   const double axle[3], double ring, double tube, bool faces_only, double to_beat,
                   double point[3], double normal[3], double* depth) {
    TyreFace f;
    const bool over = tyre_face(a, b, c, centre, axle, ring, tube, to_beat, &f);
    *depth = f.depth;
    if (!over) return false;
    if (f.inside) {
        for (int i = 0; i < 3; i++) point[i] = f.proj[i], normal[i] = f.n[i];
        return *depth > 0;
    }
    *depth = -1;
    if (faces_only) return false;
    return tyre_edges(a, b, c, f.n, centre, axle, ring, tube, to_beat, point, normal, depth);
}

}  // namespace

bool tyre_triangle_penetration(const double a[3], const double b[3], const double c[3],
                               const double centre[3], const double axle[3], double ring, double tube,
                               double point[3], double normal[3], double* depth) {
    return tyre_triangle(a, b, c, centre, axle, ring, tube, false, -1e300, point, normal, depth);
}

namespace {

// Whether the triangle lies wholly to one side of the wheel, farther along
// the axle than the tube reaches, and no higher than `low` (a little under
// the core circle's lowest point). Every point of the circle is then more
// than the tube from every point of the triangle, and above the triangle:
// both the face and the edge tests find it clear. (Above matters: a circle
// sunk under a triangle's plane counts as deep in it, however far.) The
// margin covers the rounding of the axle products, as for the heights.
inline bool beside_wheel(const double centre[3], const double axle[3], double tube, double low, const double* a,
                         const double* b, const double* c) {
    if (!(low >= a[1] && low >= b[1] && low >= c[1])) return false;
    auto along = [&](const double* p) {
        return (p[0] - centre[0]) * axle[0] + (p[1] - centre[1]) * axle[1] + (p[2] - centre[2]) * axle[2];
    };
    const double reach = tube + BOUND_MARGIN;
    const double ha = along(a);
    if (ha > reach) return along(b) > reach && along(c) > reach;
    if (ha < -reach) return along(b) < -reach && along(c) < -reach;
    return false;
}

}  // namespace

bool tyre_ground_penetration(const Terrain& t, const double centre[3], const double axle[3], double ring,
                             double tube, double point[3], double normal[3], double* depth) {
    *depth = 0;
    if (!terrain_ready(t) || !std::isfinite(centre[0]) || !std::isfinite(centre[2])) return false;
    // The torus's lowest point: a wheel whose tyre is above every sample
    // under it touches nothing, and triangles wholly below it are passed
    // over, as are those wholly to one side of the tyre and under it.
    const bool bound = contact_options.shortcuts;
    const double clear = centre[1] - ring * std::sqrt(std::fmax(0.0, 1 - axle[1] * axle[1])) - tube - BOUND_MARGIN;
    const CellRange cells = cells_under(t, centre[0], centre[2], ring + tube);
    if (bound && clear > highest_sample(t, cells)) return false;
    double best = 0;
    bool found = false;
    auto keep = [&](const double* p, const double* n, double d) {
        best = d;
        found = true;
        for (int i = 0; i < 3; i++) point[i] = p[i], normal[i] = n[i];
    };
    // Faces first (cheap); then only edges that could still go deeper.
    // The face pass remembers the triangles whose edges may need searching,
    // in order, so that the edge pass need not visit the others again.
    EdgeSearches later;
    TriangleBounds bounds;
    bounds.start(cells);
    for (int pass = 0; pass < 2; pass++) {
        if (pass == 1 && bound && !later.overflow) break;
        for_each_ground_triangle(t, cells, [&](const double* a, const double* b, const double* c,
                                               const TrianglePlace& place) {
            // Wholly below the circle by more than the tube less the deepest
            // contact so far, the triangle cannot beat it (up to a tube's
            // depth, where the circle is still above it: a circle under a
            // triangle's plane counts as deep in it).
            const double under = clear + (best < tube ? best : tube);
            if (bound && (all_below(under, a, b, c) || beside_wheel(centre, axle, tube, clear + tube, a, b, c))) {
                if (pass == 0) bounds.note(place, best);
                return;
            }
            double p[3], n[3], d;
            if (pass == 0 && bound) {
                TyreFace f;
                const bool over = tyre_face(a, b, c, centre, axle, ring, tube, best, &f);
                bounds.note(place, f.depth);
                if (!over) return;
                if (!f.inside) later.add(a, b, c, f, place);
                else if (f.depth > best) keep(f.proj, f.n, f.depth);
                return;
            }
            if (tyre_triangle(a, b, c, centre, axle, ring, tube, pass == 0, best, p, n, &d) && d > best) keep(p, n, d);
        });
    }
    if (bound && !later.overflow)
        for (int k = 0; k < later.count; k++) {
            const EdgeSearch& e = later.list[k];
            // A face no deeper than the deepest contact cannot be beaten by
            // its edges; nor can an edge of a triangle next to such a face.
            if (e.depth <= best) continue;
            const unsigned cannot_beat = bounds.cannot_beat(e.place, best);
            if (cannot_beat == 7) continue;
            double p[3], n[3], d;
            if (tyre_edges(e.a, e.b, e.c, e.n, centre, axle, ring, tube, best, p, n, &d, cannot_beat) && d > best)
                keep(p, n, d);
        }
    *depth = best;
    return found;
}

bool sphere_ground_penetration(const Terrain& t, const double centre[3], double radius, double point[3],
                               double normal[3], double* depth) {
    *depth = 0;
    if (!terrain_ready(t) || !std::isfinite(centre[0]) || !std::isfinite(centre[2])) return false;
    // A sphere whose lowest point is above every sample under it touches
    // nothing; below the highest, triangles wholly under it are passed over.
    const bool bound = contact_options.shortcuts;
    const double clear = centre[1] - radius - BOUND_MARGIN;
    const CellRange cells = cells_under(t, centre[0], centre[2], radius);
    if (bound && clear > highest_sample(t, cells)) return false;
    double best = 0;
    bool found = false;
    for_each_ground_triangle(t, cells, [&](const double* a, const double* b, const double* c, const TrianglePlace&) {
        // As for the tyre: wholly below the centre by more than the radius
        // less the deepest contact so far, it cannot beat that.
        if (bound && all_below(clear + (best < radius ? best : radius), a, b, c)) return;
        double p[3], n[3], d;
        if (sphere_triangle_penetration(a, b, c, centre, radius, p, n, &d) && d > best) {
            best = d;
            found = true;
            for (int i = 0; i < 3; i++) point[i] = p[i], normal[i] = n[i];
        }
    });
    *depth = best;
    return found;
}

bool wheel_ground_contact(const Terrain& t, WheelContact* wc, double grip) {
    const dReal* pos = dBodyGetPosition(wc->body);
    double centre[3] = {pos[0], pos[1], pos[2]};
    dVector3 ax;
    dBodyVectorToWorld(wc->body, wc->axle[0], wc->axle[1], wc->axle[2], ax);
    double axle[3] = {ax[0], ax[1], ax[2]};
    double point[3], normal[3], depth;
    if (!tyre_ground_penetration(t, centre, axle, wc->ring_radius, wc->tube_radius, point, normal, &depth)) {
        wc->depth = 0;
        return false;
    }
    for (int i = 0; i < 3; i++) wc->point[i] = point[i], wc->normal[i] = normal[i];
    wc->depth = depth;
    dVector3 v;
    dBodyGetPointVel(wc->body, point[0], point[1], point[2], v);
    for (int i = 0; i < 3; i++) wc->velocity[i] = v[i];

    const SurfaceType& surface = surface_under(t, point[0], point[2]);
    double mu = surface_friction(surface, len3(wc->velocity)) * grip;

    double c = std::fmin(depth / wc->tube_radius, 1.0);
    double K, D;
    tyre_stiffness(depth, wc->tube_radius, &K, &D);
    ContactSoftness soft = contact_softness(K, D);

    // First friction direction across the slip, or along the ground across
    // the axle when the wheel hardly slips.
    double fdir[3];
    cross3(normal, wc->velocity, fdir);
    if (dot3(fdir, fdir) < 1.0 / 1024) cross3(normal, axle, fdir);
    double fl = len3(fdir);
    bool has_dir = fl > 0;
    if (has_dir)
        for (double& x : fdir) x /= fl;
    make_contact(wc->body, point, normal, depth, mu, soft, has_dir ? fdir : nullptr, &wc->feedback);

    // Rolling resistance, fading out below 1 foot per second.
    const dReal* lv = dBodyGetLinearVel(wc->body);
    double vn = lv[0] * normal[0] + lv[1] * normal[1] + lv[2] * normal[2];
    double vt[3] = {lv[0] - normal[0] * vn, lv[1] - normal[1] * vn, lv[2] - normal[2] * vn};
    double S = len3(vt);
    double rr[2];
    surface_rolling_resistance(surface, S, rr);
    double R = rr[0] + (rr[1] - rr[0]) * c;
    double scale = S > 1 ? R / S : R;
    dBodyAddForce(wc->body, -vt[0] * scale, -vt[1] * scale, -vt[2] * scale);
    return true;
}

namespace {

// The highest sample under the square of a shape's bounding sphere (a
// little widened): every sphere's own square lies inside it, so a sphere
// whose lowest point is above it is above every sample under itself, and
// so is the whole shape when the bounding sphere's lowest point is. The
// margins cover the rounding of the world centres. HUGE_VAL when unknown.
double ground_under_shape(const Terrain& t, const CollisionShape& shape, const dReal* position) {
    if (!terrain_ready(t) || !std::isfinite(position[0]) || !std::isfinite(position[2])) return HUGE_VAL;
    const double reach = shape.bounding_radius + BOUND_MARGIN;
    return highest_sample(t, cells_under(t, position[0], position[2], reach));
}

}  // namespace

bool shape_ground_contact(CollisionShape* shape, dBodyID body, const dReal* position, const dReal* rotation,
                          const Terrain& t) {
    if (!shape) return false;
    const double top = contact_options.shortcuts ? ground_under_shape(t, *shape, position) : HUGE_VAL;
    if (position[1] - shape->bounding_radius - 2 * BOUND_MARGIN > top) return false;
    static const ContactSoftness soft = contact_softness(2500, 250);
    bool touched = false;
    for (int k = 0; k < shape->count; k++) {
        ShapeSphere& s = shape->spheres[k];
        // The height alone first: a sphere well clear of the ground is not
        // placed at all (twice the margin covers the two ways of rounding).
        if (top < HUGE_VAL) {
            const dReal* r = rotation + 4;
            const double y = r[0] * s.centre[0] + r[1] * s.centre[1] + r[2] * s.centre[2] + position[1];
            if (y - s.radius - 2 * BOUND_MARGIN > top) continue;
        }
        dVector3 w;
        dMultiply0_331(w, rotation, s.centre);
        for (int i = 0; i < 3; i++) s.world[i] = w[i] + position[i];
        if (s.world[1] - s.radius - BOUND_MARGIN > top) continue;
        double point[3], normal[3], depth;
        if (!sphere_ground_penetration(t, s.world, s.radius, point, normal, &depth)) continue;
        touched = true;
        if (body) make_contact(body, point, normal, depth, s.friction, soft, nullptr, nullptr);
    }
    return touched;
}

double arcade_grip(double lean) { return 1 - 0.375 * clampd(4 * std::fabs(lean) / M_PI, 0, 1); }

double bike_ground_grip(const Bike* b) {
    if (!(b->flags2 & BIKE_ARCADE)) return 1;
    return arcade_grip(bike_lean(b));
}

bool collide_bike_with_ground(Bike* b) {
    double grip = bike_ground_grip(b);
    bool front = wheel_ground_contact(terrain, &b->front_contact, grip);
    bool rear = wheel_ground_contact(terrain, &b->rear_contact, grip);

    struct Part {
        CollisionShape* shape;
        dBodyID body;
    };
    const Part parts[5] = {{b->frame_shape, b->frame},       {b->fork_upper_shape, b->fork_upper},
                           {b->fork_lower_shape, b->fork_lower}, {b->swingarm_shape, b->swingarm},
                           {b->rider_shape, b->rider}};
    bool other = false, rider_touched = false;
    for (int i = 0; i < 5; i++) {
        if (!parts[i].shape) continue;
        bool hit = shape_ground_contact(parts[i].shape, parts[i].body, dBodyGetPosition(parts[i].body),
                                        dBodyGetRotation(parts[i].body), terrain);
        other |= hit;
        if (i == 4) rider_touched = hit;
    }

    if (rider_touched && !bike_crashed(b) && b->collision_timer >= 0) {
        double up[3];
        body_axis(b->rider, 1, up);
        const dReal* v = dBodyGetLinearVel(b->rider);
        double speed2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
        if (up[1] < 0 && speed2 > 5.0 * 5.0) eject_rider(b);
    }
    if (other) b->ground_touched = true;
    return front || rear || other;
}

}  // namespace gr
