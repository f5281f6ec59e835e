// Main of the real-stack test programs: under umockdev's preload library
// first (or with the reason it cannot be), then the shared test main.
#include "tests/real_stack/umockdev_preload.h"
#include "tests/support/test_run.h"

int main(int argc, char** argv) {
    UmockdevPreload_enter(argv);
    return RunKvTests(argc, argv);
}
