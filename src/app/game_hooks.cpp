// The windowed game's calls into subsystems still to come. Each does what
// the game can do without its subsystem: the frame stays the cleared colour,
// no menu is drawn, the game is silent and offline.
#include "app/game_local.h"

#include <GL/gl.h>

#include "data/data.h"
#include "plix/plix.h"

namespace gr {

void editor_tick() {}
bool editor_key(uint32_t) { return false; }
void editor_leave() {}
bool audio_open() { return false; }
void audio_close() {}
void engine_voices_update(float) {}
void audio_record_tick() {}
void net_step() {}
void net_shutdown() {}
bool net_send_chat(const char*) {
    msg_print("Not connected to server");
    return false;
}
void terrain_detail_update(int) {}

}  // namespace gr
