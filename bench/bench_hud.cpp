// The text-heavy overlays against bare copies of their quads: a full console
// (50 message lines with colour codes, the input field) and a 40-rider
// results board, each drawn as the game draws it and then as the same glyph
// quads laid out once and only submitted. Each iteration ends in glFinish, so
// the figures include the rasteriser's work, the same on both sides.
#include <benchmark/benchmark.h>

#include "bench_support.h"

#include <GL/gl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/app.h"
#include "data/data.h"
#include "gfx/gl.h"
#include "gfx/image.h"
#include "gfx/text.h"
#include "plix/plix.h"
#include "track/track.h"
#include "ui/ui.h"

namespace {

const int W = 1280, H = 720;

// The window, the GL uploads and the game's font, once.
bool set_up() {
    static bool ready = false, tried = false;
    if (tried) return ready;
    tried = true;
    benchsupport::use_build_data();
    gr::data_free();
    gr::PlixWindow* w = gr::plix_open_gl_window("bench", W, H, 24, 0, 16, 0, 0);
    if (!w) return false;
    gr::gl_renderer_install();
    ready = gr::font_load(&gr::font_main, "@font.png", nullptr);
    gr::text_font_set(&gr::font_main);
    return ready;
}

// Fifty lines such as a busy online session leaves: chat in colours, logs.
void fill_messages() {
    const char* colours[4] = {"\x1b[1;31m", "\x1b[32m", "\x1b[1;33m", "\x1b[m"};
    for (int i = 0; i < gr::CONSOLE_SHOWN; i++) {
        char line[160];
        snprintf(line, sizeof line, "%sRider %02d\x1b[m: lap %d split %d:%02d.%03d %sgap +%d.%03d\x1b[m to the leader", colours[i % 4],
                 i, i % 5 + 1, i % 3, (i * 7) % 60, (i * 37) % 1000, colours[(i + 1) % 4], i % 9, (i * 53) % 1000);
        gr::msg_print(line);
    }
}

gr::ResultsBoard forty_riders() {
    gr::ResultsBoard b;
    b.shown = b.official = true;
    b.title = "Final Results";
    for (int i = 0; i < 40; i++) {
        gr::ResultsBoardRow r;
        char buf[32];
        r.slot = i;
        r.position = std::to_string(i + 1);
        snprintf(buf, sizeof buf, "%3d", 100 + i);
        r.number = buf;
        r.lap = "L" + std::to_string(3 - i / 30);
        snprintf(buf, sizeof buf, "%7.3f", i * 1.237);
        r.gap = buf;
        snprintf(buf, sizeof buf, "%d:%02d.%03d", 1, 40 + i / 3, (i * 71) % 1000);
        r.best = buf;
        r.best_lap = "(" + std::to_string(i % 3 + 1) + ")";
        b.rows.push_back(r);
    }
    b.total = "Total Race Time: 5:12.345";
    return b;
}

void backdrop() {
    glDisable(GL_TEXTURE_2D);
    glColor4f(0, 0, 0, 0.75f);
    glBegin(GL_QUADS);
    glVertex2f(0, 0), glVertex2f(W, 0), glVertex2f(W, H), glVertex2f(0, H);
    glEnd();
}

void BM_ConsoleDraw(benchmark::State& state) {
    if (!set_up()) return state.SkipWithError("no display or no font");
    fill_messages();
    glViewport(0, 0, W, H);
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT);
        gr::hud_begin(W, H);
        gr::console_draw(W, H);
        glFinish();
    }
}
BENCHMARK(BM_ConsoleDraw)->UseRealTime();

void BM_ConsoleBareQuads(benchmark::State& state) {
    if (!set_up()) return state.SkipWithError("no display or no font");
    fill_messages();
    const float px = H / 56.0f;
    gr::TextBatch text;
    float y = H - px * 1.5f;
    for (int i = gr::CONSOLE_SHOWN; i >= 1; i--, y -= px)
        gr::text_batch_add(&text, px / 2, y, px, 0.85f, 0.85f, 0.85f, 1,
                           gr::messages.lines[(gr::messages.next - i + gr::MESSAGE_RING) % gr::MESSAGE_RING],
                           gr::TEXT_CALLER_COLOUR);
    gr::text_batch_add(&text, px / 2, px * 1.2f, px, 1, 1, 1, 1, "> _", gr::TEXT_CALLER_COLOUR);
    glViewport(0, 0, W, H);
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT);
        gr::hud_begin(W, H);
        backdrop();
        gr::text_batch_draw(text);
        glFinish();
    }
    state.counters["quads"] = double(text.quads.size());
}
BENCHMARK(BM_ConsoleBareQuads)->UseRealTime();

void BM_ResultsBoardDraw(benchmark::State& state) {
    if (!set_up()) return state.SkipWithError("no display or no font");
    const gr::ResultsBoard board = forty_riders();
    glViewport(0, 0, W, H);
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT);
        gr::hud_begin(W, H);
        gr::hud_results_board_draw(board, 3, W, H);
        glFinish();
    }
}
BENCHMARK(BM_ResultsBoardDraw)->UseRealTime();

// The board's cells laid out once where the board puts them: every cell
// shadowed, the rows that fit on the screen; no strips.
void BM_ResultsBoardBareQuads(benchmark::State& state) {
    if (!set_up()) return state.SkipWithError("no display or no font");
    const gr::ResultsBoard board = forty_riders();
    const float unit = H / 480.0f, px = 14 * unit, line = px * 1.15f;
    const float x = (W - 420 * unit) / 2, column[6] = {0, 40, 90, 140, 230, 330};
    float y = H - 70 * unit;
    gr::TextBatch text;
    auto put = [&](float tx, const std::string& s) {
        gr::text_batch_add_shadowed(&text, tx, y - px, px, 1, 1, 1, 1, s.c_str());
    };
    put(x + 150 * unit, board.title);
    y -= line * 1.5f;
    const char* heads[6] = {"Pos.", "No.", "Lap", "Gap", "Best Time", "BLap"};
    for (int c = 0; c < 6; c++) put(x + column[c] * unit, heads[c]);
    y -= line;
    for (size_t i = 0; i < board.rows.size() && y > line; i++, y -= line) {
        const gr::ResultsBoardRow& r = board.rows[i];
        const std::string* texts[6] = {&r.position, &r.number, &r.lap, &r.gap, &r.best, &r.best_lap};
        for (int c = 0; c < 6; c++) put(x + column[c] * unit, *texts[c]);
    }
    glViewport(0, 0, W, H);
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT);
        gr::hud_begin(W, H);
        gr::text_batch_draw(text);
        glFinish();
    }
    state.counters["quads"] = double(text.quads.size());
}
BENCHMARK(BM_ResultsBoardBareQuads)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
