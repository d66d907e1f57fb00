// The ground's level of detail and ground-texture planning, without GL:
// split distances in work units, refinement, the mesh's watertightness on a
// real track, the near windows, stamps and shading blocks, and the software
// method's picture.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <tuple>

#include "data/data.h"
#include "gfx/image.h"
#include "terrain/terrain.h"
#include "terrain/terrain_local.h"
#include "terrain/terrain_test_util.h"

using namespace gr;

namespace {

// A field in the terrain record, heights from `h(c, r)`, shading at 1.0.
template <typename F>
void make_field(int n, float spacing, F h) {
    terrain_free();
    terrain_allocate(&terrain, n, spacing);
    terrain.surface_count = 1;
    for (int r = 0; r < terrain.dim; r++)
        for (int c = 0; c < terrain.dim; c++) terrain.heights[size_t(r) * size_t(terrain.dim) + size_t(c)] = h(c, r);
    terrain.low = terrain.high = terrain.heights[0];
    for (int i = 0; i < terrain.dim * terrain.dim; i++) {
        terrain.low = std::fmin(terrain.low, terrain.heights[i]);
        terrain.high = std::fmax(terrain.high, terrain.heights[i]);
    }
    std::fill(terrain.shading, terrain.shading + size_t(terrain.dim) * size_t(terrain.dim) * 3, uint8_t(128));
}

float hills(int c, int r) { return 20 * std::sin(c * 0.05f) * std::cos(r * 0.07f) + 3 * std::sin(c * 0.9f + r * 0.4f); }

void look(float x, float y, float z, float dx, float dy, float dz) {
    const float eye[3] = {x, y, z}, dir[3] = {dx, dy, dz};
    terrain_set_view(eye, dir);
}

class LodTest : public ::testing::Test {
protected:
    void SetUp() override { ground_options = GroundOptions{}; }
    void TearDown() override {
        terrain_free();
        ground_options = GroundOptions{};
    }
};

TEST_F(LodTest, SplitDistancesResumeByWorkUnitsAndSwapWhenComplete) {
    make_field(6, 2, hills);
    ASSERT_EQ(terrain_lod_update(-1), 1);
    const std::vector<float> whole = terrain.lod.split;
    EXPECT_EQ(terrain_lod_update(8000), 1) << "nothing changed: up to date at once";

    // A change restarts the work; until it completes the old values stay in use.
    terrain.heights[40 * terrain.dim + 40] += 30;
    terrain.change_counter++;
    int calls = 1;
    while (terrain_lod_update(8000) == 0) {
        EXPECT_EQ(terrain.lod.split, whole) << "swapped before the computation ended";
        ASSERT_LT(++calls, 1000);
    }
    EXPECT_GT(calls, 5) << "8000 units should take several calls for a 129 x 129 field";
    EXPECT_NE(terrain.lod.split, whole);
    const std::vector<float> after = terrain.lod.split;

    // The same work in one go gives the same values.
    terrain.change_counter++;
    ASSERT_EQ(terrain_lod_update(-1), 1);
    EXPECT_EQ(terrain.lod.split, after);

    // A change while computing: the finished pass is not up to date, and the
    // next one takes the change in.
    terrain.change_counter++;
    EXPECT_EQ(terrain_lod_update(100), 0);
    terrain.heights[10 * terrain.dim + 90] -= 25;
    terrain.change_counter++;
    int left = 0;
    while (terrain_lod_update(8000) == 0) ASSERT_LT(++left, 2000);
    EXPECT_EQ(terrain.lod.counter_done, terrain.change_counter);
    const std::vector<float> resumed = terrain.lod.split;
    terrain.change_counter++;
    terrain_lod_update(-1);
    EXPECT_EQ(terrain.lod.split, resumed);
}

TEST_F(LodTest, SplitDistanceGrowsWithErrorAndCoversFinerNeighbours) {
    ground_options.detail_scale = 0.01f;
    make_field(4, 2, [](int c, int r) { return (c == 9 && r == 9) ? 8.0f : 0.0f; });
    terrain_lod_update(-1);
    const int n = 4;
    // The leaf holding the spike: its error is 8, so it splits 800 feet out
    // (plus its half diagonal).
    const float leaf = terrain.lod.split[lod_level_offset(n) + 4 * 16 + 4];
    const float half_diag = terrain.field_size * float(M_SQRT1_2) / 16;
    EXPECT_NEAR(std::sqrt(leaf), 8 / 0.01f + half_diag, 0.01f);
    // Every node reaches at least as far as a finer neighbour of its children
    // plus the distance between their centres.
    for (int L = 0; L < n; L++)
        for (int y = 0; y < (1 << L); y++)
            for (int x = 0; x < (1 << L); x++) {
                const float k = std::sqrt(terrain.lod.split[lod_level_offset(L) + size_t(y * (1 << L) + x)]);
                const float node = terrain.field_size / float(1 << L);
                const float cx = (x + 0.5f) * node, cz = (y + 0.5f) * node;
                const int side = 1 << (L + 1);
                for (int fy = std::max(0, 2 * y - 1); fy <= std::min(side - 1, 2 * y + 2); fy++)
                    for (int fx = std::max(0, 2 * x - 1); fx <= std::min(side - 1, 2 * x + 2); fx++) {
                        const bool out_x = fx < 2 * x || fx > 2 * x + 1, out_y = fy < 2 * y || fy > 2 * y + 1;
                        if (out_x == out_y) continue;  // a child, or only a corner touches
                        const float fk = std::sqrt(terrain.lod.split[lod_level_offset(L + 1) + size_t(fy * side + fx)]);
                        const float d = std::hypot((fx + 0.5f) * node / 2 - cx, (fy + 0.5f) * node / 2 - cz);
                        EXPECT_GE(k + 1e-3f, fk + d) << "level " << L << " node " << x << "," << y;
                    }
            }
}

// Every flagged node at a level, as (x, y).
std::set<std::pair<int, int>> flagged_at(int L) {
    std::set<std::pair<int, int>> out;
    for (int y = 0; y < (1 << L); y++)
        for (int x = 0; x < (1 << L); x++)
            if (lod_flagged(terrain, L, x, y)) out.insert({x, y});
    return out;
}

TEST_F(LodTest, FlatFieldSplitsOnlyWhereItMust) {
    // Far from a flat field nothing splits for its error: what is split is
    // the always-split levels and the near windows (clamped to the corner
    // nearest the eye).
    const int n = 8;
    make_field(n, 2, [](int, int) { return 5.0f; });
    terrain_lod_update(-1);
    look(-5000, 50, -5000, 1, 0, 1);
    terrain_refine(&terrain);
    int col, row;
    terrain_eye_cell(terrain, &col, &row);
    for (int L = 0; L <= n; L++) {
        std::set<std::pair<int, int>> want;
        for (int y = 0; y < (1 << L); y++)
            for (int x = 0; x < (1 << L); x++) {
                bool split = L <= n - 6;
                if (L >= 1) {
                    const NearWindow w = near_window(col, row, n - L, n);
                    split = split || (x >= w.x && x < w.x + w.size && y >= w.y && y < w.y + w.size);
                }
                if (split) want.insert({x, y});
            }
        EXPECT_EQ(flagged_at(L), want) << "level " << L;
    }
    // The windows sit at the corner: 4 x 4 nodes of each level below n - 6.
    EXPECT_EQ(flagged_at(n).size(), 16u);
    EXPECT_TRUE(lod_flagged(terrain, n, 0, 0));

    // The same eye over hills splits more: the error reaches that far, down
    // to nodes large enough to show at that distance (the 8-foot nodes of
    // level n - 1 would be half a pixel across; they stay as on flat ground).
    make_field(n, 2, hills);
    ground_options.detail_scale = 0.0005f;
    terrain_lod_update(-1);
    look(-5000, 50, -5000, 1, 0, 1);
    terrain_refine(&terrain);
    EXPECT_GT(flagged_at(n - 4).size(), 16u);
    EXPECT_EQ(flagged_at(n - 1).size(), 16u);
}

// The grid vertex of a mesh position.
std::pair<int, int> grid_of(const float* v) {
    return {int(std::lround(v[2] / terrain.spacing)), int(std::lround(v[4] / terrain.spacing))};
}

// Checks that the mesh is closed: every edge inside the field is used by
// exactly two triangles, once in each direction, and every triangle faces up.
void expect_watertight(const TerrainMesh& mesh, const std::string& where) {
    std::vector<std::tuple<int, int, int, int>> edges;
    int down = 0;
    for (int key : mesh.used) {
        const GroundBatch& b = mesh.batches[size_t(key)];
        ASSERT_EQ(b.indices.size() % 3, 0u) << where;
        for (uint32_t i : b.indices) ASSERT_LT(size_t(i) * 5, b.vertices.size()) << where << ": index past the vertices";
        const float* v = b.vertices.data();
        for (size_t i = 0; i < b.indices.size(); i += 3) {
            std::pair<int, int> p[3] = {grid_of(&v[b.indices[i] * 5]), grid_of(&v[b.indices[i + 1] * 5]),
                                        grid_of(&v[b.indices[i + 2] * 5])};
            const long cross = long(p[1].second - p[0].second) * (p[2].first - p[0].first) -
                               long(p[1].first - p[0].first) * (p[2].second - p[0].second);
            if (cross <= 0) down++;
            for (int e = 0; e < 3; e++) {
                const auto a = p[e], b = p[(e + 1) % 3];
                edges.emplace_back(a.first, a.second, b.first, b.second);
            }
        }
    }
    EXPECT_EQ(size_t(mesh.triangles), edges.size() / 3) << where << ": triangles counted";
    EXPECT_EQ(down, 0) << where << ": triangles facing down";
    std::sort(edges.begin(), edges.end());
    const int last = terrain.dim - 1;
    int open = 0;
    for (size_t i = 0; i < edges.size(); i++) {
        const auto [c0, r0, c1, r1] = edges[i];
        const bool border = (c0 == c1 && (c0 == 0 || c0 == last)) || (r0 == r1 && (r0 == 0 || r0 == last));
        if (border) continue;
        const bool twice = (i > 0 && edges[i - 1] == edges[i]) || (i + 1 < edges.size() && edges[i + 1] == edges[i]);
        if (twice || !std::binary_search(edges.begin(), edges.end(), std::make_tuple(c1, r1, c0, r0))) open++;
    }
    EXPECT_EQ(open, 0) << where << ": edges without exactly one opposite (cracks)";
}

TEST_F(LodTest, RedmesaHasNoCracksFromManyEyes) {
    grtest::TestDirs dirs = grtest::make_test_dirs();
    setenv("GR_HOME", std::filesystem::current_path().c_str(), 1);
    data_free();
    ASSERT_EQ(terrain_load("@redmesa", GROUND_NONE), 1) << "the generated tracks are in the build directory";
    ASSERT_EQ(terrain_lod_update(0), 1) << "the load computes the split distances";
    ground_layout(&terrain);
    std::mt19937 rng(20);
    std::uniform_real_distribution<float> pos(-200, terrain.field_size + 200), up(2, 300);
    TerrainMesh mesh;
    int drawn = 0;
    for (int i = 0; i < 30; i++) {
        const float x = pos(rng), z = pos(rng), y = terrain_height_at(x, z) + up(rng);
        look(x, y, z, 0, -1, 0);  // straight down: nothing is behind the eye
        terrain_refine(&terrain);
        int L = 0, cx = 0, cy = 0;
        const std::string where = "eye " + std::to_string(x) + "," + std::to_string(z);
        EXPECT_FALSE(terrain_find_crack(terrain, &L, &cx, &cy)) << where << ": level " << L << " " << cx << "," << cy;
        terrain_mesh_build(terrain, &mesh);
        drawn += mesh.triangles;
        if (i % 6 == 0) expect_watertight(mesh, where);
    }
    EXPECT_GT(drawn / 30, 1000);
    // Looking level along +x, what lies behind the eye is left out.
    look(1000, 200, 1000, 1, 0, 0);
    terrain_refine(&terrain);
    terrain_mesh_build(terrain, &mesh);
    for (int key : mesh.used)
        for (size_t i = 2; i < mesh.batches[size_t(key)].vertices.size(); i += 5)
            ASSERT_GE(mesh.batches[size_t(key)].vertices[i], 1000 - terrain.field_size / 8 - 1);
    terrain_free();
    grtest::remove_test_dirs(dirs);
}

// Far ground is not split into triangles too small to show: a node splits
// only while its side is more than ten times the error allowed at its
// distance (and never beyond four of its sides), whatever its own error asks;
// near the eye the error still rules, and the mesh stays whole. Hills that
// ask for fine detail everywhere, at detail scales where either bound rules.
TEST_F(LodTest, DistantNodesStopSplittingAtAShareOfTheirDistance) {
    const int n = 8;
    make_field(n, 2, hills);
    const float scales[] = {0.0025f, 0.0005f, 0.05f};
    const float eyes[][3] = {{10, 30, 10}, {500, 8, 20}, {-300, 60, 700}};
    TerrainMesh mesh;
    for (float scale : scales) {
        ground_options.detail_scale = scale;
        terrain.change_counter++;
        ASSERT_EQ(terrain_lod_update(-1), 1);
        const float reach = std::max(4.0f, 0.1f / scale);
        for (const auto& e : eyes) {
            look(e[0], e[1], e[2], 0, -1, 0);  // straight down: nothing is behind the eye
            terrain_refine(&terrain);
            int col, row;
            terrain_eye_cell(terrain, &col, &row);
            const std::string where = "scale " + std::to_string(scale) + " eye " + std::to_string(e[0]) + "," +
                                      std::to_string(e[2]);
            int capped = 0, split_far = 0, wrong = 0;
            std::string first;
            for (int L = n - 5; L <= n; L++) {
                const NearWindow w = near_window(col, row, n - L, n);
                const float side = terrain.field_size / float(1 << L);
                for (int y = 0; y < (1 << L); y++)
                    for (int x = 0; x < (1 << L); x++) {
                        if (x >= w.x && x < w.x + w.size && y >= w.y && y < w.y + w.size) continue;  // always split
                        if (!lod_flagged(terrain, L - 1, x / 2, y / 2)) continue;  // not reached
                        const float dx = (float(x) + 0.5f) * side - e[0], dz = (float(y) + 0.5f) * side - e[2];
                        const float d = std::sqrt(dx * dx + dz * dz);
                        const size_t i = lod_level_offset(L) + size_t(y) * size_t(1 << L) + size_t(x);
                        const bool error_asks = d * d < terrain.lod.split[i];
                        const bool flagged = lod_flagged(terrain, L, x, y);
                        // Split exactly when the error asks and it lies within reach.
                        const bool near = d < reach * side * 0.999f, beyond = d > reach * side * 1.001f;
                        if ((flagged && (!error_asks || beyond)) || (!flagged && error_asks && near)) {
                            if (!wrong++) first = "level " + std::to_string(L) + " node " + std::to_string(x) + "," +
                                                  std::to_string(y) + (flagged ? " split" : " whole");
                        }
                        split_far += flagged && d > side * 8;
                        capped += !flagged && error_asks;
                    }
            }
            EXPECT_EQ(wrong, 0) << where << ": first " << first;
            EXPECT_GT(capped, 0) << where << ": the hills ask for more than is drawn";
            if (reach > 8) {
                EXPECT_GT(split_far, 0) << where << ": the error still splits beyond the windows";
            }
            int L = 0, cx = 0, cy = 0;
            EXPECT_FALSE(terrain_find_crack(terrain, &L, &cx, &cy)) << where << ": level " << L << " " << cx << "," << cy;
            terrain_mesh_build(terrain, &mesh);
            expect_watertight(mesh, where);
        }
    }
}

TEST_F(LodTest, NearWindowsFollowTheEye) {
    struct Case {
        int eye, k, n, start, size;
    } cases[] = {
        {0, 0, 9, 0, 4},        {513, 0, 9, 255, 4},    {514, 0, 9, 255, 4},   {515, 0, 9, 256, 4},
        {516, 0, 9, 256, 4},    {1024, 0, 9, 508, 4},   {512, 5, 9, 6, 4},     {-300, 3, 9, 0, 4},
        {5000, 2, 9, 124, 4},   {40, 2, 3, 0, 2},       {5, 3, 3, 0, 1},       {5, 4, 3, 0, 0},
    };
    for (const Case& c : cases) {
        const NearWindow w = near_window(c.eye, c.eye, c.k, c.n);
        EXPECT_EQ(w.x, c.start) << "eye " << c.eye << " level " << c.k;
        EXPECT_EQ(w.size, c.size) << "eye " << c.eye << " level " << c.k;
    }
    // The eye stays in the middle two positions of its window.
    for (int e = 200; e < 800; e += 7)
        for (int k = 0; k < 4; k++) {
            const NearWindow w = near_window(e, e, k, 9);
            const int pos = e >> (k + 1);
            EXPECT_TRUE(pos == w.x + 1 || pos == w.x + 2) << e << " " << k;
        }
}

// Renders (on paper) every texture the plan asks for until it asks no more.
std::vector<int> render_until_idle(Terrain* t) {
    std::vector<int> keys, far;
    ground_far_unrendered(*t, &far);
    for (int key : far) ground_texture_done(t, key);
    for (int i = 0; i < 1000; i++) {
        ground_windows_move(t);
        const int key = ground_next_texture(*t);
        if (key < 0) break;
        keys.push_back(key);
        ground_texture_done(t, key);
    }
    return keys;
}

TEST_F(LodTest, OneWindowStepRendersOnlyTheNewColumn) {
    make_field(9, 2, hills);
    terrain.method = GROUND_TEXSUBIMAGE;
    for (int k = 0; k < NEAR_LEVELS; k++) {
        SCOPED_TRACE("level " + std::to_string(k));
        ground_options.texture_level = k;
        ground_layout(&terrain);
        // An eye whose coarser windows stay put when it moves one step.
        int eye = 0;
        for (int e = 300; e < 700 && !eye; e++) {
            bool still = true;
            for (int j = k + 1; j < NEAR_LEVELS; j++)
                still = still && near_window(e, e, j, 9).x == near_window(e + (2 << k), e, j, 9).x;
            if (still && near_window(e, e, k, 9).x + 1 == near_window(e + (2 << k), e, k, 9).x) eye = e;
        }
        ASSERT_NE(eye, 0);
        look(float(eye) * 2 + 1, 100, float(eye) * 2 + 1, 0, -1, 0);
        const std::vector<int> first = render_until_idle(&terrain);
        EXPECT_EQ(int(first.size()), 16 * (NEAR_LEVELS - k));
        // Coarse levels were rendered first.
        for (size_t i = 1; i < first.size(); i++) EXPECT_GE(first[i - 1] / 16, first[i] / 16);

        look(float(eye + (2 << k)) * 2 + 1, 100, float(eye) * 2 + 1, 0, -1, 0);
        const std::vector<int> step = render_until_idle(&terrain);
        ASSERT_EQ(step.size(), 4u);
        const NearWindow w = terrain.ground.window[k];
        for (int key : step) {
            EXPECT_EQ(key / 16, k);
            const NearSlot& s = terrain.ground.near[k][key % 16];
            EXPECT_EQ(s.x, w.x + w.size - 1) << "not the new column";
        }
    }
}

TEST_F(LodTest, ChangesStampTheTexturesOverThemOldestFirst) {
    make_field(9, 2, hills);
    terrain.method = GROUND_TEXSUBIMAGE;
    ground_layout(&terrain);
    look(1001, 100, 1001, 0, -1, 0);
    render_until_idle(&terrain);

    // Software method: the textures over the rectangle, and only those.
    terrain.ground.frame = 40;
    ground_region_changed(&terrain, 501, 501, 501, 501);
    terrain.ground.frame = 41;
    ground_region_changed(&terrain, 11, 11, 11, 11);
    std::vector<int> stale;
    for (int key = 0; key < FAR_BATCH0 + int(terrain.ground.far.size()); key++) {
        GroundTexture* g = ground_key_texture(terrain, key);
        if (g && g->stamp) stale.push_back(key);
    }
    // Vertex (501, 501) lies inside one texture of each near level and one
    // far texture; (11, 11) only inside a far texture.
    EXPECT_EQ(stale.size(), size_t(NEAR_LEVELS + 2));
    const std::vector<int> order = render_until_idle(&terrain);
    ASSERT_EQ(order.size(), stale.size());
    EXPECT_EQ(order.front(), 0 * 16 + ((500 / 2) & 3) * 4 + ((500 / 2) & 3)) << "finest of the oldest first";
    EXPECT_EQ(order.back(), FAR_BATCH0) << "the younger change last";

    // Hardware methods: a changed shading block first, then its textures.
    terrain.method = GROUND_FRAMEBUFFER;
    ground_region_changed(&terrain, 501, 501, 501, 501);
    EXPECT_EQ(ground_next_texture(terrain), -1) << "nothing to render before the block is refreshed";
    const int b = ground_block_take(&terrain);
    ASSERT_GE(b, 0);
    const ShadingBlock& block = terrain.ground.blocks[size_t(b)];
    EXPECT_TRUE(block.start <= 501 && block.start + block.span > 501);
    EXPECT_EQ(ground_block_take(&terrain), -1) << "one block holds the rectangle";
    ground_stamp_region(&terrain, block.c0, block.r0, block.c1, block.r1);
    EXPECT_EQ(render_until_idle(&terrain).size(), size_t(NEAR_LEVELS + 1));

    // Every far and near region lies inside the block chosen for it.
    for (int key = 0; key < FAR_BATCH0 + int(terrain.ground.far.size()); key++) {
        if (key < FAR_BATCH0 && !terrain.ground.near[key / 16][key % 16].valid) continue;
        const GroundRegion r = ground_key_region(terrain, key);
        const ShadingBlock& s = terrain.ground.blocks[size_t(ground_block_for(terrain, r))];
        EXPECT_LE(s.start, 2 * r.x);
        EXPECT_LE(s.start_row, 2 * r.y);
        EXPECT_GE(s.start + s.span - 1, 2 * (r.x + r.tiles));
        EXPECT_GE(s.start_row + s.span - 1, 2 * (r.y + r.tiles));
    }
}

TEST_F(LodTest, LevelSixUsesFarTexturesOnly) {
    make_field(8, 2, hills);
    terrain_lod_update(-1);
    terrain.method = GROUND_TEXSUBIMAGE;
    ground_options.texture_level = 6;
    ground_layout(&terrain);
    look(501, 50, 501, 0, -1, 0);
    const std::vector<int> keys = render_until_idle(&terrain);
    EXPECT_TRUE(keys.empty()) << "near textures were rendered";
    terrain_refine(&terrain);
    TerrainMesh mesh;
    terrain_mesh_build(terrain, &mesh);
    ASSERT_FALSE(mesh.used.empty());
    for (int key : mesh.used) EXPECT_GE(key, FAR_BATCH0);

    // With near levels allowed, the ground under the eye uses the finest.
    ground_options.texture_level = 0;
    render_until_idle(&terrain);
    terrain_mesh_build(terrain, &mesh);
    EXPECT_LT(*std::min_element(mesh.used.begin(), mesh.used.end()), 16);
}

TEST(GroundCompose, TilesDecalsAndShading) {
    terrain_free();
    terrain_allocate(&terrain, 2, 2);  // 4 x 4 tiles, 16 feet a side
    terrain.surface_count = 2;
    // Two surfaces: a 32 x 32 image whose border is black (never sampled)
    // around red, and a solid blue one.
    Image red, blue;
    for (Image* im : {&red, &blue}) {
        im->data.width = im->data.height = 32;
        im->data.channels = 4;
        im->data.pixels.assign(32 * 32 * 4, 0);
        for (int y = 0; y < 32; y++)
            for (int x = 0; x < 32; x++) {
                uint8_t* p = &im->data.pixels[size_t(y * 32 + x) * 4];
                const bool inner = x > 0 && x < 31 && y > 0 && y < 31;
                p[0] = im == &red && inner ? 200 : 0;
                p[2] = im == &blue ? 100 : 0;
                p[3] = 255;
            }
        image_build_mips(&im->data, false);
    }
    terrain.surfaces[0].pixels = red.data.pixels.data();
    terrain.surfaces[1].pixels = blue.data.pixels.data();
    for (int i = 0; i < 2; i++) terrain.surfaces[i].width = terrain.surfaces[i].height = 32;
    terrain.tilemap[1 * 4 + 2] = 1;  // tile (2, 1) is blue
    const size_t D = size_t(terrain.dim);
    for (size_t i = 0; i < D * D * 3; i++) terrain.shading[i] = 128;  // brightness 1.0
    for (size_t r = 0; r < D; r++)
        for (int k = 0; k < 3; k++) terrain.shading[(r * D + 0) * 3 + size_t(k)] = 64;  // column 0 at half

    // A half-transparent white decal over tile (0, 3), turned a quarter: it
    // covers x 0..4 and z 13..15 feet.
    Image white;
    white.data.width = white.data.height = 4;
    white.data.channels = 4;
    white.data.pixels.assign(4 * 4 * 4, 255);
    for (int i = 0; i < 16; i++) white.data.pixels[size_t(i) * 4 + 3] = 128;
    Decal d;
    d.pixels = white.data.pixels.data();
    d.width = d.height = 4;
    d.x = 2, d.z = 14, d.size = 4, d.aspect = 0.5f, d.angle = float(M_PI / 2);
    d.sin_angle = std::sin(d.angle), d.cos_angle = std::cos(d.angle);
    terrain.decals.push_back(d);
    decals_bin(&terrain);

    const int size = 128;  // 32 texels a tile, 8 a foot
    std::vector<uint8_t> rgb(size * size * 3);
    EXPECT_EQ(ground_compose(terrain, GroundRegion{0, 0, 4}, size, rgb.data()), 1);
    auto at = [&](int x, int y, int c) { return int(rgb[(size_t(y) * size + size_t(x)) * 3 + size_t(c)]); };
    EXPECT_NEAR(at(48, 16, 0), 201, 1);  // red (times 2 * 128 / 255); the black border never shows
    EXPECT_NEAR(at(33, 1, 0), 201, 1);
    EXPECT_NEAR(at(80, 48, 2), 100, 1);  // the blue tile
    EXPECT_EQ(at(80, 48, 0), 0);
    EXPECT_NEAR(at(0, 16, 0), 104, 2) << "shading interpolated toward the dark column";
    EXPECT_NEAR(at(16, 112, 0), 229, 2) << "half the decal's white over red";
    EXPECT_NEAR(at(16, 112, 2), 129, 2);
    EXPECT_EQ(at(40, 112, 2), 0) << "beyond the decal's 4 feet along x";
    EXPECT_EQ(at(16, 98, 2), 0) << "before the decal's 13 feet along z";
    // A region of one tile, scaled up, is the same picture.
    std::vector<uint8_t> one(size * size * 3);
    ground_compose(terrain, GroundRegion{2, 1, 1}, size, one.data());
    EXPECT_NEAR(int(one[(64 * size + 64) * 3 + 2]), 100, 1);
    terrain_free();
}

TEST(GroundCompose, DecalPiecesForTheOddRenderer) {
    EXPECT_TRUE(renderer_needs_decal_pieces("ATI Radeon X1270 Series"));
    EXPECT_FALSE(renderer_needs_decal_pieces("llvmpipe (LLVM 15.0.6, 256 bits)"));
    EXPECT_FALSE(renderer_needs_decal_pieces(nullptr));
    EXPECT_EQ(decal_piece_count(1000, false), 1);
    EXPECT_EQ(decal_piece_count(256, true), 1);
    EXPECT_EQ(decal_piece_count(257, true), 2);
    EXPECT_EQ(decal_piece_count(1000, true), 4);
}

}  // namespace
