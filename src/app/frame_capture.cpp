// Frames out of the window: video frames as binary PPM on standard output,
// and numbered screenshots as PNG files in the home directory.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include <GL/gl.h>

#include "app/game.h"
#include "data/data.h"
#include "gfx/image.h"

namespace gr {

namespace {

int screenshot_number = -1;  // the last number used; -1 until the data was scanned

bool write_all(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t k = write(fd, p, n);
        if (k < 0) {
            if (errno == EINTR) continue;  // a signal arrived mid-frame: go on with the rest
            return false;
        }
        p += k;
        n -= size_t(k);
    }
    return true;
}

}  // namespace

std::vector<uint8_t> read_frame_rgb(int width, int height) {
    std::vector<uint8_t> rows(size_t(width) * size_t(height) * 3);
    if (rows.empty()) return rows;
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, rows.data());
    // GL reads bottom-up; files want the top row first.
    const size_t stride = size_t(width) * 3;
    std::vector<uint8_t> line(stride);
    for (int y = 0; y < height / 2; y++) {
        uint8_t* a = rows.data() + size_t(y) * stride;
        uint8_t* b = rows.data() + size_t(height - 1 - y) * stride;
        memcpy(line.data(), a, stride);
        memcpy(a, b, stride);
        memcpy(b, line.data(), stride);
    }
    return rows;
}

bool write_ppm_frame(int fd, const uint8_t* rgb, int width, int height) {
    char header[64];
    const int n = snprintf(header, sizeof header, "P6\n%d %d\n255\n", width, height);
    return write_all(fd, reinterpret_cast<const uint8_t*>(header), size_t(n)) &&
           write_all(fd, rgb, size_t(width) * size_t(height) * 3);
}

int next_screenshot_number() {
    if (screenshot_number < 0) {
        screenshot_number = 0;
        for (const char* const* name = file_list(); *name; name++) {
            const char* base = strrchr(*name, '/');
            base = base ? base + 1 : *name;
            unsigned n;
            if (strncmp(base, "screenshot", 10) == 0 && sscanf(base + 10, "%u", &n) == 1 &&
                int(n) > screenshot_number)
                screenshot_number = int(n);
        }
    }
    return screenshot_number + 1;
}

bool take_screenshot(int width, int height) {
    const int number = next_screenshot_number();
    screenshot_number = number;
    std::vector<uint8_t> rgb = read_frame_rgb(width, height);
    char path[80], name[64];
    snprintf(name, sizeof name, "screenshot%03d.png", number);
    snprintf(path, sizeof path, "@%s", name);
    if (!png_write_rgb(path, rgb.data(), width, height)) {
        msg_printf("Can't save \"%s\"", name);
        return false;
    }
    msg_printf("Saved \"%s\"", name);
    return true;
}

}  // namespace gr
