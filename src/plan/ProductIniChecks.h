#pragma once

#include "plan/FileDownloadSpecification.h"
#include "plan/FileReplaceSpecification.h"
#include "plan/ProductIniReader.h"

#include <QByteArray>
#include <QString>

// The updater's checks of a whole product ini, made before any file it
// lists is looked at, and its reading of one entry: the plan builder's
// rules, in one place, so that a tool that checks a published version
// (update-verify) refuses exactly what the updater refuses.
//
// Every section name, key and unpacked name must be an acceptable relative
// path (RelativePathCheck); no key may be read both from the top level and
// from a section; no two entries may need the same session file
// (SessionFileConflicts); none may install or delete a name the updater
// keeps for itself (ReservedNames); no two files may land on one path of
// the installation nor be installed and deleted at once; and no value may
// be one that the settings reader would decode as a stored object.
//
// The messages are the updater's own, translated.
class ProductIniChecks
{
public:
    enum EntryProblem { NoProblem, InvalidFields, StoredObject };

    // `rootPath` is the installation root: a file of the root's parent's
    // section ("bin_macosx") that leads back into the root by its name is
    // one of the root's. Empty when no installation is at hand (a published
    // version checked on its own): such files then count as lying outside
    // the root, as the publisher takes them.
    ProductIniChecks(const QString& updateType, const QString& rootPath);

    // The message for the first problem of the product ini `bytes`, read
    // by `ini`; empty when it passes.
    QString problemOf(const QByteArray& bytes, const ProductIniReader& ini) const;

    // A file entry as the plan takes it: its value must have 2 fields
    // (MD5, size) or 5 (MD5 and size as fetched, then MD5, size and name of
    // what it unpacks to) and must not be read as a stored object.
    static EntryProblem readFile(const ProductIniReader& ini, const ProductIniReader::Entry& listed,
                                 FileDownloadSpecification& download,
                                 FileReplaceSpecification& replace);
    // The updater's message for an entry that readFile() refused.
    static QString entryProblemText(const ProductIniReader& ini,
                                    const ProductIniReader::Entry& listed, EntryProblem problem);
    static QString storedObjectText(int line);
    static bool isDeleteSection(const QString& section);

private:
    QString checkNames(const ProductIniReader& ini) const;
    QString checkLayout(const ProductIniReader& ini) const;
    QString checkSessionFiles(const ProductIniReader& ini) const;
    // No two files may land on one path of the installation, and no file
    // may be installed and deleted by the same product ini.
    QString checkTargets(const ProductIniReader& ini) const;
    // No entry may install or delete a name the updater keeps for itself in
    // the installation root (ReservedNames), from either section.
    QString checkReservedNames(const ProductIniReader& ini) const;
    // Where an entry installs or deletes, as the plan would place it.
    static QString destinationOf(const ProductIniReader& ini, const ProductIniReader::Entry& entry);
    // A destination relative to the root, as a path inside the root; empty
    // for one in the root's parent outside it.
    QString belowRoot(const QString& path) const;
    // Where an entry lands, relative to the installation root (belowRoot()
    // where it leads back into the root), as its collisions are judged.
    QString targetOf(const ProductIniReader& ini, const ProductIniReader::Entry& entry) const;

    const QString updateType;
    // The last component of the installation root; empty when unknown.
    const QString rootName;
};
