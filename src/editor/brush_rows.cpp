// The brush's inner loops over one row of vertices, laid out for the
// vectoriser (this file is built with -O3 and without errno or FP traps):
// weights, Raise and Lower targets and the blend toward the targets, four
// vertices an instruction, eight with AVX2. No fused
// multiply-adds and only exactly rounded operations (square roots and
// divisions included), so both instruction sets give the same heights.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "editor/editor_local.h"

namespace gr {

namespace {

__attribute__((always_inline)) inline void row_disc_weights(int c0, int n, float spacing, float cx, float dz,
                                                            const BrushRing& ring, float* __restrict w) {
    const float dz2 = dz * dz;
    for (int i = 0; i < n; i++) {
        const float dx = float(c0 + i) * spacing - cx;
        w[i] = brush_ring_weight(std::sqrt(dx * dx + dz2), ring);
    }
}

__attribute__((always_inline)) inline void row_weights(const float* __restrict d, int n, const BrushRing& ring,
                                                       float* __restrict w) {
    for (int i = 0; i < n; i++) w[i] = brush_ring_weight(d[i], ring);
}

__attribute__((always_inline)) inline void row_offset(const float* __restrict working, int n, float amount,
                                                      float* __restrict target) {
    for (int i = 0; i < n; i++) target[i] = working[i] + amount;
}

// The new heights (the old ones kept in `was`), and whether any moved.
template <int SUB>
__attribute__((always_inline)) inline bool row_blend(float* __restrict h, const float* __restrict target,
                                                     const float* __restrict w, int n, float* __restrict was) {
    int moved = 0;
    for (int i = 0; i < n; i++) {
        const float old = h[i];
        was[i] = old;
        float v = old + (target[i] - old) * w[i];
        if (SUB == 1) v = v > old ? v : old;
        if (SUB == 2) v = v < old ? v : old;
        h[i] = v;
        moved |= v != old;
    }
    return moved != 0;
}

// Raise and Lower without an anchor in one pass: weight, target (the
// working height plus the amount) and blend, as the three loops above give
// them one after another.
template <int SUB>
__attribute__((always_inline)) inline bool row_raise(float* __restrict h, const float* __restrict working, int c0,
                                                     int n, const BrushDisc& disc, float* __restrict was) {
    const float dz2 = disc.dz * disc.dz;
    int moved = 0;
    for (int i = 0; i < n; i++) {
        const float dx = float(c0 + i) * disc.spacing - disc.cx;
        const float w = brush_ring_weight(std::sqrt(dx * dx + dz2), disc.ring);
        const float old = h[i];
        was[i] = old;
        float v = old + ((working[i] + disc.amount) - old) * w;
        if (SUB == 1) v = v > old ? v : old;
        if (SUB == 2) v = v < old ? v : old;
        h[i] = v;
        moved |= v != old;
    }
    return moved != 0;
}

// The range of a row, eight lanes at a time: the vectoriser does not take a
// floating-point minimum as a reduction, so the lanes are spelt out.
typedef float Lanes __attribute__((vector_size(32)));

__attribute__((always_inline)) inline void row_range(const float* h, int n, float* lo, float* hi) {
    Lanes low = {}, high = {};
    low += *lo, high += *hi;
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        Lanes v;
        std::memcpy(&v, h + i, sizeof v);
        low = v < low ? v : low;
        high = v > high ? v : high;
    }
    for (int k = 0; k < 8; k++) *lo = std::min(*lo, low[k]), *hi = std::max(*hi, high[k]);
    for (; i < n; i++) *lo = std::min(*lo, h[i]), *hi = std::max(*hi, h[i]);
}

// What a row's heights changed: their range and the first and last index.
__attribute__((always_inline)) inline void row_changes(const float* h, const float* was, int n, float* lo, float* hi,
                                                       int* first, int* last) {
    row_range(h, n, lo, hi);
    // The changed ends: near the run's ends but for a long anchored stroke.
    int a = 0, b = n - 1;
    while (h[a] == was[a]) a++;
    while (h[b] == was[b]) b--;
    *first = a, *last = b;
}

__attribute__((always_inline)) inline bool row_blend_any(float* h, const float* target, const float* w, int n, int sub,
                                                         float* was, float* lo, float* hi, int* first, int* last) {
    const bool moved = sub == 1   ? row_blend<1>(h, target, w, n, was)
                       : sub == 2 ? row_blend<2>(h, target, w, n, was)
                                  : row_blend<0>(h, target, w, n, was);
    if (moved) row_changes(h, was, n, lo, hi, first, last);
    return moved;
}

__attribute__((always_inline)) inline bool row_raise_any(float* h, const float* working, int c0, int n,
                                                         const BrushDisc& disc, int sub, float* was, float* lo,
                                                         float* hi, int* first, int* last) {
    const bool moved = sub == 1   ? row_raise<1>(h, working, c0, n, disc, was)
                       : sub == 2 ? row_raise<2>(h, working, c0, n, disc, was)
                                  : row_raise<0>(h, working, c0, n, disc, was);
    if (moved) row_changes(h, was, n, lo, hi, first, last);
    return moved;
}

#if defined(__x86_64__) && defined(__GNUC__)
// Asked on first use, not at start-up, where the processor test may not be ready.
bool has_avx2() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

__attribute__((target("avx2"))) void row_disc_weights_avx2(int c0, int n, float spacing, float cx, float dz,
                                                           const BrushRing& ring, float* w) {
    row_disc_weights(c0, n, spacing, cx, dz, ring, w);
}
__attribute__((target("avx2"))) void row_weights_avx2(const float* d, int n, const BrushRing& ring, float* w) {
    row_weights(d, n, ring, w);
}
__attribute__((target("avx2"))) void row_offset_avx2(const float* working, int n, float amount, float* target) {
    row_offset(working, n, amount, target);
}
__attribute__((target("avx2"))) bool row_blend_avx2(float* h, const float* target, const float* w, int n, int sub,
                                                    float* was, float* lo, float* hi, int* first, int* last) {
    return row_blend_any(h, target, w, n, sub, was, lo, hi, first, last);
}
__attribute__((target("avx2"))) bool row_raise_avx2(float* h, const float* working, int c0, int n,
                                                    const BrushDisc& disc, int sub, float* was, float* lo, float* hi,
                                                    int* first, int* last) {
    return row_raise_any(h, working, c0, n, disc, sub, was, lo, hi, first, last);
}
#define GR_BRUSH_AVX2(call) \
    if (has_avx2()) return call
#else
#define GR_BRUSH_AVX2(call)
#endif

}  // namespace

