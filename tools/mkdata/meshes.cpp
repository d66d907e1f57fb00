// Mesh primitives, the JM writer and the preview rasteriser.
#include <algorithm>
#include <cstdio>

#include "mkdata/meshes.h"

namespace mkdata {

int MeshData::add(V3 p, V3 n, double u, double v, double along) {
    MeshVertex x;
    x.p = p;
    x.n = normalise(n);
    x.u = u;
    x.v = v;
    if (bone >= 0) {
        double wb = 0;
        if (blend_bone >= 0 && along < blend_length) wb = 0.5 * (1 - along / blend_length);
        x.w[size_t(bone)] = 1 - wb;
        // Uses += rather than =, so when `blend_bone` equals `bone` the two parts add back to a
        // weight of 1.
        if (wb > 0) x.w[size_t(blend_bone)] += wb;
    }
    this->v.push_back(x);
    return int(this->v.size()) - 1;
}

// Scales the full side count by the fraction kept at this detail level, rounded to nearest and
// never below 3. For example, full 12 gives 12 at detail 0, int(8.3) = 8 at detail 1 and int(5.54)
// = 5 at detail 2. Detail outside 0..2 is clamped.
int sides_for(int detail, int full) {
    static const double keep[3] = {1.0, 0.65, 0.42};
    return std::max(3, int(full * keep[std::clamp(detail, 0, 2)] + 0.5));
}

namespace {

// Two triangles over a, b, c, d, wound so the face points the way the
// vertices' normals do.
void quad(MeshData& m, int a, int b, int c, int d) {
    V3 pa = m.v[size_t(a)].p, pb = m.v[size_t(b)].p, pd = m.v[size_t(d)].p, pc = m.v[size_t(c)].p;
    // Sums the normals of triangles (a, b, d) and (c, d, b), so a quad that is not flat still gets
    // one face direction.
    V3 face = cross(pb - pa, pd - pa) + cross(pd - pc, pb - pc);
    V3 want = m.v[size_t(a)].n + m.v[size_t(b)].n + m.v[size_t(c)].n + m.v[size_t(d)].n;
    // If the face points against the summed vertex normals, the winding is reversed. An exact tie
    // keeps the a, b, c order.
    if (dot(face, want) >= 0) {
        m.triangle(a, b, c);
        m.triangle(a, c, d);
    } else {
        m.triangle(a, c, b);
        m.triangle(a, d, c);
    }
}

// Like `quad` for one triangle: the winding is chosen so the face normal agrees with the summed
// vertex normals.
void tri_oriented(MeshData& m, int a, int b, int c) {
    V3 pa = m.v[size_t(a)].p, pb = m.v[size_t(b)].p, pc = m.v[size_t(c)].p;
    V3 want = m.v[size_t(a)].n + m.v[size_t(b)].n + m.v[size_t(c)].n;
    if (dot(cross(pb - pa, pc - pa), want) >= 0) m.triangle(a, b, c);
    else m.triangle(a, c, b);
}

// A unit vector perpendicular to d, close to `hint`.
V3 perpendicular(V3 d, V3 hint) {
    // Removes hint's component along d; this assumes d is unit length. If hint is parallel to d,
    // it falls back to the x axis, or to the y axis when d itself lies close to x.
    V3 s = hint - d * dot(hint, d);
    if (length(s) < 1e-6) s = std::fabs(d.x) < 0.9 ? V3{1, 0, 0} - d * d.x : V3{0, 1, 0} - d * d.y;
    return normalise(s);
}

// A ring of `sides` + 1 vertices (the seam doubled for the texture).
int ring(MeshData& m, V3 c, V3 s, V3 t, double rx, double ry, int sides, double u0, double u1, double v, double along,
         V3 slope = {}) {
    // Returns the index of the ring's first vertex. Vertex `sides` sits at the same place as
    // vertex 0 but has u = u1 instead of u0, so the texture does not wrap back across the last
    // face.
    int first = int(m.v.size());
    for (int i = 0; i <= sides; i++) {
        double a = 2 * M_PI * i / sides;
        V3 dir = s * (std::cos(a) * rx) + t * (std::sin(a) * ry);
        // For an ellipse the normal goes as (cos/rx, sin/ry), not the position's direction. The
        // 1e-6 floor keeps a zero radius from dividing by zero.
        V3 n = s * (std::cos(a) / std::max(rx, 1e-6)) + t * (std::sin(a) / std::max(ry, 1e-6));
        // `slope` tilts the normal along the tube for tapered sections, and `add` normalises the
        // sum again.
        m.add(c + dir, normalise(n) + slope, u0 + (u1 - u0) * i / sides, v, along);
    }
    return first;
}

void join_rings(MeshData& m, int r0, int r1, int sides) {
    // Each face joins vertex i and i+1 of one ring to the same two vertices of the next ring. Both
    // rings must have `sides` + 1 vertices.
    for (int i = 0; i < sides; i++) quad(m, r0 + i, r0 + i + 1, r1 + i + 1, r1 + i);
}

void cap(MeshData& m, int r, int sides, V3 c, V3 n, const Uv& uv, double along) {
    // The cap has its own copies of the ring positions with the flat normal n. This makes a hard
    // edge at the rim, and the texture disc maps into `uv`.
    int centre = m.add(c, n, uv.u(0.5), uv.v(0.5), along);
    int first = int(m.v.size());
    for (int i = 0; i <= sides; i++) {
        const MeshVertex& x = m.v[size_t(r + i)];
        double a = 2 * M_PI * i / sides;
        m.add(x.p, n, uv.u(0.5 + 0.5 * std::cos(a)), uv.v(0.5 + 0.5 * std::sin(a)), along);
    }
    // A fan from the centre, wound by `tri_oriented` so it faces n.
    for (int i = 0; i < sides; i++) tri_oriented(m, centre, first + i, first + i + 1);
}

}  // namespace

void tube(MeshData& m, V3 a, V3 b, double rxa, double rya, double rxb, double ryb, int sides, const Uv& uv, bool caps,
          V3 side) {
    V3 d = normalise(b - a);
    double len = length(b - a);
    // s and t form the cross-section frame, with s taken as close to `side` as possible. Both
    // rings share it, so the tube does not twist.
    V3 s = perpendicular(d, side), t = cross(d, s);
    // Tilts normals toward the narrower end. For example, a radius going from 0.1 to 0.05 over a
    // length of 1 adds 0.05 along d.
    V3 slope = d * ((std::max(rxa, rya) - std::max(rxb, ryb)) / std::max(len, 1e-6));
    int r0 = ring(m, a, s, t, rxa, rya, sides, uv.u0, uv.u1, uv.v0, 0, slope);
    int r1 = ring(m, b, s, t, rxb, ryb, sides, uv.u0, uv.u1, uv.v1, len, slope);
    join_rings(m, r0, r1, sides);
    if (caps) {
        // Caps sample the top-left fifth of the tube's texture rectangle.
        Uv cu{uv.u0, uv.v0, uv.u0 + (uv.u1 - uv.u0) * 0.2, uv.v0 + (uv.v1 - uv.v0) * 0.2};
        // The caps are given `along` values of 0 and len, so their bone blend matches the ring
        // they close.
        cap(m, r0, sides, a, d * -1, cu, 0);
        cap(m, r1, sides, b, d, cu, len);
    }
}

void sweep(MeshData& m, const std::vector<V3>& pts, const std::vector<double>& radii, int sides, const Uv& uv,
           bool caps) {
    size_t n = pts.size();
    if (n < 2) return;
    std::vector<double> along(n, 0);
    // `along` holds the running arc length, which sets both v and the bone blend of each ring.
    // `radii` needs at least as many entries as `pts`.
    for (size_t i = 1; i < n; i++) along[i] = along[i - 1] + length(pts[i] - pts[i - 1]);
    // The floor keeps v finite when every point coincides.
    double total = std::max(along.back(), 1e-6);
    V3 s = perpendicular(normalise(pts[1] - pts[0]), {0, 1, 0});
    std::vector<int> rings;
    for (size_t i = 0; i < n; i++) {
        // Interior points use the sum of the unit incoming and outgoing directions, so each ring
        // bisects the bend.
        V3 d = i == 0 ? pts[1] - pts[0] : i + 1 == n ? pts[i] - pts[i - 1] : normalise(pts[i + 1] - pts[i]) + normalise(pts[i] - pts[i - 1]);
        d = normalise(d);
        s = perpendicular(d, s);  // carried along, so the section does not twist
        V3 t = cross(d, s);
        rings.push_back(ring(m, pts[i], s, t, radii[i], radii[i], sides, uv.u0, uv.u1, uv.v(along[i] / total), along[i]));
    }
    for (size_t i = 0; i + 1 < n; i++) join_rings(m, rings[i], rings[i + 1], sides);
    if (caps) {
        Uv cu{uv.u0, uv.v0, uv.u0 + (uv.u1 - uv.u0) * 0.2, uv.v0 + (uv.v1 - uv.v0) * 0.2};
        cap(m, rings[0], sides, pts[0], normalise(pts[0] - pts[1]), cu, 0);
        cap(m, rings[n - 1], sides, pts[n - 1], normalise(pts[n - 1] - pts[n - 2]), cu, along.back());
    }
}

// Each of the 6 faces gets its own 4 vertices (24 in total), so normals stay hard at the edges.
// Each face shows the whole `uv` rectangle.
void box(MeshData& m, V3 c, V3 ax, V3 ay, V3 az, double hx, double hy, double hz, const Uv& uv) {
    const V3 axes[3] = {ax * hx, ay * hy, az * hz};
    for (int f = 0; f < 3; f++)
        for (int sign = -1; sign <= 1; sign += 2) {
            // The face centre is c plus the signed half-axis. The other two half-axes span the
            // face. `quad` settles the winding.
            V3 n = axes[f] * sign;
            V3 e1 = axes[(f + 1) % 3], e2 = axes[(f + 2) % 3];
            V3 nn = normalise(n);
            int q[4];
            const double corner[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
            for (int k = 0; k < 4; k++)
                q[k] = m.add(c + n + e1 * corner[k][0] + e2 * corner[k][1], nn, uv.u(0.5 + 0.5 * corner[k][0]),
                             uv.v(0.5 - 0.5 * corner[k][1]));
            quad(m, q[0], q[1], q[2], q[3]);
        }
}

void ellipsoid(MeshData& m, V3 c, double rx, double ry, double rz, int segs, int rings, const Uv& uv) {
    int first = int(m.v.size());
    for (int j = 0; j <= rings; j++) {
        // Latitude runs from -pi/2 (bottom pole) to +pi/2. Each of the rings + 1 rows has segs + 1
        // vertices, with the seam doubled.
        double lat = M_PI * j / rings - M_PI / 2;
        for (int i = 0; i <= segs; i++) {
            double lon = 2 * M_PI * i / segs;
            V3 u{std::cos(lat) * std::cos(lon), std::sin(lat), std::cos(lat) * std::sin(lon)};
            V3 p = c + V3{u.x * rx, u.y * ry, u.z * rz};
            // Dividing by the radii gives the ellipsoid's surface normal direction; `add`
            // normalises it.
            V3 n{u.x / rx, u.y / ry, u.z / rz};
            m.add(p, n, uv.u(double(i) / segs), uv.v(1 - double(j) / rings));
        }
    }
    for (int j = 0; j < rings; j++)
        for (int i = 0; i < segs; i++) {
            int a = first + j * (segs + 1) + i, b = a + segs + 1;
            // In the bottom and top rows, one edge of each cell collapses onto the pole, so only
            // one triangle is emitted per cell.
            if (j == 0) tri_oriented(m, a, b, b + 1);
            else if (j == rings - 1) tri_oriented(m, a, b, a + 1);
            else quad(m, a, a + 1, b + 1, b);
        }
}

void extrude(MeshData& m, const std::vector<std::array<double, 2>>& zy, double x0, double x1, const Uv& face,
             const Uv& rim) {
    size_t n = zy.size();
    // Collects the profile's bounding box for face texture mapping and its vertex centroid, which
    // is the fan centre for each face.
    double zmin = 1e9, zmax = -1e9, ymin = 1e9, ymax = -1e9, cz = 0, cy = 0;
    for (const auto& p : zy) {
        zmin = std::min(zmin, p[0]), zmax = std::max(zmax, p[0]);
        ymin = std::min(ymin, p[1]), ymax = std::max(ymax, p[1]);
        cz += p[0] / double(n), cy += p[1] / double(n);
    }
    for (int side = 0; side < 2; side++) {
        double x = side ? x1 : x0;
        V3 nn{side ? 1.0 : -1.0, 0, 0};
        auto uv_of = [&](double z, double y, double* u, double* v) {
            // The +x face mirrors u, so the picture is not reversed when seen from that side.
            double fu = (z - zmin) / std::max(zmax - zmin, 1e-6);
            *u = face.u(side ? 1 - fu : fu);  // both faces read the picture the right way round
            *v = face.v(1 - (y - ymin) / std::max(ymax - ymin, 1e-6));
        };
        double u, v;
        uv_of(cz, cy, &u, &v);
        // Each side has its own fan from the centroid with a flat normal. The fan covers the
        // profile correctly only if it is star-shaped about that point.
        int centre = m.add({x, cy, cz}, nn, u, v);
        int first = int(m.v.size());
        for (const auto& p : zy) {
            uv_of(p[0], p[1], &u, &v);
            m.add({x, p[1], p[0]}, nn, u, v);
        }
        for (size_t i = 0; i < n; i++) tri_oriented(m, centre, first + int(i), first + int((i + 1) % n));
    }
    // The perimeter lets the rim's v run from 0 to 1 once around the profile.
    double perim = 0;
    for (size_t i = 0; i < n; i++)
        perim += std::hypot(zy[(i + 1) % n][0] - zy[i][0], zy[(i + 1) % n][1] - zy[i][1]);
    double run = 0;
    for (size_t i = 0; i < n; i++) {
        const auto& p = zy[i];
        const auto& q = zy[(i + 1) % n];
        double ez = q[0] - p[0], ey = q[1] - p[1];
        double len = std::hypot(ez, ey);
        // Outward: away from the centroid.
        V3 out = normalise(V3{0, -ez, ey});
        if (dot(out, V3{0, (p[1] + q[1]) / 2 - cy, (p[0] + q[0]) / 2 - cz}) < 0) out = out * -1;
        double t0 = run / perim, t1 = (run + len) / perim;
        // Each edge gets four vertices of its own with a flat normal. u runs from x0 to x1 and v
        // follows the running perimeter fraction.
        int a = m.add({x0, p[1], p[0]}, out, rim.u(0), rim.v(t0));
        int b = m.add({x0, q[1], q[0]}, out, rim.u(0), rim.v(t1));
        int c = m.add({x1, q[1], q[0]}, out, rim.u(1), rim.v(t1));
        int d = m.add({x1, p[1], p[0]}, out, rim.u(1), rim.v(t0));
        quad(m, a, b, c, d);
        run += len;
    }
}

void torus(MeshData& m, V3 c, double R, double r, int segs, int sides, const Uv& uv) {
    int first = int(m.v.size());
    // phi goes around the ring in the yz plane and th around the tube, with both seams doubled:
    // (segs + 1) * (sides + 1) vertices.
    for (int j = 0; j <= segs; j++) {
        double phi = 2 * M_PI * j / segs;
        V3 radial{0, std::sin(phi), std::cos(phi)};
        for (int i = 0; i <= sides; i++) {
            double th = 2 * M_PI * i / sides;
            // The unit normal mixes the ring's radial direction and the x axis. The position is
            // the ring point plus r times this normal.
            V3 n = radial * std::cos(th) + V3{std::sin(th), 0, 0};
            m.add(c + radial * R + n * r, n, uv.u(double(i) / sides), uv.v(double(j) / segs));
        }
    }
    for (int j = 0; j < segs; j++)
        for (int i = 0; i < sides; i++) {
            int a = first + j * (sides + 1) + i, b = a + sides + 1;
            quad(m, a, a + 1, b + 1, b);
        }
}

void disc(MeshData& m, V3 c, double radius, int segs, double facing, const Uv& uv) {
    // The disc lies in the yz plane, with a single normal along ±x.
    V3 n{facing > 0 ? 1.0 : -1.0, 0, 0};
    int centre = m.add(c, n, uv.u(0.5), uv.v(0.5));
    int first = int(m.v.size());
    for (int i = 0; i <= segs; i++) {
        double a = 2 * M_PI * i / segs;
        m.add(c + V3{0, std::sin(a) * radius, std::cos(a) * radius}, n, uv.u(0.5 + 0.5 * std::cos(a)),
              uv.v(0.5 + 0.5 * std::sin(a)));
    }
    for (int i = 0; i < segs; i++) tri_oriented(m, centre, first + i, first + i + 1);
}

void translate(std::vector<MeshData>& meshes, V3 d) {
    for (MeshData& m : meshes)
        for (MeshVertex& v : m.v) v.p = v.p + d;
}

int triangle_count(const std::vector<MeshData>& meshes) {
    int n = 0;
    for (const MeshData& m : meshes) n += m.triangles();
    return n;
}

std::string jm_text(const std::vector<MeshData>& meshes, int bones, const char* skeleton) {
    // The header is "JM1", or "JM2" followed by the bone count and skeleton name.
    std::string t = bones > 0 ? fmt("JM2\n%d %s\n", bones, skeleton) : std::string("JM1\n");
    for (const MeshData& m : meshes) {
        // Meshes with no triangles are skipped, so they add no block.
        if (m.tri.empty()) continue;
        // Each block opens with the shininess, a literal 1, the colour, and the vertex and
        // triangle counts. These lines follow it.
        t += fmt("%.1f 1 %.3f %.3f %.3f %zu %zu\n", m.shininess, m.colour[0], m.colour[1], m.colour[2], m.v.size(),
                 m.tri.size() / 3);
        for (const MeshVertex& x : m.v) {
            // v counts up from the picture's bottom row in the file.
            t += fmt("%.4f %.4f %.4f %.3f %.3f %.3f %.4f %.4f", x.p.x, x.p.y, x.p.z, x.n.x, x.n.y, x.n.z, x.u, 1 - x.v);
            // Only the first `bones` weights are written, one column per bone.
            for (int b = 0; b < bones; b++) t += fmt(" %.3f", x.w[size_t(b)]);
            t += "\n";
        }
        for (size_t i = 0; i < m.tri.size(); i += 3) t += fmt("%d %d %d\n", m.tri[i], m.tri[i + 1], m.tri[i + 2]);
    }
    return t;
}

void store_model(DataTree& tree, const std::string& archive, const std::string& stem, ModelBuild build,
                 const void* context, std::string* report, int bones, const char* skeleton) {
    std::string line = fmt("%-28s", (stem + ".jm").c_str());
    // Each detail level calls `build` again, so the three variants can differ in structure and not
    // just in side counts.
    for (int detail = 0; detail < 3; detail++) {
        std::vector<MeshData> meshes = build(detail, context);
        std::string text = jm_text(meshes, bones, skeleton);
        std::string name = stem + (detail ? fmt("_lod%d", detail) : std::string()) + ".jm";
        Bytes data(text.begin(), text.end());
        // Text above 24 KiB (24576 bytes) is gzipped, and ".gz" is added to the stored name.
        if (data.size() > 24 * 1024) data = gzip_encode(data), name += ".gz";
        // The report line is the file name padded to 28 columns, followed by the three triangle
        // counts.
        line += fmt(" %6d", triangle_count(meshes));
        tree.add(archive, name, std::move(data));
    }
    if (report) *report += line + "\n";
}

// ---------------------------------------------------------------------------
// Preview rasteriser

Picture render_view(const std::vector<RenderItem>& items, double yaw, double pitch, int width, int height) {
    // `eye` is the unit direction toward the viewer. For yaw 0 and pitch 0 it is (1, 0, 0), which
    // makes right (0, 0, -1) and up (0, 1, 0).
    V3 eye{std::cos(yaw) * std::cos(pitch), std::sin(pitch), std::sin(yaw) * std::cos(pitch)};
    V3 fwd = eye * -1;
    V3 right = normalise(cross(fwd, {0, 1, 0}));
    V3 up = cross(right, fwd);
    // The first pass takes the projected extent of every vertex, so the drawing can be fitted to
    // the picture.
    double xmin = 1e9, xmax = -1e9, ymin = 1e9, ymax = -1e9;
    for (const RenderItem& it : items)
        for (const MeshData& m : *it.meshes)
            for (const MeshVertex& v : m.v) {
                V3 p = v.p + it.offset;
                xmin = std::min(xmin, dot(p, right)), xmax = std::max(xmax, dot(p, right));
                ymin = std::min(ymin, dot(p, up)), ymax = std::max(ymax, dot(p, up));
            }
    double margin = 12;
    // Uses one scale for both axes, so nothing is stretched. The limiting axis leaves a 12-pixel
    // margin.
    double scale = std::min((width - 2 * margin) / std::max(xmax - xmin, 1e-6), (height - 2 * margin) / std::max(ymax - ymin, 1e-6));
    // Centres the extent in the picture. y is subtracted because picture rows grow downward.
    double ox = width / 2.0 - scale * (xmin + xmax) / 2, oy = height / 2.0 + scale * (ymin + ymax) / 2;
    Picture out(width, height, 3);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            uint8_t* q = out.at(x, y);
            // The background darkens toward the bottom by up to 40 levels.
            q[0] = uint8_t(200 - y * 40 / height), q[1] = uint8_t(206 - y * 40 / height), q[2] = uint8_t(214 - y * 30 / height);
        }
    // Depth is the distance toward the eye, so larger means nearer. A pixel is kept only when a
    // fragment is nearer than what is stored.
    std::vector<double> depth(size_t(width) * size_t(height), -1e30);
    V3 light = normalise(V3{0.35, 0.85, 0.4});
    for (const RenderItem& it : items)
        for (const MeshData& m : *it.meshes)
            for (size_t t = 0; t < m.tri.size(); t += 3) {
                const MeshVertex* v[3] = {&m.v[size_t(m.tri[t])], &m.v[size_t(m.tri[t + 1])], &m.v[size_t(m.tri[t + 2])]};
                double sx[3], sy[3], sz[3];
                for (int k = 0; k < 3; k++) {
                    V3 p = v[k]->p + it.offset;
                    sx[k] = ox + scale * dot(p, right);
                    sy[k] = oy - scale * dot(p, up);
                    sz[k] = dot(p, eye);
                }
                // Twice the signed screen area. Dividing the weights by it accepts either winding,
                // so no faces are culled. Degenerate triangles are skipped.
                double area = (sx[1] - sx[0]) * (sy[2] - sy[0]) - (sx[2] - sx[0]) * (sy[1] - sy[0]);
                if (std::fabs(area) < 1e-9) continue;
                int x0 = std::max(0, int(std::floor(std::min({sx[0], sx[1], sx[2]}))));
                int x1 = std::min(width - 1, int(std::ceil(std::max({sx[0], sx[1], sx[2]}))));
                int y0 = std::max(0, int(std::floor(std::min({sy[0], sy[1], sy[2]}))));
                int y1 = std::min(height - 1, int(std::ceil(std::max({sy[0], sy[1], sy[2]}))));
                for (int y = y0; y <= y1; y++)
                    for (int x = x0; x <= x1; x++) {
                        double px = x + 0.5, py = y + 0.5;
                        // Barycentric weights at the pixel centre. The pixel is inside only when
                        // all three are non-negative.
                        double w0 = ((sx[1] - px) * (sy[2] - py) - (sx[2] - px) * (sy[1] - py)) / area;
                        double w1 = ((sx[2] - px) * (sy[0] - py) - (sx[0] - px) * (sy[2] - py)) / area;
                        double w2 = 1 - w0 - w1;
                        if (w0 < 0 || w1 < 0 || w2 < 0) continue;
                        double z = w0 * sz[0] + w1 * sz[1] + w2 * sz[2];
                        double& d = depth[size_t(y) * size_t(width) + size_t(x)];
                        if (z <= d) continue;
                        d = z;
                        V3 n = normalise(v[0]->n * w0 + v[1]->n * w1 + v[2]->n * w2);
                        // Normals facing away are flipped toward the viewer, so both sides of a
                        // surface are lit.
                        if (dot(n, eye) < 0) n = n * -1;
                        // Brightness runs from 0.42 (ambient only) to 1.0 facing the light.
                        double lit = 0.42 + 0.58 * std::max(0.0, dot(n, light));
                        double col[3] = {m.colour[0], m.colour[1], m.colour[2]};
                        if (it.texture) {
                            double u = w0 * v[0]->u + w1 * v[1]->u + w2 * v[2]->u;
                            double vv = w0 * v[0]->v + w1 * v[1]->v + w2 * v[2]->v;
                            // Texture coordinates wrap to 0..1 and sample the nearest texel,
                            // reading v as picture rows from the top.
                            u -= std::floor(u), vv -= std::floor(vv);
                            const Picture& tex = *it.texture;
                            const uint8_t* s = tex.at(std::min(tex.width - 1, int(u * tex.width)),
                                                      std::min(tex.height - 1, int(vv * tex.height)));
                            for (int k = 0; k < 3; k++) col[k] *= s[k] / 255.0;
                        }
                        uint8_t* q = out.at(x, y);
                        for (int k = 0; k < 3; k++) q[k] = uint8_t(clampd(col[k] * lit * 255, 0, 255));
                    }
            }
    return out;
}

}  // namespace mkdata
