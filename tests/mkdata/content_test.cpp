// The generated fonts, HUD pictures, bike, rider and wheel models, their
// textures and the engine sounds, read back the way the game reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "app/app.h"
#include "bike/bike.h"
#include "data/data.h"
#include "gfx/image.h"
#include "gfx/model.h"
#include "robots/robots.h"
#include "track/track.h"
#include "support/test_dirs.h"

using namespace gr;

namespace {

// Each test starts by making fresh test directories, pointing GR_HOME at the working directory and
// calling data_free. Afterwards it empties the collision-shape, model and texture caches and only
// then removes the directories. The directories live in the fixture so that TearDown can remove
// exactly what SetUp made.
class Content : public ::testing::Test {
protected:
    void SetUp() override {
        dirs = grtest::make_test_dirs();
        // The last argument 1 lets setenv replace any GR_HOME already in the environment, so every
        // test runs with the same home.
        setenv("GR_HOME", std::filesystem::current_path().c_str(), 1);
        data_free();
    }
    void TearDown() override {
        // The caches are emptied before the directories are removed. model_free_stale and
        // texture_free_stale are passed true here.
        collision_shape_cache_clear();
        model_free_stale(true);
        texture_free_stale(true);
        grtest::remove_test_dirs(dirs);
    }
    grtest::TestDirs dirs;
};

// Pixels are stored row by row with interleaved channels, so the offset is (y * width + x) *
// channels. For example, (3, 2) in a 256-wide RGBA image is (2 * 256 + 3) * 4 = 2060. The size_t
// casts come before the multiplications. There is no bounds check, so callers keep x and y inside
// the image.
const uint8_t* pixel(const ImageData& img, int x, int y) {
    return &img.pixels[(size_t(y) * size_t(img.width) + size_t(x)) * size_t(img.channels)];
}

// Compares only the first `channels` bytes of the two pixels.
bool same_colour(const uint8_t* a, const uint8_t* b, int channels) {
    for (int k = 0; k < channels; k++)
        if (a[k] != b[k]) return false;
    return true;
}

// A font cutter written from the description of the font pictures alone:
// the top-left pixel's colour separates; rows from 1 whose first pixel has it
// start bands; in a band's first row, x positions from 1 with that colour
// close one cell and open the next. Cells are taken left to right, band
// after band.
struct Cell {
    // y0 is the band's mark row and glyph pixels start below it. x1 and y1 are exclusive, and a
    // cell's closing mark column is the next cell's x0.
    int x0, y0, x1, y1;
};

// A band opens at row 0 and at every later row whose first pixel matches the separator. A band
// runs down to the next band, or to the image bottom for the last one. Each mark in a band's first
// row closes the cell opened at the previous mark. Anything to the right of the last mark is never
// a cell. For example, marks at x = 10 and 20 give the cells [0,10) and [10,20).
std::vector<Cell> cut_font(const ImageData& img) {
    const uint8_t* sep = pixel(img, 0, 0);
    // Row 0 is a band by definition, which is why the scan below starts at row 1.
    std::vector<int> band_rows = {0};
    for (int y = 1; y < img.height; y++)
        if (same_colour(pixel(img, 0, y), sep, img.channels)) band_rows.push_back(y);
    std::vector<Cell> cells;
    for (size_t b = 0; b < band_rows.size(); b++) {
        int y0 = band_rows[b], y1 = b + 1 < band_rows.size() ? band_rows[b + 1] : img.height;
        // x = 0 is skipped because that pixel is itself the separator that opened the band.
        int left = 0;
        for (int x = 1; x < img.width; x++)
            if (same_colour(pixel(img, x, y0), sep, img.channels)) {
                cells.push_back({left, y0, x, y1});
                left = x;
            }
    }
    return cells;
}

// Rows that hold any coverage in a cell (the marks' row left out).
int glyph_rows(const ImageData& img, const Cell& c, int* pixels) {
    // The height runs from the first to the last row holding any pixel with alpha > 0, gaps
    // included. Coverage on rows 5 and 9 gives 5. This reads channel 3, so the image must have
    // four channels, which the caller asserts.
    int top = -1, bottom = -1;
    *pixels = 0;
    for (int y = c.y0 + 1; y < c.y1; y++)
        for (int x = c.x0; x < c.x1; x++)
            if (pixel(img, x, y)[3] > 0) {
                if (top < 0) top = y;
                bottom = y;
                ++*pixels;
            }
    // An empty cell gives 0 rows and 0 pixels.
    return top < 0 ? 0 : bottom - top + 1;
}

// n & (n - 1) clears the lowest set bit, so it is zero only when exactly one bit is set. For
// example, 64 & 63 is 0, but 96 & 95 is 64. The n > 0 check rules out 0 and negative numbers.
bool power_of_two(int n) { return n > 0 && (n & (n - 1)) == 0; }

}  // namespace

