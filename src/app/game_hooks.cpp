// The windowed game's network step per tick and goodbye at shutdown, and
// the terrain's detail work per frame.
#include "app/game_local.h"

#include <GL/gl.h>

#include "app/app.h"
#include "net/net.h"
#include "plix/plix.h"
#include "terrain/terrain.h"

namespace gr {

void net_step() {
    // "--connect": the first tick knocks on the server.
    static bool asked = false;
    if (!asked && settings.connect_host && !settings.connect_host->empty()) net_connect(settings.connect_host->c_str());
    asked = true;
    net_update();
}
void net_shutdown() { net_close(); }
void terrain_detail_update(int budget) {
    terrain_lod_update(budget);
    terrain_shading_refresh(1);
}

}  // namespace gr
