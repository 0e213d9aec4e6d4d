// The program's start-up: environment, application object, translation, the window and the
// event loop.
#pragma once

// Runs the whole program with the process arguments and returns the event loop's code.
int run_tarnovel(int& argc, char** argv);