// Each font picture must cut into exactly one cell per character, in order. Every glyph must be
// non-empty, pure white and tall enough. The glyph widths must also stay in plausible proportions.
TEST_F(Content, FontsCutIntoOneGlyphPerCharacter) {
    struct Case {
        const char* name;
        std::string chars;
        int min_height;  // tallest glyph in pixels
    } cases[] = {
        {"@font.png", "", 32},
        {"@numbers.png", "0123456789", 32},
        {"@numbers-condensed.png", "0123456789", 32},
    };
    // This fills the full font's list with the 94 printable characters from '!' to '~'.
    for (int c = '!'; c <= '~'; c++) cases[0].chars += char(c);
    // Index 0 holds the width-to-height ratio of the '0' cell in "@numbers.png", and index 1 holds
    // the same for the condensed digits.
    double digit_width[2] = {0, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageData img;
        ASSERT_TRUE(image_read(c.name, &img)) << image_last_error();
        ASSERT_EQ(img.channels, 4);
        EXPECT_TRUE(power_of_two(img.width) && power_of_two(img.height));
        std::vector<Cell> cells = cut_font(img);
        // The counts must match exactly, so cells[i] can be paired with chars[i] below.
        ASSERT_EQ(cells.size(), c.chars.size());
        const uint8_t* sep = pixel(img, 0, 0);
        int tallest = 0;
        for (size_t i = 0; i < cells.size(); i++) {
            const Cell& cell = cells[i];
            int n;
            // More than 10 covered pixels counts as a real glyph, not stray noise.
            int rows = glyph_rows(img, cell, &n);
            EXPECT_GT(n, 10) << "cell of '" << c.chars[i] << "' is empty";
            tallest = std::max(tallest, rows);
            // Glyphs are white; nothing inside a cell below its marks' row
            // has the separator colour.
            for (int y = cell.y0 + 1; y < cell.y1; y++)
                for (int x = cell.x0; x < cell.x1; x++) {
                    const uint8_t* p = pixel(img, x, y);
                    if (p[3] > 0) {
                        // Any pixel with some coverage must be exactly 255, 255, 255 in colour.
                        // Only alpha shapes the glyph.
                        ASSERT_TRUE(p[0] == 255 && p[1] == 255 && p[2] == 255) << x << "," << y;
                    }
                    // All four bytes are compared, so a glyph pixel matches the separator only if
                    // its alpha matches too.
                    ASSERT_FALSE(same_colour(p, sep, 4)) << x << "," << y;
                }
        }
        EXPECT_GE(tallest, c.min_height);
        // Only the full font has 94 characters. The lambda finds a cell by the character's offset
        // from '!', so 'i' (105) is cell 72.
        if (c.chars.size() == 94) {
            auto width = [&](char ch) { return cells[size_t(ch - '!')].x1 - cells[size_t(ch - '!')].x0; };
            EXPECT_LT(width('i') * 2, width('W'));
            EXPECT_LT(width('.'), width('m'));
        } else {
            // cells[0] is the '0' cell. Its height includes the mark row.
            const Cell& zero = cells[0];
            // The name is compared as a std::string, so the contents are compared rather than the
            // pointers.
            digit_width[c.name == std::string("@numbers.png") ? 0 : 1] =
                double(zero.x1 - zero.x0) / double(zero.y1 - zero.y0);
        }
    }
    // The condensed digits are the same digits, narrower.
    EXPECT_LT(digit_width[1], digit_width[0] * 0.8);
    // Together with the line above, the condensed ratio must lie between 0.4 and 0.8 of the normal
    // one. A normal ratio of 0.5 allows 0.2 to 0.4.
    EXPECT_GT(digit_width[1], digit_width[0] * 0.4);
}

TEST_F(Content, HudPicturesHaveTheirLayouts) {
    // Every HUD picture must load and have power-of-two sides.
    for (const char* name : {"@tach.png", "@shifter.png", "@pitboard.png", "@title.png"}) {
        ImageData img;
        ASSERT_TRUE(image_read(name, &img)) << name << ": " << image_last_error();
        EXPECT_TRUE(power_of_two(img.width) && power_of_two(img.height)) << name;
    }
    // The tachometer is round about its pivot at the centre: opaque there and
    // inside the dial, transparent in the corners.
    ImageData tach;
    ASSERT_TRUE(image_read("@tach.png", &tach));
    ASSERT_EQ(tach.channels, 4);
    ASSERT_EQ(tach.width, tach.height);
    // The dial is checked at its centre, at an eighth of the way down the centre column, and two
    // pixels in from opposite corners.
    int n = tach.width;
    EXPECT_EQ(pixel(tach, n / 2, n / 2)[3], 255);
    EXPECT_EQ(pixel(tach, n / 2, n / 8)[3], 255);
    EXPECT_EQ(pixel(tach, 2, 2)[3], 0);
    EXPECT_EQ(pixel(tach, n - 3, n - 3)[3], 0);
    // Gear cells: six drawn cells, 1 to 6 in rows of three, the third row empty.
    ImageData shifter;
    ASSERT_TRUE(image_read("@shifter.png", &shifter));
    ASSERT_EQ(shifter.channels, 4);
    // Integer thirds split the picture into cells. A height of 256 gives rows 0–84, 85–169 and
    // 170–255, so the last third takes the remainder.
    for (int row = 0; row < 3; row++)
        for (int col = 0; col < 3; col++) {
            int opaque = 0;
            for (int y = row * shifter.height / 3; y < (row + 1) * shifter.height / 3; y++)
                for (int x = col * shifter.width / 3; x < (col + 1) * shifter.width / 3; x++)
                    opaque += pixel(shifter, x, y)[3] > 128;
            // A drawn cell needs more opaque pixels than 1/30 of the whole picture. For 256×256
            // that is more than 2184, out of about 7225 in the cell. Every pixel of the third row
            // must be fully or mostly transparent.
            if (row < 2) EXPECT_GT(opaque, shifter.width * shifter.height / 30) << row << "," << col;
            else EXPECT_EQ(opaque, 0) << row << "," << col;
        }
}

