// What the client says about its rider and itself: the rider description
// text and its reading, the password proof, and the integrity fingerprint
// the console's "randdump" compares between riders.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/app.h"
#include "app/race.h"
#include "data/data.h"
#include "net/net_local.h"
#include "track/track.h"

namespace gr {

namespace {

std::string choice_file(const Setting& s) {
    // An index outside the choice list gives an empty name.
    if (s.index >= 0 && size_t(s.index) < s.choice_files.size()) return s.choice_files[size_t(s.index)];
    return "";
}

// Texture names from the network name data files, never paths.
std::string safe_texture(const std::string& t) {
    // The name must start with '@', be 2..120 characters, contain no "..", and use only letters,
    // digits, '_', '-' and '.'; anything else becomes an empty name.
    if (t.size() < 2 || t.size() > 120 || t[0] != '@' || t.find("..") != std::string::npos) return "";
    for (size_t i = 1; i < t.size(); i++) {
        const unsigned char c = static_cast<unsigned char>(t[i]);
        if (!isalnum(c) && c != '_' && c != '-' && c != '.') return "";
    }
    return t;
}

// Cuts a field to a length and keeps printable characters only.
std::string clean(const std::string& s, size_t most) {
    std::string out;
    for (char c : s) {
        // The limit counts kept characters; bytes below 32 and 127 are dropped, bytes from 128 up
        // are kept.
        if (out.size() >= most) break;
        if (static_cast<unsigned char>(c) >= 32 && c != 127) out += c;
    }
    return out;
}

std::string hex_of(const uint8_t* bytes, int n) {
    std::string out;
    char two[3];
    for (int i = 0; i < n; i++) {
        // Two lowercase hex digits per byte.
        snprintf(two, sizeof two, "%02x", bytes[i]);
        out += two;
    }
    return out;
}

}  // namespace

std::string rider_description_text(size_t space) {
    const std::string bike = setting_choice_name(settings.bike);
    const std::string number = settings.number.text, name = settings.name.text;
    // The full form puts the bike and its four texture names, '|'-separated, on the first line,
    // then the number and name lines.
    std::string full = bike + "|" + choice_file(settings.rider_texture) + "|" + choice_file(settings.bike_texture) + "|" +
                       choice_file(settings.wheel_texture) + "|" + choice_file(settings.head_texture) + "\n" + number +
                       "\n" + name;
    // When the full form does not fit, the textures are dropped; if even that is too long it is
    // cut to space bytes, which can cut into the name or the newlines.
    if (full.size() <= space) return full;
    std::string small = bike + "\n" + number + "\n" + name;
    if (small.size() > space) small.resize(space);
    return small;
}

bool rider_description_parse(const std::string& text_in, RiderDescription* out) {
    *out = RiderDescription{};
    // Text after a zero byte is ignored.
    const std::string text = text_in.substr(0, strnlen(text_in.c_str(), text_in.size()));
    const size_t first = text.find('\n');
    // Without two newlines there are no number and name lines, and the parse fails.
    if (first == std::string::npos) return false;
    const size_t second = text.find('\n', first + 1);
    if (second == std::string::npos) return false;
    const std::string line = text.substr(0, first);
    out->number = clean(text.substr(first + 1, second - first - 1), 15);
    // Further newlines inside the name are removed by clean, being below 32.
    out->name = clean(text.substr(second + 1), 63);
    std::string fields[5];
    size_t at = 0;
    // At most five '|' fields are taken: missing ones stay empty and anything after the fifth is
    // ignored, so the short form "bike\nnumber\nname" parses with no textures.
    for (int i = 0; i < 5; i++) {
        const size_t bar = line.find('|', at);
        fields[i] = line.substr(at, bar == std::string::npos ? std::string::npos : bar - at);
        if (bar == std::string::npos) break;
        at = bar + 1;
    }
    out->bike = clean(fields[0], 63);
    out->riding_gear = safe_texture(fields[1]);
    out->bike_graphics = safe_texture(fields[2]);
    out->wheel_graphics = safe_texture(fields[3]);
    out->helmet = safe_texture(fields[4]);
    // Success needs only a non-empty bike name after cleaning.
    return !out->bike.empty();
}

uint32_t password_proof(const char* password, uint32_t cookie) {
    Ripemd160 r;
    ripemd160_init(&r);
    ripemd160_update(&r, password, strlen(password));
    uint8_t c[4];
    // The cookie is hashed little-endian after the password's bytes, so the digest does not depend
    // on the host's byte order.
    put32(c, cookie);
    ripemd160_update(&r, c, 4);
    uint8_t d[20];
    ripemd160_final(&r, d);
    // Bytes 9..12 of the datagram are digest bytes 3, 2, 1, 0.
    return uint32_t(d[3]) | uint32_t(d[2]) << 8 | uint32_t(d[1]) << 16 | uint32_t(d[0]) << 24;
}

// The executable's digest followed by the start of the shape files' digest:
// two clients with the same fingerprint run the same program on the same shapes.
void net_fingerprint(uint8_t out[NET_FINGERPRINT]) {
    static uint8_t cached[NET_FINGERPRINT];
    static bool done = false;
    // Computed on the first call and kept for the rest of the process.
    if (!done) {
        Ripemd160 r;
        ripemd160_init(&r);
        // If the executable can't be opened, the first 20 bytes are the digest of no input.
        if (FILE* f = fopen("/proc/self/exe", "rb")) {
            uint8_t buf[65536];
            for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) ripemd160_update(&r, buf, n);
            fclose(f);
        }
        ripemd160_final(&r, cached);
        char shapes[41];
        fixed_files_digest(shapes);
        // The remaining bytes come from the shapes digest's hex text, two digits per byte; a pair
        // that doesn't parse gives 0.
        for (int i = 0; i < NET_FINGERPRINT - 20; i++) {
            unsigned v = 0;
            sscanf(shapes + 2 * i, "%2x", &v);
            cached[20 + i] = uint8_t(v);
        }
        done = true;
    }
    memcpy(out, cached, NET_FINGERPRINT);
}

std::vector<std::string> net_randdump_lines() {
    std::vector<std::string> lines;
    uint8_t mine[NET_FINGERPRINT];
    net_fingerprint(mine);
    lines.push_back("CURRENT = " + hex_of(mine, NET_FINGERPRINT));
    for (int slot = 0; slot < RACE_SLOTS; slot++) {
        if (!race.slots[slot].bike) continue;
        char head[32];
        // Example: slot 5 with number "12" gives "005  12 = ".
        snprintf(head, sizeof head, "%03d %3s = ", slot, race_timing.riders[slot].number.c_str());
        std::string f;
        // Our own slot shows the live fingerprint only while online; riders with none known show
        // '?' for every hex digit.
        if (slot == net_race.my_slot && net_race.online) f = hex_of(mine, NET_FINGERPRINT);
        else if (net.fingerprint_known[slot]) f = hex_of(net.fingerprint[slot], NET_FINGERPRINT);
        else f = std::string(2 * NET_FINGERPRINT, '?');
        lines.push_back(head + f);
    }
    return lines;
}

}  // namespace gr
