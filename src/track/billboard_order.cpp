// The order billboards are drawn in for a camera: far to near by a byte-wise
// radix sort of their depth, then same-texture billboards pulled together
// where no billboard they jump over shares their place on the screen.
#include <algorithm>
#include <cmath>

#include "track/track.h"

namespace gr {

namespace {

struct Extent {
    float left, right, bottom, top;
};

float dot3(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

bool overlap(const Extent& a, const Extent& b) {
    return a.left < b.right && b.left < a.right && a.bottom < b.top && b.bottom < a.top;
}

}  // namespace

void billboards_order(const std::vector<Billboard>& list, const float eye[3], const float x_axis[3],
                      const float y_axis[3], const float z_axis[3], int lookahead, std::vector<int>* order) {
    order->clear();
    std::vector<uint32_t> keys;
    std::vector<Extent> extents(list.size());
    for (size_t i = 0; i < list.size(); i++) {
        const Billboard& b = list[i];
        if (!b.texture) continue;
        const float rel[3] = {b.x - eye[0], b.y - eye[1], b.z - eye[2]};
        const float depth = dot3(rel, z_axis);
        if (depth >= 0) continue;  // behind the camera
        const double key = std::floor(double(depth) * 1024 + 16777216.0);
        keys.push_back(uint32_t(std::clamp(key, 0.0, 16777215.0)));
        order->push_back(int(i));
        const float cx = dot3(rel, x_axis), cy = dot3(rel, y_axis);
        const float half = b.width_factor * b.height / 2;
        extents[i] = Extent{cx - half, cx + half, cy, cy + b.height};
    }

    // Three byte passes, lowest first: a stable sort on 24-bit keys.
    std::vector<int> tmp(order->size());
    std::vector<uint32_t> tmp_keys(keys.size());
    for (int shift = 0; shift < 24; shift += 8) {
        size_t count[257] = {};
        for (uint32_t k : keys) count[((k >> shift) & 0xFF) + 1]++;
        for (int i = 0; i < 256; i++) count[i + 1] += count[i];
        for (size_t i = 0; i < keys.size(); i++) {
            const size_t at = count[(keys[i] >> shift) & 0xFF]++;
            tmp[at] = (*order)[i];
            tmp_keys[at] = keys[i];
        }
        order->swap(tmp);
        keys.swap(tmp_keys);
    }

    // Batching: bring the next billboard of the same texture up behind this
    // one when it can jump the ones between without crossing them on screen.
    std::vector<int>& o = *order;
    for (size_t i = 0; i + 1 < o.size(); i++) {
        const uint32_t texture = list[size_t(o[i])].texture;
        const size_t end = std::min(o.size(), i + 1 + size_t(std::max(lookahead, 0)));
        for (size_t j = i + 1; j < end; j++) {
            if (list[size_t(o[j])].texture != texture) continue;
            bool clear = true;
            for (size_t k = i + 1; k < j && clear; k++) clear = !overlap(extents[size_t(o[j])], extents[size_t(o[k])]);
            if (clear) std::rotate(o.begin() + long(i) + 1, o.begin() + long(j), o.begin() + long(j) + 1);
            break;
        }
    }
}

}  // namespace gr
