#pragma once

#include <QString>

// Empties and removes directory trees without ever following a symbolic
// link: every entry is looked at and removed relative to an open descriptor
// of its own directory, so a link planted anywhere in the tree (or swapped
// in while the tree is being emptied) is neither followed nor deleted. A
// directory that holds a link therefore stays, with the link in it.
class DirectoryCleaner
{
public:
    DirectoryCleaner() = delete;

    // Deletes everything below `dir`, leaving `dir` itself. Failures are
    // ignored; what could not be removed stays. `dir` itself must not be a
    // symbolic link.
    static void emptyDirectory(const QString& dir);

    // Removes the directory `dir` by its name from its parent; it must be
    // empty. False when the parent cannot be opened (`parentReached` false)
    // or the removal fails.
    static bool removeDirectory(const QString& dir, bool* parentReached = nullptr);
};
