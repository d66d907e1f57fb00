// Formatted reading from a DataFile, the way scanf reads from stdio: the
// conversions d i o u x X, the float family, s c [ n and %%, with assignment
// suppression, field widths and the size letters. It reads through the
// stream's single pushback character, so it needs no more look-ahead than
// that. One difference from stdio: a literal in the format that does not
// match the input makes the call return -1.
#include <cctype>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "data/data_local.h"

namespace gr {

namespace {

void unget(DataFile* f, int c) {
    if (c < 0) return;
    f->pushback = c;
    f->position--;
}

void skip_space(DataFile* f) {
    for (;;) {
        int c = file_getc(f);
        if (c < 0) return;
        if (!isspace(c)) {
            unget(f, c);
            return;
        }
    }
}

int digit_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

// A bounded text buffer for the characters of one number. Past its size the
// characters are still consumed; a number that long has saturated anyway.
struct NumberText {
    char s[256];
    int n = 0;
    void add(int c) {
        if (n < int(sizeof s) - 1) s[n++] = char(c);
        s[n] = 0;
    }
    NumberText() { s[0] = 0; }
};

enum class Size { none, hh, h, l, ll, L, j, z, t };

// Reads an integer; returns false when no digit was found.
// Resolves a base of 0 (as %i) from a "0x" or "0" prefix; a "0x" prefix is
// consumed but only its "0" is kept, which leaves the value unchanged.
bool scan_integer(DataFile* f, int width, int& base, NumberText& text, bool& ended) {
    int left = width;
    int c = file_getc(f);
    if (c < 0) {
        ended = true;
        return false;
    }
    if ((c == '+' || c == '-') && left > 0) {
        text.add(c);
        left--;
        c = left > 0 ? file_getc(f) : -1;
    }
    bool digits = false;
    if (left > 0 && c == '0' && (base == 0 || base == 16)) {
        text.add(c);
        digits = true;
        left--;
        c = left > 0 ? file_getc(f) : -1;
        if (left > 0 && (c == 'x' || c == 'X')) {
            base = 16;
            left--;
            c = left > 0 ? file_getc(f) : -1;
        } else if (base == 0) {
            base = 8;
        }
    }
    if (base == 0) base = 10;
    while (left > 0 && c >= 0 && digit_value(c) < base) {
        text.add(c);
        digits = true;
        left--;
        c = left > 0 ? file_getc(f) : -1;
    }
    if (left > 0 || c >= 0) unget(f, c);
    if (c < 0 && !digits) ended = true;
    return digits;
}

bool scan_float(DataFile* f, int width, NumberText& text, bool& ended) {
    int left = width;
    int c = file_getc(f);
    if (c < 0) {
        ended = true;
        return false;
    }
    auto next = [&]() {
        text.add(c);
        left--;
        c = left > 0 ? file_getc(f) : -1;
    };
    if (c == '+' || c == '-') next();
    bool digits = false;
    while (left > 0 && c >= '0' && c <= '9') { digits = true; next(); }
    if (left > 0 && c == '.') {
        next();
        while (left > 0 && c >= '0' && c <= '9') { digits = true; next(); }
    }
    if (digits && left > 0 && (c == 'e' || c == 'E')) {
        // With one character of look-ahead a bare "e" cannot be given back;
        // it is consumed and the mantissa stands alone.
        int mark = text.n;
        next();
        if (left > 0 && (c == '+' || c == '-')) next();
        bool exp_digits = false;
        while (left > 0 && c >= '0' && c <= '9') { exp_digits = true; next(); }
        if (!exp_digits) {
            text.n = mark;
            text.s[mark] = 0;
        }
    }
    if (c >= 0) unget(f, c);
    if (c < 0 && !digits) ended = true;
    return digits;
}

void store_signed(va_list& ap, long long v, Size size) {
    switch (size) {
    case Size::hh: *va_arg(ap, signed char*) = (signed char)v; break;
    case Size::h: *va_arg(ap, short*) = short(v); break;
    case Size::l: *va_arg(ap, long*) = long(v); break;
    case Size::ll: case Size::L: *va_arg(ap, long long*) = v; break;
    case Size::j: *va_arg(ap, intmax_t*) = v; break;
    case Size::z: *va_arg(ap, ptrdiff_t*) = ptrdiff_t(v); break;
    case Size::t: *va_arg(ap, ptrdiff_t*) = ptrdiff_t(v); break;
    default: *va_arg(ap, int*) = int(v); break;
    }
}

void store_unsigned(va_list& ap, unsigned long long v, Size size) {
    switch (size) {
    case Size::hh: *va_arg(ap, unsigned char*) = (unsigned char)v; break;
    case Size::h: *va_arg(ap, unsigned short*) = (unsigned short)v; break;
    case Size::l: *va_arg(ap, unsigned long*) = (unsigned long)v; break;
    case Size::ll: case Size::L: *va_arg(ap, unsigned long long*) = v; break;
    case Size::j: *va_arg(ap, uintmax_t*) = v; break;
    case Size::z: *va_arg(ap, size_t*) = size_t(v); break;
    case Size::t: *va_arg(ap, size_t*) = size_t(v); break;
    default: *va_arg(ap, unsigned*) = unsigned(v); break;
    }
}

// Parses a scan set after "[" and returns the pointer past its "]".
const char* parse_set(const char* p, bool set[256]) {
    bool negate = false;
    if (*p == '^') {
        negate = true;
        p++;
    }
    bool in[256] = {};
    if (*p == ']') {
        in[(unsigned char)']'] = true;
        p++;
    }
    while (*p && *p != ']') {
        unsigned char a = (unsigned char)*p;
        if (p[1] == '-' && p[2] && p[2] != ']' && (unsigned char)p[2] >= a) {
            for (unsigned x = a; x <= (unsigned char)p[2]; x++) in[x] = true;
            p += 3;
        } else {
            in[a] = true;
            p++;
        }
    }
    for (int i = 0; i < 256; i++) set[i] = negate ? !in[i] : in[i];
    return *p == ']' ? p + 1 : p;
}

// One "%" directive: assignment suppression, field width (INT_MAX when
// none), size modifier and conversion character (0 at the format's end).
struct Directive {
    bool suppress = false;
    int width = INT_MAX;
    Size size = Size::none;
    char conv = 0;
};

// Reads the directive after a "%"; leaves p on its conversion character.
Directive parse_directive(const char*& p) {
    Directive d;
    if (*p == '*') {
        d.suppress = true;
        p++;
    }
    int width = 0;
    bool has_width = false;
    while (*p >= '0' && *p <= '9') {
        if (width < 100000000) width = width * 10 + (*p - '0');
        has_width = true;
        p++;
    }
    if (has_width && width != 0) d.width = width;
    switch (*p) {
    case 'h': d.size = p[1] == 'h' ? (p++, Size::hh) : Size::h; p++; break;
    case 'l': d.size = p[1] == 'l' ? (p++, Size::ll) : Size::l; p++; break;
    case 'L': case 'q': d.size = Size::L; p++; break;
    case 'j': d.size = Size::j; p++; break;
    case 'z': d.size = Size::z; p++; break;
    case 't': d.size = Size::t; p++; break;
    default: break;
    }
    d.conv = *p;
    return d;
}

// What a conversion did: assigned one value or none, or stopped the scan,
// on the input's end (the count, or -1 before any) or on a mismatch (the
// count so far).
constexpr int STOP_AT_END = -1;
constexpr int STOP_ON_MISMATCH = -2;

int convert_integer(DataFile* f, const Directive& d, va_list& ap) {
    const char conv = d.conv;
    int base = conv == 'd' || conv == 'u' ? 10 : conv == 'i' ? 0 : conv == 'o' ? 8 : 16;
    NumberText text;
    bool ended = false;
    if (!scan_integer(f, d.width, base, text, ended)) return ended ? STOP_AT_END : STOP_ON_MISMATCH;
    if (d.suppress) return 0;
    if (conv == 'd' || conv == 'i') store_signed(ap, strtoll(text.s, nullptr, base), d.size);
    else store_unsigned(ap, strtoull(text.s, nullptr, base), d.size);
    return 1;
}

int convert_float(DataFile* f, const Directive& d, va_list& ap) {
    NumberText text;
    bool ended = false;
    if (!scan_float(f, d.width, text, ended)) return ended ? STOP_AT_END : STOP_ON_MISMATCH;
    if (d.suppress) return 0;
    if (d.size == Size::l) *va_arg(ap, double*) = strtod(text.s, nullptr);
    else if (d.size == Size::L) *va_arg(ap, long double*) = strtold(text.s, nullptr);
    else *va_arg(ap, float*) = strtof(text.s, nullptr);
    return 1;
}

// "%s" (set: the non-space characters) and "%[": at least one character of
// the set, at most the width.
int convert_string(DataFile* f, const Directive& d, const bool set[256], va_list& ap) {
    char* out = d.suppress ? nullptr : va_arg(ap, char*);
    int n = 0;
    int c = file_getc(f);
    if (c < 0) return STOP_AT_END;
    while (c >= 0 && set[c] && n < d.width) {
        if (out) out[n] = char(c);
        n++;
        if (n < d.width) c = file_getc(f);
        else c = -2;  // width reached: nothing more read
    }
    if (c >= 0) unget(f, c);
    if (n == 0) return STOP_ON_MISMATCH;
    if (!out) return 0;
    out[n] = 0;
    return 1;
}

// "%c": exactly the width's characters (one without a width), spaces too.
int convert_chars(DataFile* f, const Directive& d, va_list& ap) {
    int count = d.width == INT_MAX ? 1 : d.width;
    char* out = d.suppress ? nullptr : va_arg(ap, char*);
    for (int n = 0; n < count; n++) {
        int c = file_getc(f);
        if (c < 0) return STOP_AT_END;
        if (out) out[n] = char(c);
    }
    return out ? 1 : 0;
}

// Matches one literal character of the format (after skipping space for a
// "%%"): 0 when it matched, else how the scan stops.
int match_literal(DataFile* f, const char*& p) {
    if (*p == '%') {
        p++;
        skip_space(f);
    }
    int c = file_getc(f);
    if (c < 0) return STOP_AT_END;
    if (c != (unsigned char)*p) {
        unget(f, c);
        return -3;  // a literal that does not match ends the scan as a failure
    }
    return 0;
}

// Runs the conversion the directive names, with p on its conversion
// character (moved past a scan set).
int convert(DataFile* f, const Directive& d, const char*& p, va_list& ap) {
    switch (d.conv) {
    case 'd': case 'i': case 'u': case 'o': case 'x': case 'X':
        return convert_integer(f, d, ap);
    case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
        return convert_float(f, d, ap);
    case 's': case '[': {
        bool set[256];
        if (d.conv == '[') p = parse_set(p + 1, set) - 1;
        else
            for (int i = 0; i < 256; i++) set[i] = !isspace(i);
        return convert_string(f, d, set, ap);
    }
    case 'c':
        return convert_chars(f, d, ap);
    default:
        return STOP_ON_MISMATCH;
    }
}

// The scan proper; ap is the caller's own copy.
int scan_with(DataFile* f, const char* format, va_list& ap) {
    int assigned = 0;
    const int32_t start = f->position;
    for (const char* p = format; *p; p++) {
        if (isspace((unsigned char)*p)) {
            skip_space(f);
            continue;
        }
        if (*p != '%' || p[1] == '%') {
            int r = match_literal(f, p);
            if (r == STOP_AT_END) return assigned ? assigned : -1;
            if (r != 0) return -1;
            continue;
        }
        p++;
        Directive d = parse_directive(p);
        if (!d.conv) break;
        if (d.conv == 'n') {
            if (!d.suppress) store_signed(ap, f->position - start, d.size);
            continue;
        }
        if (d.conv != 'c' && d.conv != '[') skip_space(f);
        int r = convert(f, d, p, ap);
        if (r == STOP_AT_END) return assigned ? assigned : -1;
        if (r == STOP_ON_MISMATCH) return assigned;
        assigned += r;
    }
    return assigned;
}

}  // namespace

int file_vscanf(DataFile* f, const char* format, va_list ap_in) {
    va_list ap;
    va_copy(ap, ap_in);
    int r = scan_with(f, format, ap);
    va_end(ap);
    return r;
}

int file_scanf(DataFile* f, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int r = file_vscanf(f, format, ap);
    va_end(ap);
    return r;
}

}  // namespace gr
