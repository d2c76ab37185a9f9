#pragma once
// LumoMP.exe is a program of the graphical subsystem: a start from the desktop opens no console
// beside the window. --console and the other text answers still reach the prompt the program
// was started from.

namespace lumo::tool {

// Gives stdin, stdout and stderr a place: a handle the starter gave (output redirected to a file
// or a pipe) is kept; the others go to the console of the process that started this one (the
// command prompt), or, with makeOwn, to a console of its own when that has none (a window run
// started from the desktop passes false: no console window beside it). False when a stream is
// left without a place.
bool UseParentConsole(bool makeOwn);

}  // namespace lumo::tool
