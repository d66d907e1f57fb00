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
#include "support/test_dirs.h"

using namespace gr;

namespace {

class Content : public ::testing::Test {
protected:
    void SetUp() override {
        dirs = grtest::make_test_dirs();
        setenv("GR_HOME", std::filesystem::current_path().c_str(), 1);
        data_free();
    }
    void TearDown() override {
        collision_shape_cache_clear();
        model_free_stale(true);
        texture_free_stale(true);
        grtest::remove_test_dirs(dirs);
    }
    grtest::TestDirs dirs;
};

const uint8_t* pixel(const ImageData& img, int x, int y) {
    return &img.pixels[(size_t(y) * size_t(img.width) + size_t(x)) * size_t(img.channels)];
}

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
    int x0, y0, x1, y1;
};

std::vector<Cell> cut_font(const ImageData& img) {
    const uint8_t* sep = pixel(img, 0, 0);
    std::vector<int> band_rows = {0};
    for (int y = 1; y < img.height; y++)
        if (same_colour(pixel(img, 0, y), sep, img.channels)) band_rows.push_back(y);
    std::vector<Cell> cells;
    for (size_t b = 0; b < band_rows.size(); b++) {
        int y0 = band_rows[b], y1 = b + 1 < band_rows.size() ? band_rows[b + 1] : img.height;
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
    int top = -1, bottom = -1;
    *pixels = 0;
    for (int y = c.y0 + 1; y < c.y1; y++)
        for (int x = c.x0; x < c.x1; x++)
            if (pixel(img, x, y)[3] > 0) {
                if (top < 0) top = y;
                bottom = y;
                ++*pixels;
            }
    return top < 0 ? 0 : bottom - top + 1;
}

bool power_of_two(int n) { return n > 0 && (n & (n - 1)) == 0; }

}  // namespace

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
    for (int c = '!'; c <= '~'; c++) cases[0].chars += char(c);
    double digit_width[2] = {0, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageData img;
        ASSERT_TRUE(image_read(c.name, &img)) << image_last_error();
        ASSERT_EQ(img.channels, 4);
        EXPECT_TRUE(power_of_two(img.width) && power_of_two(img.height));
        std::vector<Cell> cells = cut_font(img);
        ASSERT_EQ(cells.size(), c.chars.size());
        const uint8_t* sep = pixel(img, 0, 0);
        int tallest = 0;
        for (size_t i = 0; i < cells.size(); i++) {
            const Cell& cell = cells[i];
            int n;
            int rows = glyph_rows(img, cell, &n);
            EXPECT_GT(n, 10) << "cell of '" << c.chars[i] << "' is empty";
            tallest = std::max(tallest, rows);
            // Glyphs are white; nothing inside a cell below its marks' row
            // has the separator colour.
            for (int y = cell.y0 + 1; y < cell.y1; y++)
                for (int x = cell.x0; x < cell.x1; x++) {
                    const uint8_t* p = pixel(img, x, y);
                    if (p[3] > 0) {
                        ASSERT_TRUE(p[0] == 255 && p[1] == 255 && p[2] == 255) << x << "," << y;
                    }
                    ASSERT_FALSE(same_colour(p, sep, 4)) << x << "," << y;
                }
        }
        EXPECT_GE(tallest, c.min_height);
        if (c.chars.size() == 94) {
            auto width = [&](char ch) { return cells[size_t(ch - '!')].x1 - cells[size_t(ch - '!')].x0; };
            EXPECT_LT(width('i') * 2, width('W'));
            EXPECT_LT(width('.'), width('m'));
        } else {
            const Cell& zero = cells[0];
            digit_width[c.name == std::string("@numbers.png") ? 0 : 1] =
                double(zero.x1 - zero.x0) / double(zero.y1 - zero.y0);
        }
    }
    // The condensed digits are the same digits, narrower.
    EXPECT_LT(digit_width[1], digit_width[0] * 0.8);
    EXPECT_GT(digit_width[1], digit_width[0] * 0.4);
}

