// Model files: materials, texture coordinates, bone weights, tangents,
// broken files, the cache with detail variants, skinning and POV export.
#include <cmath>
#include <cstdio>

#include "gfx_test_util.h"

using namespace gfxtest;

namespace {

// Fixture whose `load` stores a model text under a name and loads it back through the "@" form of
// that name, so each test can build its input inline.
class ModelTest : public GfxTest {
protected:
    // Returns whatever `model_load` gives for "@" + name, so a rejected text comes back as nullptr
    // and the cases below can test for that.
    gr::Model* load(const std::string& name, const std::string& text) {
        put(name, text);
        return gr::model_load(("@" + name).c_str());
    }
};

// One triangle: three vertices (position, normal, u v [, weights]) and indices.
const char* const triangle = "0 0 0  0 0 1  0 0.25\n1 0 0  0 0 1  1 0.25\n0 1 0  0 0 1  0 1\n0 1 2\n";

// Mesh headers read as shininess, alpha, red, green, blue, vertex count, triangle count; a
// negative shininess marks the mesh as blended.
TEST_F(ModelTest, MaterialsTexcoordsAndOldFormat) {
    std::string jm = std::string("JM1\n") + "32 0.5 1 0.5 0.25 3 1\n" + triangle +  // opaque: alpha 1
                     "-1 0.5 0 1 0 3 1\n" + triangle;                               // blended: alpha from file
    gr::Model* m = load("two.jm", jm);
    ASSERT_NE(m, nullptr);
    gr::Mesh* a = m->meshes;
    ASSERT_NE(a, nullptr);
    gr::Mesh* b = a->next;
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->next, nullptr);
    // The file gives alpha 0.5 here, but with shininess 32 the mesh is opaque and alpha is forced
    // to 1. The blended mesh keeps the file's 0.5.
    EXPECT_EQ(std::vector<float>(a->colour, a->colour + 4), (std::vector<float>{1, 0.5f, 0.25f, 1}));
    EXPECT_EQ(std::vector<float>(b->colour, b->colour + 4), (std::vector<float>{0, 1, 0, 0.5f}));
    EXPECT_FLOAT_EQ(a->shininess, 32);
    EXPECT_TRUE(b->blended);
    EXPECT_TRUE(a->blended);  // the first mesh speaks for the model
    EXPECT_EQ(a->name, "@two.jm");
    EXPECT_FLOAT_EQ(a->texcoords[1], 0.75f);  // v 0.25 in the file
    // Vertex 2 has v = 1 in the file and reads back as 1 - 1 = 0, the same flip as the 0.25 to
    // 0.75 above.
    EXPECT_FLOAT_EQ(a->texcoords[5], 0.0f);
    EXPECT_EQ(a->triangles, (std::vector<uint32_t>{0, 1, 2}));

    // Without a "JM" line the text starts with the counts "3 1". The mesh is then white, shininess
    // 32, opaque and has no bones.
    gr::Model* old = load("old.jm", std::string("3 1\n") + triangle);
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(std::vector<float>(old->meshes->colour, old->meshes->colour + 4), (std::vector<float>{1, 1, 1, 1}));
    EXPECT_FLOAT_EQ(old->meshes->shininess, 32);
    EXPECT_FALSE(old->meshes->blended);
    EXPECT_EQ(old->meshes->bone_count, 0);
}

