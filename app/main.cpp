// The converter: one executable for every edition; the edition file beside
// it says which one this is. No command-line options.
#include "Program.h"

int main(int argc, char** argv) { return RunProgram(argc, argv); }
