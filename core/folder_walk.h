// Inside the core: the entries of a folder as the platform lists them, for
// ReadFolderNames (folder_names.h). One implementation per platform.
#pragma once

// Calls `visit` for every entry name of `folder` ("." and ".." left out), in
// the platform's order, UTF-8; a 0 from `visit` stops the walk. 1 when the
// folder was read (also when stopped), 0 when it cannot be opened.
int FolderWalk(const char* folder, int (*visit)(void* user, const char* name), void* user);
