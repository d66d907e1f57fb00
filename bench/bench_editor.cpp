// The editor's brush on a 1025 x 1025 field: one tick of the largest Raise
// brush (Radius 128, re-shading included) and of Smooth at the largest
// Granularity, each against a bare pass adding a constant over the same
// square; and an undo snapshot against a plain copy of its bytes (into one
// buffer, and into a ring of eight as the undo ring is).
#include <benchmark/benchmark.h>

#include "bench_support.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "editor/editor.h"
#include "plix/plix.h"
#include "terrain/terrain.h"

namespace {

const int N = 9;  // 2^9: 1025 samples a side, 1 foot apart

void make_editor() {
    static bool made = false;
    if (made) return;
    made = true;
    benchsupport::flat_field(N, 1);
    gr::Terrain& t = gr::terrain;
    const size_t D = size_t(t.dim);
    for (size_t r = 0; r < D; r++)
        for (size_t c = 0; c < D; c++)
            t.heights[r * D + c] = 20.0f * std::sin(float(c) * 0.01f) * std::cos(float(r) * 0.013f);
    gr::editor_load(&t, "@tracks/bench");
    gr::editor_set_window(1024, 768);
    gr::setting_set_number(&gr::editor->s.radius, 128);
}

// The brush at the field's middle with the button held.
void stroke(int mode) {
    gr::EditorState& e = *gr::editor;
    e.mode = mode;
    e.anchor_x = e.anchor_z = -1;
    e.dirty = false;  // every tick starts from the same working heights
    gr::editor_pointer(e.width / 2, e.height / 2);
    gr::editor_key(gr::PLIX_MOUSE_LEFT, true);
}

// The square a Radius 128 brush visits: 257 x 257 samples.
void BM_BareAddOverTheBrushSquare(benchmark::State& state) {
    make_editor();
    gr::Terrain& t = gr::terrain;
    const int D = t.dim, c0 = D / 2 - 128, r0 = D / 2 - 128;
    for (auto _ : state) {
        for (int r = r0; r <= r0 + 256; r++) {
            float* row = t.heights + size_t(r) * size_t(D);
            for (int c = c0; c <= c0 + 256; c++) row[c] += 0.001f;
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BareAddOverTheBrushSquare)->Unit(benchmark::kMillisecond);

// The re-shading share of a tick: the brush's square grown by one sample.
void BM_ReshadeTheBrushSquare(benchmark::State& state) {
    make_editor();
    const int D = gr::terrain.dim, c0 = D / 2 - 129, r0 = D / 2 - 129;
    for (auto _ : state) gr::terrain_mark_changed(c0, r0, c0 + 258, r0 + 258);
}
BENCHMARK(BM_ReshadeTheBrushSquare)->Unit(benchmark::kMillisecond);

// A tick alone (the re-shading waits for the frame), a tick with its
// re-shading (a frame of one tick), and a frame of 16 ticks (the most a frame
// runs) with its one re-shading, reported per tick. Ticks alternate Raise
// and Lower, so every vertex under the brush moves every tick (a held Raise
// alone would soon leave the heights at its target and the tick idle).
void raise_or_lower(int64_t tick) { gr::editor->mode = tick & 1 ? gr::MODE_LOWER : gr::MODE_RAISE; }

void BM_EditorTickRaiseRadius128(benchmark::State& state) {
    make_editor();
    gr::setting_set_number(&gr::editor->s.strength, -5);
    stroke(gr::MODE_RAISE);
    int64_t tick = 0;
    for (auto _ : state) {
        raise_or_lower(tick++);
        gr::editor_tick();
    }
    gr::editor_key(gr::PLIX_MOUSE_LEFT, false);
}
BENCHMARK(BM_EditorTickRaiseRadius128)->Unit(benchmark::kMillisecond);

void BM_EditorTickRaiseRadius128Reshaded(benchmark::State& state) {
    make_editor();
    gr::setting_set_number(&gr::editor->s.strength, -5);
    stroke(gr::MODE_RAISE);
    int64_t tick = 0;
    for (auto _ : state) {
        raise_or_lower(tick++);
        gr::editor_tick();
        gr::editor_shade_flush();
    }
    gr::editor_key(gr::PLIX_MOUSE_LEFT, false);
}
BENCHMARK(BM_EditorTickRaiseRadius128Reshaded)->Unit(benchmark::kMillisecond);

void BM_EditorFrameOf16TicksRadius128(benchmark::State& state) {
    make_editor();
    gr::setting_set_number(&gr::editor->s.strength, -5);
    stroke(gr::MODE_RAISE);
    int64_t tick = 0;
    for (auto _ : state) {
        for (int i = 0; i < 16; i++) {
            raise_or_lower(tick++);
            gr::editor_tick();
        }
        gr::editor_shade_flush();
    }
    gr::editor_key(gr::PLIX_MOUSE_LEFT, false);
    state.counters["per_tick"] = benchmark::Counter(16, benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
}
BENCHMARK(BM_EditorFrameOf16TicksRadius128)->Unit(benchmark::kMillisecond);

void BM_EditorTickSmoothLargestGranularity(benchmark::State& state) {
    make_editor();
    gr::setting_set_number(&gr::editor->s.granularity, 1);
    stroke(gr::MODE_SMOOTH);
    gr::editor_tick();  // the summed heights are built once per stroke
    for (auto _ : state) gr::editor_tick();
    gr::editor_key(gr::PLIX_MOUSE_LEFT, false);
}
BENCHMARK(BM_EditorTickSmoothLargestGranularity)->Unit(benchmark::kMillisecond);

// Heights (4 bytes), shading and tilemap of the whole field, as a snapshot holds.
void BM_PlainCopyOfASnapshotsBytes(benchmark::State& state) {
    make_editor();
    const gr::Terrain& t = gr::terrain;
    const size_t D = size_t(t.dim), S = size_t(t.half_size);
    std::vector<float> h(D * D);
    std::vector<uint8_t> s(D * D * 3), m(S * S);
    for (auto _ : state) {
        std::memcpy(h.data(), t.heights, D * D * sizeof(float));
        std::memcpy(s.data(), t.shading, D * D * 3);
        std::memcpy(m.data(), t.tilemap, S * S);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PlainCopyOfASnapshotsBytes)->Unit(benchmark::kMillisecond);

// The same bytes into eight buffers in turn, as the undo ring's slots are
// written: the ring does not stay in the cache as one buffer does.
void BM_PlainCopyIntoARingOfEight(benchmark::State& state) {
    make_editor();
    const gr::Terrain& t = gr::terrain;
    const size_t D = size_t(t.dim), S = size_t(t.half_size);
    struct Slot {
        std::vector<float> h;
        std::vector<uint8_t> s, m;
    };
    std::vector<Slot> ring(8, Slot{std::vector<float>(D * D), std::vector<uint8_t>(D * D * 3), std::vector<uint8_t>(S * S)});
    size_t next = 0;
    for (auto _ : state) {
        Slot& slot = ring[next];
        next = (next + 1) % ring.size();
        std::memcpy(slot.h.data(), t.heights, D * D * sizeof(float));
        std::memcpy(slot.s.data(), t.shading, D * D * 3);
        std::memcpy(slot.m.data(), t.tilemap, S * S);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PlainCopyIntoARingOfEight)->Unit(benchmark::kMillisecond);

void BM_UndoSnapshot(benchmark::State& state) {
    make_editor();
    for (auto _ : state) gr::editor_snapshot();
}
BENCHMARK(BM_UndoSnapshot)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
