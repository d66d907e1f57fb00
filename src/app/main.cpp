// The gravelrun executable.
#include "app/game.h"

int main(int argc, char** argv) { return gr::game_main(argc, argv); }
