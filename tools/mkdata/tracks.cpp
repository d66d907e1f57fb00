// The tracks: each is a course design plus a landscape style. From them this
// file derives the height field, surfaces and tilemap, shading and shadows
// from the track's own sun, the timing gates and lap plan, cameras, scenery,
// the map picture and the description, and stores them in the track's
// archive. A shaded top-down preview and a note on the course go to the
// preview folder.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "mkdata/course.h"
#include "mkdata/mkdata.h"
#include "mkdata/scenery.h"
#include "mkdata/surfaces.h"

namespace mkdata {

namespace {

// Height field size: 2^9 half size, 2-foot spacing: 2048 feet square.
constexpr int SIZE_EXP = 9;
// HALF is 512 and DIM is 1025, so the grid has 1025 vertices per side. The tilemap is HALF by HALF
// tiles, each two spacings across, and each tile's centre vertex sits at odd (c, r). At a 2-foot
// spacing, 1024 spacings cover 2048 feet.
constexpr int HALF = 1 << SIZE_EXP;
constexpr int DIM = 2 * HALF + 1;
// The grid spacing is the track's own (2 feet, 3 for the long track), set
// before each track is built; the field measures 2 * HALF spacings.
double SPACING = 2.0;
// SPACING and FIELD are globals that every grid routine reads. build_track resets both before it
// builds each track, so nothing may touch the grid before that happens. With the ranch's 3-foot
// spacing, FIELD becomes 3072 feet.
double FIELD = 2 * HALF * SPACING;

// The landscape picks branches in grade, natural, tile_surface, tree_kind and plant_trees, and in
// build_track, where ARENA alone gets the tuff blocks and floodlight ring.
enum Landscape { DESERT, FOREST, COAST, ARENA, MARSH, RANCH };

// How a track's surfaces are used, as indices into its tileinfo list.
struct SurfaceRoles {
    // The order of this list sets the byte values written into the tilemap and the order of the
    // tileinfo entries, so reordering it changes the meaning of every stored tile.
    std::vector<SurfaceKind> list;  // tileinfo order
    // main is the racing line, face a steep jump face, edge the course rim and berm tops, and pad
    // the start pad. off and off2 are the two off-course patch surfaces, and steep is ground whose
    // normal's y falls below 0.8. wet serves the forest's low stretch, the marsh puddles and the
    // coast hollows.
    int main, face, edge, pad, off, off2, steep, wet;  // wet: -1 for none
};

// All that build_track needs to make one track: layout, land, surfaces, light, sky, timing density
// and how the archive stores each file.
struct TrackStyle {
    std::string dir, name, blurb;
    // Each noise layer adds its own offset to this seed (seed + 5, + 9, + 21 and so on), so the
    // layers differ while the whole track stays reproducible.
    uint32_t seed;
    Landscape land;
    CourseDesign course;
    SurfaceRoles roles;
    // sun_vector turns these angles into a unit vector. For example, azimuth 90 with elevation 0
    // gives (0, 0, 1).
    double sun_azimuth, sun_elevation;  // degrees; azimuth 0 = +x, 90 = +z
    double sun_color[3], ambient[3], global_ambient[3];
    // The first three values are the fog colour; the fourth is written after it on the lighting
    // file's fog line.
    double fog[4];
    // The sky: colours overhead, at the horizon and below it, cloud cover.
    double sky_zenith[3] = {0.22, 0.45, 0.85}, sky_horizon[3] = {0.72, 0.83, 0.95}, sky_ground[3] = {0.5, 0.47, 0.42};
    double cloud = 0.3;
    bool sun_flare = true;          // a direction flare toward the sun
    bool dynamic_lighting = false;  // the ground lit per pixel by shaders
    int series_laps = 3;            // laps of its championship event
    // plan_timing divides the lap length by this value and rounds to get the number of lap gates.
    // A 4000-foot lap at 80 gives 50 gates exactly 80 feet apart.
    double gate_spacing = 80;       // lap gates about this far apart
    // build_track copies this into SPACING and recomputes FIELD before any grid work.
    double spacing = 2.0;           // grid spacing, feet
    // At night light_and_sky zeroes the sky's sun, while the lighting file and the baked shading
    // still use sun_azimuth and sun_elevation.
    bool night = false;             // floodlit: no sun in the sky, lamps flare
    // When set, store_track writes the header, a ':' and then each 16-bit sample low byte first,
    // all in one file; otherwise the header and a 16-bit greyscale PNG are stored separately.
    bool inline_heights;    // samples in terrain.hf after ":" instead of terrain.png
    // With shading_x1 the stored shade values are doubled and clamped at 255; otherwise they keep
    // compute_shading's half scale.
    bool shading_x1;        // shading.ppm instead of shadingx2.ppm
    // Entries match the plain file name given to store. gzip is applied before scrambling, so a
    // name in both lists is stored as name.gz.scram.
    std::vector<std::string> gz, scram;  // files stored compressed / scrambled
};

// ---------------------------------------------------------------------------
// The three tracks

std::vector<TrackStyle> track_styles() {
    // The order of this vector is both the build order and the championship round order, because
    // series_text numbers rounds by position.
    std::vector<TrackStyle> v;
    {
        TrackStyle t;
        t.dir = "redmesa";
        t.name = "Red Mesa";
        t.blurb = "Hard red clay between desert mesas: a technical layout with a step-up onto the mesa shelf.";
        t.seed = 1101;
        t.land = DESERT;
        CourseDesign& c = t.course;
        c.half_width = 12;
        // Corner positions are feet on the field, inside its 2048-foot square at this track's
        // 2-foot spacing.
        c.corners = {{{420, 1620}, 55},  {{1250, 1620}, 50}, {{1330, 1380}, 45}, {{1650, 1300}, 45},
                     {{1620, 900}, 40},  {{1250, 1000}, 45}, {{1300, 600}, 45},  {{900, 450}, 50},
                     {{800, 850}, 40},   {{450, 900}, 45},   {{600, 1250}, 40},  {{350, 1350}, 45}};
        c.features = {
            {TABLETOP, 1, 20, 5, 30},     {WHOOPS, 2, 40, 1.8, 13, 12}, {DOUBLE, 3, 60, 5, 20},
            {RHYTHM, 4, 40, 3.5, 32, 4},  {STEP_UP, 5, 90, 6, 12},       {DROP, 6, 300, 0, 0},
            {TABLETOP, 7, 80, 7, 50},     {DOUBLE, 8, 60, 4.5, 18},       {WHOOPS, 9, 30, 1.5, 12, 8},
            {TABLETOP, 9, 150, 4, 24},    {RHYTHM, 10, 20, 3, 30, 3},   {ROLLER, 0, 420, 2.5, 40},
        };
        c.merge_edge = 0;
        c.merge_offset = 230;
        c.chute_side = 1;
        c.chute_offset = 115;
        c.chute_length = 400;
        c.finish_back = 150;
        // Roles resolve to RED_CLAY on the line, HARDPACK for faces and the pad, LOOSE_DIRT at the
        // edges, DRY_GRASS off course with SAND patches, and ROCK on steep ground. wet is -1, so
        // no wet surface is painted.
        t.roles = {{RED_CLAY, HARDPACK, LOOSE_DIRT, DRY_GRASS, ROCK, SAND}, 0, 1, 2, 1, 3, 5, 4, -1};
        t.sun_azimuth = 215;
        t.sun_elevation = 48;
        t.sun_color[0] = 1.0, t.sun_color[1] = 0.93, t.sun_color[2] = 0.8;
        t.ambient[0] = 0.5, t.ambient[1] = 0.46, t.ambient[2] = 0.45;
        t.global_ambient[0] = t.global_ambient[1] = t.global_ambient[2] = 0.2;
        t.fog[0] = 0.85, t.fog[1] = 0.75, t.fog[2] = 0.65, t.fog[3] = 0.00025;
        t.sky_zenith[0] = 0.18, t.sky_zenith[1] = 0.4, t.sky_zenith[2] = 0.82;
        t.sky_horizon[0] = 0.85, t.sky_horizon[1] = 0.8, t.sky_horizon[2] = 0.75;
        t.sky_ground[0] = 0.6, t.sky_ground[1] = 0.42, t.sky_ground[2] = 0.3;
        t.cloud = 0.12;
        t.inline_heights = false;
        t.shading_x1 = false;
        // The tilemap is stored as redmesa/tilemap.gz.
        t.gz = {"tilemap"};
        v.push_back(t);
    }
    {
        TrackStyle t;
        t.dir = "pinehollow";
        t.name = "Pine Hollow";
        t.blurb = "Fast, hilly loam through the pines, with a long top straight and a muddy hollow.";
        t.seed = 2202;
        t.land = FOREST;
        CourseDesign& c = t.course;
        c.half_width = 13;
        c.corners = {{{350, 750}, 55},   {{1300, 750}, 45}, {{1380, 1050}, 45}, {{550, 1100}, 50}, {{500, 1400}, 50},
                     {{1350, 1450}, 90}, {{1650, 1300}, 55}, {{1600, 550}, 55}, {{350, 530}, 50}};
        c.features = {
            {DOUBLE, 1, 15, 4.5, 18},        {TABLETOP, 2, 40, 6, 40},       {WHOOPS, 2, 250, 2, 14, 10},
            {RHYTHM, 2, 480, 3.5, 32, 5},  {DOUBLE, 3, 40, 5, 20},       {TABLETOP, 4, 60, 7, 55},
            {WHOOPS, 4, 300, 1.6, 12, 12}, {STEP_UP, 4, 560, 6, 12},       {DROP, 5, 120, 0, 0},
            {DOUBLE, 6, 80, 5, 22},      {RHYTHM, 6, 320, 3, 30, 4},     {TABLETOP, 7, 120, 6, 45},
            {WHOOPS, 7, 420, 2, 14, 14},   {DOUBLE, 7, 750, 5.5, 22},        {ROLLER, 0, 500, 3, 50},
        };
        c.merge_edge = 0;
        c.merge_offset = 300;
        c.chute_side = 1;
        c.chute_offset = 115;
        c.chute_length = 420;
        c.finish_back = 160;
        // off and off2 are both GRASS here, so the off-course patch noise makes no visible
        // difference. wet is MUD, used on the lap's lowest stretch.
        t.roles = {{LOAM, HARDPACK, LOOSE_DIRT, MUD, GRASS, ROCK}, 0, 1, 2, 1, 4, 4, 5, 3};
        t.sun_azimuth = 120;
        t.sun_elevation = 36;
        t.sun_color[0] = 1.0, t.sun_color[1] = 0.95, t.sun_color[2] = 0.85;
        t.ambient[0] = 0.45, t.ambient[1] = 0.5, t.ambient[2] = 0.52;
        t.global_ambient[0] = t.global_ambient[1] = t.global_ambient[2] = 0.22;
        t.fog[0] = 0.7, t.fog[1] = 0.76, t.fog[2] = 0.8, t.fog[3] = 0.0004;
        t.sky_horizon[0] = 0.7, t.sky_horizon[1] = 0.8, t.sky_horizon[2] = 0.88;
        t.sky_ground[0] = 0.25, t.sky_ground[1] = 0.33, t.sky_ground[2] = 0.22;
        t.cloud = 0.45;
        t.dynamic_lighting = true;
        t.inline_heights = true;
        t.shading_x1 = false;
        // With inline heights and gzip together, the header and samples go into one terrain.hf.gz.
        t.gz = {"terrain.hf"};
        v.push_back(t);
    }
    {
        TrackStyle t;
        t.dir = "sandpoint";
        t.name = "Sandpoint";
        t.blurb = "Deep sand behind the dunes: whoops, tight bowl turns and ruts that grow every lap.";
        t.seed = 3303;
        t.land = COAST;
        CourseDesign& c = t.course;
        c.half_width = 14;
        c.corners = {{{500, 1500}, 55},  {{1100, 1500}, 50}, {{1250, 1250}, 45}, {{1600, 1300}, 45},
                     {{1550, 900}, 45},  {{1150, 1000}, 40}, {{1200, 700}, 45},  {{1550, 550}, 45},
                     {{1450, 300}, 45},  {{700, 350}, 50},   {{850, 750}, 45},   {{450, 900}, 45},
                     {{400, 1250}, 60}};
        c.features = {
            {WHOOPS, 1, 20, 2.2, 14, 9},   {TABLETOP, 3, 30, 5, 35},      {DOUBLE, 4, 40, 4.5, 20},
            {RHYTHM, 5, 40, 3, 30, 4},     {STEP_UP, 6, 40, 5, 12},       {DROP, 7, 120, 0, 0},
            {WHOOPS, 8, 40, 2, 13, 16},    {TABLETOP, 8, 330, 6, 45},     {RHYTHM, 9, 40, 3.2, 32, 4},     {DOUBLE, 10, 60, 5, 20},
            {WHOOPS, 11, 20, 1.6, 12, 10}, {ROLLER, 0, 400, 2, 40},
        };
        c.merge_edge = 0;
        c.merge_offset = 250;
        c.chute_side = 1;
        c.chute_offset = 115;
        c.chute_length = 380;
        c.finish_back = 150;
        // wet here is MUD, painted only in the coast's low hollows away from the course, never on
        // the lap itself.
        t.roles = {{SAND, HARDPACK, LOOSE_DIRT, DRY_GRASS, GRASS, MUD}, 0, 1, 2, 1, 3, 4, 3, 5};
        t.sun_azimuth = 300;
        t.sun_elevation = 38;
        t.sun_color[0] = 0.62, t.sun_color[1] = 0.6, t.sun_color[2] = 0.56;
        t.ambient[0] = 0.38, t.ambient[1] = 0.39, t.ambient[2] = 0.42;
        t.global_ambient[0] = t.global_ambient[1] = t.global_ambient[2] = 0.25;
        t.fog[0] = 0.8, t.fog[1] = 0.85, t.fog[2] = 0.9, t.fog[3] = 0.0003;
        t.sky_zenith[0] = 0.35, t.sky_zenith[1] = 0.5, t.sky_zenith[2] = 0.75;
        t.sky_horizon[0] = 0.8, t.sky_horizon[1] = 0.85, t.sky_horizon[2] = 0.9;
        t.sky_ground[0] = 0.75, t.sky_ground[1] = 0.7, t.sky_ground[2] = 0.58;
        t.cloud = 0.6;
        t.inline_heights = false;
        t.shading_x1 = true;
        // timing_gates is stored scrambled only; lighting appears in both lists below and so ends
        // up as lighting.gz.scram.
        t.scram = {"timing_gates"};
        t.gz = {"lighting"};
        t.scram.push_back("lighting");  // lighting.gz.scram
        v.push_back(t);
    }
    {
        TrackStyle t;
        t.dir = "ironworks";
        t.name = "Ironworks Arena";
        t.blurb = "Supercross under the lights: a tight stadium lap of rhythm lanes, whoops and tuff-block borders.";
        t.seed = 4404;
        t.land = ARENA;
        CourseDesign& c = t.course;
        c.half_width = 12;
        // Four short lanes joined by tight hairpins and a back straight: a
        // lap of about 1600 feet, each lane one section.
        c.corners = {{{750, 1180}, 40}, {{1130, 1180}, 40}, {{1130, 1090}, 40}, {{890, 1090}, 40},
                     {{890, 1000}, 40}, {{1130, 1000}, 40}, {{1130, 910}, 40},  {{750, 910}, 40}};
        c.features = {
            {TABLETOP, 0, 200, 4, 24},    {WHOOPS, 2, 20, 1.6, 12, 8},  {RHYTHM, 4, 15, 3.2, 26, 4},
            {RHYTHM, 6, 30, 3.2, 28, 3},  {STEP_UP, 6, 130, 4, 12},     {DROP, 6, 200, 0, 0},
            {TABLETOP, 7, 40, 4, 20},     {ROLLER, 7, 120, 2, 40},
        };
        c.merge_edge = 0;
        c.merge_offset = 150;
        c.chute_side = 1;
        c.chute_offset = 125;
        c.chute_length = 380;
        c.finish_back = 120;
        // This list has five entries, so every index must stay below 5. steep reuses LOOSE_DIRT,
        // index 2.
        t.roles = {{LOAM, HARDPACK, LOOSE_DIRT, ROCK, GRASS}, 0, 1, 2, 1, 3, 4, 2, -1};
        // The floodlights stand in for the sun: high, white, and no sun disc.
        t.sun_azimuth = 30;
        t.sun_elevation = 52;
        t.sun_color[0] = 1.0, t.sun_color[1] = 0.97, t.sun_color[2] = 0.92;
        t.ambient[0] = 0.32, t.ambient[1] = 0.32, t.ambient[2] = 0.36;
        t.global_ambient[0] = t.global_ambient[1] = t.global_ambient[2] = 0.15;
        t.fog[0] = 0.03, t.fog[1] = 0.03, t.fog[2] = 0.05, t.fog[3] = 0.0002;
        t.sky_zenith[0] = 0.01, t.sky_zenith[1] = 0.015, t.sky_zenith[2] = 0.045;
        t.sky_horizon[0] = 0.1, t.sky_horizon[1] = 0.09, t.sky_horizon[2] = 0.13;
        t.sky_ground[0] = 0.05, t.sky_ground[1] = 0.05, t.sky_ground[2] = 0.06;
        t.cloud = 0.1;
        t.night = true;
        t.sun_flare = false;
        t.dynamic_lighting = true;
        t.inline_heights = false;
        t.shading_x1 = false;
        // series_text writes this as the lap count of this track's round.
        t.series_laps = 6;
        // Gates close enough that each hairpin has one at its apex.
        t.gate_spacing = 40;
        v.push_back(t);
    }
    {
        TrackStyle t;
        t.dir = "mudbrook";
        t.name = "Mudbrook Hollow";
        t.blurb = "A wet week in the hollow: mud and standing puddles over most of the lap, ruts that swallow wheels.";
        t.seed = 5505;
        t.land = MARSH;
        CourseDesign& c = t.course;
        c.half_width = 13;
        c.corners = {{{400, 600}, 55},   {{1100, 520}, 60}, {{1500, 700}, 55}, {{1550, 1150}, 60}, {{1200, 1300}, 50},
                     {{1350, 1600}, 55}, {{800, 1650}, 60}, {{650, 1300}, 50}, {{350, 1200}, 55}};
        c.features = {
            {TABLETOP, 0, 420, 5, 35},     {WHOOPS, 1, 40, 1.8, 13, 10},  {DOUBLE, 1, 240, 4.5, 18},
            {RHYTHM, 2, 40, 3, 30, 4},     {TABLETOP, 3, 40, 5, 30},      {STEP_UP, 4, 30, 5, 12},
            {DROP, 4, 140, 0, 0},          {WHOOPS, 5, 40, 1.6, 12, 8},   {DOUBLE, 6, 60, 5, 20},
            {RHYTHM, 6, 200, 3, 30, 3},    {ROLLER, 7, 60, 2.5, 40},      {TABLETOP, 8, 60, 4, 30},
        };
        c.merge_edge = 6;
        c.merge_offset = 330;
        c.chute_side = -1;
        c.chute_offset = 160;
        c.chute_length = 380;
        c.finish_back = 150;
        t.roles = {{MUD, LOAM, LOOSE_DIRT, PUDDLE, GRASS}, 0, 1, 2, 1, 4, 4, 2, 3};
        t.sun_azimuth = 160;
        t.sun_elevation = 34;
        t.sun_color[0] = 0.5, t.sun_color[1] = 0.5, t.sun_color[2] = 0.52;
        t.ambient[0] = 0.5, t.ambient[1] = 0.52, t.ambient[2] = 0.55;
        t.global_ambient[0] = t.global_ambient[1] = t.global_ambient[2] = 0.3;
        t.fog[0] = 0.62, t.fog[1] = 0.64, t.fog[2] = 0.66, t.fog[3] = 0.0015;
        t.sky_zenith[0] = 0.5, t.sky_zenith[1] = 0.53, t.sky_zenith[2] = 0.58;
        t.sky_horizon[0] = 0.68, t.sky_horizon[1] = 0.7, t.sky_horizon[2] = 0.72;
        t.sky_ground[0] = 0.3, t.sky_ground[1] = 0.32, t.sky_ground[2] = 0.28;
        t.cloud = 1.0;
        t.inline_heights = true;
        t.shading_x1 = false;
        t.gz = {"terrain.hf"};
        v.push_back(t);
    }
    {
        TrackStyle t;
        t.dir = "highline";
        t.name = "Highline Ranch";
        t.blurb = "Open ranch land: long straights, fast sweepers and big tabletops over a lap of nearly two miles.";
        t.seed = 6606;
        t.land = RANCH;
        // With 3-foot spacing the field grows to 3072 feet, which holds corners out to 2700.
        t.spacing = 3.0;
        CourseDesign& c = t.course;
        c.half_width = 14;
        c.corners = {{{400, 500}, 120},   {{1700, 380}, 140},  {{2650, 700}, 150},  {{2700, 1500}, 130},
                     {{2200, 1800}, 110}, {{2650, 2300}, 140}, {{2300, 2700}, 130}, {{1200, 2650}, 150},
                     {{900, 2100}, 110},  {{1400, 1700}, 100}, {{1300, 1250}, 110}, {{600, 1400}, 120},
                     {{380, 1000}, 110}};
        c.features = {
            {TABLETOP, 0, 700, 7, 55},     {ROLLER, 0, 950, 3, 60},       {TABLETOP, 1, 200, 8, 60},
            {DOUBLE, 1, 600, 5, 22},       {WHOOPS, 2, 100, 2, 14, 12},   {TABLETOP, 2, 400, 7, 50},
            {STEP_UP, 3, 60, 6, 12},       {DROP, 3, 200, 0, 0},          {ROLLER, 4, 80, 3, 60},
            {TABLETOP, 5, 80, 8, 60},      {RHYTHM, 6, 100, 3.5, 32, 4},  {DOUBLE, 6, 600, 5, 20},
            {TABLETOP, 7, 150, 7, 55},     {WHOOPS, 8, 80, 1.8, 13, 10},  {ROLLER, 10, 100, 3, 60},
            {TABLETOP, 11, 150, 6, 45},    {ROLLER, 12, 100, 2.5, 50},
        };
        c.merge_edge = 0;
        c.merge_offset = 480;
        c.chute_side = -1;
        c.chute_offset = 125;
        c.chute_length = 420;
        c.finish_back = 160;
        t.roles = {{LOAM, HARDPACK, LOOSE_DIRT, DRY_GRASS, GRASS}, 0, 1, 2, 1, 3, 4, 2, -1};
        t.sun_azimuth = 250;
        t.sun_elevation = 28;
        t.sun_color[0] = 1.0, t.sun_color[1] = 0.88, t.sun_color[2] = 0.7;
        t.ambient[0] = 0.48, t.ambient[1] = 0.45, t.ambient[2] = 0.45;
        t.global_ambient[0] = t.global_ambient[1] = t.global_ambient[2] = 0.2;
        t.fog[0] = 0.85, t.fog[1] = 0.8, t.fog[2] = 0.72, t.fog[3] = 0.0002;
        t.sky_zenith[0] = 0.2, t.sky_zenith[1] = 0.42, t.sky_zenith[2] = 0.82;
        t.sky_horizon[0] = 0.9, t.sky_horizon[1] = 0.82, t.sky_horizon[2] = 0.7;
        t.sky_ground[0] = 0.5, t.sky_ground[1] = 0.48, t.sky_ground[2] = 0.35;
        t.cloud = 0.15;
        t.inline_heights = false;
        t.shading_x1 = false;
        t.gz = {"tilemap"};
        // The ranch's long lap runs two laps in the championship round.
        t.series_laps = 2;
        v.push_back(t);
    }
    return v;
}

// ---------------------------------------------------------------------------
// Landscape

// The broad lie of the land, which the course follows too.
double grade(const TrackStyle& t, double x, double z) {
    // Each branch scales the noise at a wavelength in feet by an amplitude in feet; the arena is
    // flat. natural adds this grade, and shape_heights blends the course onto grade plus its own
    // profile, so the course follows these swells.
    switch (t.land) {
        case DESERT: return 14 * fbm(x / 900, z / 900, t.seed, 3);
        case FOREST: return 30 * fbm(x / 800, z / 800, t.seed, 3);
        case COAST: return 5 * fbm(x / 900, z / 900, t.seed, 2);
        case ARENA: return 0;
        case MARSH: return 22 * fbm(x / 700, z / 700, t.seed, 3);
        case RANCH: return 26 * fbm(x / 1100, z / 1100, t.seed, 3);
    }
    return 0;
}

// Natural ground: hills, mesas or dunes that grow with distance from the
// course, and higher ground around the edge of the field.
double natural(const TrackStyle& t, double x, double z, double dist, double g) {
    // Distances from the centre as on a 2048-foot field.
    double rc = std::hypot(x - FIELD / 2, z - FIELD / 2) * 2048 / FIELD;
    // away is 0 within 25 feet of the course edge and 1 beyond 240 feet, so hills and dunes fade
    // out as they approach the track. Here dist is b->dist, which is 0 on the course.
    double away = smoothstep(25, 240, dist);
    switch (t.land) {
        case DESERT: {
            double hills = 10 * fbm(x / 260, z / 260, t.seed + 5, 4) * away;
            // The noise is biased upward from 650 to 1050 feet out from the centre, so mesas
            // gather toward the field's edge.
            double m = fbm(x / 420, z / 420, t.seed + 9, 3) + 0.9 * smoothstep(650, 1050, rc) - 0.1;
            double level = smoothstep(0.05, 0.4, m) * 3;  // up to three shelves
            // The shelf keeps the whole part of level and ramps only across the top quarter of
            // each step. This gives flat tops and short risers: level 1.5 stays at shelf 1, while
            // level 1.9 lies partway up the riser to 2.
            double shelf = std::floor(level) + smoothstep(0.75, 1.0, level - std::floor(level));
            // Each shelf adds 26 feet, held down within 60 feet of the course and at full height
            // beyond 260.
            double mesa = 26 * shelf * smoothstep(60, 260, dist);
            return g + hills + mesa;
        }
        case FOREST: {
            double hills = 22 * fbm(x / 260, z / 260, t.seed + 5, 4) * away;
            // A rim of up to 70 feet rises from 700 to 1100 feet out from the centre, with its
            // height varied by noise.
            double rim = 70 * smoothstep(700, 1100, rc) * (0.7 + 0.3 * fbm(x / 200, z / 200, t.seed + 7, 3));
            return g + hills + rim * smoothstep(60, 300, dist);
        }
        case COAST: {
            // One minus the absolute value of the noise peaks where the noise crosses zero, which
            // gives ridges; squaring the result sharpens the crests. The unequal wavelengths
            // stretch the dunes along x.
            double r = 1 - std::fabs(fbm(x / 170, z / 110, t.seed + 5, 3));
            double dunes = 16 * r * r * away;
            double rim = 30 * smoothstep(750, 1100, rc) * smoothstep(60, 300, dist);
            return g + dunes + rim + 3 * fbm(x / 60, z / 60, t.seed + 3, 2) * away;
        }
        case ARENA: {
            // A flat floor inside the stadium's walls, the stands' bank
            // rising behind them.
            double wall = 28 * smoothstep(55, 75, dist) + 6 * smoothstep(75, 260, dist);
            // There is no grade term here. At 65 feet from the edge the wall term is 14 feet, and
            // it reaches 34 feet by 260 feet out. The noise adds only fractions of an inch.
            return wall + 0.15 * fbm(x / 30, z / 30, t.seed + 3, 2);
        }
        case MARSH: {
            double hills = 16 * fbm(x / 240, z / 240, t.seed + 5, 4) * away;
            double rim = 45 * smoothstep(700, 1100, rc) * smoothstep(60, 300, dist);
            return g + hills + rim;
        }
        case RANCH: {
            double hills = 18 * fbm(x / 400, z / 400, t.seed + 5, 4) * away;
            double rim = 50 * smoothstep(800, 1150, rc) * smoothstep(80, 400, dist);
            return g + hills + rim + 2 * fbm(x / 50, z / 50, t.seed + 3, 2) * away;
        }
    }
    // Reached only if t.land holds a value outside the enumeration.
    return g;
}

// ---------------------------------------------------------------------------
// Which part of the course a grid vertex belongs to

enum { PART_LAP = 0, PART_CHUTE = 1, PARTS = 2 };

struct Nearest {
    // Each array has DIM * DIM entries, and a distance of 1e9 marks a vertex that no segment
    // reached.
    std::vector<float> d, s, v;  // distance to the centre-line, arc length, signed lateral offset (+ right)
};

// The widest band that sample_part can give weight to for a berm of height 5: half width, plus a
// lip of 2 + 1.2 * 5, plus a shoulder of 12 + 1.5 * 5, plus 2 feet. At a half width of 12 this
// comes to 41.5 feet.
double course_reach(double hw) { return hw + 2 + 1.2 * 5 + 12 + 1.5 * 5 + 2; }

// Brute-force nearest segment. For each segment, every vertex in its bounding box, widened by the
// reach, is projected onto the segment and kept if it is closer than before. Vertices outside
// every box keep d = 1e9, which sample_part reads as off this part. A closed line also joins its
// last point to its first.
void stamp(const std::vector<CoursePoint>& line, bool closed, Nearest* out) {
    out->d.assign(size_t(DIM) * DIM, 1e9f);
    out->s.assign(size_t(DIM) * DIM, 0);
    out->v.assign(size_t(DIM) * DIM, 0);
    size_t segs = closed ? line.size() : line.size() - 1;
    for (size_t i = 0; i < segs; i++) {
        const CoursePoint& a = line[i];
        const CoursePoint& b = line[(i + 1) % line.size()];
        Vec2 seg = b.p - a.p;
        double len2 = dot(seg, seg), len = std::sqrt(len2);
        // Right of the segment's start direction: a direction of +x gives right = +z. The lateral
        // offset is measured against a's direction alone, not one blended toward b.
        Vec2 right{-a.dir.z, a.dir.x};
        double R = course_reach(std::fmax(a.hw, b.hw));
        int c0 = std::max(0, int((std::fmin(a.p.x, b.p.x) - R) / SPACING));
        int c1 = std::min(DIM - 1, int((std::fmax(a.p.x, b.p.x) + R) / SPACING) + 1);
        int r0 = std::max(0, int((std::fmin(a.p.z, b.p.z) - R) / SPACING));
        int r1 = std::min(DIM - 1, int((std::fmax(a.p.z, b.p.z) + R) / SPACING) + 1);
        for (int r = r0; r <= r1; r++)
            for (int c = c0; c <= c1; c++) {
                Vec2 q{c * SPACING, r * SPACING};
                Vec2 rel = q - a.p;
                // Clamping t measures points beyond either end to that endpoint, so neighbouring
                // segments overlap and the closer one wins.
                double t = clampd(dot(rel, seg) / len2, 0, 1);
                Vec2 off = rel - seg * t;
                double d = length(off);
                size_t k = size_t(r) * DIM + size_t(c);
                // The comparison is strict, so at equal distance the earlier segment keeps the
                // vertex.
                if (d < out->d[k]) {
                    out->d[k] = float(d);
                    // The arc length of the foot point: the start point's s plus the fraction t of
                    // the segment's length.
                    out->s[k] = float(a.s + t * len);
                    out->v[k] = float(dot(rel, right));
                }
            }
    }
}

// Chamfer distance transform: approximate distance to the nearest seed.
void chamfer(std::vector<float>& d) {
    // A two-pass 3x3 chamfer with costs of one spacing straight and SPACING * sqrt(2) diagonally.
    // The forward pass pulls from the left and upper neighbours, the backward pass from the right
    // and lower ones. Unreached cells start at 1e9 and take their neighbour's value plus the step.
    // Off the axes and diagonals the result runs slightly above the true distance.
    const float a = float(SPACING), b = float(SPACING * M_SQRT2);
    for (int r = 0; r < DIM; r++)
        for (int c = 0; c < DIM; c++) {
            float& v = d[size_t(r) * DIM + c];
            if (c > 0) v = std::min(v, d[size_t(r) * DIM + c - 1] + a);
            if (r > 0) {
                v = std::min(v, d[size_t(r - 1) * DIM + c] + a);
                if (c > 0) v = std::min(v, d[size_t(r - 1) * DIM + c - 1] + b);
                if (c + 1 < DIM) v = std::min(v, d[size_t(r - 1) * DIM + c + 1] + b);
            }
        }
    for (int r = DIM - 1; r >= 0; r--)
        for (int c = DIM - 1; c >= 0; c--) {
            float& v = d[size_t(r) * DIM + c];
            if (c + 1 < DIM) v = std::min(v, d[size_t(r) * DIM + c + 1] + a);
            if (r + 1 < DIM) {
                v = std::min(v, d[size_t(r + 1) * DIM + c] + a);
                if (c + 1 < DIM) v = std::min(v, d[size_t(r + 1) * DIM + c + 1] + b);
                if (c > 0) v = std::min(v, d[size_t(r + 1) * DIM + c - 1] + b);
            }
        }
}

// What the course does at one vertex.
struct CourseSample {
    double weight = 0;   // 1 on the course, falling to 0 across the shoulder
    double height = 0;   // course surface height above the grade
    // -1 means no part of the course reaches this vertex; otherwise PART_LAP or PART_CHUTE.
    int part = -1;
    // s and v come from the nearest point on that part; hw is the half width there.
    double s = 0, v = 0, hw = 0;
    double bank_t = 0;   // 0 inside .. 1 at the outside edge of a berm
    double berm = 0;     // berm height here
    double slope = 0;    // profile slope along the course
};

// Weighs one vertex against one part. Vertices the stamp never reached return the default sample,
// with weight 0 and part -1.
CourseSample sample_part(const Course& course, int part, const Nearest& nr, size_t k) {
    CourseSample cs;
    double d = nr.d[k];
    if (d > 1e8) return cs;
    double s = nr.s[k], v = nr.v[k];
    if (part == PART_LAP) {
        size_t n = course.lap.size();
        // The lap point comes from the fraction of the lap covered: with 800 points on a 4000-foot
        // lap, s = 1000 gives point 200. The modulo keeps s equal to lap_length on point 0.
        size_t i = size_t(s / course.lap_length * double(n)) % n;
        double hw = course.lap[i].hw;
        double B = course.berm[i], Bm = std::fabs(B);
        // The sign of the berm marks the turn direction. For B > 0 the outside is the left, where
        // v is negative.
        double u_out = B > 0 ? -v : v;  // toward the outside of the corner
        double lip = Bm > 0.3 ? 2 + 1.2 * Bm : 1;
        double sh = 12 + 1.5 * Bm;
        // e is how far past the edge the vertex lies. On the outside this includes the berm's lip;
        // on the inside it allows 1 foot.
        double e = u_out >= 0 ? u_out - hw - lip : -u_out - hw - 1;
        // Weight is 1 up to the edge and fades smoothly to 0 across a shoulder that widens with
        // the berm.
        cs.weight = e <= 0 ? 1 : 1 - smoothstep(0, sh, e);
        double bank = 0;
        if (Bm > 0.05) {
            // The bank ramps quadratically from a quarter width inside the centre line to the
            // outside edge, then holds at full berm height. With hw 12 and berm 4, u_out = 6 gives
            // t = 0.6 and a bank of 1.44 feet.
            double t = clampd((u_out + 0.25 * hw) / (1.25 * hw), 0, 1);
            bank = u_out <= hw ? Bm * t * t : Bm;
            cs.bank_t = t;
        }
        cs.berm = Bm;
        cs.height = course.profile.at(s) + bank;
        cs.slope = course.profile.slope(s);
        cs.hw = hw;
    } else {
        size_t n = course.chute.size();
        // The chute index is clamped to its last point, so vertices past the end use the final
        // half width.
        size_t i = std::min(n - 1, size_t(s / COURSE_STEP));
        double hw = course.chute[i].hw;
        double e = std::fabs(v) - hw - 1;
        // The chute has no profile or berm, so its height stays 0 and it lies on the grade; its
        // slope of 0 also means tile_surface never paints it as a face.
        cs.weight = e <= 0 ? 1 : 1 - smoothstep(0, 14, e);
        cs.hw = hw;
    }
    cs.part = part;
    cs.s = s;
    cs.v = v;
    return cs;
}

// ---------------------------------------------------------------------------
// The built track

struct Built {
    // These are the dequantised heights, which shadows, shading, normals and all placed heights
    // use, rather than the exact H.
    std::vector<float> h;      // heights as the game will read them back
    // The field's lowest and highest heights, as parsed back from terrain.hf's header.
    float low = 0, high = 0;
    // One 16-bit code per vertex, mapping low to 0 and high to 65535.
    std::vector<uint16_t> samples;
    // One byte per tile, HALF by HALF, each an index into the roles list.
    std::vector<uint8_t> tilemap;
    std::vector<uint8_t> shade;   // D x D x 3, stored half scale
    std::vector<uint8_t> shadow;  // D x D, 0 lit .. 255 shadowed
    std::vector<float> dist;      // approximate distance to the course edge
    std::vector<int8_t> part;     // owning course part per vertex, -1 off course
};

float hgt(const Built& b, int c, int r) {
    // Clamping repeats the border values, so normals and interpolation at the field's edge read
    // the nearest edge vertex.
    c = std::clamp(c, 0, DIM - 1);
    r = std::clamp(r, 0, DIM - 1);
    return b.h[size_t(r) * DIM + size_t(c)];
}

// The same triangle interpolation as the game's height query.
float height_at(const Built& b, float x, float z) {
    // Grid cell (i, j) is split along a diagonal that alternates like a checkerboard with the
    // parity of i ^ j. Even cells mirror u so that one routine handles both diagonals. Then the
    // upper triangle is folded onto the lower one.
    float u = x / float(SPACING), v = z / float(SPACING);
    int i = int(std::floor(u)), j = int(std::floor(v));
    float fu = u - float(i), fv = v - float(j);
    int a, bb;
    if (((i ^ j) & 1) != 0) {
        a = i;
        bb = i + 1;
    } else {
        fu = 1 - fu;
        a = i + 1;
        bb = i;
    }
    int ra = j, rb = j + 1;
    if (fu + fv > 1) {
        fu = 1 - fu;
        fv = 1 - fv;
        std::swap(a, bb);
        std::swap(ra, rb);
    }
    // This is a barycentric blend on the chosen triangle. In cell (0, 0) at u = 0.5, v = 0.2, the
    // even branch gives fu = 0.5 and fv = 0.2, whose sum is not above 1. The height is then h(1,0)
    // + 0.5(h(0,0) - h(1,0)) + 0.2(h(1,1) - h(1,0)).
    float h0 = hgt(b, a, ra), h1 = hgt(b, bb, ra), h2 = hgt(b, a, rb);
    return h0 + fu * (h1 - h0) + fv * (h2 - h0);
}

// The normal averages the unit normals of the eight fan triangles around the vertex, each flipped
// to point upward, and then renormalises. If the sum vanishes it falls back to straight up (0, 1,
// 0).
void vertex_normal(const Built& b, int c, int r, double n[3]) {
    static const int ring[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}};
    double p[3] = {c * SPACING, hgt(b, c, r), r * SPACING};
    double sum[3] = {0, 0, 0};
    for (int k = 0; k < 8; k++) {
        const int* q0 = ring[k];
        const int* q1 = ring[(k + 1) % 8];
        double a[3] = {q0[0] * SPACING, hgt(b, c + q0[0], r + q0[1]) - p[1], q0[1] * SPACING};
        double e[3] = {q1[0] * SPACING, hgt(b, c + q1[0], r + q1[1]) - p[1], q1[1] * SPACING};
        double x[3] = {a[1] * e[2] - a[2] * e[1], a[2] * e[0] - a[0] * e[2], a[0] * e[1] - a[1] * e[0]};
        double l = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
        // On flat ground the first fan triangle's cross product has y = -SPACING squared, so
        // without this flip the normals would cancel or point down.
        if (x[1] < 0) l = -l;  // keep every triangle's normal pointing up
        if (l != 0)
            for (int i = 0; i < 3; i++) sum[i] += x[i] / l;
    }
    double l = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
    for (int i = 0; i < 3; i++) n[i] = l > 0 ? sum[i] / l : (i == 1);
}

void sun_vector(const TrackStyle& t, double L[3]) {
    double az = t.sun_azimuth * M_PI / 180, el = t.sun_elevation * M_PI / 180;
    // This is a unit vector pointing toward the sun.
    L[0] = std::cos(el) * std::cos(az);
    L[1] = std::sin(el);
    L[2] = std::cos(el) * std::sin(az);
}

// Shadows by sweeping the field away from the sun: E holds, for every
// vertex, the highest the terrain between it and the sun rises above the
// sun's ray through the vertex's neighbour; a vertex below that is shaded.
void compute_shadows(const TrackStyle& t, Built* b) {
    double L[3];
    sun_vector(t, L);
    // The sweep marches along whichever horizontal axis the sun leans on more, so each step moves
    // at most one cell on the other axis.
    bool along_x = std::fabs(L[0]) >= std::fabs(L[2]);
    double major = along_x ? L[0] : L[2], minor = along_x ? L[2] : L[0];
    // Rows are processed starting from the sun's side of the field: for a sun toward +major, the
    // sweep starts at DIM - 1 and moves down.
    int step = major > 0 ? 1 : -1;
    double slide = minor / std::fabs(major);  // minor-axis cells per major step
    // horiz is the horizontal ground covered per step, and rise is how far the sun's ray drops
    // over it. At azimuth 215 and elevation 48, slide is about -0.70, horiz about 2.44 feet and
    // rise about 2.71 feet per step.
    double horiz = SPACING * std::sqrt(1 + slide * slide);
    double rise = horiz * L[1] / std::hypot(L[0], L[2]);
    std::vector<float> E(size_t(DIM) * DIM, -1e9f);
    auto idx = [&](int major_i, int minor_i) {
        return along_x ? size_t(minor_i) * DIM + size_t(major_i) : size_t(major_i) * DIM + size_t(minor_i);
    };
    b->shadow.assign(size_t(DIM) * DIM, 0);
    // The first row, nearest the sun, is never written, so it stays fully lit.
    int first = step > 0 ? DIM - 1 : 0;
    for (int m = first - step; m >= 0 && m < DIM; m -= step) {
        int prev = m + step;
        for (int q = 0; q < DIM; q++) {
            double pos = q + slide;
            int q0 = int(std::floor(pos));
            double f = pos - q0;
            // A sample that falls off the grid leaves the vertex lit, with its envelope at -1e9.
            if (q0 < 0 || q0 + 1 >= DIM) continue;
            size_t a = idx(prev, q0), c = idx(prev, q0 + 1);
            // The envelope is the higher of the previous row's terrain and its envelope,
            // interpolated at the sun-ward position and lowered by one step of the ray.
            double env = lerp(std::max(E[a], b->h[a]), std::max(E[c], b->h[c]), f) - rise;
            size_t k = idx(m, q);
            E[k] = float(env);
            double over = env - b->h[k] - 0.05;
            // Shadow begins 0.05 feet below the envelope and is full at 1.25 feet below it.
            b->shadow[k] = uint8_t(clampd(over / 1.2, 0, 1) * 255 + 0.5);
        }
    }
}

// Lambert shading times the lit fraction, plus ambient, halved so that bright sun plus ambient
// still fits in a byte. Sun 1.0 face-on with ambient 0.5 gives 255 * 1.5 / 2, or 191. Readers of
// shade double it back.
void compute_shading(const TrackStyle& t, Built* b) {
    double L[3];
    sun_vector(t, L);
    b->shade.assign(size_t(DIM) * DIM * 3, 0);
    for (int r = 0; r < DIM; r++)
        for (int c = 0; c < DIM; c++) {
            double n[3];
            vertex_normal(*b, c, r, n);
            size_t k = size_t(r) * DIM + size_t(c);
            double d = clampd(L[0] * n[0] + L[1] * n[1] + L[2] * n[2], 0, 1) * (1 - b->shadow[k] / 255.0);
            for (int i = 0; i < 3; i++)
                b->shade[k * 3 + size_t(i)] = uint8_t(clampd(int(255 * (t.sun_color[i] * d + t.ambient[i]) / 2), 0, 255));
        }
}

// ---------------------------------------------------------------------------
// Track files

struct Gate {
    Vec2 p, dir;
    // Half the gate's span across the course: the preview draws each gate as a line of this length
    // on both sides of p.
    double radius;
    // For lap gates this is the arc length of the lap point chosen, not the spaced target;
    // flaggers_text compares it with landing positions.
    double s;      // along the lap (lap gates) or the chute
    bool chute;
};

// This "[x y z]" form is what write_preview parses back from the statue lines.
std::string vec3(double x, double y, double z) { return fmt("[%f %f %f]", x, y, z); }

// A direction along +z gives atan2(0, -1) = pi, and (-sin pi, -cos pi) is (0, 1), so the bike
// faces along the chute.
double slot_angle(Vec2 dir) {
    // A bike placed on a slot of angle a faces (-sin a, -cos a).
    return std::atan2(-dir.x, -dir.z);
}

// Distance from a point to the nearest course edge, from the distance field.
double edge_distance(const Built& b, Vec2 p) {
    // Rounds to the nearest vertex and clamps to the grid, so points off the field read the
    // border's distance.
    int c = std::clamp(int(p.x / SPACING + 0.5), 0, DIM - 1), r = std::clamp(int(p.z / SPACING + 0.5), 0, DIM - 1);
    return b.dist[size_t(r) * DIM + size_t(c)];
}

// A point beside the course at lap point i: `out` feet beyond its edge, on
// whichever side has more room.
Vec2 beside(const Course& course, const Built& b, size_t i, double out, int* side_used = nullptr) {
    const CoursePoint& cp = course.lap[i % course.lap.size()];
    Vec2 right{-cp.dir.z, cp.dir.x};
    // The offset is measured from the centre line: half width, plus the requested clearance, plus
    // 1.5 times the berm height so the point stays clear of the berm. With hw 12, out 28 and no
    // berm, that is 40 feet.
    double off = cp.hw + out + std::fabs(course.berm[i % course.lap.size()]) * 1.5;
    Vec2 a = cp.p + right * off, l = cp.p - right * off;
    // The side whose candidate lies farther from any course edge is chosen, so the point avoids
    // other stretches of the lap and the chute.
    bool use_right = edge_distance(b, a) >= edge_distance(b, l);
    if (side_used) *side_used = use_right ? 1 : -1;
    return use_right ? a : l;
}

size_t lap_index(const Course& c, double s) {
    size_t n = c.lap.size();
    // Adding one lap before the fmod lets s down to minus a lap wrap around. With an 800-point,
    // 4000-foot lap, s = -40 gives 3960 / 4000 and point 792.
    double f = std::fmod(s + c.lap_length, c.lap_length) / c.lap_length;
    return size_t(f * double(n)) % n;
}

// The distance from every vertex to the nearest course edge, lap or chute.
void distance_field(const TrackStyle& t, const Course& course, const Nearest near[PARTS], Built* b) {
    // Each vertex first gets its exact distance beyond the edge of any part the stamp reached,
    // clamped to 0 on the course; the chamfer then spreads these distances across the rest of the
    // field.
    b->dist.assign(size_t(DIM) * DIM, 1e9f);
    for (int p = 0; p < PARTS; p++)
        for (size_t k = 0; k < b->dist.size(); k++) {
            // The lap uses the design's single half width, while the chute uses its own per-point
            // half width once the vertex is known to be near it.
            float hw = p == PART_LAP ? float(t.course.half_width) : float(PAD_HALF_WIDTH);
            if (near[p].d[k] < 1e8f) {
                if (p == PART_CHUTE) {
                    size_t i = std::min(course.chute.size() - 1, size_t(near[p].s[k] / COURSE_STEP));
                    hw = float(course.chute[i].hw);
                }
                b->dist[k] = std::min(b->dist[k], std::max(0.0f, near[p].d[k] - hw));
            }
        }
    chamfer(b->dist);
}

// Heights: the course where it is, blended into the natural ground. Each
// vertex also keeps the course sample that shaped it.
void shape_heights(const TrackStyle& t, const Course& course, const Nearest near[PARTS], Built* b,
                   std::vector<double>* H, std::vector<CourseSample>* owner) {
    // For every vertex, the part with the highest weight wins; on a tie the lap keeps it, because
    // it is tried first and the comparison is strict. The final height blends the natural ground
    // toward grade plus course height plus small bumps by that weight.
    H->assign(size_t(DIM) * DIM, 0);
    // owner keeps every vertex's winning sample, including the weight-0 default off course,
    // because paint_tilemap reads it at each tile centre.
    owner->assign(size_t(DIM) * DIM, CourseSample{});
    b->part.assign(size_t(DIM) * DIM, -1);
    for (int r = 0; r < DIM; r++)
        for (int c = 0; c < DIM; c++) {
            size_t k = size_t(r) * DIM + size_t(c);
            double x = c * SPACING, z = r * SPACING;
            double g = grade(t, x, z);
            // b->dist must already be filled, since natural shapes hills and walls by distance
            // from the course edge.
            double nat = natural(t, x, z, b->dist[k], g);
            CourseSample best;
            for (int p = 0; p < PARTS; p++) {
                CourseSample cs = sample_part(course, p, near[p], k);
                if (cs.weight > best.weight) best = cs;
            }
            double h = nat;
            if (best.weight > 0) {
                // Fine bumps with a 5-foot wavelength, up to an eighth of a foot scaled by the
                // noise, only where the course has weight.
                double bumps = 0.12 * value_noise(x / 5, z / 5, t.seed + 21);
                h = lerp(nat, g + best.height + bumps, best.weight);
                b->part[k] = int8_t(best.part);
            }
            (*H)[k] = h;
            (*owner)[k] = best;
        }
}

// Quantises the heights as terrain.hf and terrain.png store them, and reads
// back the heights the game will see. Returns terrain.hf's header line.
std::string quantise_heights(const std::vector<double>& H, Built* b) {
    // The header is printed with %f and read back into floats, so low and high match exactly what
    // the game parses from the text. If the parse fails, the empty header makes build_track stop.
    double lo = *std::min_element(H.begin(), H.end()), hi = *std::max_element(H.begin(), H.end());
    std::string header = fmt("%d %f %f %f\n", SIZE_EXP, SPACING, lo, hi);
    int n;
    float sp;
    if (sscanf(header.c_str(), "%d %f %f %f", &n, &sp, &b->low, &b->high) != 4) return "";
    const float scale = (b->high - b->low) / 65535.0f;
    b->samples.resize(H.size());
    b->h.resize(H.size());
    for (size_t k = 0; k < H.size(); k++) {
        // Heights map linearly from low to high onto 0 to 65535. With low -10 and high 50, a
        // height of 20 gives code 32768, which reads back as about 20.0009.
        double q = (H[k] - b->low) / (double(b->high) - double(b->low)) * 65535.0;
        b->samples[k] = uint16_t(clampd(std::floor(q + 0.5), 0, 65535));
        b->h[k] = b->low + float(b->samples[k]) * scale;
    }
    return header;
}

// The surface of the tile whose centre vertex is (c, r).
int tile_surface(const TrackStyle& t, const Built& b, const std::vector<double>& H, const CourseSample& o,
                 double wet_level, int c, int r) {
    // Checks run in order and later ones override earlier ones. Fully on course, the chute gives
    // the pad or main, then a steep profile gives face, the rim or high berm gives edge, and
    // otherwise main with wet overrides. On the shoulder the surface is edge. Off course come the
    // patches, the arena's floor, steep ground and the coast hollows.
    const SurfaceRoles& ro = t.roles;
    size_t k = size_t(r) * DIM + size_t(c);
    if (o.weight >= 0.999) {
        // The first 60 feet past PAD_BACK are the start pad.
        if (o.part == PART_CHUTE) return o.s < PAD_BACK + 60 ? ro.pad : ro.main;
        // A profile slope above 0.16, a rise of 0.16 feet per foot, is painted as a jump face.
        if (std::fabs(o.slope) > 0.16) return ro.face;
        // The edge is the last 1.5 feet inside the half width, or the outer quarter of a berm more
        // than a foot high.
        if (std::fabs(o.v) > o.hw - 1.5 || (o.berm > 1 && o.bank_t > 0.75)) return ro.edge;
        int surf = ro.main;
        // In the forest, any course point whose grade lies within 3 feet of the lap's lowest grade
        // turns wet.
        if (ro.wet >= 0 && t.land == FOREST && grade(t, c * SPACING, r * SPACING) < wet_level) surf = ro.wet;
        // The marsh: puddles standing in patches along the line.
        if (ro.wet >= 0 && t.land == MARSH && fbm(c * SPACING / 45, r * SPACING / 45, t.seed + 35, 3) > 0.18)
            surf = ro.wet;
        return surf;
    }
    if (o.weight > 0.45) return ro.edge;
    double n[3];
    vertex_normal(b, c, r, n);
    double x = c * SPACING, z = r * SPACING;
    double patch = fbm(x / 90, z / 90, t.seed + 31, 3);
    int surf = patch > 0.15 ? ro.off2 : ro.off;
    // The arena: a concrete floor and bank, grass beyond the stands.
    if (t.land == ARENA) surf = b.dist[k] < 280 ? ro.off : ro.off2;
    // A normal whose y is below 0.8 is steeper than about 37 degrees, and this overrides the patch
    // and arena choices.
    if (n[1] < 0.8) surf = ro.steep;
    // Marsh in the hollows between the dunes, away from the course.
    if (t.land == COAST && ro.wet >= 0 && b.dist[k] > 60 && H[k] < grade(t, x, z) + 0.8 &&
        fbm(x / 150, z / 150, t.seed + 33, 2) > 0.1)
        surf = ro.wet;
    return surf;
}

// Tilemap: each tile takes the surface at its centre vertex. In the forest
// the lowest stretch of the course stays wet.
void paint_tilemap(const TrackStyle& t, const Course& course, const std::vector<double>& H,
                   const std::vector<CourseSample>& owner, Built* b) {
    // wet_level is the lowest grade found under any lap point, plus 3 feet.
    double wet_level = 1e9;
    for (const CoursePoint& cp : course.lap) wet_level = std::fmin(wet_level, grade(t, cp.p.x, cp.p.z) + 3);
    b->tilemap.assign(size_t(HALF) * HALF, 0);
    for (int j = 0; j < HALF; j++)
        for (int i = 0; i < HALF; i++) {
            // Tile i samples vertex 2i + 1, so tile 0 uses vertex 1 and tile 511 uses vertex 1023.
            int c = 2 * i + 1, r = 2 * j + 1;
            const CourseSample& o = owner[size_t(r) * DIM + size_t(c)];
            b->tilemap[size_t(j) * HALF + size_t(i)] = uint8_t(tile_surface(t, *b, H, o, wet_level, c, r));
        }
}

// The timing plan: lap gates evenly spaced from the finish line round to
// it, chute gates from the starting gate to the merge, and the gate slots.
struct Timing {
    // Lap gates come first, at indices 0 to lap_gates - 1, with the chute gates appended after
    // them. first_lap lists gate indices in riding order: the chute gates, then the lap gates past
    // the merge.
    std::vector<Gate> gates;
    std::vector<int> first_lap;
    int lap_gates = 0;
    double chute_length = 0;
    std::vector<Vec2> slots;
    // The angle every bike in the starting gate faces, the same for every slot.
    double slot_angle = 0;
};

Timing plan_timing(const TrackStyle& t, const Course& course) {
    Timing tm;
    // Rounding can make the spacing slightly uneven: a 4030-foot lap at 80 gives 50 gates, 80.6
    // feet apart.
    tm.lap_gates = int(std::lround(course.lap_length / t.gate_spacing));
    double gap = course.lap_length / tm.lap_gates;
    for (int j = 0; j < tm.lap_gates; j++) {
        // Gate j sits (j + 1) gaps past the finish, so the last lap gate wraps round to the finish
        // line itself.
        double s = std::fmod(course.finish_s + (j + 1) * gap, course.lap_length);
        size_t i = lap_index(course, s);
        const CoursePoint& cp = course.lap[i];
        tm.gates.push_back(Gate{cp.p, cp.dir, cp.hw + 10 + std::fabs(course.berm[i]), cp.s, false});
    }
    tm.chute_length = course.chute.back().s;
    // Chute gates run from 50 feet past PAD_BACK to 30 feet before the chute's end.
    const double run = tm.chute_length - 30 - (PAD_BACK + 50);
    // At most 90 feet apart, and the loop includes both ends. A 250-foot run needs 3 spacings and
    // so gets 4 gates, at 0, 83.3, 166.7 and 250 feet.
    int chute_gates = int(std::ceil(run / 90));
    for (int k = 0; k <= chute_gates; k++) {
        double s = PAD_BACK + 50 + k * run / chute_gates;
        const CoursePoint& cp = course.chute[size_t(s / COURSE_STEP)];
        tm.first_lap.push_back(int(tm.gates.size()));
        tm.gates.push_back(Gate{cp.p, cp.dir, cp.hw + 10, s, true});
    }
    // The forward distance from the finish round to the merge, wrapped into [0, lap_length).
    double merge_after_finish = std::fmod(course.merge_s - course.finish_s + course.lap_length, course.lap_length);
    for (int j = 0; j < tm.lap_gates; j++)
        if ((j + 1) * gap > merge_after_finish + 15) tm.first_lap.push_back(j);

    // Forty slots, as a real gate holds, a little over three feet apart.
    const CoursePoint& gate_line = course.chute[size_t(PAD_BACK / COURSE_STEP)];
    Vec2 gright{-gate_line.dir.z, gate_line.dir.x};
    tm.slot_angle = slot_angle(gate_line.dir);
    for (int k = 0; k < GATE_SLOTS; k++)
        tm.slots.push_back(gate_line.p - gate_line.dir * 3.0 + gright * ((k - (GATE_SLOTS - 1) / 2.0) * GATE_SLOT_SPACING));
    return tm;
}

// The sections are written in a fixed order: startinggate, checkpoints, firstlap, normallap.
// Heights come from height_at on the quantised field, so markers sit on the ground the game sees.
// Gate directions are flattened to y = 0.
std::string timing_gates_text(const Timing& tm, const Built& b) {
    std::string tg = "startinggate:\n";
    for (const Vec2& p : tm.slots) tg += vec3(p.x, height_at(b, float(p.x), float(p.z)), p.z) + fmt(" %f\n", tm.slot_angle);
    tg += "checkpoints:\n";
    for (const Gate& g : tm.gates)
        tg += fmt("%f ", g.radius) + vec3(g.p.x, height_at(b, float(g.p.x), float(g.p.z)), g.p.z) + " " +
              vec3(g.dir.x, 0, g.dir.z) + "\n";
    tg += "firstlap:\n";
    for (int g : tm.first_lap) tg += fmt("%d ", g);
    tg += "\nnormallap:\n";
    for (int j = 0; j < tm.lap_gates; j++) tg += fmt("%d ", j);
    tg += "\n";
    return tg;
}

// Lighting from the same sun the shading used, and the track's own sky with
// its sun drawn where the sun vector points.
std::string light_and_sky(DataTree& tree, const TrackStyle& t, const Preview& preview, const std::string& archive) {
    double L[3];
    sun_vector(t, L);
    // The lighting file carries the same sun vector that the shading and shadows were baked with.
    std::string lighting = fmt("sun_vector [ %f %f %f ]\n", L[0], L[1], L[2]);
    lighting += fmt("sun_color [ %f %f %f ]\n", t.sun_color[0], t.sun_color[1], t.sun_color[2]);
    lighting += fmt("ambient [ %f %f %f ]\n", t.ambient[0], t.ambient[1], t.ambient[2]);
    lighting += fmt("global_ambient [ %f %f %f ]\n", t.global_ambient[0], t.global_ambient[1], t.global_ambient[2]);
    lighting += fmt("fog [ %f %f %f ] %f\n", t.fog[0], t.fog[1], t.fog[2], t.fog[3]);
    lighting += fmt("near_plane 0.5\nfar_plane 6000\ndynamic_lighting %d\n", t.dynamic_lighting ? 1 : 0);
    // The lighting file names six sky images under the track's directory; make_sky below is given
    // the same archive and the same directory prefix.
    for (const char* face : {"n", "e", "s", "w", "u", "env"})
        lighting += fmt("sky_%s @%s/sky-%s.ppm\n", face, t.dir.c_str(), face);
    if (t.sun_flare) lighting += sun_flare_lines(L);
    Weather w;
    for (int i = 0; i < 3; i++) {
        w.zenith[i] = t.sky_zenith[i], w.horizon[i] = t.sky_horizon[i], w.ground[i] = t.sky_ground[i];
        w.sun[i] = L[i];
    }
    w.cloud = t.cloud;
    // A night sky gets a zero sun, while the sun_vector line above still carries the floodlights'
    // direction.
    if (t.night) w.sun[0] = w.sun[1] = w.sun[2] = 0;
    w.sun_size = 0.045;
    w.seed = t.seed + 77;
    make_sky(tree, preview, archive, t.dir + "/", w, t.dir + "_sky.png");
    return lighting;
}

// Cameras on raised spots beside the course.
std::vector<Vec2> camera_spots(const Course& course, const Built& b) {
    std::vector<Vec2> cams;
    const int cam_count = 8;
    for (int k = 0; k < cam_count; k++) {
        // Eight cameras sit at the middle of eight equal slices of the lap, counted from the
        // finish: 1/16, 3/16 and so on of the lap.
        size_t i = lap_index(course, course.finish_s + (k + 0.5) * course.lap_length / cam_count);
        cams.push_back(beside(course, b, i, 28));
    }
    return cams;
}

// Every gate cuts to the nearest camera.
std::string cameras_text(const std::vector<Vec2>& cams, const std::vector<Gate>& gates) {
    // Each gate is assigned to its nearest camera, with ties going to the lower index. A camera
    // that gets no gates is still added, just without a gate line.
    std::vector<std::vector<int>> cam_gates(cams.size());
    for (size_t g = 0; g < gates.size(); g++) {
        size_t best = 0;
        for (size_t k = 1; k < cams.size(); k++)
            if (length(cams[k] - gates[g].p) < length(cams[best] - gates[g].p)) best = k;
        cam_gates[best].push_back(int(g));
    }
    std::string cameras;
    for (size_t k = 0; k < cams.size(); k++) {
        // The first camera gets a fixed field of view; the others get the autofovsize line. Either
        // line comes before that camera's gates and addcamera.
        if (k == 0) cameras += "fov 55\n";
        else cameras += "autofovsize 16\n";
        if (!cam_gates[k].empty()) {
            cameras += "gate";
            for (int g : cam_gates[k]) cameras += fmt(" %d", g);
            cameras += "\n";
        }
        // Camera heights cycle through 14, 17 and 20 feet.
        cameras += fmt("addcamera %f %f %f\n", cams[k].x, 14.0 + 3.0 * (k % 3), cams[k].z);
    }
    return cameras;
}

// The tree or bush for a pick in [0, 1) in this landscape: texture, height
// and width.
const char* tree_kind(const TrackStyle& t, double pick, Rng& rng, double* height, double* width) {
    // Each return sets height and width through the comma operator. Each call draws the random
    // height once, so the caller's random sequence advances the same way on every path. For
    // example, a forest pick of 0.8 gives an oak 25 to 40 feet tall.
    switch (t.land) {
        case FOREST:
        case MARSH:
            if (pick < 0.7) return *height = rng.range(35, 60), *width = 0.5, "@trees/pine.png";
            if (pick < 0.9) return *height = rng.range(25, 40), *width = 0.5, "@trees/oak.png";
            return *height = rng.range(5, 9), *width = 1, "@trees/bush.png";
        case DESERT:
            if (pick < 0.45) return *height = rng.range(10, 18), *width = 0.5, "@trees/juniper.png";
            return *height = rng.range(3, 5.5), *width = 1, "@trees/sagebrush.png";
        default:
            if (pick < 0.25) return *height = rng.range(25, 40), *width = 0.5, "@trees/pine.png";
            if (pick < 0.6) return *height = rng.range(4, 8), *width = 1, "@trees/bush.png";
            return *height = rng.range(3, 5), *width = 1, "@trees/sagebrush.png";
    }
}

// Trees and bushes, in groves, clear of the course: their billboard lines,
// and where they stand.
std::string plant_trees(const TrackStyle& t, const Built& b, std::vector<Vec2>* tree_pos) {
    // Candidates are drawn by rejection. Each try draws a point and a pick, and one more number if
    // it passes the grove test, so changing any test shifts every later tree.
    Rng rng(t.seed * 7 + 1);
    std::string billboards;
    // There are 128 cells per side, each eight spacings wide (16 feet at 2-foot spacing, 24 at
    // 3-foot), which spans the field, and each cell takes at most one tree.
    std::vector<uint8_t> taken(size_t(HALF / 4) * (HALF / 4), 0);  // cells of 8 grid spacings
    const double cell = 8 * SPACING;
    int wanted = t.land == FOREST || t.land == MARSH ? 900 : t.land == DESERT ? 320 : 300;
    int placed = 0;
    // Tries are capped at twenty times the wanted count, so sparse land can end up with fewer
    // trees than wanted.
    for (int tries = 0; tries < wanted * 20 && placed < wanted; tries++) {
        Vec2 p{rng.range(30, FIELD - 30), rng.range(30, FIELD - 30)};
        double grove = fbm(p.x / 220, p.z / 220, t.seed + 41, 3);
        double pick = rng.unit();
        // Forest and marsh accept most of the grove noise's range, while other land keeps only the
        // denser groves.
        if (grove < (t.land == FOREST || t.land == MARSH ? -0.35 : 0.05)) continue;
        double ed = edge_distance(b, p);
        // Trees keep 26 to 36 feet clear of any course edge, with the clearance drawn at random
        // for each try.
        if (ed < 26 + 10 * rng.unit()) continue;
        if (t.land == ARENA && ed < 320) continue;  // the park beyond the stadium
        int cx = int(p.x / cell), cz = int(p.z / cell);
        if (cx < 0 || cz < 0 || cx >= HALF / 4 || cz >= HALF / 4 || taken[size_t(cz) * (HALF / 4) + size_t(cx)]) continue;
        double n[3];
        vertex_normal(b, int(p.x / SPACING), int(p.z / SPACING), n);
        // Ground steeper than a normal y of 0.82 is skipped, and such a try does not use up the
        // cell.
        if (n[1] < 0.82) continue;
        taken[size_t(cz) * (HALF / 4) + size_t(cx)] = 1;
        double height, width;
        const char* tex = tree_kind(t, pick, rng, &height, &width);
        billboards += vec3(p.x, -0.3, p.z) + fmt(" %f %f %s\n", height, width, tex);
        tree_pos->push_back(p);
        placed++;
    }
    return billboards;
}

// The placed scenery files, filled in by the dressing steps below.
struct Scenery {
    std::string billboards, statues, decals;
};

// Hay bales behind the start pad and on the outside of the tightest berms.
void lay_bales(const Course& course, Scenery* s) {
    // A row of eleven bales runs across the back of the start pad, 4.4 feet apart and 4 feet
    // behind the chute's first point.
    const CoursePoint& back = course.chute[0];
    Vec2 right{-back.dir.z, back.dir.x};
    double a = std::atan2(-right.z, right.x);  // the bale's long side across the pad
    for (int k = -5; k <= 5; k++) {
        Vec2 p = back.p - back.dir * 4.0 + right * (k * 4.4);
        s->statues += vec3(p.x, 0, p.z) + fmt(" %f @haybale.jm @haybale.png @haybale.shp\n", a);
    }
    size_t n = course.lap.size();
    // Every fifth lap point is checked. A berm gets bales only if it is at least 4.2 feet high and
    // not lower than the points five before and five after it, so one set marks each berm's peak.
    // Equal neighbours both qualify.
    for (size_t i = 0; i < n; i += 5) {
        double B = course.berm[i];
        if (std::fabs(B) < 4.2 || std::fabs(B) < std::fabs(course.berm[(i + n - 5) % n]) ||
            std::fabs(B) < std::fabs(course.berm[(i + 5) % n]))
            continue;
        const CoursePoint& cp = course.lap[i];
        Vec2 r{-cp.dir.z, cp.dir.x};
        // This is the same outside as sample_part: B > 0 puts the outside on the left.
        double out = B > 0 ? -1 : 1;
        // The bales sit past the berm's lip (2 + 1.2 times its height) with 9 more feet of
        // clearance; three bales are set 4.2 feet apart along the course.
        Vec2 p = cp.p + r * (out * (cp.hw + 2 + 1.2 * std::fabs(B) + 9));
        double along = std::atan2(-cp.dir.z, cp.dir.x);
        for (int k = -1; k <= 1; k++) {
            Vec2 q = p + cp.dir * (k * 4.2);
            s->statues += vec3(q.x, 0, q.z) + fmt(" %f @haybale.jm @haybale.png @haybale.shp\n", along);
        }
    }
}

// By the finish line: a grandstand with its crowd behind the lap board's
// side, banners along the straight before it, and the chequered line.
void dress_finish_line(const Course& course, const Built& b, Scenery* s) {
    size_t fi = lap_index(course, course.finish_s);
    const CoursePoint& cp = course.lap[fi];
    int side;
    // The grandstand goes 34 feet beyond the finish on the roomier side, and side records which
    // side that was.
    Vec2 stand = beside(course, b, fi, 34, &side);
    Vec2 right{-cp.dir.z, cp.dir.x};
    Vec2 away = right * double(side);
    // The stand's seats face the model's -z: turn its +z away from the course.
    double v = std::atan2(away.x, away.z) - 4 * M_PI;
    s->statues += vec3(stand.x, 0, stand.z) +
                  fmt(" %f @scenery/grandstand.jm @scenery/grandstand.png @scenery/grandstand.shp\n", v);
    for (int k = -1; k <= 1; k++) {
        // Three crowd boards stand 10 feet apart along the course, 4 feet in front of the stand
        // toward the track.
        Vec2 c = stand + cp.dir * (k * 10.0) - away * 4.0;
        s->billboards += vec3(c.x, 0, c.z) + fmt(" 4.5 2 @people/crowd%d.png\n", k + 2);
    }
    for (int k = 1; k <= 3; k++) {
        size_t bi = lap_index(course, course.finish_s - 40.0 * k);
        const CoursePoint& bp = course.lap[bi];
        Vec2 br{-bp.dir.z, bp.dir.x};
        // Banners go on the side opposite the stand, at 40, 80 and 120 feet before the finish,
        // clear of any berm there.
        Vec2 at = bp.p + br * (-side * (bp.hw + 10 + std::fabs(course.berm[bi]) * 1.5));
        double bv = std::atan2(bp.dir.x, bp.dir.z) + M_PI / 2 - 4 * M_PI;
        s->statues += vec3(at.x, 0, at.z) + fmt(" %f @scenery/banner.jm @scenery/banner%d.png @scenery/banner.shp\n", bv, k);
    }
    // The decal's long side (size x aspect) runs across the course; its
    // angle turns +x toward +z.
    double ang = std::atan2(right.z, right.x);
    // The decal is 4 feet deep, with an aspect making it 2 * hw + 6 feet long: with hw 12, the
    // aspect is 7.5 for a 30-foot line.
    s->decals += fmt("[ %f %f ] %f 4 %f @decals/finish.png\n", cp.p.x, cp.p.z, ang, (2 * cp.hw + 6) / 4);
}

// The arena's tuff blocks along both edges of its straights, clear of other
// stretches of the course and of the start chute.
void line_arena_straights(const Course& course, const Nearest near[PARTS], Scenery* s) {
    size_t n = course.lap.size();
    // The step alternates 4 and 3 lap points, starting with 4, and k also cycles the block
    // texture.
    for (size_t i = 0, k = 0; i < n; i += (k++ % 2) ? 3 : 4) {
        const CoursePoint& cp = course.lap[i];
        // Along the straights: the turns keep open ground round them.
        bool turning = false;
        // A point counts as turning if any of the 25 lap points from 12 before to 12 after has
        // nonzero curvature; the index reduces to (i + n + d) % n.
        for (int d = -12; d <= 12; d++) turning = turning || course.lap[(i + n + size_t(d + 12) - 12) % n].curv != 0;
        if (turning) continue;
        Vec2 right{-cp.dir.z, cp.dir.x};
        double v = std::atan2(-cp.dir.z, cp.dir.x) - 4 * M_PI;  // the block's length along the course
        for (int side = -1; side <= 1; side += 2) {
            // A few feet of shoulder between the course and the blocks.
            Vec2 p = cp.p + right * (side * (cp.hw + 6 + 1.2 * std::fabs(course.berm[i])));
            int gc = std::clamp(int(p.x / SPACING + 0.5), 0, DIM - 1), gr = std::clamp(int(p.z / SPACING + 0.5), 0, DIM - 1);
            size_t g = size_t(gr) * DIM + size_t(gc);
            // The difference in arc length is taken both ways round the lap, so a block near the
            // wrap point compares correctly.
            double ds = std::fabs(near[PART_LAP].s[g] - cp.s);
            ds = std::fmin(ds, course.lap_length - ds);
            // A block is dropped if the nearest lap point is more than 40 feet away along the lap
            // yet within hw + 8 of it, meaning another stretch runs close; it is also dropped near
            // the chute.
            if (ds > 40 && near[PART_LAP].d[g] < cp.hw + 8) continue;
            if (near[PART_CHUTE].d[g] < PAD_HALF_WIDTH + 4) continue;
            s->statues += vec3(p.x, 0, p.z) +
                          fmt(" %f @scenery/tuffblock.jm @scenery/tuffblock%d.png @scenery/tuffblock.shp\n", v, int(k % 3) + 1);
        }
    }
}

// The arena's floodlight towers round the course, a flare at every lamp
// bank, and grandstands with their crowds along both long sides.
void ring_arena(const Course& course, const Built& b, Scenery* s, std::string* lighting) {
    // The bounding box of the lap and the chute together places the towers and stands.
    double x0 = 1e9, x1 = -1e9, z0 = 1e9, z1 = -1e9;
    for (const auto* line : {&course.lap, &course.chute})
        for (const CoursePoint& cp : *line)
            x0 = std::fmin(x0, cp.p.x), x1 = std::fmax(x1, cp.p.x), z0 = std::fmin(z0, cp.p.z), z1 = std::fmax(z1, cp.p.z);
    Vec2 centre{(x0 + x1) / 2, (z0 + z1) / 2};
    const double out = 110;
    for (int k = 0; k < 8; k++) {
        // The eight towers sit on the corners and side midpoints of the box, widened by 110 feet:
        // k = 0 to 2 along the low-z side, 3 at the high-x middle, 4 to 6 along the high-z side,
        // and 7 at the low-x middle.
        double fx = k < 3 ? k / 2.0 : k < 5 ? 1 : k < 7 ? (6 - k) / 2.0 : 0;
        double fz = k < 3 ? 0 : k == 3 ? 0.5 : k < 7 ? 1 : 0.5;
        Vec2 p{lerp(x0 - out, x1 + out, fx), lerp(z0 - out, z1 + out, fz)};
        Vec2 to = centre - p;
        Vec2 face = to * (1 / length(to));
        double v = std::atan2(face.x, face.z) - 4 * M_PI;
        s->statues += vec3(p.x, 0, p.z) + fmt(" %f @scenery/lighttower.jm @scenery/lighttower.png @scenery/lighttower.shp\n", v);
        *lighting += lamp_flare_lines(p.x + face.x * 0.75, height_at(b, float(p.x), float(p.z)) + 61, p.z + face.z * 0.75);
    }
    for (int side = 0; side < 2; side++)
        for (int k = 0; k < 4; k++) {
            // Four stands per long side sit 90 feet beyond the box, spread evenly from 40 feet
            // inside each end.
            double x = lerp(x0 + 40, x1 - 40, k / 3.0), z = side ? z1 + 90 : z0 - 90;
            Vec2 p{x, z};
            Vec2 away{0, side ? 1.0 : -1.0};
            double v = std::atan2(away.x, away.z) - 4 * M_PI;
            s->statues += vec3(p.x, 0, p.z) +
                          fmt(" %f @scenery/grandstand.jm @scenery/grandstand.png @scenery/grandstand.shp\n", v);
            // The crowd on three rows of benches.
            for (int row = 0; row < 3; row++)
                for (int c = -1; c <= 1; c++) {
                    // Each bench row steps 3 feet farther out and 2.4 feet higher, with three
                    // boards 10 feet apart per row.
                    Vec2 q = p + away * (1.5 + 3.0 * row) + Vec2{c * 10.0, 0};
                    s->billboards += vec3(q.x, 1.2 + 2.4 * row, q.z) +
                                     fmt(" 4.5 2 @people/crowd%d.png\n", (k + c + row + 3) % 3 + 1);
                }
        }
}

// Flaggers: the starter walks off the pad, the lap board stands at the
// finish line, a marshal watches each landing.
std::string flaggers_text(const Course& course, const Built& b, const Timing& tm) {
    std::string flaggers;
    // The starter stands 22 feet past PAD_BACK on the chute and walks to a point hw + 12 feet to
    // its right.
    const CoursePoint& cp = course.chute[size_t((PAD_BACK + 22) / COURSE_STEP)];
    Vec2 right{-cp.dir.z, cp.dir.x};
    Vec2 q = cp.p + right * (cp.hw + 12);
    flaggers += vec3(cp.p.x, 0, cp.p.z) + " " + vec3(q.x, 0, q.z) +
                " 6.2 0.5 4 @people/starter1.png @people/starter2.png @people/starter3.png @people/starter4.png "
                "@people/starter5.png\n";
    Vec2 lb = beside(course, b, lap_index(course, course.finish_s), 6);
    flaggers += vec3(lb.x, 0, lb.z) +
                " 6.2 0.5 @people/lapboard.png @people/lapboard_half.png @people/lapboard_last.png "
                "@people/lapboard_finish.png\n";
    for (const JumpNote& j : course.jumps) {
        // Whoops and rollers get no marshal; every other jump gets one 20 feet past the end of its
        // length.
        if (j.what == std::string("whoops") || j.what == std::string("roller")) continue;
        double land = j.s + j.length + 20;
        Vec2 m = beside(course, b, lap_index(course, land), 7);
        // The gates a downed rider on this landing has to pass next.
        int g0 = -1;
        double best = 1e9;
        for (int g = 0; g < tm.lap_gates; g++) {
            // g0 is the first lap gate at or after the landing, searched forward round the lap; g1
            // is the one after it, wrapping to 0. Only lap gates are searched.
            double ahead = std::fmod(tm.gates[size_t(g)].s - land + course.lap_length, course.lap_length);
            if (ahead < best) best = ahead, g0 = g;
        }
        int g1 = (g0 + 1) % tm.lap_gates;
        flaggers += vec3(m.x, 0, m.z) + fmt(" 6.2 0.5 %d %d -1 -1 @people/marshal.png @people/marshal_wave.png\n", g0, g1);
    }
    return flaggers;
}

// Shaded colour picture of the ground, trees as dark dots, for the map and
// the preview.
Picture ground_picture(const SurfaceRoles& ro, const Built& b, const std::vector<Vec2>& tree_pos) {
    // Each vertex takes the colour of the tile covering it; the last column and row, at index
    // 1024, clamp to tile 511.
    Picture view(DIM, DIM, 3);
    for (int r = 0; r < DIM; r++)
        for (int c = 0; c < DIM; c++) {
            int tile = std::min(HALF - 1, c / 2) + std::min(HALF - 1, r / 2) * HALF;
            double col[3];
            surface_colour(ro.list[b.tilemap[size_t(tile)]], col);
            const uint8_t* sh = &b.shade[(size_t(r) * DIM + size_t(c)) * 3];
            uint8_t* px = view.at(c, r);
            // The shade is stored at half scale, so it is doubled here and brightened by a further
            // tenth before clamping.
            for (int i = 0; i < 3; i++) px[i] = uint8_t(clampd(col[i] * sh[i] * 2 * 1.1, 0, 255));
        }
    for (const Vec2& p : tree_pos) {
        double dark[4] = {0.1, 0.22, 0.08, 0.8};
        // Tree dots have a radius of 2.2 grid spacings, drawn with the fourth value of dark.
        view.fill_circle(p.x / SPACING, p.z / SPACING, 2.2, dark);
    }
    return view;
}

// The map: the course drawn boldly over the darkened ground, with the start
// gate in white.
Picture course_map(const Picture& view, const Course& course, const std::vector<Vec2>& slots) {
    Picture map(256, 256, 3);
    for (int y = 0; y < 256; y++)
        for (int x = 0; x < 256; x++) {
            double acc[3] = {0, 0, 0};
            for (int dy = 0; dy < 4; dy++)
                for (int dx = 0; dx < 4; dx++) {
                    // Each map pixel averages a 4 by 4 block of vertices, darkened to 70%, so the
                    // map covers vertices 0 to 1023 at 256 by 256.
                    const uint8_t* px = view.at(std::min(DIM - 1, x * 4 + dx), std::min(DIM - 1, y * 4 + dy));
                    for (int i = 0; i < 3; i++) acc[i] += px[i];
                }
            uint8_t* m = map.at(x, y);
            for (int i = 0; i < 3; i++) m[i] = uint8_t(acc[i] / 16 * 0.7);
        }
    double edge[4] = {0.15, 0.1, 0.05, 1}, track[4] = {0.93, 0.8, 0.55, 1}, white[4] = {1, 1, 1, 1};
    // This is 8 feet per pixel at 2-foot spacing and 12 at 3-foot spacing.
    const double mpp = FIELD / 256;  // feet per map pixel
    auto draw_line = [&](const std::vector<CoursePoint>& pts, bool closed, double r, const double* col) {
        // Only every other course point is joined, which halves the segments drawn; a closed line
        // wraps from its end back to the start.
        size_t n = closed ? pts.size() : pts.size() - 1;
        for (size_t i = 0; i < n; i += 2) {
            const CoursePoint& a = pts[i];
            const CoursePoint& e = pts[(i + 2) % pts.size()];
            map.line(a.p.x / mpp, a.p.z / mpp, e.p.x / mpp, e.p.z / mpp, r, col);
        }
    };
    // The wide dark edge is drawn first and the narrower light track over it, so an outline shows
    // on both sides.
    draw_line(course.lap, true, 2.6, edge);
    draw_line(course.chute, false, 2.6, edge);
    draw_line(course.lap, true, 1.5, track);
    draw_line(course.chute, false, 1.5, track);
    Vec2 g0 = slots.front(), g1 = slots.back();
    // The white start mark joins the first and last slots.
    map.line(g0.x / mpp, g0.z / mpp, g1.x / mpp, g1.z / mpp, 1.0, white);
    return map;
}

// Everything a track's archive holds, as text or bytes.
struct TrackFiles {
    std::string header, tileinfo, timing_gates, lighting, cameras, flaggers;
    Scenery scenery;
    // A 1 by 1 placeholder until course_map fills it in.
    Picture map{1, 1, 3};
};

void store_track(DataTree& tree, const TrackStyle& t, const Built& b, const TrackFiles& f) {
    const std::string archive = t.dir + ".saf";
    // Each file is stored under the track's directory in its own archive. A name listed in gz is
    // gzipped and given .gz, and one listed in scram is then scrambled and given .scram.
    auto store = [&](const std::string& file, Bytes data) {
        std::string name = t.dir + "/" + file;
        bool gz = std::find(t.gz.begin(), t.gz.end(), file) != t.gz.end();
        bool sc = std::find(t.scram.begin(), t.scram.end(), file) != t.scram.end();
        if (gz) data = gzip_encode(data), name += ".gz";
        if (sc) data = scramble(std::move(data)), name += ".scram";
        tree.add(archive, name, std::move(data));
    };
    auto store_text = [&](const std::string& file, const std::string& text) { store(file, Bytes(text.begin(), text.end())); };

    // Both forms start with the same header line; only the inline form appends ':' and the raw
    // samples, low byte first.
    if (t.inline_heights) {
        Bytes hf(f.header.begin(), f.header.end());
        hf.push_back(':');
        for (uint16_t v : b.samples) {
            hf.push_back(uint8_t(v & 255));
            hf.push_back(uint8_t(v >> 8));
        }
        store("terrain.hf", std::move(hf));
    } else {
        store_text("terrain.hf", f.header);
        store("terrain.png", png_encode_gray16(b.samples, DIM, DIM));
    }
    Picture shade(DIM, DIM, 3);
    for (size_t k = 0; k < b.shade.size(); k++)
        shade.px[k] = t.shading_x1 ? uint8_t(std::min(255, 2 * b.shade[k])) : b.shade[k];
    store(t.shading_x1 ? "shading.ppm" : "shadingx2.ppm", ppm_encode(shade));
    std::vector<uint8_t> light(b.shadow.size());
    // Inverting the shadow makes the stored image 255 where fully lit.
    for (size_t k = 0; k < light.size(); k++) light[k] = uint8_t(255 - b.shadow[k]);
    store("shadows.pgm", pgm_encode(light, DIM, DIM));
    store_text("tileinfo", f.tileinfo);
    store("tilemap", b.tilemap);
    store_text("timing_gates", f.timing_gates);
    store_text("lighting", f.lighting);
    store_text("cameras", f.cameras);
    store_text("billboards", f.scenery.billboards);
    store_text("statues", f.scenery.statues);
    store_text("decals", f.scenery.decals);
    store_text("flaggers", f.flaggers);
    store_text("desc", t.name + "\n" + t.blurb + "\n");
    store("map.png", png_encode(f.map));
}

// The preview folder's picture (gates, cameras, statues and slots over the
// ground), the map, and a note on the course. Never shipped.
void write_preview(const Preview& preview, const TrackStyle& t, const Course& course, const Picture& view,
                   const TrackFiles& f, const Timing& tm, const std::vector<Vec2>& cams, size_t trees, double lo,
                   double hi) {
    // The preview works on a copy of the ground picture, so the map and the archive images stay
    // free of markers.
    Picture pv = view;
    double red[4] = {0.9, 0.1, 0.1, 1}, blue[4] = {0.2, 0.4, 1, 1}, yellow[4] = {1, 0.9, 0.1, 1};
    for (const Gate& g : tm.gates) {
        Vec2 right{-g.dir.z, g.dir.x};
        Vec2 a = g.p + right * g.radius, e = g.p - right * g.radius;
        // Each gate is drawn across the course with a length of twice its radius, in red for lap
        // gates and yellow for chute gates.
        pv.line(a.x / SPACING, a.z / SPACING, e.x / SPACING, e.z / SPACING, 0.8, g.chute ? yellow : red);
    }
    for (const Vec2& cpos : cams) pv.fill_circle(cpos.x / SPACING, cpos.z / SPACING, 4, blue);
    // Every statue: bales in yellow, the rest (blocks, towers, stands,
    // banners) in white.
    double whitish[4] = {1, 1, 1, 0.9};
    std::istringstream lines(f.scenery.statues);
    for (std::string line; std::getline(lines, line);) {
        double x, y, z;
        // Lines that do not begin with "[x y z]" are skipped.
        if (sscanf(line.c_str(), "[%lf %lf %lf]", &x, &y, &z) != 3) continue;
        pv.fill_circle(x / SPACING, z / SPACING, 1.2, line.find("haybale") != std::string::npos ? yellow : whitish);
    }
    for (const Vec2& p : tm.slots) pv.fill_circle(p.x / SPACING, p.z / SPACING, 1.0, blue);
    preview_write(preview, t.dir + ".png", pv);
    preview_write(preview, t.dir + "_map.png", f.map);

    std::string note = fmt("%s (%s)\nlap %.0f ft, start chute %.0f ft, %d lap gates, %zu first-lap gates, %zu trees\n",
                           t.name.c_str(), t.dir.c_str(), course.lap_length, tm.chute_length, tm.lap_gates,
                           tm.first_lap.size(), trees);
    int turns = 0;
    // A turn is counted at each curved point whose previous point is straight, so a lap with no
    // straight point counts zero turns.
    for (size_t i = 0, n = course.lap.size(); i < n; i++)
        if (course.lap[i].curv != 0 && course.lap[(i + n - 1) % n].curv == 0) turns++;
    note += fmt("%d turns, heights %.1f to %.1f ft\n", turns, lo, hi);
    for (const JumpNote& j : course.jumps)
        note += fmt("  %-9s at %5.0f ft: height %.1f ft, %s %.0f ft\n", j.what.c_str(), j.s, j.height,
                    j.what == std::string("double") || j.what == std::string("step-up") ? "gap" : "length", j.length);
    preview_write_text(preview, t.dir + ".txt", note);
}

}  // namespace

