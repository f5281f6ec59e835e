// The shared body of every test program's main: GoogleTest with the guard
// that fails any test leaving the core's live block count different from
// where it started. A program with a main of its own (one that must prepare
// its process first) ends it with this.
#pragma once

int RunKvTests(int argc, char** argv);