TEST_F(ModelTest, BoneWeightsKeepTheFourLargestAndWarnOncePerMesh) {
    // Five bones. Vertex 0: five weights, the smallest last; vertex 1: five,
    // the smallest first; vertex 2: none at all.
    std::string jm = "JM2\n5 rider_skeleton\n32 1 1 1 1 3 1\n"
                     "0 0 0 0 0 1 0 0  0.4 0.3 0.2 0.1 0.05\n"
                     "1 0 0 0 0 1 1 0  0.05 0.1 0.2 0.3 0.4\n"
                     "0 1 0 0 0 1 0 1  0 0 0 0 0\n"
                     "0 1 2\n";
    // The substring starts at the second mesh header, so the same mesh block is appended once
    // more, giving two meshes in one model.
    gr::Model* m = load("rider.jm", jm + jm.substr(jm.find("32 1 1")));  // the same mesh twice
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->bone_count, 5);
    EXPECT_EQ(m->skeleton, "rider_skeleton");
    // Vertices 0 and 1 both exceed four influences in each mesh, yet the warning appears only once
    // per mesh, two in all.
    EXPECT_EQ(messages_with("Warning: vertex with more than 4 bone influences in '@rider.jm'"), 2);

    const gr::Mesh* mesh = m->meshes;
    ASSERT_NE(mesh->next, nullptr);
    // Collects vertex v's non-zero influences as (bone, weight) pairs sorted by bone index, so the
    // kept set can be compared regardless of slot order.
    auto weights_of = [&](int v) {
        std::vector<std::pair<int, float>> w;
        for (int k = 0; k < 4; ++k)
            if (mesh->bone_weights[v * 4 + k] > 0) w.push_back({mesh->bone_indices[v * 4 + k], mesh->bone_weights[v * 4 + k]});
        std::sort(w.begin(), w.end());
        return w;
    };
    auto v0 = weights_of(0), v1 = weights_of(1);
    ASSERT_EQ(v0.size(), 4u);
    ASSERT_EQ(v1.size(), 4u);
    // Vertex 0 loses bone 4, whose weight 0.05 is the smallest, and vertex 1 loses bone 0 for the
    // same reason.
    const int want0[] = {0, 1, 2, 3}, want1[] = {1, 2, 3, 4};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(v0[k].first, want0[k]);
        EXPECT_EQ(v1[k].first, want1[k]);
    }
    // The kept weights 0.4 + 0.3 + 0.2 + 0.1 sum to 1, so after normalising the largest stays 0.4.
    EXPECT_NEAR(v0[0].second, 0.4f, 1e-6);  // normalised over the four kept
    EXPECT_NEAR(v1[3].second, 0.4f, 1e-6);
    // Vertex 2 has all five weights zero, and each of its four slots ends up as 0.25.
    for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(mesh->bone_weights[2 * 4 + k], 0.25f);
    // Skinned meshes hold the bind pose and the posed copy.
    EXPECT_EQ(mesh->positions.size(), 3u * 3 * 2);
}

TEST_F(ModelTest, TangentsFollowIncreasingU) {
    // u grows along +x (file v along +y); a second triangle mirrors u and is
    // flipped to the handedness of the first; a third has degenerate
    // texture coordinates.
    std::string jm = "JM1\n32 1 1 1 1 9 3\n"
                     "0 0 0 0 0 1 0 0\n2 0 0 0 0 1 1 0\n0 2 0 0 0 1 0 1\n"
                     "0 0 0 0 0 1 1 0\n2 0 0 0 0 1 0 0\n0 2 0 0 0 1 1 1\n"
                     "0 0 0 0 0 1 0 0\n0 3 0 0 0 1 0 0\n1 0 0 0 0 1 0 0\n"
                     "0 1 2 3 4 5 6 7 8\n";
    // Three triangles of three vertices each. The header "9 3" counts vertices and triangles, and
    // the index line covers all nine vertices.
    gr::Model* m = load("t.jm", jm);
    ASSERT_NE(m, nullptr);
    // Tangents hold three floats per vertex, so t[3 * 3] is the first vertex of the second
    // triangle and t[6 * 3] the first of the third.
    const std::vector<float>& t = m->meshes->tangents;
    // From (0,0,0) at u 0 to (2,0,0) at u 1, dP/du is (2,0,0). The value is compared unnormalised.
    EXPECT_FLOAT_EQ(t[0], 2);  // dP/du of the first triangle
    EXPECT_FLOAT_EQ(t[1], 0);
    EXPECT_FLOAT_EQ(t[3 * 3], 2);  // mirrored: flipped back to the same side
    EXPECT_FLOAT_EQ(t[6 * 3 + 1], 1.0f / 1048576);  // along the longer edge, length 2^-20
    EXPECT_FLOAT_EQ(t[6 * 3], 0);
}

