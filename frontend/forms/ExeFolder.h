#pragma once
// The folder of the running program's file, ending in a separator; computed once. Pictures and
// files the programs keep beside themselves are looked up there.

#include <string>

std::string GetExeFolder();
// Puts folder (given with or without its final separator) in place of the program's own, for
// tests and for programs started from a copy elsewhere; empty: the program's own again.
void SetExeFolder(const std::string& folder);
