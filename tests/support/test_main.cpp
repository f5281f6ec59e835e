// Main of every test program (tests/support/test_run.h).
#include "tests/support/test_run.h"

int main(int argc, char** argv) { return RunKvTests(argc, argv); }