TEST_F(ModelTest, BrokenFilesAndTruncatedMeshes) {
    std::string mesh = std::string("32 1 1 1 1 3 1\n") + triangle;
    // Each case names the file and gives its text and the number of meshes the loader should keep.
    struct Case {
        const char* name;
        std::string text;
        // The triangle literal is 21 + 21 + 18 = 60 characters of vertex lines, so substr(0, 60)
        // keeps three whole vertices without their index line.
        int meshes;  // 0: no model
    } cases[] = {
        {"a.jm", "", 0},
        {"b.jm", "JM3\n" + mesh, 0},
        {"c.jm", "JM\n" + mesh, 0},
        {"d.jm", "JM1\n", 0},
        {"e.jm", "JM1\n" + mesh.substr(0, mesh.size() - 4), 0},
        {"f.jm", "JM1\n32 1 1 1 1 3 1\n" + std::string(triangle).substr(0, 60) + "\n0 1 3\n", 0},
        {"g.jm", "JM1\n32 1 1 1 1 -3 1\n", 0},
        {"h.jm", "JM1\n32 1 1 1 1 2000000000 2000000000\n1 2 3\n", 0},
        {"i.jm", "JM2\n-1 x\n" + mesh, 0},
        {"j.jm", "JM2\n2 x\n" + mesh, 0},  // weights missing
        {"k.jm", "JM1\n" + mesh + mesh + "32 1 1 1 1 3 1\n0 0 0\n", 2},
        {"l.jm", "JM1\n" + mesh + "32 1 1 1 1 3 1\n" + std::string(triangle).substr(0, 60) + "\n0 1 -1\n" + mesh, 1},
        {"m.jm", "JM1\n" + mesh + "garbage", 1},
        {"n.jm", "3 1\n0 0 0", 0},
    };
    // Case "e" cuts the index line to a single index and "f" refers to vertex 3 of three. Cases
    // "k", "l" and "m" keep the good meshes before the bad data: a cut-off third mesh, a mesh with
    // index -1 followed by a good one, and trailing garbage.
    for (const Case& c : cases) {
        gr::Model* m = load(c.name, c.text);
        int n = 0;
        if (m)
            for (gr::Mesh* x = m->meshes; x; x = x->next) ++n;
        EXPECT_EQ(n, c.meshes) << c.name;
        // A model is returned exactly when at least one mesh survived. Every fully broken file
        // gives nullptr rather than an empty model.
        EXPECT_EQ(m != nullptr, c.meshes > 0) << c.name;
    }
    // A name that was never written gives nullptr as well.
    EXPECT_EQ(gr::model_load("@nothing.jm"), nullptr);
}

TEST_F(ModelTest, DetailVariantsAreSortedByFactor) {
    std::string jm = std::string("JM1\n32 1 1 1 1 3 1\n") + triangle;
    put("models/rock.jm", jm);
    put("models/rock_lod3.jm", jm);
    put("models/rock_lod1.jm", jm);
    // The gzipped variant is still found, and its name below is reported without ".gz".
    put("models/rock_lod2.jm.gz", grtest::gzip_bytes(jm));
    // "_lodge" does not follow the "_lod" + number pattern and is ignored. lod4 is unreadable and
    // is left out of the chain.
    put("models/rock_lodge.jm", jm);  // not a detail variant
    put("models/rock_lod4.jm", "broken");
    gr::Model* m = gr::model_load("@models/rock.jm");
    ASSERT_NE(m, nullptr);
    std::vector<float> factors;
    std::vector<std::string> names;
    for (gr::Model* v = m->lod_next; v; v = v->lod_next) {
        factors.push_back(v->lod_factor);
        names.push_back(v->name);
    }
    // The chain is sorted by level, with factors 2, 4 and 8 for levels 1, 2 and 3, that is, 2 to
    // the power of the level.
    EXPECT_EQ(factors, (std::vector<float>{2, 4, 8}));
    EXPECT_EQ(names, (std::vector<std::string>{"@models/rock_lod1.jm", "@models/rock_lod2.jm", "@models/rock_lod3.jm"}));
}

