// Trackside cameras: the "cameras" file, the gate-to-camera table and the
// orientation of a camera from its yaw and pitch.
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>

#include "data/data.h"
#include "terrain/terrain.h"
#include "track/track.h"

namespace gr {

// Every entry of the gate table starts at -1, meaning no camera; camera_for_gate hands the entry
// back unchanged, so -1 reaches callers as "no camera for this gate".
TrackCameras::TrackCameras() {
    for (int& g : gate_camera) g = -1;
}

// The one table the loader fills and camera_for_gate reads.
TrackCameras track_cameras;

void cameras_load(const char* track_path) {
    TrackCameras& tc = track_cameras;
    // Cleared before reading so a second track does not keep the cameras or gate links of the
    // first; with no "cameras" file the list stays empty and every gate stays at -1.
    tc.cameras.clear();
    tc.cameras.reserve(16);
    for (int& g : tc.gate_camera) g = -1;
    std::string name = std::string(track_path) + "/cameras";
    DataFile* f = file_open(name.c_str(), "rb");
    if (!f) return;

    // Pending settings for the next addcamera only: they are copied into it and then reset to 90
    // and 0.
    float fov = 90, autofov = 0;
    char line[2048];
    int line_number = 0;
    while (file_gets(f, line, sizeof line)) {
        line_number++;
        float x, h, z, v;
        // p is the line with leading spaces and tabs skipped; the gate test reads it.
        const char* p = line;
        while (*p == ' ' || *p == '\t') p++;
        // The second number is a height above the ground, so the camera sits at terrain height at
        // (x, z) plus h.
        if (!strncmp(line, "addcamera", 9) && sscanf(line, "addcamera %f %f %f", &x, &h, &z) == 3) {
            const float pos[3] = {x, h, z};
            // A bad camera is reported and dropped; the continue skips the reset, so a pending fov
            // carries over to the next camera.
            if (!all_in_range(pos, 3, WORLD_POSITION)) {
                bad_value(name.c_str(), line_number, "addcamera");
                continue;
            }
            TrackCamera c;
            c.position[0] = x;
            c.position[1] = terrain_height_at(x, z) + h;
            c.position[2] = z;
            c.fov = fov;
            c.autofovsize = autofov;
            tc.cameras.push_back(c);
            fov = 90;
            autofov = 0;
        } else if (sscanf(line, "fov %f", &v) == 1) {
            if (in_range(v, CAMERA_FOV)) fov = std::fabs(v);
            else bad_value(name.c_str(), line_number, "fov");
        } else if (sscanf(line, "autofovsize %f", &v) == 1) {
            if (in_range(v, WORLD_POSITION)) autofov = std::fabs(v);
            else bad_value(name.c_str(), line_number, "autofovsize");
        } else if (!strncmp(p, "gate", 4) && (p[4] == 0 || isspace((unsigned char)p[4]))) {
            const char* q = p + 4;
            for (;;) {
                char* end;
                long gate = strtol(q, &end, 10);
                if (end == q || gate < 0 || gate > 255) break;
                // The token must end at white space to be an integer.
                if (*end && !isspace((unsigned char)*end)) break;
                // Gates point at the index the next addcamera will receive: after two cameras,
                // "gate 3 7" links gates 3 and 7 to the third camera. Reading stops at the first
                // token that is not a whole number from 0 to 255, so "gate 4 5x 6" links only gate
                // 4.
                tc.gate_camera[gate] = int(tc.cameras.size());
                q = end;
            }
        }
    }
    file_close(f);
    if (log_debug_level) log_printf("%d cameras found\n", int(tc.cameras.size()));
}

// -1 without normal gates, for a slot out of range or for a rider with no timing.
int camera_for_gate(int slot) {
    if (track_gates.normal <= 0 || slot < 0 || slot >= RIDER_SLOTS) return -1;
    const RiderTiming* r = race_timing.riders[slot].timing;
    if (!r) return -1;
    return track_cameras.gate_camera[gate_of_index(r->gate)];
}

// A yaw turns about the vertical axis and a pitch raises the view; the three vectors are
// orthonormal, and yaw 0 with pitch 0 gives view (0,0,1), right (-1,0,0) and up (0,1,0).
void camera_orientation(float yaw, float pitch, float view[3], float right[3], float up[3]) {
    float sy = std::sin(yaw), cy = std::cos(yaw), sp = std::sin(pitch), cp = std::cos(pitch);
    view[0] = sy * cp, view[1] = sp, view[2] = cy * cp;
    right[0] = -cy, right[1] = 0, right[2] = sy;
    up[0] = -sp * sy, up[1] = cp, up[2] = -sp * cy;
}

}  // namespace gr