TEST_F(Content, HudPicturesHaveTheirLayouts) {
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
    int n = tach.width;
    EXPECT_EQ(pixel(tach, n / 2, n / 2)[3], 255);
    EXPECT_EQ(pixel(tach, n / 2, n / 8)[3], 255);
    EXPECT_EQ(pixel(tach, 2, 2)[3], 0);
    EXPECT_EQ(pixel(tach, n - 3, n - 3)[3], 0);
    // Gear cells: six drawn cells, 1 to 6 in rows of three, the third row empty.
    ImageData shifter;
    ASSERT_TRUE(image_read("@shifter.png", &shifter));
    ASSERT_EQ(shifter.channels, 4);
    for (int row = 0; row < 3; row++)
        for (int col = 0; col < 3; col++) {
            int opaque = 0;
            for (int y = row * shifter.height / 3; y < (row + 1) * shifter.height / 3; y++)
                for (int x = col * shifter.width / 3; x < (col + 1) * shifter.width / 3; x++)
                    opaque += pixel(shifter, x, y)[3] > 128;
            if (row < 2) EXPECT_GT(opaque, shifter.width * shifter.height / 30) << row << "," << col;
            else EXPECT_EQ(opaque, 0) << row << "," << col;
        }
}

namespace {

int model_triangles(const Model* m) {
    int n = 0;
    for (const Mesh* mesh = m->meshes; mesh; mesh = mesh->next) n += mesh->triangle_count;
    return n;
}

// Loads a model and checks its detail chain: two variants at factors 2 and
// 4, each with fewer triangles than the one before. Returns the full model.
Model* load_with_chain(const std::string& name) {
    Model* m = model_load(name.c_str());
    EXPECT_NE(m, nullptr) << name;
    if (!m) return nullptr;
    int before = model_triangles(m);
    float factor = 1;
    int variants = 0;
    for (Model* v = m->lod_next; v; v = v->lod_next) {
        EXPECT_GT(v->lod_factor, factor) << name;
        EXPECT_LT(model_triangles(v), before) << name << " variant " << v->lod_factor;
        EXPECT_GT(model_triangles(v), 0) << name;
        before = model_triangles(v);
        factor = v->lod_factor;
        variants++;
    }
    EXPECT_EQ(variants, 2) << name;
    return m;
}

// The box of every vertex of a model.
void model_box(const Model* m, float lo[3], float hi[3]) {
    for (int i = 0; i < 3; i++) lo[i] = 1e9f, hi[i] = -1e9f;
    for (const Mesh* mesh = m->meshes; mesh; mesh = mesh->next)
        for (int v = 0; v < mesh->vertex_count; v++)
            for (int i = 0; i < 3; i++) {
                lo[i] = std::min(lo[i], mesh->positions[size_t(v) * 3 + size_t(i)]);
                hi[i] = std::max(hi[i], mesh->positions[size_t(v) * 3 + size_t(i)]);
            }
}

std::string family_of(const BikeModel& m) {
    std::string f = m.frame_model;
    return f.substr(1, f.size() - 1 - std::string("_frame.jm").size());
}

}  // namespace