// ---------------------------------------------------------------------------

static bool build_track(DataTree& tree, const TrackStyle& t, const Preview& preview) {
    // The globals must be set first, since stamp and every other grid routine read them.
    SPACING = t.spacing;
    FIELD = 2 * HALF * SPACING;
    Course course;
    if (!course_build(t.course, &course)) {
        fprintf(stderr, "gr_mkdata: the course of %s does not work\n", t.dir.c_str());
        return false;
    }

    // The ground: distance to the course, heights, shading, surfaces.
    Nearest near[PARTS];
    // The steps run in dependency order: nearest points feed the distance field, which feeds the
    // heights. The quantised heights feed the shadows, the shadows feed the shading, and the
    // tilemap needs the heights, owners and distances.
    stamp(course.lap, true, &near[PART_LAP]);
    stamp(course.chute, false, &near[PART_CHUTE]);
    Built b;
    distance_field(t, course, near, &b);
    std::vector<double> H;
    std::vector<CourseSample> owner;
    shape_heights(t, course, near, &b, &H, &owner);
    TrackFiles f;
    f.header = quantise_heights(H, &b);
    // An empty header means the heights could not be read back, and the track is not built.
    if (f.header.empty()) return false;
    compute_shadows(t, &b);
    compute_shading(t, &b);
    paint_tilemap(t, course, H, owner, &b);

    // Timing, light, cameras.
    Timing tm = plan_timing(t, course);
    // The gate and slot heights come from the quantised heights, so they must be computed after
    // quantise_heights.
    f.timing_gates = timing_gates_text(tm, b);
    f.lighting = light_and_sky(tree, t, preview, t.dir + ".saf");
    std::vector<Vec2> cams = camera_spots(course, b);
    f.cameras = cameras_text(cams, tm.gates);

    // Scenery and people.
    std::vector<Vec2> tree_pos;
    f.scenery.billboards = plant_trees(t, b, &tree_pos);
    lay_bales(course, &f.scenery);
    dress_finish_line(course, b, &f.scenery);
    if (t.land == ARENA) {
        line_arena_straights(course, near, &f.scenery);
        // Only the arena gets tuff blocks and towers. The towers' lamp flares extend the lighting
        // text filled in above.
        ring_arena(course, b, &f.scenery, &f.lighting);
    }
    f.flaggers = flaggers_text(course, b, tm);
    // tileinfo entries follow the roles list's order, which the tile bytes index.
    for (SurfaceKind k : t.roles.list) f.tileinfo += surface_tileinfo(k);

    Picture view = ground_picture(t.roles, b, tree_pos);
    f.map = course_map(view, course, tm.slots);
    store_track(tree, t, b, f);
    if (!preview.dir.empty()) {
        // The range is taken from the exact heights, before quantising.
        double lo = *std::min_element(H.begin(), H.end()), hi = *std::max_element(H.begin(), H.end());
        write_preview(preview, t, course, view, f, tm, cams, tree_pos.size(), lo, hi);
    }
    return true;
}

