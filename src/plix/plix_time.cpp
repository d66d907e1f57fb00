// The platform clock and precise sleeping. Event stamps come from SDL's
// millisecond tick clock; the platform clock counts microseconds from the
// same origin, so a stamp and plix_time can be compared directly.
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <sched.h>

#include "data/data.h"
#include "plix/plix_local.h"

namespace gr {

namespace {

std::once_flag clock_once;
uint64_t origin_ns = 0;  // performance-counter nanoseconds at SDL tick 0

uint64_t counter_ns() {
    static const uint64_t freq = SDL_GetPerformanceFrequency();
    const uint64_t c = SDL_GetPerformanceCounter();
    return freq == 1000000000ull ? c : uint64_t((unsigned __int128)c * 1000000000ull / freq);
}

// SDL's tick clock and its performance counter read the same monotonic
// clock; the ticks' origin is found by catching the moment a tick begins.
void find_origin() {
    const uint64_t t0 = SDL_GetTicks64();
    uint64_t t;
    uint64_t ns;
    do {
        ns = counter_ns();
        t = SDL_GetTicks64();
    } while (t == t0);
    origin_ns = ns - t * 1000000ull;
}

}  // namespace

int64_t plix_now_usec() {
    std::call_once(clock_once, find_origin);
    return int64_t((counter_ns() - origin_ns) / 1000);
}

int64_t plix_usec_from_sdl_ms(uint32_t ms) {
    std::call_once(clock_once, find_origin);
    // SDL's 32-bit stamps wrap after 49 days; take the wrap nearest to now.
    const int64_t now_ms = plix_now_usec() / 1000;
    int64_t full = (now_ms & ~int64_t(0xFFFFFFFF)) | ms;
    if (full > now_ms + 0x80000000ll) full -= 0x100000000ll;
    return full * 1000;
}

void plix_time(int32_t* sec, int32_t* usec) {
    const int64_t us = plix_now_usec();
    *sec = int32_t(us / 1000000);
    *usec = int32_t(us % 1000000);
}

double plix_seconds() { return double(plix_now_usec()) * 1e-6; }

void plix_sleep(int32_t sec, int32_t usec) {
    const int64_t start = plix_now_usec();
    const int64_t target = start + int64_t(sec) * 1000000 + usec;
    // The system sleeps all but the last millisecond, which is spent yielding.
    const int64_t sleep_us = target - start - 1000;
    if (sleep_us > 0) {
        timespec ts{time_t(sleep_us / 1000000), long(sleep_us % 1000000) * 1000L};
        while (nanosleep(&ts, &ts) != 0) {
        }
    }
    while (plix_now_usec() < target) sched_yield();
}

const char* plix_last_error() { return last_error(); }

void plix_error(const char* format, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    log_error(text);
}

}  // namespace gr
