// Checked number reading for the text parsers: whole-token integer and float
// conversions with ranges, and the one message a bad value gets.
#include <cerrno>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "data/data.h"

namespace gr {

namespace {

// True when only whitespace is left, so "12 " is accepted while "12x" is rejected as a whole
// token.
bool only_space(const char* p) {
    while (*p && isspace((unsigned char)*p)) p++;
    return *p == 0;
}

}  // namespace

bool all_in_range(const float* v, int n, FloatRange r) {
    for (int i = 0; i < n; i++)
        if (!in_range(v[i], r)) return false;
    return true;
}

// Fails without touching out on null or empty text, trailing non-space, strtoll overflow, a value
// outside r, or a value beyond int32_t.
bool parse_int(const char* text, IntRange r, int32_t* out) {
    if (!text) return false;
    char* end = nullptr;
    errno = 0;
    long long v = strtoll(text, &end, 10);
    if (end == text || errno == ERANGE || !only_space(end)) return false;
    if (!in_range(int64_t(v), r) || v < INT32_MIN || v > INT32_MAX) return false;
    *out = int32_t(v);
    return true;
}

bool parse_double(const char* text, FloatRange r, double* out) {
    if (!text) return false;
    char* end = nullptr;
    double v = strtod(text, &end);
    if (end == text || !only_space(end) || !in_range(v, r)) return false;
    *out = v;
    return true;
}

bool parse_float(const char* text, FloatRange r, float* out) {
    double v;
    // The range is checked on the double before it is narrowed to float.
    if (!parse_double(text, r, &v)) return false;
    *out = float(v);
    return true;
}

// strtoll skips leading whitespace, so "3 -4 x" with max 5 yields 3 and -4, returns 2, and leaves
// end pointing at " x".
int read_int_list(const char* text, int64_t* out, int max, const char** end) {
    const char* p = text;
    int n = 0;
    while (n < max) {
        char* e = nullptr;
        errno = 0;
        long long v = strtoll(p, &e, 10);
        if (e == p) break;
        out[n++] = int64_t(v);  // ERANGE leaves LLONG_MIN/MAX: outside every range we use
        p = e;
    }
    if (end) *end = p;
    return n;
}

// A line of zero or less drops the line number, and the precision caps bound the message length.
void bad_value(const char* file, int line, const char* what) {
    if (line > 0) msg_printf("%.512s: bad %.100s (line %d)", file, what, line);
    else msg_printf("%.512s: bad %.100s", file, what);
}

}  // namespace gr