namespace {

// Adds up triangle_count over the model's linked meshes. m must not be null.
int model_triangles(const Model* m) {
    int n = 0;
    for (const Mesh* mesh = m->meshes; mesh; mesh = mesh->next) n += mesh->triangle_count;
    return n;
}

// Loads a model and checks its detail chain: two variants at factors 2 and
// 4, each with fewer triangles than the one before. Returns the full model.
Model* load_with_chain(const std::string& name) {
    // EXPECT_NE does not stop the test, so the early return keeps a null model from being read.
    // Callers then ASSERT on the result.
    Model* m = model_load(name.c_str());
    EXPECT_NE(m, nullptr) << name;
    if (!m) return nullptr;
    int before = model_triangles(m);
    // factor starts at 1, so even the first variant needs a factor above 1.
    float factor = 1;
    int variants = 0;
    // Each variant must have a strictly larger factor than the one before and strictly fewer
    // triangles, but still more than zero. Both values are carried forward for the next
    // comparison.
    for (Model* v = m->lod_next; v; v = v->lod_next) {
        EXPECT_GT(v->lod_factor, factor) << name;
        EXPECT_LT(model_triangles(v), before) << name << " variant " << v->lod_factor;
        EXPECT_GT(model_triangles(v), 0) << name;
        before = model_triangles(v);
        factor = v->lod_factor;
        variants++;
    }
    // Exactly two variants are required, neither more nor fewer.
    EXPECT_EQ(variants, 2) << name;
    return m;
}

// The box of every vertex of a model.
void model_box(const Model* m, float lo[3], float hi[3]) {
    // The ±1e9 sentinels are replaced by the first vertex. A model without vertices leaves lo
    // above hi.
    for (int i = 0; i < 3; i++) lo[i] = 1e9f, hi[i] = -1e9f;
    for (const Mesh* mesh = m->meshes; mesh; mesh = mesh->next)
        for (int v = 0; v < mesh->vertex_count; v++)
            for (int i = 0; i < 3; i++) {
                // Positions are packed as x, y, z triples, so vertex v's axis i is at v * 3 + i.
                lo[i] = std::min(lo[i], mesh->positions[size_t(v) * 3 + size_t(i)]);
                hi[i] = std::max(hi[i], mesh->positions[size_t(v) * 3 + size_t(i)]);
            }
}

// Drops the first character and the "_frame.jm" tail of the frame model's name. For example,
// "@xyz_frame.jm" (13 characters) gives substr(1, 3), which is "xyz".
std::string family_of(const BikeModel& m) {
    std::string f = m.frame_model;
    return f.substr(1, f.size() - 1 - std::string("_frame.jm").size());
}

}  // namespace

TEST_F(Content, BikePartsLoadWithFallingDetailAndSitOnTheirBodies) {
    // A single frame collision shape serves every family.
    const CollisionShape* frame_shape = collision_shape_load("@generic_frame.shp");
    ASSERT_NE(frame_shape, nullptr);
    std::set<std::string> families;
    for (int i = 0; i < BIKE_MODEL_COUNT; i++) {
        const BikeModel& bm = bike_models()[i];
        // set::insert reports false for a family already seen, so only the first bike model of
        // each family is checked.
        if (!families.insert(family_of(bm)).second) continue;
        SCOPED_TRACE(bm.name);
        // The results are not kept. These calls only run the detail-chain checks on each part.
        for (const char* part : {bm.frame_model, bm.fork_upper_model, bm.fork_lower_model, bm.swingarm_model,
                                 bm.side_plates_model, bm.front_plate_model})
            load_with_chain(part);
        Model* frame = model_load(bm.frame_model);
        ASSERT_NE(frame, nullptr);
        // The full frame must have at least 300 triangles.
        EXPECT_GE(model_triangles(frame), 300);
        // The frame is modelled about the frame body: its box holds every
        // collision sphere's centre, and the rider's pegs and seat are on it.
        float lo[3], hi[3];
        model_box(frame, lo, hi);
        // On every axis, each sphere centre must lie within the frame's vertex box, with the
        // bounds included.
        for (int k = 0; k < frame_shape->count; k++)
            for (int a = 0; a < 3; a++) {
                EXPECT_GE(frame_shape->spheres[k].centre[a], lo[a]) << "sphere " << k << " axis " << a;
                EXPECT_LE(frame_shape->spheres[k].centre[a], hi[a]) << "sphere " << k << " axis " << a;
            }
        // Every part lies within a few feet of its body (not at bike
        // coordinates), and textured meshes are white.
        for (const char* part : {bm.frame_model, bm.fork_upper_model, bm.fork_lower_model, bm.swingarm_model}) {
            // Within ±3.2 on each axis counts as "a few feet" of the part's own origin.
            Model* m = model_load(part);
            model_box(m, lo, hi);
            for (int a = 0; a < 3; a++) {
                EXPECT_GT(lo[a], -3.2f) << part;
                EXPECT_LT(hi[a], 3.2f) << part;
            }
            for (const Mesh* mesh = m->meshes; mesh; mesh = mesh->next)
                EXPECT_TRUE(mesh->colour[0] == 1 && mesh->colour[1] == 1 && mesh->colour[2] == 1) << part;
        }
        // The handlebar grips are where the rider's hands go.
        Model* upper = model_load(bm.fork_upper_model);
        model_box(upper, lo, hi);
        // Measured from the steering head, the upper fork's x extent must reach the two grips
        // within 0.2. Grip 1 sits at the high end and grip 0 at the low end.
        EXPECT_NEAR(hi[0], bm.grip_pos[1][0] - bm.steering_head_pos[0], 0.2);
        EXPECT_NEAR(lo[0], bm.grip_pos[0][0] - bm.steering_head_pos[0], 0.2);
    }
    // Bike models may share a family, but there must be 36 distinct families in all.
    EXPECT_EQ(families.size(), 36u);
}

