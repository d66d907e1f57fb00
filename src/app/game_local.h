// The windowed game's calls into parts that are still to be built: each is
// one named function that its subsystem replaces, so the main loop already
// calls everything in its final order.
#pragma once

#include <cstdint>

namespace gr {

struct PlixFrameInfo;

// Fonts and the HUD and title pictures.
void fonts_load();
void fonts_free();
// The world of the view mode into the frame, from its camera.
void view_draw(int view_mode, const PlixFrameInfo& frame);
void hud_draw(const PlixFrameInfo& frame);
// "Paused" and similar one-line notices over the view.
void status_text_draw(const char* text, const PlixFrameInfo& frame);
// The menus: drawing, one pressed key, pointer movement.
void menu_draw(const PlixFrameInfo& frame);
void menu_key(uint32_t code);
void menu_pointer(int x, int y, bool button_held);
// The track editor's tick, its first look at a key (true: consumed), and
// leaving it with Tab.
void editor_tick();
bool editor_key(uint32_t code);
void editor_leave();
// Sound: the audio device or recording file (1 open, 0 silent, -1 the
// recording file can't be made), the engine voices per frame (master gain
// from the menus and pause), and the recording's samples per tick.
int audio_open();
void audio_close();
void engine_voices_update(float master_gain);
void audio_record_tick();
// The race server: the per-tick step, and the goodbye at shutdown.
void net_step();
void net_shutdown();
// The terrain's level-of-detail work for a frame.
void terrain_detail_update(int budget);

}  // namespace gr
