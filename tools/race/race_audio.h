// gr_race's "--record-audio": every engine voice heard from one rider's
// seat, one 690-sample block of 16-bit sound per tick into a file.
#pragma once

#include <cstdint>
#include <string>

// Opens the file and the readback mixer before the race is set up, so the
// bikes get voices; false (with the message printed) when the file can't be made.
bool race_audio_open(const std::string& path, int listen_slot);
bool race_audio_on();
// Around each race_tick: the voices from the listener's seat, then the block.
void race_audio_before_tick();
void race_audio_after_tick();
// Ticks recorded so far.
int32_t race_audio_ticks();
// After the race is freed: the mixer and the file.
void race_audio_close();