TEST_F(Content, WheelsMatchTheirContactRings) {
    // Both wheels are measured against bike model 0's ring and tube radii.
    const BikeModel& bm = bike_models()[0];
    struct Case {
        const char* name;
        double ring, tube;
    } cases[] = {{"@front_wheel.jm", bm.front_ring_radius, bm.front_tube_radius},
                 {"@rear_wheel.jm", bm.rear_ring_radius, bm.rear_tube_radius}};
    for (const Case& c : cases) {
        Model* m = load_with_chain(c.name);
        ASSERT_NE(m, nullptr);
        // outer is the largest distance of any vertex from the x axis, which is the axle. width is
        // the largest |x|.
        double outer = 0, width = 0;
        for (const Mesh* mesh = m->meshes; mesh; mesh = mesh->next)
            for (int v = 0; v < mesh->vertex_count; v++) {
                const float* p = &mesh->positions[size_t(v) * 3];
                outer = std::max(outer, std::hypot(double(p[1]), double(p[2])));
                width = std::max(width, std::fabs(double(p[0])));
            }
        // The outer radius must be within 5% of ring plus tube. Ring 0.8 and tube 0.15 give 0.95 ±
        // 0.0475.
        EXPECT_NEAR(outer, c.ring + c.tube, 0.05 * (c.ring + c.tube)) << c.name;
        EXPECT_LT(width, 0.5) << c.name;  // about the axle, not spread along it
    }
}

TEST_F(Content, RiderModelsAreSkinnedToTheSkeleton) {
    const BikeModel& bm = bike_models()[0];
    float rest[RIDER_BONE_COUNT][3];
    rider_bone_rest(bm, rest);
    // The skeleton reaches from the pegs to the grips: thigh and shin meet
    // at the knee with their own lengths.
    for (int s = 0; s < 2; s++) {
        // Thigh bones 6 and 8 are each followed by their shin, bones 7 and 9. The distance between
        // the two rest positions must equal limb_length[2].
        int thigh = s ? 8 : 6, shin = thigh + 1;
        double d = std::hypot(rest[shin][0] - rest[thigh][0], rest[shin][1] - rest[thigh][1], rest[shin][2] - rest[thigh][2]);
        EXPECT_NEAR(d, bm.limb_length[2], 1e-3);
        // The shin's rest position must have a smaller z than the thigh's.
        EXPECT_LT(rest[shin][2], rest[thigh][2]) << "knees bend forward";
    }
    for (const char* name : {"@rider_body.jm", "@rider_body_fp.jm", "@rider_head.jm", "@rider_plate.jm"}) {
        SCOPED_TRACE(name);
        Model* m = load_with_chain(name);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->bone_count, RIDER_BONE_COUNT);
        EXPECT_EQ(m->skeleton, rider_skeleton_name);
        for (const Mesh* mesh = m->meshes; mesh; mesh = mesh->next) {
            ASSERT_EQ(mesh->bone_count, RIDER_BONE_COUNT);
            for (int v = 0; v < mesh->vertex_count; v++) {
                // A vertex without weights is read as a quarter on bone 0 in
                // every slot.
                const float* w = &mesh->bone_weights[size_t(v) * 4];
                const int* b = &mesh->bone_indices[size_t(v) * 4];
                // Only this exact default pattern (all four weights 0.25, all four indices 0) is
                // refused. Any other weighting passes.
                bool unweighted = w[0] == 0.25f && w[1] == 0.25f && w[2] == 0.25f && w[3] == 0.25f && b[0] == 0 &&
                                  b[1] == 0 && b[2] == 0 && b[3] == 0;
                ASSERT_FALSE(unweighted) << "vertex " << v;
            }
        }
    }
    // Moving the right forearm alone moves the right hand and not the left.
    Model* body = model_load("@rider_body.jm");
    ASSERT_NE(body, nullptr);
    // The current positions start at rest, and the rotations start as identity. i % 4 == 0 picks
    // indices 0, 4 and 8, the diagonal of a row-major 3×3 matrix.
    float current[RIDER_BONE_COUNT][3], rot[RIDER_BONE_COUNT][9];
    for (int b = 0; b < RIDER_BONE_COUNT; b++) {
        for (int i = 0; i < 3; i++) current[b][i] = rest[b][i];
        for (int i = 0; i < 9; i++) rot[b][i] = i % 4 == 0 ? 1.0f : 0.0f;
    }
    // Bone 5 is the only bone moved: it is raised by 1 along y.
    current[5][1] += 1.0f;  // forearm_r up a foot
    BonePose pose;
    pose.bone_count = RIDER_BONE_COUNT;
    pose.rest = &rest[0][0];
    pose.current = &current[0][0];
    pose.rotations = &rot[0][0];
    ASSERT_TRUE(model_skin(body, &pose));
    double moved[2] = {0, 0};
    for (const Mesh* mesh = body->meshes; mesh; mesh = mesh->next)
        for (int v = 0; v < mesh->vertex_count; v++) {
            const float* p = &mesh->positions[size_t(v) * 3];
            // The test reads vertex v's skinned position from index vertex_count + v of positions.
            // It follows that after model_skin the deformed copy sits after the rest positions.
            const float* q = &mesh->positions[size_t(mesh->vertex_count + v) * 3];
            for (int s = 0; s < 2; s++) {
                // Only vertices within 0.15 of a grip count. moved[s] keeps the largest rise in y
                // near grip s.
                double d = std::hypot(p[0] - bm.grip_pos[s][0], p[1] - bm.grip_pos[s][1], p[2] - bm.grip_pos[s][2]);
                if (d < 0.15) moved[s] = std::max(moved[s], double(q[1] - p[1]));
            }
        }
    // Near grip 1, vertices must follow at least 0.9 of the 1.0 lift. Near grip 0 they must not
    // move.
    EXPECT_GT(moved[1], 0.9);
    EXPECT_LT(moved[0], 1e-4);
}