// One championship: an event on every track, fourteen robots on 250
// four-strokes and the player, so the grid uses slots 6 to 34 of the gate.
std::string series_text(const std::vector<TrackStyle>& tracks) {
    // The file holds a title, then a line of fourteen robot numbers from 40 to 53, then the track
    // count. Each round follows, with its name, directory, a 0 and its lap count, then two
    // 40-place points tables. In both tables the top twenty places score 25, 22, 20 and on down to
    // 1, and the rest score 0.
    std::string t = "\"Gravelrun Championship\"\n14 Amateur\n";
    for (int k = 0; k < 14; k++) t += fmt("%d ", 40 + k);
    t += fmt("\n%zu\n", tracks.size());
    static const int top[20] = {25, 22, 20, 18, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
    for (size_t e = 0; e < tracks.size(); e++) {
        t += fmt("\"Round %zu: %s\" %s 0 %d\n", e + 1, tracks[e].name.c_str(), tracks[e].dir.c_str(), tracks[e].series_laps);
        for (int table = 0; table < 2; table++) {
            for (int i = 0; i < 40; i++) t += fmt("%d ", i < 20 ? top[i] : 0);
            t += "\n";
        }
    }
    return t;
}

// The learned racing lines of a track, as committed, into its archive
// (compressed: they are the largest text of a track).
void add_racing_lines(DataTree& tree, const TrackStyle& t, const std::string& lines_dir) {
    // An empty directory means no racing lines; a missing file for a level is skipped, so a track
    // may ship with some levels' lines and not others.
    if (lines_dir.empty()) return;
    for (const char* f : {"lines_novice", "lines_amateur", "lines_expert"}) {
        std::ifstream in(lines_dir + "/" + t.dir + "/" + f, std::ios::binary);
        if (!in) continue;
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        tree.add(t.dir + ".saf", t.dir + "/" + f + ".gz", gzip_encode(Bytes(text.begin(), text.end())));
    }
}

bool make_tracks(DataTree& tree, const Preview& preview, const std::string& lines_dir) {
    std::vector<TrackStyle> tracks = track_styles();
    for (const TrackStyle& t : tracks) {
        // The first failing track stops the run, leaving the files of earlier tracks already added
        // to the tree; the championship file is written only after every track has been built.
        if (!build_track(tree, t, preview)) return false;
        add_racing_lines(tree, t, lines_dir);
    }
    tree.add_text("gravelrun.saf", "championship.series", series_text(tracks));
    return true;
}

}  // namespace mkdata
