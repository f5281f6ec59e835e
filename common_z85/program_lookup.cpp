/*
 * Picks the program entry of a package for a board and tells whether an entry uses the fixed flash
 * layout. The lookup returns a pointer into the package's own entry array, so the result must not
 * outlive that array.
 */
#include "common_z85/program_lookup.h"

namespace {

// Boards whose programs keep their data at the fixed places.
constexpr uint32_t kFixedLayoutBoards[] = {
    BoardId_fromText("RQN7"), BoardId_fromText("RQN5"), BoardId_fromText("RQN3"),
    BoardId_fromText("RQN8"), BoardId_fromText("Y63F"), BoardId_fromText("LTV6"),
};

// A "Y67Q" device runs the programs built for "Y67W".
constexpr uint32_t kBoardY67Q = BoardId_fromText("Y67Q");
constexpr uint32_t kBoardY67W = BoardId_fromText("Y67W");

} // namespace

const ProgramEntry* KV_Machine_findProgramEntry(const UpdatePackage* package, uint32_t boardId) {
    if (package == nullptr || package->program.entries == nullptr ||
        package->program.entryCount == 0) {
        return nullptr;
    }
    const ProgramSection& program = package->program;
    // The board is not compared here, so a caller that needs a true match has to check boardId
    // itself.
    if (program.entryCount == 1) {
        return &program.entries[0];
    }
    for (uint32_t i = 0; i < program.entryCount; ++i) {
        uint32_t board = program.entries[i].boardId;
        // The alias works one way: Y67Q accepts a Y67W entry, but Y67W does not accept Y67Q. An
        // earlier Y67W entry wins even when an exact Y67Q entry follows.
        if (board == boardId || (boardId == kBoardY67Q && board == kBoardY67W)) {
            return &program.entries[i];
        }
    }
    return nullptr;
}

int KV_Machine_isFixedLayoutProgram(const ProgramEntry* entry) {
    if (entry == nullptr) {
        return 0;
    }
    if (entry->options[PROGRAM_OPTION_FIXED_LAYOUT] != 0) {
        return 1;
    }
    for (uint32_t board : kFixedLayoutBoards) {
        if (entry->boardId == board) {
            return 1;
        }
    }
    return 0;
}
