// Bikes, riders and wheels: what the bike generator and the rider generator
// share (texture painting, the rider and wheel models for the previews).
#pragma once

#include <string>
#include <vector>

#include "mkdata/meshes.h"

namespace mkdata {

// Bike, rider and wheel models and their textures live in this archive.
inline constexpr const char* BIKES_ARCHIVE = "bikes.saf";

// Fills the texture rectangle `r` with `rgb` plus a little grain.
void paint(Picture& p, const Uv& r, const double rgb[3], double grain, uint32_t seed);
// A band across (`across`: rows t0..t1 of the rectangle) or along (columns).
void paint_band(Picture& p, const Uv& r, double t0, double t1, bool across, const double rgb[3]);

// The full-detail rider and wheel models with their default textures.
struct RiderModels {
    std::vector<MeshData> body, head, plate, front_wheel, rear_wheel;
    Picture body_texture, head_texture, wheel_texture;
};
const RiderModels& rider_models();

void make_riders_and_wheels(DataTree& tree, const Preview& preview, std::string* report);
void make_bikes(DataTree& tree, const Preview& preview, std::string* report);

}  // namespace mkdata
