// The editor's internals shared between its files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace gr {

// The panels' shares of the window width: the mode list at the left edge,
// the widgets at the right; the field fills the rest and the centre.
constexpr float EDITOR_LEFT_PANEL = 0.2f, EDITOR_RIGHT_PANEL = 0.3f;

// Brush strokes (editor_brush.cpp).
void brush_stroke_begin(float x, float z);

// The brush's rings: weight 1 inside `inner`, a smoothstep falling to 0 at
// `outer`, 0 beyond; `inv_width` is 1 / (outer - inner), so a weight takes a
// multiplication where a division would cost several.
struct BrushRing {
    float inner = 0, outer = 0, inv_width = 0;
};
inline BrushRing brush_ring(float inner, float outer) { return {inner, outer, 1.0f / (outer - inner)}; }
// The weight at distance d. Written without branches so a row of them
// vectorises; the smoothstep is worked out and dropped outside the ring.
inline float brush_ring_weight(float d, const BrushRing& ring) {
    const float t = (d - ring.inner) * ring.inv_width;
    const float s = 1 - 3 * t * t + 2 * t * t * t;
    return d < ring.inner ? 1.0f : d >= ring.outer ? 0.0f : s;
}

// The brush's row loops (brush_rows.cpp), n vertices at a time:
// weights of columns c0 .. c0 + n - 1 (column c stands at c * spacing) on a
// row dz from the centre, at the distance sqrt(dx^2 + dz^2);
void brush_row_disc_weights(int c0, int n, float spacing, float cx, float dz, const BrushRing& ring, float* w);
// weights of n distances;
void brush_row_weights(const float* d, int n, const BrushRing& ring, float* w);
// working heights plus a constant (Raise, Lower);
void brush_row_offset(const float* working, int n, float amount, float* target);
// heights moved toward their targets by the weights, held to rising
// (sub 1) or falling (sub 2), the old ones left in `was`; says whether any
// height changed, and then widens *lo, *hi to the new heights and gives the
// first and last index that changed.
bool brush_row_blend(float* h, const float* target, const float* w, int n, int sub, float* was, float* lo, float* hi,
                     int* first, int* last);
// A row of Raise or Lower without an anchor: what brush_row_disc_weights,
// brush_row_offset and brush_row_blend give, bit for bit, in one pass (h and
// working start at column c0).
struct BrushDisc {
    BrushRing ring;
    float spacing = 0, cx = 0, dz = 0;  // the row's place from the centre
    float amount = 0;                   // added to the working heights
};
bool brush_row_raise(float* h, const float* working, int c0, int n, const BrushDisc& disc, int sub, float* was, float* lo,
                     float* hi, int* first, int* last);

// Gradients (editor_gradients.cpp).
void gradient_new();
void gradient_copy();
void gradient_flatten();
void gradient_from_terrain();
void gradient_rebuild_selected();
void gradient_placement_press(float x, float z);
void gradient_placement_drag(float x, float z);
void gradient_placement_release();
void gradient_edit_press(float x, float z);
void gradient_point_height_changed();
void gradient_point_kind_changed();
void gradient_info_lines(std::vector<std::string>* lines);
void edinfo_read();
// The gradient's axis direction (unit; east when it has no length).
void gradient_direction(int index, float* dx, float* dz);

// Scenery, gates and decals (editor_scenery.cpp).
bool scenery_key(uint32_t code);
void billboard_press(float x, float z);
void billboard_height_changed();
void statue_select(float x, float z);
void decal_select(float x, float z);
void gate_select(float x, float z);
void scenery_snap_to_gradient();
// Drops the statues from `count` on (their collision shapes go with them).
void editor_statues_truncate(size_t count);

uint32_t editor_random();

}  // namespace gr
