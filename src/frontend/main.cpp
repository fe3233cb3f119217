/*
 * Passes the command line to RunHashtally, whose result becomes the exit status.
 */
#include "frontend/entry.h"

int main(int argc, char** argv) { return RunHashtally(argc, argv); }
