// Vertex normals of a run of interior vertices of one row, laid out for the
// vectoriser (this file is built with -O3 and without errno or FP traps): re-shading a
// brush's square is a square root and a division per triangle, eight
// triangles per vertex, and four vertices share each instruction.
// The arithmetic is terrain_vertex_normal's, operation for operation and in
// the same order, so every normal comes out bit for bit the same; only the
// clamping of neighbours is gone (interior vertices have all eight).
#include <cmath>

#include "terrain/terrain_local.h"

namespace gr {

namespace {

// One triangle of the ring: its unit normal added to the running sum (a
// degenerate triangle adds nothing, as in the one-vertex path).
__attribute__((always_inline)) inline void add_triangle(float ea, float xa, float za, float eb, float xb, float zb, float& s0, float& s1,
                         float& s2) {
    // cross(a, b) with a = (xa, ea, za) the next ring vector, b the current.
    const float n0 = ea * zb - za * eb;
    const float n1 = za * xb - xa * zb;
    const float n2 = xa * eb - ea * xb;
    const float len = std::sqrt(n0 * n0 + n1 * n1 + n2 * n2);
    // Scaled whatever the length (no branch for the vectoriser), kept only
    // when it is above 0.
    const float inv = 1.0f / len;
    const float q0 = n0 * inv, q1 = n1 * inv, q2 = n2 * inv;
    const bool ok = !(len <= 0);
    s0 += ok ? q0 : 0.0f;
    s1 += ok ? q1 : 0.0f;
    s2 += ok ? q2 : 0.0f;
}

// The row loop, compiled once per instruction set below.
__attribute__((always_inline)) inline void row_normals(const Terrain& t, int r, int c0, int c1,
                                                       float* __restrict nx, float* __restrict ny,
                                                       float* __restrict nz) {
    const size_t D = size_t(t.dim);
    // Each starts one column left of c0: the vertex's left neighbour.
    const float* __restrict up = t.heights + size_t(r - 1) * D + size_t(c0 - 1);
    const float* __restrict mid = t.heights + size_t(r) * D + size_t(c0 - 1);
    const float* __restrict dn = t.heights + size_t(r + 1) * D + size_t(c0 - 1);
    // The ring's x and z offsets, made as the one-vertex path makes them.
    static const int ring[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}};
    float X[8], Z[8];
    for (int k = 0; k < 8; k++) {
        X[k] = float(ring[k][0]) * t.spacing;
        Z[k] = float(ring[k][1]) * t.spacing;
    }
    const int n = c1 - c0 + 1;
    for (int i = 0; i < n; i++) {
        const float h = mid[i + 1];
        const float e0 = up[i] - h, e1 = up[i + 1] - h, e2 = up[i + 2] - h, e3 = mid[i + 2] - h;
        const float e4 = dn[i + 2] - h, e5 = dn[i + 1] - h, e6 = dn[i] - h, e7 = mid[i] - h;
        float s0 = 0, s1 = 0, s2 = 0;
        add_triangle(e1, X[1], Z[1], e0, X[0], Z[0], s0, s1, s2);
        add_triangle(e2, X[2], Z[2], e1, X[1], Z[1], s0, s1, s2);
        add_triangle(e3, X[3], Z[3], e2, X[2], Z[2], s0, s1, s2);
        add_triangle(e4, X[4], Z[4], e3, X[3], Z[3], s0, s1, s2);
        add_triangle(e5, X[5], Z[5], e4, X[4], Z[4], s0, s1, s2);
        add_triangle(e6, X[6], Z[6], e5, X[5], Z[5], s0, s1, s2);
        add_triangle(e7, X[7], Z[7], e6, X[6], Z[6], s0, s1, s2);
        add_triangle(e0, X[0], Z[0], e7, X[7], Z[7], s0, s1, s2);
        const float len = std::sqrt(s0 * s0 + s1 * s1 + s2 * s2);
        const float inv = 1.0f / len;
        const float q0 = s0 * inv, q1 = s1 * inv, q2 = s2 * inv;
        const bool ok = !(len <= 0);
        nx[i] = ok ? q0 : 0.0f;
        ny[i] = ok ? q1 : 1.0f;
        nz[i] = ok ? q2 : 0.0f;
    }
}

// Shading bytes (and normal-map entries) of a run from its normals, with
// shade_vertex's arithmetic in the same order.
__attribute__((always_inline)) inline void row_shade(Terrain& t, const RowLight& L, int r, int c0, int c1,
                                                     const float* __restrict nx, const float* __restrict ny,
                                                     const float* __restrict nz) {
    const size_t at = size_t(r) * size_t(t.dim) + size_t(c0);
    const uint8_t* __restrict shadow = t.shadows + at;
    uint8_t* __restrict out = t.shading + 3 * at;
    const int n = c1 - c0 + 1;
    for (int i = 0; i < n; i++) {
        float d = L.sun[0] * nx[i] + L.sun[1] * ny[i] + L.sun[2] * nz[i];
        d = (d > 0 ? (d < 1 ? d : 1.0f) : 0.0f) * (1.0f - float(shadow[i]) / 255.0f);
        for (int k = 0; k < 3; k++) {
            const int v = int(255.0f * (L.colour[k] * d + L.ambient[k]) / 2.0f);
            out[3 * i + k] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    }
    if (!t.normal_map) return;
    uint8_t* __restrict m = t.normal_map + 3 * at;
    auto enc = [](float v) {
        const int q = int(v * 127.0f);
        return uint8_t((q < -127 ? -127 : q > 127 ? 127 : q) + 128);
    };
    for (int i = 0; i < n; i++) {
        m[3 * i] = enc(nx[i]);
        m[3 * i + 1] = uint8_t(255 - shadow[i]);
        m[3 * i + 2] = enc(nz[i]);
    }
}

// Four vertices an instruction on any x86-64, eight where the processor has
// AVX2 (asked once; a plain test, not an ifunc, whose resolver would run
// before a sanitizer's runtime is up). Neither uses fused multiply-adds, so
// both round every operation as the one-vertex path does.
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) void row_normals_avx2(const Terrain& t, int r, int c0, int c1, float* nx,
                                                      float* ny, float* nz) {
    row_normals(t, r, c0, c1, nx, ny, nz);
}
__attribute__((target("avx2"))) void row_shade_avx2(Terrain& t, const RowLight& L, int r, int c0, int c1,
                                                    const float* nx, const float* ny, const float* nz) {
    row_shade(t, L, r, c0, c1, nx, ny, nz);
}
#endif

bool has_avx2() {
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
#else
    return false;
#endif
}

}  // namespace

void terrain_row_normals(const Terrain& t, int r, int c0, int c1, float* nx, float* ny, float* nz) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (has_avx2()) {
        row_normals_avx2(t, r, c0, c1, nx, ny, nz);
        return;
    }
#endif
    row_normals(t, r, c0, c1, nx, ny, nz);
}

void terrain_row_shade(Terrain& t, const RowLight& L, int r, int c0, int c1, const float* nx, const float* ny,
                       const float* nz) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (has_avx2()) {
        row_shade_avx2(t, L, r, c0, c1, nx, ny, nz);
        return;
    }
#endif
    row_shade(t, L, r, c0, c1, nx, ny, nz);
}

}  // namespace gr