TEST_F(Content, BikeAndRiderTexturesDecodeWithPlateColours) {
    // A set removes duplicates, so a texture named by several sources is read only once.
    std::set<std::string> names = {"@wheels.png", "@rider_body.png", "@rider_head.png"};
    for (int k = 1; k <= 3; k++) {
        names.insert("@rider_body-alt" + std::to_string(k) + ".png");
        names.insert("@rider_head-alt" + std::to_string(k) + ".png");
    }
    for (int k = 1; k <= 2; k++) names.insert("@wheels-alt" + std::to_string(k) + ".png");
    std::set<std::string> bike_textures;
    for (int i = 0; i < BIKE_MODEL_COUNT; i++) {
        std::string t = bike_models()[i].bike_texture;
        bike_textures.insert(t);
        // The normal and specular maps are named by replacing the texture's last four characters
        // with "_norm.png" and "_spec.png".
        names.insert(t.substr(0, t.size() - 4) + "_norm.png");
        names.insert(t.substr(0, t.size() - 4) + "_spec.png");
    }
    // Roster entries may leave any texture null, and those are skipped.
    for (const RosterEntry& r : roster) {
        for (const char* t : {r.rider_body_texture, r.rider_head_texture, r.wheel_texture})
            if (t) names.insert(t);
        if (r.bike_texture) bike_textures.insert(r.bike_texture);
    }
    // Every bike's graphics list offers something besides the default.
    for (const char* bike : bike_names) {
        const char* prefix = bike_texture_prefix(bike);
        ASSERT_NE(prefix, nullptr) << bike;
        TextureChoices c = texture_choices(prefix);
        EXPECT_GE(c.names.size(), 2u) << bike;
        // k starts at 1, so the first file is left out.
        for (size_t k = 1; k < c.files.size(); k++) bike_textures.insert(c.files[k]);
    }
    for (const std::string& n : names) {
        ImageData img;
        ASSERT_TRUE(image_read(n.c_str(), &img)) << n << ": " << image_last_error();
        EXPECT_TRUE(power_of_two(img.width) && power_of_two(img.height)) << n;
    }
    for (const std::string& n : bike_textures) {
        ImageData img;
        ASSERT_TRUE(image_read(n.c_str(), &img)) << n << ": " << image_last_error();
        EXPECT_TRUE(power_of_two(img.width) && power_of_two(img.height)) << n;
        // Both plate-colour keys must be present in the picture's info text.
        ASSERT_NE(img.info.find("[numberbackground:"), std::string::npos) << n;
        ASSERT_NE(img.info.find("[numberforeground:"), std::string::npos) << n;
        uint8_t bg[3], fg[3];
        plate_colours(img.info.c_str(), bg, fg);
        // The contrast is the sum of the absolute channel differences, from 0 to 765. Black on
        // white gives 765. Grey 128 on 200 gives 3 × 72 = 216, which passes.
        int contrast = std::abs(bg[0] - fg[0]) + std::abs(bg[1] - fg[1]) + std::abs(bg[2] - fg[2]);
        EXPECT_GT(contrast, 200) << n << ": the number must stand out from its plate";
    }
    // At least 36 + 36 + 5 = 77 distinct bike textures must be found, counting the roster and the
    // extra choices.
    EXPECT_GE(bike_textures.size(), 36u + 36u + 5u);
}