void brush_row_disc_weights(int c0, int n, float spacing, float cx, float dz, const BrushRing& ring, float* w) {
    GR_BRUSH_AVX2(row_disc_weights_avx2(c0, n, spacing, cx, dz, ring, w));
    row_disc_weights(c0, n, spacing, cx, dz, ring, w);
}

void brush_row_weights(const float* d, int n, const BrushRing& ring, float* w) {
    GR_BRUSH_AVX2(row_weights_avx2(d, n, ring, w));
    row_weights(d, n, ring, w);
}

void brush_row_offset(const float* working, int n, float amount, float* target) {
    GR_BRUSH_AVX2(row_offset_avx2(working, n, amount, target));
    row_offset(working, n, amount, target);
}

bool brush_row_blend(float* h, const float* target, const float* w, int n, int sub, float* was, float* lo, float* hi,
                     int* first, int* last) {
    GR_BRUSH_AVX2(row_blend_avx2(h, target, w, n, sub, was, lo, hi, first, last));
    return row_blend_any(h, target, w, n, sub, was, lo, hi, first, last);
}

bool brush_row_raise(float* h, const float* working, int c0, int n, const BrushDisc& disc, int sub, float* was, float* lo,
                     float* hi, int* first, int* last) {
    GR_BRUSH_AVX2(row_raise_avx2(h, working, c0, n, disc, sub, was, lo, hi, first, last));
    return row_raise_any(h, working, c0, n, disc, sub, was, lo, hi, first, last);
}

}  // namespace gr
