// Frame pacing: how much simulated time a frame advances for the wall time it
// took, and the frame-time histogram the console shows.
#include <algorithm>
#include <cstdio>

#include "app/game.h"

namespace gr {

// A locked frame rate always advances one whole frame and sleeps away what is left of it. Warp
// jumps 100 ticks. Otherwise the wall time is advanced, capped at MAX_FRAME_ADVANCE. Less than one
// tick returns -1, meaning no advance yet, and sets the sleep to reach a tick.
double frame_advance(double elapsed, double lock_fps, bool warp, bool online, double* sleep_for) {
    *sleep_for = 0;
    if (!online && lock_fps > 0) {
        const double frame = 1.0 / lock_fps;
        if (elapsed < frame) *sleep_for = frame - elapsed;
        return frame;
    }
    if (!online && warp) return 100 * TICK_SECONDS;
    if (elapsed >= TICK_SECONDS) return std::min(elapsed, MAX_FRAME_ADVANCE);
    *sleep_for = TICK_SECONDS - elapsed;
    return -1;
}

void histogram_add(FrameHistogram* h, double elapsed) {
    int bucket = 0;
    double limit = TICK_SECONDS;
    // Bucket limits double from one tick, and the last bucket takes the rest; three ticks passes
    // the limits of 1 and 2 ticks and lands in bucket 2.
    while (bucket < HISTOGRAM_BUCKETS - 1 && elapsed >= limit) {
        bucket++;
        limit *= 2;
    }
    h->counts[bucket]++;
}

void histogram_note_advance(FrameHistogram* h, double advance) {
    // The first frame seeds both extremes, whatever they held before.
    if (h->frames == 0 || advance < h->shortest) h->shortest = advance;
    if (h->frames == 0 || advance > h->longest) h->longest = advance;
    h->frames++;
}

std::string histogram_text(const FrameHistogram& h) {
    std::string s;
    char buf[32];
    for (int b = 0; b < HISTOGRAM_BUCKETS; b++) {
        snprintf(buf, sizeof buf, "%d=%d ", 128 >> b, h.counts[b]);
        s += buf;
    }
    return s;
}

}  // namespace gr