namespace {

// A reader of engine sound descriptions and their tables, written from the
// file formats: what the ".braap" says, and every cell of its table.
struct SoundCellRead {
    // The cycle indices read before the -1 that ends a cell's list. A cell with any of these
    // counts as an overrun cell.
    std::vector<int> remap;
    int cycles = 0;
    std::string path;
    std::string recording;  // raw bytes
};
struct EngineSoundRead {
    std::string table_path;
    // These defaults stay in place when the description has no lowtorque or hightorque line.
    double low_torque = -2.5, high_torque = 2.5;
    // The total count of numbers on every pipe line. The values themselves are not kept.
    int pipe_values = 0;
    // There is one rpm per table row and one load per column.
    std::vector<double> rpms, loads;
    // The cells are read row by row, so the cell at (row, col) is at index row * cols + col.
    std::vector<SoundCellRead> cells;
};

// Reads the whole data file in 4 KB chunks until file_read returns 0. A file that cannot be opened
// gives an empty string, just as an empty file does.
std::string data_text(const std::string& name) {
    DataFile* f = file_open(name.c_str(), "rb");
    if (!f) return std::string();
    std::string s;
    char buf[4096];
    for (size_t n; (n = file_read(f, buf, sizeof buf)) > 0;) s.append(buf, n);
    file_close(f);
    return s;
}

bool read_engine_sound(const std::string& name, EngineSoundRead* out, std::string* why) {
    std::string text = data_text(name);
    // The comma operator stores the reason and then returns false. Failure returns further down
    // use the same form.
    if (text.empty()) return *why = "no file " + name, false;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // Text from '#' onwards is a comment. Blank or comment-only lines yield no key and are
        // skipped.
        line = line.substr(0, line.find('#'));
        std::istringstream w(line);
        std::string key;
        if (!(w >> key)) continue;
        // Unknown keys are ignored. When a key repeats, the later line overwrites the earlier one.
        if (key == "soundtable") w >> out->table_path;
        else if (key == "lowtorque") w >> out->low_torque;
        else if (key == "hightorque") w >> out->high_torque;
        else if (key == "pipe")
            for (double v; w >> v;) out->pipe_values++;
    }
    // The table is read from the path named by the description's soundtable line.
    std::istringstream t(data_text(out->table_path));
    std::string magic;
    int rows = 0, cols = 0;
    // The header must be the word SOUNDTABLE followed by positive row and column counts. Then come
    // rows rpm values and cols load values.
    if (!(t >> magic >> rows >> cols) || magic != "SOUNDTABLE" || rows < 1 || cols < 1)
        return *why = "bad table header in " + out->table_path, false;
    out->rpms.resize(size_t(rows));
    out->loads.resize(size_t(cols));
    for (double& r : out->rpms) t >> r;
    for (double& l : out->loads) t >> l;
    // For each cell, remap integers are read until -1, then a cycle count and a recording path. If
    // the stream fails before the -1, the next read fails too and the table is reported as
    // truncated.
    for (int i = 0; i < rows * cols; i++) {
        SoundCellRead c;
        for (int k; (t >> k) && k != -1;) c.remap.push_back(k);
        double cycles;
        if (!(t >> cycles >> c.path)) return *why = "truncated table " + out->table_path, false;
        // The cycle count is read as a double and truncated, so 2.9 becomes 2.
        c.cycles = int(cycles);
        c.recording = data_text(c.path);
        out->cells.push_back(c);
    }
    return true;
}

// One recorded cycle resampled to `n` points and scaled to unit energy.
std::vector<double> cycle_shape(const SoundCellRead& c, int n) {
    // The recording holds 16-bit samples, two bytes each. per is the number of samples in one
    // cycle, and only the first cycle is sampled. Point i takes sample i * per / n, so with per =
    // 1000 and n = 512, point 256 reads sample 500.
    size_t samples = c.recording.size() / 2, per = samples / size_t(c.cycles);
    std::vector<double> v(static_cast<size_t>(n), 0.0);
    double energy = 0;
    for (int i = 0; i < n; i++) {
        size_t j = size_t(i) * per / size_t(n);
        // The two bytes are assembled as a little-endian signed 16-bit value.
        int16_t s = int16_t(uint8_t(c.recording[2 * j]) | (uint8_t(c.recording[2 * j + 1]) << 8));
        v[size_t(i)] = s;
        energy += double(s) * s;
    }
    // Dividing by the square root of the energy makes the squares sum to about 1. The 1e-9 keeps a
    // silent cycle from dividing by zero. After this, the dot product of two shapes is their
    // cosine similarity.
    for (double& x : v) x /= std::sqrt(energy + 1e-9);
    return v;
}

}  // namespace

TEST_F(Content, EngineSoundsParseAndAreTheirClassesOwn) {
    const char* classes[] = {"50", "125", "250", "250f", "450f"};
    std::set<std::string> recordings;
    std::vector<std::vector<double>> shapes;
    for (const char* cls : classes) {
        SCOPED_TRACE(cls);
        EngineSoundRead s;
        std::string why;
        // Each class's description is named "@default" followed by the class and ".braap".
        ASSERT_TRUE(read_engine_sound(std::string("@default") + cls + ".braap", &s, &why)) << why;
        EXPECT_EQ(s.pipe_values, 5);
        ASSERT_GE(s.rpms.size(), 4u);
        ASSERT_GE(s.loads.size(), 2u);
        EXPECT_TRUE(std::is_sorted(s.rpms.begin(), s.rpms.end()));
        EXPECT_TRUE(std::is_sorted(s.loads.begin(), s.loads.end()));
        // The load follows the class's torque: shut throttle near 0, full
        // throttle at the peak near 1, never pinned at either end.
        double peak = 0, least = 0;
        for (int i = 0; i < BIKE_MODEL_COUNT; i++) {
            const BikeModel& m = bike_models()[i];
            if (std::string(m.engine_class) != cls) continue;
            // The torque tables have one entry per 500 rpm up to the redline. A redline of 12000
            // reads entries 0 to 24.
            for (int k = 0; k * 500 <= m.redline_rpm; k++)
                peak = std::max(peak, double(m.open_torque[k])), least = std::min(least, double(m.closed_torque[k]));
        }
        // hightorque must be within 10% of the class's peak open torque. lowtorque must be within
        // 0.5 of the lowest closed torque.
        EXPECT_NEAR(s.high_torque, peak, 0.1 * peak);
        EXPECT_NEAR(s.low_torque, least, 0.5);
        EXPECT_LE(s.rpms.front(), 1500);
        bool pops = false;
        for (const SoundCellRead& c : s.cells) {
            SCOPED_TRACE(c.path);
            ASSERT_FALSE(c.recording.empty());
            EXPECT_EQ(c.recording.size() % 2, 0u);
            EXPECT_GE(c.cycles, 2) << "cycles vary from firing to firing";
            EXPECT_GE(c.recording.size() / 2 / size_t(c.cycles), 100u);
            // The set spans all classes, so no two cells anywhere may share a recording path.
            EXPECT_TRUE(recordings.insert(c.path).second) << "recording shared";
            for (int k : c.remap) EXPECT_TRUE(k >= 0 && k < c.cycles);
            pops = pops || !c.remap.empty();
        }
        EXPECT_TRUE(pops) << "no overrun cell";
        // The cell in the middle of the range at full load, for comparison.
        shapes.push_back(cycle_shape(s.cells[(s.rpms.size() / 2) * s.loads.size() + s.loads.size() - 1], 512));
    }
    // Each class has its own voice: no two mid-range cycles alike.
    for (size_t a = 0; a < shapes.size(); a++)
        for (size_t b = a + 1; b < shapes.size(); b++) {
            // Both shapes have unit energy, so c is their cosine similarity. It must stay below
            // 0.9.
            double c = 0;
            for (size_t i = 0; i < shapes[a].size(); i++) c += shapes[a][i] * shapes[b][i];
            EXPECT_LT(c, 0.9) << classes[a] << " sounds like " << classes[b];
        }
}

