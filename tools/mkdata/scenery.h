// Sky, lens flares, roost particles and the scenery models and pictures the
// tracks dress themselves with.
#pragma once

#include <string>

#include "mkdata/meshes.h"
#include "mkdata/mkdata.h"

namespace mkdata {

// The weather of a sky.
struct Weather {
    double zenith[3], horizon[3], ground[3];
    double cloud;     // 0 clear .. 1 overcast
    double sun[3];    // direction toward the sun (need not be unit); zero: no sun drawn
    double sun_size;  // angular radius of the disc, radians
    uint32_t seed;
};

// Writes the five sky faces "<prefix>sky-n.ppm" ... "<prefix>sky-u.ppm" and
// the angular environment map "<prefix>sky-env.ppm" (up at the centre) into
// `archive`; previews the faces unfolded and the map as `preview_name`.
void make_sky(DataTree& tree, const Preview& preview, const std::string& archive, const std::string& prefix,
              const Weather& w, const std::string& preview_name);

// Shared scenery: flare elements, roost particles, statues (tuff blocks,
// fences, stands, light towers, banners) with shapes, crowds, the finish-line
// decal and the ground transition pictures.
void make_scenery(DataTree& tree, const Preview& preview, std::string* report);

// Lighting lines of a direction flare toward `sun`, and of a point flare at
// `p` (a stadium lamp).
std::string sun_flare_lines(const double sun[3]);
std::string lamp_flare_lines(double x, double y, double z);

}  // namespace mkdata
