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