namespace {

std::vector<float> bracket(const std::string& text, const std::string& key) {
    // Only the first "key [" is used. Up to three numbers are read after its '[', and fewer come
    // back when parsing stops early.
    size_t at = text.find(key + " [");
    std::vector<float> v;
    if (at == std::string::npos) return v;
    std::istringstream w(text.substr(text.find('[', at) + 1));
    for (float x; v.size() < 3 && (w >> x);) v.push_back(x);
    return v;
}

std::string word_after(const std::string& text, const std::string& key) {
    // The key must start a line. at + key.size() + 2 skips the newline, the key and the space, and
    // then the first word is returned.
    size_t at = text.find("\n" + key + " ");
    if (at == std::string::npos) return std::string();
    std::istringstream w(text.substr(at + key.size() + 2));
    std::string s;
    w >> s;
    return s;
}

}  // namespace

TEST_F(Content, SkiesShowTheSunWhereTheLightingPointsIt) {
    std::vector<TrackEntry> tracks = build_track_list();
    ASSERT_GE(tracks.size(), 3u);
    int dynamic = 0;
    for (const TrackEntry& t : tracks) {
        SCOPED_TRACE(t.dir);
        // The leading "\n" lets the first line match the line-start searches below. A size above 1
        // means the file had any content.
        std::string lighting = "\n" + data_text("@" + t.dir + "/lighting");
        ASSERT_GT(lighting.size(), 1u);
        dynamic += lighting.find("\ndynamic_lighting 1") != std::string::npos;
        std::vector<float> sun = bracket(lighting, "sun_vector");
        ASSERT_EQ(sun.size(), 3u);
        bool point_flares = lighting.find("\nflare_point [") != std::string::npos;
        bool sun_flare = lighting.find("\nflare_vector [") != std::string::npos;
        EXPECT_TRUE(point_flares || sun_flare);
        // Only tracks with a sun flare have their sun checked against the sky picture.
        if (!sun_flare) continue;
        // The face the sun's direction goes through, and its texel: each face
        // spans its texture from 1/128 to 127/128.
        double d[3] = {sun[0], sun[1], sun[2]};
        // The dominant axis picks the cube face, and dividing the other components by it maps them
        // into -1..1 and then into 0..1. For example, the sun (0.5, 0.5, -1) picks sky_n with s =
        // 0.75 and tc = 0.25.
        double ax = std::fabs(d[0]), ay = std::fabs(d[1]), az = std::fabs(d[2]);
        std::string face;
        double s, tc;
        if (ay >= ax && ay >= az && d[1] > 0) face = "sky_u", s = (d[0] / ay + 1) / 2, tc = (1 - d[2] / ay) / 2;
        else if (az >= ax && d[2] < 0) face = "sky_n", s = (d[0] / az + 1) / 2, tc = (1 - d[1] / az) / 2;
        else if (az >= ax) face = "sky_s", s = (1 - d[0] / az) / 2, tc = (1 - d[1] / az) / 2;
        else if (d[0] > 0) face = "sky_e", s = (d[2] / ax + 1) / 2, tc = (1 - d[1] / ax) / 2;
        else face = "sky_w", s = (1 - d[2] / ax) / 2, tc = (1 - d[1] / ax) / 2;
        std::string name = word_after(lighting, face);
        ASSERT_FALSE(name.empty()) << face;
        ImageData img;
        ASSERT_TRUE(image_read(name.c_str(), &img)) << name;
        // Texel = q + (Q - q) × s, scaled by the side. With s = 0.5 and width 512 this gives (1 +
        // 63) / 128 × 512 = 256. std::min keeps the index inside the image.
        double q = 1.0 / 128, Q = 127.0 / 128;
        int x = std::min(img.width - 1, int((q + (Q - q) * s) * img.width));
        int y = std::min(img.height - 1, int((q + (Q - q) * tc) * img.height));
        const uint8_t* p = pixel(img, x, y);
        // The sun's texel must be above 223 in every channel.
        EXPECT_TRUE(p[0] > 223 && p[1] > 223 && p[2] > 223) << name << " at " << x << "," << y << ": " << int(p[0])
                                                           << " " << int(p[1]) << " " << int(p[2]);
        // The sky away from the sun is no such white.
        const uint8_t* far = pixel(img, (x + img.width / 2) % img.width, 2);
        EXPECT_FALSE(far[0] > 250 && far[1] > 250 && far[2] > 250);
    }
    EXPECT_GE(dynamic, 1) << "no track lights its ground per pixel";
    // The environment map has the sky at its centre (up) and the ground at
    // its rim (down).
    ImageData env;
    // At the centre, blue must beat red by more than 40. One pixel in from the left edge, on the
    // middle row, red must be at least blue.
    ASSERT_TRUE(image_read("@sky-env.ppm", &env));
    const uint8_t* up = pixel(env, env.width / 2, env.height / 2);
    const uint8_t* down = pixel(env, 1, env.height / 2);
    EXPECT_GT(up[2], up[0] + 40);
    EXPECT_GE(down[0], down[2]);
}

