// Low-poly mesh building for the generator's models: tubes, sweeps, boxes,
// ellipsoids, extruded profiles and tori with normals and texture
// coordinates, optional bone weights, the JM writer, and a small software
// rasteriser for the previews.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "mkdata/mkdata.h"

namespace mkdata {

struct V3 {
    double x = 0, y = 0, z = 0;
};
inline V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 operator*(V3 a, double k) { return {a.x * k, a.y * k, a.z * k}; }
inline double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline double length(V3 a) { return std::sqrt(dot(a, a)); }
inline V3 normalise(V3 a) {
    double l = length(a);
    return l > 0 ? a * (1 / l) : V3{0, 1, 0};
}
inline V3 v3(const float p[3]) { return {p[0], p[1], p[2]}; }

enum { MAX_WEIGHTS = 10 };

// A rectangle of a texture, u to the right and v down the picture (the JM
// writer turns v into the file's bottom-up convention).
struct Uv {
    double u0 = 0, v0 = 0, u1 = 1, v1 = 1;
    double u(double t) const { return u0 + (u1 - u0) * t; }
    double v(double t) const { return v0 + (v1 - v0) * t; }
};

struct MeshVertex {
    V3 p, n;
    double u = 0, v = 0;
    std::array<double, MAX_WEIGHTS> w{};
};

// One mesh: one material. Bone weights come from the mesh's current bone
// (and, along a tube, a blend from `blend_bone` over `blend_length` feet from
// its start).
struct MeshData {
    std::vector<MeshVertex> v;
    std::vector<int> tri;
    double colour[3] = {1, 1, 1};
    double shininess = 24;
    int bone = -1, blend_bone = -1;
    double blend_length = 0;

    int add(V3 p, V3 n, double u, double v, double along = 1e9);
    void triangle(int a, int b, int c) { tri.insert(tri.end(), {a, b, c}); }
    int triangles() const { return int(tri.size() / 3); }
};

// Detail level 0 (full), 1 and 2 (the "_lod1" and "_lod2" variants):
// sides of a round section at that level.
int sides_for(int detail, int full);

// A round (elliptic) tube from a to b: radii (rxa, rya) at a and (rxb, ryb)
// at b, the x radius along `side` (perpendicular to the tube). `caps` closes
// the ends. u runs around, v along.
void tube(MeshData& m, V3 a, V3 b, double rxa, double rya, double rxb, double ryb, int sides, const Uv& uv, bool caps,
          V3 side = {1, 0, 0});
inline void tube(MeshData& m, V3 a, V3 b, double ra, double rb, int sides, const Uv& uv, bool caps = true) {
    tube(m, a, b, ra, ra, rb, rb, sides, uv, caps);
}
// A tube along a polyline with a radius per point.
void sweep(MeshData& m, const std::vector<V3>& pts, const std::vector<double>& radii, int sides, const Uv& uv,
           bool caps);
// A box with axes ax, ay, az (unit) and half sizes.
void box(MeshData& m, V3 c, V3 ax, V3 ay, V3 az, double hx, double hy, double hz, const Uv& uv);
inline void box(MeshData& m, V3 c, double hx, double hy, double hz, const Uv& uv) {
    box(m, c, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, hx, hy, hz, uv);
}
void ellipsoid(MeshData& m, V3 c, double rx, double ry, double rz, int segs, int rings, const Uv& uv);
// A side profile (points (z, y), counter-clockwise seen from +x, star-shaped
// about its centroid) extruded from x0 to x1. The faces map the profile's
// bounding box onto `face`, the rim onto `rim`.
void extrude(MeshData& m, const std::vector<std::array<double, 2>>& zy, double x0, double x1, const Uv& face,
             const Uv& rim);
// A torus about the x axis through `c`: ring radius R, tube radius r.
void torus(MeshData& m, V3 c, double R, double r, int segs, int sides, const Uv& uv);
// A flat disc facing +x or -x (sign of `facing`) at `c`.
void disc(MeshData& m, V3 c, double radius, int segs, double facing, const Uv& uv);

// Moves every vertex by `d`.
void translate(std::vector<MeshData>& meshes, V3 d);
int triangle_count(const std::vector<MeshData>& meshes);

// Builds a model at detail 0, 1 and 2 and stores "<stem>.jm" with its
// "_lod1" and "_lod2" variants (gzipped when larger than 24 KiB); a line per
// model with its triangle counts goes to `report`.
using ModelBuild = std::vector<MeshData> (*)(int detail, const void* context);
void store_model(DataTree& tree, const std::string& archive, const std::string& stem, ModelBuild build,
                 const void* context, std::string* report, int bones = 0, const char* skeleton = nullptr);

// The JM text of the meshes: "JM1", or "JM2" with the skeleton's bone count
// and name when `bones` > 0.
std::string jm_text(const std::vector<MeshData>& meshes, int bones = 0, const char* skeleton = nullptr);

// ---------------------------------------------------------------------------
// Software rasteriser for previews: orthographic views lit from above.

struct RenderItem {
    const std::vector<MeshData>* meshes;
    V3 offset;                       // added to every vertex
    const Picture* texture = nullptr;  // null: material colour only
};

// Renders the items seen from (yaw, pitch) (radians; yaw 0 looks along -x,
// from the bike's right side), fitted to the picture with a margin.
Picture render_view(const std::vector<RenderItem>& items, double yaw, double pitch, int width, int height);

}  // namespace mkdata
