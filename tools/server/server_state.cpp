// gr_server's one state record and its clock.
#include <ctime>

#include "server.h"

namespace grs {

Server server;

double now_seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

}  // namespace grs