TEST_F(Content, SceneryModelsRoostAndGroundTransitionsAreThere) {
    for (const char* name : {"tuffblock", "fence", "grandstand", "lighttower", "banner"}) {
        SCOPED_TRACE(name);
        Model* m = load_with_chain(std::string("@scenery/") + name + ".jm");
        ASSERT_NE(m, nullptr);
        for (const Mesh* mesh = m->meshes; mesh; mesh = mesh->next)
            EXPECT_TRUE(mesh->colour[0] == 1 && mesh->colour[1] == 1 && mesh->colour[2] == 1);
        const CollisionShape* shape = collision_shape_load((std::string("@scenery/") + name + ".shp").c_str());
        ASSERT_NE(shape, nullptr);
        // Each scenery collision shape must have at least two entries.
        EXPECT_GE(shape->count, 2);
    }
    // Each kind of ground throws its own particles; mud adds a splash slot.
    std::set<std::string> roost;
    bool splash = false;
    for (const TrackEntry& t : build_track_list()) {
        std::istringstream lines(data_text("@" + t.dir + "/tileinfo"));
        for (std::string line; std::getline(lines, line);) {
            // Only lines starting with "roost " are read from each track's tileinfo.
            if (line.compare(0, 6, "roost ") != 0) continue;
            size_t at = line.find("texture=@");
            ASSERT_NE(at, std::string::npos) << line;
            // The 8 characters of "texture=" are skipped, so tex keeps its '@'. It runs to the
            // next space, or to the end of the line.
            std::string tex = line.substr(at + 8, line.find(' ', at) - at - 8);
            roost.insert(tex);
            // splash becomes true only when a line carrying splash=1 uses exactly
            // "@roost/splash.png".
            if (line.find("splash=1") != std::string::npos) splash = splash || tex == "@roost/splash.png";
        }
    }
    // At least five distinct roost textures are required across all tracks.
    EXPECT_GE(roost.size(), 5u);
    EXPECT_TRUE(splash);
    std::vector<std::string> pictures = {"@decals/finish.png", "@decals/finish_tnorm.png", "@decals/finish_tspec.png",
                                         "@people/crowd1.png", "@flares/glow.png"};
    for (const char* pair : {"loam-grass", "loam-mud", "sand-drygrass", "redclay-drygrass"})
        for (int bits = 1; bits < 15; bits++) {
            char code[8];
            snprintf(code, sizeof code, "%d%d%d%d", (bits >> 3) & 1, (bits >> 2) & 1, (bits >> 1) & 1, bits & 1);
            pictures.push_back(std::string("@ground/") + pair + "-" + code + ".png");
        }
    for (const std::string& n : pictures) {
        ImageData img;
        // EXPECT is used rather than ASSERT, so every missing picture is reported.
        EXPECT_TRUE(image_read(n.c_str(), &img)) << n;
        EXPECT_TRUE(power_of_two(img.width) && power_of_two(img.height)) << n;
    }
}

TEST_F(Content, ChampionshipRunsAnEventOnEveryTrack) {
    std::vector<std::string> dirs;
    for (const TrackEntry& t : build_track_list()) dirs.push_back(t.dir);
    PointsSeries s;
    // Parsing is given the track directories so events can refer to tracks by index.
    ASSERT_TRUE(series_parse("@championship.series", dirs, &s));
    // There is one event per track, and the set below proves no track repeats.
    ASSERT_EQ(s.events.size(), dirs.size());
    std::set<int> tracks;
    for (const SeriesEvent& e : s.events) {
        tracks.insert(e.track);
        EXPECT_GT(e.settings[1], 0) << e.title << ": laps";
        // A first place must earn more moto points than a second.
        EXPECT_GT(e.moto_points[0], e.moto_points[1]);
        EXPECT_GT(e.round_points[0], 0) << "every event is a round of its own";
    }
    EXPECT_EQ(tracks.size(), dirs.size());
    // Robots the roster has, and a grid every gate holds.
    for (int n : s.rider_numbers) {
        bool found = false;
        // A rider number matches when its decimal text equals a roster entry's number.
        for (const RosterEntry& r : roster) found = found || std::to_string(n) == r.number;
        EXPECT_TRUE(found) << n;
    }
    // The slot table is asked for one more slot than there are robots. Each of those slots must be
    // below 40.
    std::vector<int> slots = series_slot_table(int(s.rider_numbers.size()) + 1);
    ASSERT_GE(slots.size(), s.rider_numbers.size() + 1);
    for (size_t i = 0; i <= s.rider_numbers.size(); i++) EXPECT_LT(slots[i], 40);
}
