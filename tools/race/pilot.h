// The pilot: a simple rider that follows the timing gates, used by the race
// runner until the robot riders ride their racing lines.
#pragma once

namespace gr {

struct Bike;

// Writes this tick's controls for a bike, as a player would.
void pilot_drive(Bike* bike);
// Scales the speeds the pilot aims for (1: its own cruise); a faster pilot
// records racing lines at race pace.
extern double pilot_pace;
// The pilot's shortcuts, on by default: riders heading for the same gate
// over the same ground ride one shared path, with the speeds worked out
// along it kept with it. Tests switch them off to compare: the controls
// must come out the same to the bit.
extern bool pilot_shortcuts;
// Forgets what the pilot remembered about every slot (a new race).
void pilot_reset();
// The speed the pilot last aimed for in a slot (for tracing a ride).
double pilot_wanted_speed(int slot);

}  // namespace gr
