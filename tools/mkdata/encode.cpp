// Utilities of the generator: the file tree, randomness and noise, picture
// drawing, PNG/PPM/PGM and gzip encoders, scrambling and archive packing.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <png.h>
#include <set>
#include <zlib.h>

#include "data/data.h"
#include "mkdata/mkdata.h"

namespace mkdata {

void DataTree::add(const std::string& archive, const std::string& name, Bytes data) {
    // Files are keyed by name alone, so adding a name a second time replaces the earlier entry,
    // even when it was filed under another archive.
    files[name] = OutFile{archive, std::move(data)};
}

void DataTree::add_text(const std::string& archive, const std::string& name, const std::string& text) {
    add(archive, name, Bytes(text.begin(), text.end()));
}

// Runs vsnprintf twice: once with no buffer to measure, then into the string. The second pass
// needs its own va_list copy because the first pass consumes `ap`. The size passed is n + 1 so the
// terminator fits. A negative count from a format error gives an empty string.
std::string fmt(const char* format, ...) {
    va_list ap, ap2;
    va_start(ap, format);
    va_copy(ap2, ap);
    int n = vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    std::string s(size_t(n > 0 ? n : 0), '\0');
    vsnprintf(s.data(), s.size() + 1, format, ap2);
    va_end(ap2);
    return s;
}

// ---------------------------------------------------------------------------
// Randomness and noise

uint64_t Rng::next() {
    // SplitMix64: each call advances the state by a fixed odd step, then mixes it with shifts and
    // multiplies. The same seed gives the same sequence.
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Keeps the top 53 bits and scales by 2^-53, giving a value in [0, 1) that never reaches 1.
double Rng::unit() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }

// A stateless hash of a lattice point and a seed. Identical inputs always give the identical
// value, which is what makes the noise repeatable.
uint32_t hash32(int32_t x, int32_t y, uint32_t seed) {
    uint32_t h = uint32_t(x) * 0x8DA6B343u ^ uint32_t(y) * 0xD8163841u ^ seed * 0xCB1AB31Fu;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return h;
}

double value_noise(double x, double y, uint32_t seed, int period) {
    double fx = std::floor(x), fy = std::floor(y);
    int ix = int(fx), iy = int(fy);
    double tx = x - fx, ty = y - fy;
    // Quintic fade 6t^5 - 15t^4 + 10t^3: 0 maps to 0, 0.5 to 0.5 and 1 to 1, with zero slope at
    // both ends, so cells join without creases.
    tx = tx * tx * tx * (tx * (tx * 6 - 15) + 10);
    ty = ty * ty * ty * (ty * (ty * 6 - 15) + 10);
    auto corner = [&](int cx, int cy) {
        // Wraps lattice coordinates so the noise tiles every `period` cells. For example, with
        // period 4, -1 becomes 3. A period of 0 or less does not wrap.
        if (period > 0) {
            cx = ((cx % period) + period) % period;
            cy = ((cy % period) + period) % period;
        }
        // Maps the full 32-bit hash range onto [-1, 1].
        return double(hash32(cx, cy, seed)) * (2.0 / 4294967295.0) - 1.0;
    };
    double a = corner(ix, iy), b = corner(ix + 1, iy), c = corner(ix, iy + 1), d = corner(ix + 1, iy + 1);
    return lerp(lerp(a, b, tx), lerp(c, d, tx), ty);
}

// Octaves must be at least 1, because the result divides by `norm`. Dividing by the summed
// amplitudes keeps the result in [-1, 1]. For example, gain 0.5 over three octaves gives weights
// 1, 0.5 and 0.25 with norm 1.75.
double fbm(double x, double y, uint32_t seed, int octaves, double gain, int period) {
    double sum = 0, amp = 1, norm = 0;
    for (int o = 0; o < octaves; o++) {
        sum += amp * value_noise(x, y, seed + uint32_t(o) * 101u, period);
        norm += amp;
        amp *= gain;
        x *= 2;
        y *= 2;
        // Doubling the period together with the frequency keeps every octave tiling over the same
        // span of the input.
        if (period) period *= 2;
    }
    return sum / norm;
}

// ---------------------------------------------------------------------------
// Drawing

void Picture::blend(int x, int y, const double rgba[4], double a) {
    // Pixels outside the picture are silently skipped, so shapes may overhang any edge.
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    a = clampd(a * rgba[3], 0, 1);
    if (a <= 0) return;
    uint8_t* p = at(x, y);
    // Straight-alpha "over": for example, a = 0.5 onto a pixel with alpha 0.5 gives oa = 0.75, and
    // each colour is weighted by its share of that alpha.
    if (channels == 4) {
        double da = p[3] / 255.0;
        double oa = a + da * (1 - a);
        for (int k = 0; k < 3; k++) {
            double c = oa > 0 ? (rgba[k] * 255 * a + p[k] * da * (1 - a)) / oa : 0;
            p[k] = uint8_t(clampd(c + 0.5, 0, 255));
        }
        p[3] = uint8_t(clampd(oa * 255 + 0.5, 0, 255));
    } else {
        // Without alpha, the pixel moves toward the colour by `a`. A one-channel picture takes the
        // red component only.
        for (int k = 0; k < channels && k < 3; k++) p[k] = uint8_t(clampd(p[k] + (rgba[k] * 255 - p[k]) * a + 0.5, 0, 255));
    }
}

void Picture::fill_circle(double cx, double cy, double r, const double rgba[4]) {
    // Scans the bounding box padded by a pixel. Coverage r - d + 0.5 fades across one pixel at the
    // rim, which gives an antialiased edge.
    for (int y = int(cy - r - 1); y <= int(cy + r + 1); y++)
        for (int x = int(cx - r - 1); x <= int(cx + r + 1); x++) {
            double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            blend(x, y, rgba, clampd(r - d + 0.5, 0, 1));
        }
}

void Picture::fill_rect(double x0, double y0, double x1, double y1, const double rgba[4]) {
    for (int y = int(std::floor(y0)); y < int(std::ceil(y1)); y++)
        for (int x = int(std::floor(x0)); x < int(std::ceil(x1)); x++) {
            // Each pixel gets the fraction of its area inside the rectangle. For example, x0 =
            // 2.25 gives pixel 2 a horizontal coverage of 0.75.
            double cx = clampd(std::fmin(x + 1, x1) - std::fmax(x, x0), 0, 1);
            double cy = clampd(std::fmin(y + 1, y1) - std::fmax(y, y0), 0, 1);
            blend(x, y, rgba, cx * cy);
        }
}

void Picture::line(double x0, double y0, double x1, double y1, double r, const double rgba[4]) {
    double dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy;
    for (int y = int(std::fmin(y0, y1) - r - 1); y <= int(std::fmax(y0, y1) + r + 1); y++)
        for (int x = int(std::fmin(x0, x1) - r - 1); x <= int(std::fmax(x0, x1) + r + 1); x++) {
            double px = x + 0.5 - x0, py = y + 0.5 - y0;
            // Projects the pixel centre onto the segment, clamped to its ends, so the stroke is a
            // capsule of radius r. A zero-length segment draws a disc.
            double t = len2 > 0 ? clampd((px * dx + py * dy) / len2, 0, 1) : 0;
            double d = std::hypot(px - t * dx, py - t * dy);
            blend(x, y, rgba, clampd(r - d + 0.5, 0, 1));
        }
}

// ---------------------------------------------------------------------------
// Encoders

namespace {

// libpng write callback: appends each chunk to the Bytes that was registered as the io pointer.
void png_to_bytes(png_structp png, png_bytep data, size_t n) {
    Bytes* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
void png_no_flush(png_structp) {}

Bytes png_write(int width, int height, int color_type, int depth, const std::vector<const uint8_t*>& rows,
                const std::string& comment = std::string()) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by longjmp back here. The caller then gets empty Bytes.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return Bytes();
    }
    png_set_write_fn(png, &out, png_to_bytes, png_no_flush);
    png_set_compression_level(png, 6);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), depth, color_type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_text text{};
    if (!comment.empty()) {
        text.compression = PNG_TEXT_COMPRESSION_NONE;
        text.key = const_cast<char*>("Comment");
        text.text = const_cast<char*>(comment.c_str());
        text.text_length = comment.size();
        png_set_text(png, info, &text, 1);
    }
    png_write_info(png, info);
    // Each row must hold width x channels x depth/8 bytes, laid out as the IHDR describes.
    for (const uint8_t* r : rows) png_write_row(png, const_cast<png_bytep>(r));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace

Bytes png_encode(const Picture& p, const std::string& comment) {
    std::vector<const uint8_t*> rows;
    // The rows point into `px` itself, so the picture must stay alive until png_write returns.
    for (int y = 0; y < p.height; y++) rows.push_back(&p.px[size_t(y) * p.width * p.channels]);
    int type = p.channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : p.channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB;
    return png_write(p.width, p.height, type, 8, rows, comment);
}

Bytes png_encode_gray16(const std::vector<uint16_t>& v, int width, int height) {
    // 16-bit PNG samples are big-endian. For example, 0x1234 becomes the bytes 0x12 then 0x34.
    std::vector<uint8_t> be(v.size() * 2);
    for (size_t i = 0; i < v.size(); i++) {
        be[2 * i] = uint8_t(v[i] >> 8);
        be[2 * i + 1] = uint8_t(v[i] & 255);
    }
    std::vector<const uint8_t*> rows;
    for (int y = 0; y < height; y++) rows.push_back(&be[size_t(y) * width * 2]);
    return png_write(width, height, PNG_COLOR_TYPE_GRAY, 16, rows);
}

Bytes ppm_encode(const Picture& p) {
    std::string h = fmt("P6\n%d %d\n255\n", p.width, p.height);
    Bytes out(h.begin(), h.end());
    for (size_t i = 0; i < size_t(p.width) * p.height; i++)
        for (int k = 0; k < 3; k++) out.push_back(p.px[i * p.channels + size_t(k < p.channels ? k : 0)]);
    return out;
}

// `v` must hold exactly width x height bytes. It is appended without any check.
Bytes pgm_encode(const std::vector<uint8_t>& v, int width, int height) {
    std::string h = fmt("P5\n%d %d\n255\n", width, height);
    Bytes out(h.begin(), h.end());
    out.insert(out.end(), v.begin(), v.end());
    return out;
}

Bytes gzip_encode(const Bytes& in) {
    z_stream zs{};
    // Window bits 15 + 16 asks zlib for a gzip wrapper; its header has no
    // name and a zero time, so the bytes depend on the input alone.
    if (deflateInit2(&zs, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return Bytes();
    // Sizes the output from deflateBound plus a margin, so that one Z_FINISH call can finish the
    // gzip stream. If it cannot, the function returns empty Bytes.
    Bytes out(deflateBound(&zs, uLong(in.size())) + 64);
    zs.next_in = const_cast<Bytef*>(in.data());
    zs.avail_in = uInt(in.size());
    zs.next_out = out.data();
    zs.avail_out = uInt(out.size());
    int rc = deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) return Bytes();
    return out;
}

// Takes the bytes by value and returns them scrambled in place.
Bytes scramble(Bytes in) {
    gr::scramble_bytes(in.data(), in.size(), 0);
    return in;
}

void preview_write(const Preview& preview, const std::string& file, const Picture& p) {
    // With no preview directory, nothing is written. A file that cannot be opened is skipped
    // without any message.
    if (preview.dir.empty()) return;
    Bytes png = png_encode(p);
    std::string path = preview.dir + "/" + file;
    if (FILE* f = fopen(path.c_str(), "wb")) {
        fwrite(png.data(), 1, png.size(), f);
        fclose(f);
    }
}

void preview_write_text(const Preview& preview, const std::string& file, const std::string& text) {
    if (preview.dir.empty()) return;
    std::string path = preview.dir + "/" + file;
    if (FILE* f = fopen(path.c_str(), "w")) {
        fputs(text.c_str(), f);
        fclose(f);
    }
}

// ---------------------------------------------------------------------------
// Archives

Bytes archive_bytes(const DataTree& tree, const std::string& archive) {
    // The archive is a text directory made of one "size name" line per member, in name order,
    // closed by "-". The members' bytes then follow with no separators. For example, two files of
    // 10 and 4 bytes give "10 a\n4 b\n-\n" and then 14 data bytes.
    std::string dir;
    size_t total = 0;
    for (const auto& [name, f] : tree.files) {
        if (f.archive != archive) continue;
        dir += fmt("%zu %s\n", f.data.size(), name.c_str());
        total += f.data.size();
    }
    dir += "-\n";
    Bytes out(dir.begin(), dir.end());
    out.reserve(out.size() + total);
    // Walks the map in the same order as the directory, so each size lines up with its data.
    for (const auto& [name, f] : tree.files)
        if (f.archive == archive) out.insert(out.end(), f.data.begin(), f.data.end());
    return out;
}

bool write_archives(const DataTree& tree, const std::string& dir) {
    // The set lists each archive once, so each archive file is written once.
    std::set<std::string> archives;
    for (const auto& kv : tree.files) archives.insert(kv.second.archive);
    for (const std::string& a : archives) {
        Bytes b = archive_bytes(tree, a);
        // Writes to a .tmp file first and renames only after a complete write, so a failed write
        // leaves any existing archive at `path` in place.
        std::string path = dir + "/" + a, tmp = path + ".tmp";
        FILE* f = fopen(tmp.c_str(), "wb");
        if (!f) {
            fprintf(stderr, "gr_mkdata: can't create %s\n", tmp.c_str());
            return false;
        }
        bool ok = fwrite(b.data(), 1, b.size(), f) == b.size();
        // The fclose result counts too, because buffered bytes may first fail to reach the disk at
        // close.
        ok = (fclose(f) == 0) && ok;
        if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
            fprintf(stderr, "gr_mkdata: can't write %s\n", path.c_str());
            remove(tmp.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace mkdata
