// The program's entry and run control.
#ifndef HASHTALLY_RUN_ENTRY_H
#define HASHTALLY_RUN_ENTRY_H

// Runs hashtally over its command line and returns the exit status: 0 after a
// complete run, -1 after the usage text or an error that ends the run.
int RunHashtally(int argc, char** argv);

#endif
