// The fixed small packages the device-side fuzz target updates its device
// with, made by the package writer once per process.
#pragma once

#include <cstdint>
#include <vector>

// A full package of the brand: boot loader, programs for the boards of the
// simulated device's presets (regular layouts at both settings homes, a
// fixed-layout board by name and one by option, with server, track, OLED and
// extension options), every voice and GPS variant, radar mute, update tool,
// OLED and province data. A few KiB, so that a whole update stays quick.
const std::vector<uint8_t>& FuzzFullPackage();

// A package with one program and nothing else: written to any board alone.
const std::vector<uint8_t>& FuzzProgramOnlyPackage();