TEST_F(Content, BikePartsLoadWithFallingDetailAndSitOnTheirBodies) {
    const CollisionShape* frame_shape = collision_shape_load("@generic_frame.shp");
    ASSERT_NE(frame_shape, nullptr);
    std::set<std::string> families;
    for (int i = 0; i < BIKE_MODEL_COUNT; i++) {
        const BikeModel& bm = bike_models()[i];
        if (!families.insert(family_of(bm)).second) continue;
        SCOPED_TRACE(bm.name);
        for (const char* part : {bm.frame_model, bm.fork_upper_model, bm.fork_lower_model, bm.swingarm_model,
                                 bm.side_plates_model, bm.front_plate_model})
            load_with_chain(part);
        Model* frame = model_load(bm.frame_model);
        ASSERT_NE(frame, nullptr);
        EXPECT_GE(model_triangles(frame), 300);
        // The frame is modelled about the frame body: its box holds every
        // collision sphere's centre, and the rider's pegs and seat are on it.
        float lo[3], hi[3];
        model_box(frame, lo, hi);
        for (int k = 0; k < frame_shape->count; k++)
            for (int a = 0; a < 3; a++) {
                EXPECT_GE(frame_shape->spheres[k].centre[a], lo[a]) << "sphere " << k << " axis " << a;
                EXPECT_LE(frame_shape->spheres[k].centre[a], hi[a]) << "sphere " << k << " axis " << a;
            }
        // Every part lies within a few feet of its body (not at bike
        // coordinates), and textured meshes are white.
        for (const char* part : {bm.frame_model, bm.fork_upper_model, bm.fork_lower_model, bm.swingarm_model}) {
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
        EXPECT_NEAR(hi[0], bm.grip_pos[1][0] - bm.steering_head_pos[0], 0.2);
        EXPECT_NEAR(lo[0], bm.grip_pos[0][0] - bm.steering_head_pos[0], 0.2);
    }
    EXPECT_EQ(families.size(), 36u);
}

TEST_F(Content, WheelsMatchTheirContactRings) {
    const BikeModel& bm = bike_models()[0];
    struct Case {
        const char* name;
        double ring, tube;
    } cases[] = {{"@front_wheel.jm", bm.front_ring_radius, bm.front_tube_radius},
                 {"@rear_wheel.jm", bm.rear_ring_radius, bm.rear_tube_radius}};
    for (const Case& c : cases) {
        Model* m = load_with_chain(c.name);
        ASSERT_NE(m, nullptr);
        double outer = 0, width = 0;
        for (const Mesh* mesh = m->meshes; mesh; mesh = mesh->next)
            for (int v = 0; v < mesh->vertex_count; v++) {
                const float* p = &mesh->positions[size_t(v) * 3];
                outer = std::max(outer, std::hypot(double(p[1]), double(p[2])));
                width = std::max(width, std::fabs(double(p[0])));
            }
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
        int thigh = s ? 8 : 6, shin = thigh + 1;
        double d = std::hypot(rest[shin][0] - rest[thigh][0], rest[shin][1] - rest[thigh][1], rest[shin][2] - rest[thigh][2]);
        EXPECT_NEAR(d, bm.limb_length[2], 1e-3);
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
                bool unweighted = w[0] == 0.25f && w[1] == 0.25f && w[2] == 0.25f && w[3] == 0.25f && b[0] == 0 &&
                                  b[1] == 0 && b[2] == 0 && b[3] == 0;
                ASSERT_FALSE(unweighted) << "vertex " << v;
            }
        }
    }
    // Moving the right forearm alone moves the right hand and not the left.
    Model* body = model_load("@rider_body.jm");
    ASSERT_NE(body, nullptr);
    float current[RIDER_BONE_COUNT][3], rot[RIDER_BONE_COUNT][9];
    for (int b = 0; b < RIDER_BONE_COUNT; b++) {
        for (int i = 0; i < 3; i++) current[b][i] = rest[b][i];
        for (int i = 0; i < 9; i++) rot[b][i] = i % 4 == 0 ? 1.0f : 0.0f;
    }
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
            const float* q = &mesh->positions[size_t(mesh->vertex_count + v) * 3];
            for (int s = 0; s < 2; s++) {
                double d = std::hypot(p[0] - bm.grip_pos[s][0], p[1] - bm.grip_pos[s][1], p[2] - bm.grip_pos[s][2]);
                if (d < 0.15) moved[s] = std::max(moved[s], double(q[1] - p[1]));
            }
        }
    EXPECT_GT(moved[1], 0.9);
    EXPECT_LT(moved[0], 1e-4);
}