TEST_F(ModelTest, CacheGenerationsAndPairs) {
    std::string jm = std::string("JM1\n32 1 1 1 1 3 1\n") + triangle;
    put("bikes/mine/frame.jm", jm);
    put("bikes/stock/fork.jm", jm);
    gr::Model* perm = gr::model_load("@bikes/mine/frame.jm");
    ASSERT_NE(perm, nullptr);
    // A second load of the same name returns the cached pointer rather than a new model.
    EXPECT_EQ(gr::model_load("@bikes/mine/frame.jm"), perm);
    // A path differing only in case still finds the cached model, and one warning about the
    // mismatch is expected.
    EXPECT_EQ(gr::model_load("@bikes/MINE/frame.jm"), perm);
    EXPECT_EQ(messages_with("Warning: case mismatch on '@bikes/MINE/frame.jm'"), 1);

    // Models loaded after this call belong to the current track generation, while `perm` was
    // loaded before it.
    gr::texture_track_load_begin();
    // The request names a picture. Its stem with ".jm" is tried in the picture's folder and then
    // in the fallback folder, where the fork actually is.
    gr::Model* fork = gr::model_load_pair("@bikes/mine/fork.png", "@bikes/stock", true);
    ASSERT_NE(fork, nullptr);
    EXPECT_EQ(fork->name, "@bikes/stock/fork.jm");
    EXPECT_EQ(gr::model_load_pair("@bikes/mine/frame-custom.png", nullptr, false), nullptr);
    // The trailing slash on the fallback folder does not double in the message:
    // "@bikes/stock/wheel.jm".
    EXPECT_EQ(gr::model_load_pair("@bikes/mine/wheel.png", "@bikes/stock/", true), nullptr);
    EXPECT_EQ(messages_with("Warning: Can't load @bikes/mine/wheel.jm or @bikes/stock/wheel.jm"), 1);
    // With no fallback folder the warning names only the first path.
    EXPECT_EQ(gr::model_load_pair("@bikes/mine/swingarm.png", nullptr, true), nullptr);
    EXPECT_EQ(messages_with("Warning: Can't load @bikes/mine/swingarm.jm"), 1);

    gr::texture_track_load_begin();
    // Starting another generation and freeing stale models without `true` drops the fork of the
    // previous generation but keeps `perm`.
    gr::model_free_stale(false);
    ASSERT_EQ(gr::model_cache.models.size(), 1u);  // the fork of the last track went
    EXPECT_EQ(gr::model_cache.models[0], perm);
    // With `true` every cached model is freed, `perm` included.
    gr::model_free_stale(true);
    EXPECT_TRUE(gr::model_cache.models.empty());
}

TEST_F(ModelTest, CpuSkinningBlendsBoneTransforms) {
    // Two bones; the vertex at (1, 0, 0) is weighted 3:1.
    std::string jm = "JM2\n2 s\n32 1 1 1 1 3 1\n"
                     "1 0 0  1 0 0  0 0  3 1\n"
                     "1 1 0  1 0 0  1 0  0 1\n"
                     "0 1 0  1 0 0  0 1  1 0\n"
                     "0 1 2\n";
    gr::Model* m = load("s.jm", jm);
    ASSERT_NE(m, nullptr);
    // Bone 0 stays; bone 1 turns 90 degrees about z around (1, 0, 0) and moves by (0, 0, 2).
    const float rest[] = {0, 0, 0, 1, 0, 0};
    // Each bone takes three floats of position; bone 1 rests at (1,0,0) and moves to (1,0,2),
    // while bone 0 stays at the origin.
    const float current[] = {0, 0, 0, 1, 0, 2};
    // Nine floats per bone: bone 0 keeps the identity matrix and bone 1's matrix is filled from
    // the quaternion at rot + 9.
    float rot[18] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const float q[4] = {std::sqrt(0.5f), 0, 0, std::sqrt(0.5f)};
    gr::bone_rotation_from_quaternion(q, rot + 9);
    gr::BonePose pose;
    pose.bone_count = 2;
    pose.rest = rest;
    pose.current = current;
    pose.rotations = rot;
    // Vertex 0's file weights "3 1" become 0.75 and 0.25, which the worked sum below uses.
    ASSERT_TRUE(gr::model_skin(m, &pose));
    const gr::Mesh* mesh = m->meshes;
    const float* p = gr::mesh_draw_positions(mesh);
    const float* n = gr::mesh_draw_normals(mesh);
    // Vertex 0: 0.75 (1, 0, 0) + 0.25 ((1, 0, 0) + (0, 0, 2)) = (1, 0, 0.5).
    EXPECT_NEAR(p[0], 1, 1e-6);
    EXPECT_NEAR(p[1], 0, 1e-6);
    EXPECT_NEAR(p[2], 0.5, 1e-6);
    // Vertex 1, all bone 1: (0, 1, 0) from the bone turned to (-1, 0, 0), then + (1, 0, 2).
    EXPECT_NEAR(p[3], 0, 1e-6);
    EXPECT_NEAR(p[4], 0, 1e-6);
    EXPECT_NEAR(p[5], 2, 1e-6);
    EXPECT_NEAR(n[3], 0, 1e-6);  // its normal (1, 0, 0) turned to (0, 1, 0)
    EXPECT_NEAR(n[4], 1, 1e-6);
    // `mesh->positions` still holds vertex 1 at (1,1,0), so the posed result lives in a separate
    // copy.
    EXPECT_FLOAT_EQ(mesh->positions[3], 1);  // the bind pose is untouched
    EXPECT_FLOAT_EQ(mesh->positions[4], 1);

    // A pose whose bone count differs from the model's two bones is refused.
    pose.bone_count = 3;
    EXPECT_FALSE(gr::model_skin(m, &pose));
    pose.bone_count = 2;
    // Turning CPU skinning off also makes `model_skin` return false.
    gr::gfx_options.cpu_skinning = false;
    EXPECT_FALSE(gr::model_skin(m, &pose));
}

