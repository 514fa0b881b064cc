// The program's entry: start-up, the mode menu, the chosen mode, and the exit.
#pragma once

namespace controller {

// Runs the program until a screen halts it. power_on() must have run first.
void main();

}  // namespace controller

// Shows the mode menu and returns '1' (remote) or '2' (independent).
char Display_Start();
