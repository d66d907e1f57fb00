// Allocation: the tracked allocators (recording every live block when
// GR_CHECK_ALLOC is set), xmalloc and interned strings, and the fatal
// out-of-memory path.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "data/data_local.h"

namespace gr {

namespace {

enum { ALLOC_TABLE_MAX = 1048576, FATAL_RESERVE = 256 * 1024 };

// Process-wide; checking is decided once, on the first tracked allocation.
// The lock is recursive because running out of memory while a record is
// being made takes the fatal path, whose clean-ups free memory too.
struct AllocCheck {
    std::recursive_mutex lock;
    bool decided = false;
    bool on = false;
    int serial = 0;
    std::unordered_map<uintptr_t, int> live;  // address -> serial
};
AllocCheck& alloc_check() {
    // Built in static storage, never destroyed: it outlives every static
    // destructor, and making it needs no memory that could run out.
    alignas(AllocCheck) static unsigned char storage[sizeof(AllocCheck)];
    static AllocCheck* check = new (storage) AllocCheck;
    return *check;
}

bool checking(AllocCheck& a) {
    if (!a.decided) {
        a.decided = true;
        a.on = getenv("GR_CHECK_ALLOC") != nullptr;
    }
    return a.on;
}

void record(AllocCheck& a, uintptr_t p) {
    if (a.live.size() >= ALLOC_TABLE_MAX) {
        fputs("Too many allocations to check!\n", stderr);
        a.on = false;
        a.live.clear();
        return;
    }
    try {
        a.live[p] = a.serial++;
    } catch (const std::bad_alloc&) {
        fatal_out_of_memory();
    }
}

bool on_record(AllocCheck& a, uintptr_t p) { return a.live.count(p) != 0; }

void report_unknown(uintptr_t p) {
    fprintf(stderr, "Allocation not found for %p!\n", reinterpret_cast<void*>(p));
}

bool forget(AllocCheck& a, uintptr_t p) {
    auto it = a.live.find(p);
    if (it == a.live.end()) {
        report_unknown(p);
        return false;
    }
    a.live.erase(it);
    return true;
}

std::vector<void (*)()>& fatal_cleanups() {
    static std::vector<void (*)()> list;
    return list;
}

// Memory set aside at start-up and given back first on the fatal path, so
// that closing the window and showing the message have some to work with.
void* fatal_reserve = malloc(FATAL_RESERVE);

// Memory taken by standard containers and `new` ends the program the same
// way as xmalloc instead of aborting on an uncaught std::bad_alloc.
void out_of_memory_handler() { fatal_out_of_memory(); }
const bool new_handler_installed = (std::set_new_handler(out_of_memory_handler), true);

}  // namespace

void* tracked_malloc(size_t size) {
    void* p = malloc(size);
    AllocCheck& a = alloc_check();
    std::lock_guard<std::recursive_mutex> g(a.lock);
    if (p && checking(a)) record(a, reinterpret_cast<uintptr_t>(p));
    return p;
}

void* tracked_calloc(size_t count, size_t size) {
    void* p = calloc(count, size);
    AllocCheck& a = alloc_check();
    std::lock_guard<std::recursive_mutex> g(a.lock);
    if (p && checking(a)) record(a, reinterpret_cast<uintptr_t>(p));
    return p;
}

// GCC flags any use of the old pointer's value after realloc, even as a number.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuse-after-free"
void* tracked_realloc(void* p, size_t size) {
    if (!p) return tracked_malloc(size);
    // realloc(p, 0) may free p or hand back a new block; it always means free.
    if (size == 0) {
        tracked_free(p);
        return nullptr;
    }
    AllocCheck& a = alloc_check();
    // realloc runs under the lock: once it has freed the old block another
    // thread may be given that address, and its record must not be mistaken
    // for the old one.
    std::lock_guard<std::recursive_mutex> g(a.lock);
    if (!checking(a)) return realloc(p, size);
    const uintptr_t old = reinterpret_cast<uintptr_t>(p);  // the address only, never the block
    if (!on_record(a, old)) {
        // Never handed out by us: realloc would corrupt the heap, as free would.
        report_unknown(old);
        return nullptr;
    }
    void* q = realloc(p, size);
    const uintptr_t now = reinterpret_cast<uintptr_t>(q);
    if (q && now != old) {
        // The block moved: its record follows it.
        forget(a, old);
        record(a, now);
    }
    return q;  // null: the old block is still there and still on record
}
#pragma GCC diagnostic pop

void tracked_free(void* p) {
    if (!p) return;
    {
        AllocCheck& a = alloc_check();
        std::lock_guard<std::recursive_mutex> g(a.lock);
        // An address we never handed out is reported, not passed to free():
        // that would corrupt the heap the check is there to protect.
        if (checking(a) && !forget(a, reinterpret_cast<uintptr_t>(p))) return;
    }
    free(p);
}

void alloc_report() {
    AllocCheck& a = alloc_check();
    std::lock_guard<std::recursive_mutex> g(a.lock);
    std::map<int, void*> by_serial;
    for (const auto& [p, serial] : a.live) by_serial[serial] = reinterpret_cast<void*>(p);
    for (const auto& [serial, p] : by_serial) fprintf(stderr, "%p:%d\n", p, serial);
}

void (*fatal_box_handler)(const char* title, const char* text) = nullptr;

void fatal_box(const char* title, const char* format, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (fatal_box_handler) fatal_box_handler(title, text);
    else fprintf(stderr, "%s: %s\n", title, text);
}

void fatal_cleanup_add(void (*fn)()) { fatal_cleanups().push_back(fn); }

void fatal_out_of_memory() {
    // Running out again on the way down (or on a second thread at once):
    // nothing more can be done safely, so say it plainly and go.
    static std::atomic<int> entered{0};
    if (entered.fetch_add(1) > 0) {
        static const char text[] = "Error: Out of virtual memory\n";
        ssize_t ignored = write(2, text, sizeof text - 1);
        (void)ignored;
        _exit(1);
    }
    free(fatal_reserve);
    fatal_reserve = nullptr;
    // Newest first: close the window before what it was opened after.
    auto& list = fatal_cleanups();
    for (auto it = list.rbegin(); it != list.rend(); ++it) (*it)();
    fatal_box("Error", "Out of virtual memory");
    exit(1);
}

void* xmalloc(size_t size) {
    void* p = tracked_malloc(size ? size : 1);
    if (!p) fatal_out_of_memory();
    return p;
}

const char* intern_string(const char* s) {
    static std::unordered_set<std::string>* strings = new std::unordered_set<std::string>;
    try {
        return strings->insert(s).first->c_str();
    } catch (const std::bad_alloc&) {
        fatal_out_of_memory();
    }
}

}  // namespace gr
