// Inside the storage probe: ejecting a drive's medium.
#pragma once

// Ejects the medium of the block device `diskName` (node <devRoot>/<diskName>)
// after unmounting `mountedNames` (count names of the disk or its partitions
// that are mounted). Through udisks (gdbus) when present, else the eject
// ioctl on the node. Nothing when the node is not a block device (a fake
// tree). 1 when an eject was accepted, else 0; failures are logged only.
int StorageDrive_eject(const char* devRoot, const char* diskName, const char* const* mountedNames,
                       int count);