// Consecutive meshes of one material become one mesh holding their vertices
// and triangles in order; a change of colour, shininess or alpha starts the
// next one, and a model without such a run has no joined chain.
TEST_F(ModelTest, ConsecutiveMeshesOfOneMaterialAreJoinedInOrder) {
    // Builds one mesh header plus a triangle starting at x. The x offsets keep the positions of
    // each part distinct so the joined copy can be checked in order.
    auto mesh = [](const char* material, float x) {
        char v[200];
        std::snprintf(v, sizeof v, "%s 3 1\n%g 0 0  0 0 1  0 0\n%g 0 0  0 0 1  1 0\n%g 1 0  0 0 1  0 1\n0 1 2\n",
                      material, x, x + 1, x);
        return std::string(v);
    };
    // Same header layout as above: red and blue differ in colour, shiny_red only in shininess, and
    // glass is blended with alpha 0.5.
    const char *red = "32 1 1 0 0", *shiny_red = "60 1 1 0 0", *blue = "32 1 0 0 1", *glass = "-1 0.5 1 0 0";
    struct Case {
        std::vector<const char*> materials;
        std::vector<int> runs;  // meshes per joined mesh; empty: nothing joins
    } cases[] = {
        {{red, red, blue, red}, {2, 1, 1}},
        {{red, red, red}, {3}},
        {{red, blue, red}, {}},
        {{red, shiny_red, red}, {}},
        {{glass, glass, red}, {2, 1}},
        {{red}, {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string jm = "JM1\n";
        // Mesh i starts at x = 10 * i.
        for (size_t i = 0; i < c.materials.size(); i++) jm += mesh(c.materials[i], float(10 * i));
        const std::string name = "join" + std::to_string(n++) + ".jm";
        gr::Model* m = load(name, jm);
        ASSERT_NE(m, nullptr) << name;
        // No joined chain is built when no two neighbours share a material, as with red, blue,
        // red.
        if (c.runs.empty()) {
            EXPECT_EQ(m->joined, nullptr) << name;
            continue;
        }
        const gr::Mesh* from = m->meshes;
        const gr::Mesh* j = m->joined;
        // Once any run exists, the joined chain covers every mesh, so single meshes appear as runs
        // of 1. `from` advances through the original meshes in step with `j`.
        for (int count : c.runs) {
            ASSERT_NE(j, nullptr) << name;
            EXPECT_EQ(j->vertex_count, 3 * count) << name;
            EXPECT_EQ(j->triangle_count, count) << name;
            EXPECT_EQ(j->shininess, from->shininess) << name;
            EXPECT_EQ(std::vector<float>(j->colour, j->colour + 4), std::vector<float>(from->colour, from->colour + 4));
            std::vector<float> positions, texcoords, tangents;
            std::vector<uint32_t> triangles;
            for (int k = 0; k < count; k++, from = from->next) {
                // The k-th part of a run has its indices shifted by 3 * k, the three vertices of
                // each earlier part.
                for (uint32_t i : from->triangles) triangles.push_back(i + uint32_t(3 * k));
                positions.insert(positions.end(), from->positions.begin(), from->positions.end());
                texcoords.insert(texcoords.end(), from->texcoords.begin(), from->texcoords.end());
                tangents.insert(tangents.end(), from->tangents.begin(), from->tangents.end());
            }
            EXPECT_EQ(j->triangles, triangles) << name;
            EXPECT_EQ(j->positions, positions) << name;
            EXPECT_EQ(j->texcoords, texcoords) << name;
            EXPECT_EQ(j->tangents, tangents) << name;
            j = j->next;
        }
        EXPECT_EQ(j, nullptr) << name;
        EXPECT_EQ(m->joined->blended, m->meshes->blended) << name << ": the first mesh speaks for the model";
    }
}

// Joined skinned meshes keep the bind poses first and the posed copies after
// them, and skinning the joined mesh poses every vertex as skinning the
// meshes one by one does.
TEST_F(ModelTest, JoinedSkinnedMeshesPoseLikeTheirParts) {
    const std::string part = "32 1 1 1 1 3 1\n"
                             "1 0 0  1 0 0  0 0  3 1\n"
                             "1 1 0  1 0 0  1 0  0 1\n"
                             "0 1 0  1 0 0  0 1  1 0\n"
                             "0 1 2\n";
    const std::string other = "32 1 1 1 1 3 1\n"
                              "2 0 1  0 1 0  0 0  0 1\n"
                              "3 1 1  0 1 0  1 0  1 1\n"
                              "2 1 2  0 1 0  0 1  1 0\n"
                              "0 2 1\n";
    // Two skinned parts with the same material, so they join into a single mesh of six vertices.
    gr::Model* m = load("skinned_join.jm", "JM2\n2 s\n" + part + other);
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->joined, nullptr);
    ASSERT_EQ(m->joined->next, nullptr);
    const gr::Mesh* j = m->joined;
    EXPECT_EQ(j->bone_count, 2);
    // Six vertices times three floats, doubled for the bind pose followed by the posed copy.
    ASSERT_EQ(j->positions.size(), 6u * 3 * 2);
    ASSERT_EQ(j->bone_weights.size(), 6u * 4);
    ASSERT_EQ(j->bone_indices.size(), 6u * 4);
    const float rest[] = {0, 0, 0, 1, 0, 0};
    // Unlike the earlier skinning test, bone 0 also moves here, by (0,0,1), so both bones change
    // every vertex.
    const float current[] = {0, 0, 1, 1, 0, 2};
    float rot[18] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const float q[4] = {std::sqrt(0.5f), 0, 0, std::sqrt(0.5f)};
    gr::bone_rotation_from_quaternion(q, rot + 9);
    gr::BonePose pose;
    pose.bone_count = 2, pose.rest = rest, pose.current = current, pose.rotations = rot;
    ASSERT_TRUE(gr::model_skin(m, &pose));
    // Skinning the joined chain on its own must give the same posed positions and normals as
    // skinning the separate meshes.
    ASSERT_TRUE(gr::model_skin_chain(m, m->joined, &pose));
    std::vector<float> parts, normals;
    for (const gr::Mesh* p = m->meshes; p; p = p->next) {
        parts.insert(parts.end(), gr::mesh_draw_positions(p), gr::mesh_draw_positions(p) + 9);
        normals.insert(normals.end(), gr::mesh_draw_normals(p), gr::mesh_draw_normals(p) + 9);
    }
    EXPECT_EQ(std::vector<float>(gr::mesh_draw_positions(j), gr::mesh_draw_positions(j) + 18), parts);
    EXPECT_EQ(std::vector<float>(gr::mesh_draw_normals(j), gr::mesh_draw_normals(j) + 18), normals);
    // Index 9 is the x of the joined mesh's fourth vertex, which is the second part's first vertex
    // (2, 0, 1) in bind pose.
    EXPECT_FLOAT_EQ(j->positions[9], 2);  // the bind pose of the second part is untouched
    EXPECT_FLOAT_EQ(j->positions[11], 1);
}

TEST_F(ModelTest, PovMesh2Text) {
    gr::Model* m = load("p.jm", std::string("JM1\n32 1 1 1 1 3 1\n") + triangle);
    ASSERT_NE(m, nullptr);
    // An "@" path opened for writing lands under the test home directory, where it is read back
    // below.
    gr::DataFile* f = gr::file_open("@p.pov", "w");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(gr::mesh_write_pov(m->meshes, f));
    gr::file_close(f);
    // Output is POV-Ray mesh2 text with six-digit floats. The uv values show the loader's flipped
    // v: 0.25 is written as 0.75 and 1 as 0.
    EXPECT_EQ(grtest::read_file(dirs.home + "p.pov"),
              "mesh2 {\n"
              "\tvertex_vectors {\n\t\t3\n"
              "\t\t<0.000000,0.000000,0.000000>,\n\t\t<1.000000,0.000000,0.000000>,\n\t\t<0.000000,1.000000,0.000000>\n\t}\n"
              "\tnormal_vectors {\n\t\t3\n"
              "\t\t<0.000000,0.000000,1.000000>,\n\t\t<0.000000,0.000000,1.000000>,\n\t\t<0.000000,0.000000,1.000000>\n\t}\n"
              "\tuv_vectors {\n\t\t3\n"
              "\t\t<0.000000,0.750000>,\n\t\t<1.000000,0.750000>,\n\t\t<0.000000,0.000000>\n\t}\n"
              "\tface_indices {\n\t\t1\n"
              "\t\t<0,1,2>\n\t}\n"
              "}\n");
}

}  // namespace