TEST_F(Content, BikeAndRiderTexturesDecodeWithPlateColours) {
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
        names.insert(t.substr(0, t.size() - 4) + "_norm.png");
        names.insert(t.substr(0, t.size() - 4) + "_spec.png");
    }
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
        ASSERT_NE(img.info.find("[numberbackground:"), std::string::npos) << n;
        ASSERT_NE(img.info.find("[numberforeground:"), std::string::npos) << n;
        uint8_t bg[3], fg[3];
        plate_colours(img.info.c_str(), bg, fg);
        int contrast = std::abs(bg[0] - fg[0]) + std::abs(bg[1] - fg[1]) + std::abs(bg[2] - fg[2]);
        EXPECT_GT(contrast, 200) << n << ": the number must stand out from its plate";
    }
    EXPECT_GE(bike_textures.size(), 36u + 36u + 5u);
}

namespace {

// A reader of engine sound descriptions and their tables, written from the
// file formats: what the ".braap" says, and every cell of its table.
struct SoundCellRead {
    std::vector<int> remap;
    int cycles = 0;
    std::string path;
    std::string recording;  // raw bytes
};
struct EngineSoundRead {
    std::string table_path;
    double low_torque = -2.5, high_torque = 2.5;
    int pipe_values = 0;
    std::vector<double> rpms, loads;
    std::vector<SoundCellRead> cells;
};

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
    if (text.empty()) return *why = "no file " + name, false;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        line = line.substr(0, line.find('#'));
        std::istringstream w(line);
        std::string key;
        if (!(w >> key)) continue;
        if (key == "soundtable") w >> out->table_path;
        else if (key == "lowtorque") w >> out->low_torque;
        else if (key == "hightorque") w >> out->high_torque;
        else if (key == "pipe")
            for (double v; w >> v;) out->pipe_values++;
    }
    std::istringstream t(data_text(out->table_path));
    std::string magic;
    int rows = 0, cols = 0;
    if (!(t >> magic >> rows >> cols) || magic != "SOUNDTABLE" || rows < 1 || cols < 1)
        return *why = "bad table header in " + out->table_path, false;
    out->rpms.resize(size_t(rows));
    out->loads.resize(size_t(cols));
    for (double& r : out->rpms) t >> r;
    for (double& l : out->loads) t >> l;
    for (int i = 0; i < rows * cols; i++) {
        SoundCellRead c;
        for (int k; (t >> k) && k != -1;) c.remap.push_back(k);
        double cycles;
        if (!(t >> cycles >> c.path)) return *why = "truncated table " + out->table_path, false;
        c.cycles = int(cycles);
        c.recording = data_text(c.path);
        out->cells.push_back(c);
    }
    return true;
}

// One recorded cycle resampled to `n` points and scaled to unit energy.
std::vector<double> cycle_shape(const SoundCellRead& c, int n) {
    size_t samples = c.recording.size() / 2, per = samples / size_t(c.cycles);
    std::vector<double> v(static_cast<size_t>(n), 0.0);
    double energy = 0;
    for (int i = 0; i < n; i++) {
        size_t j = size_t(i) * per / size_t(n);
        int16_t s = int16_t(uint8_t(c.recording[2 * j]) | (uint8_t(c.recording[2 * j + 1]) << 8));
        v[size_t(i)] = s;
        energy += double(s) * s;
    }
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
            for (int k = 0; k * 500 <= m.redline_rpm; k++)
                peak = std::max(peak, double(m.open_torque[k])), least = std::min(least, double(m.closed_torque[k]));
        }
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
            double c = 0;
            for (size_t i = 0; i < shapes[a].size(); i++) c += shapes[a][i] * shapes[b][i];
            EXPECT_LT(c, 0.9) << classes[a] << " sounds like " << classes[b];
        }
}
