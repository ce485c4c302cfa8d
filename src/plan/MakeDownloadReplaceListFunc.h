#pragma once

#include "plan/FileSpecifications.h"
#include "plan/PlanFileChecks.h"
#include "tasks/ASyncFunc.h"

#include <QSet>
#include <QString>
#include <QStringList>

class Configuration;
class ProductIniLayout;
class QSettings;

// Builds the plan of an update run on a pool thread: reads the verified
// product ini from the session directory and compares each listed file with
// the installation and with what earlier sessions already fetched.
//
// Sections and keys are taken in the order the INI reader lists them, and
// the plan's lists keep that order. Keys that stand before any section, or
// in a section written "[General]", belong to no section and are not looked
// at, even when they hold a "/" and the reader files them like keys of a
// section (ProductIniLayout tells them apart).
//
// Before any file is looked at, the whole product ini is checked: every
// section name, key and unpacked name must be an acceptable relative path
// (RelativePathCheck), and no two entries may need the same session file
// (SessionFileConflicts), and none may install or delete a name the updater
// keeps for itself (ReservedNames). A product ini that fails is refused as
// a whole.
//
// The files are checked on several threads at once (PlanFileChecks); the
// plan's lists and the progress steps keep the reader's order all the same.
//
// The worker owns everything it writes: it copies its inputs at
// construction and hands its plan over through planBuilt(), so the task may
// be deleted at any moment while the worker runs.
class MakeDownloadReplaceListFunc : public ASyncFunc
{
    Q_OBJECT
public:
    explicit MakeDownloadReplaceListFunc(Configuration* configuration);

    bool run() override;

    // Entries of every section, "delete" included: the steps of the progress.
    int getFileCount(QSettings& settings);

    const FileSpecifications& getPlan() const { return fileSpecifications; }

signals:
    // Emitted on the pool thread after a successful run, before runResult.
    void planBuilt(FileSpecifications plan);

private:
    bool isTopLevel(const QString& section, const QString& key) const;
    // The keys of `section` that belong to it, in the reader's order.
    QStringList keysOf(QSettings& settings, const QString& section) const;
    bool checkLayout(QSettings& settings, const ProductIniLayout& layout);
    bool checkNames(QSettings& settings, const ProductIniLayout& layout);
    bool checkSessionFiles(QSettings& settings);
    // No entry may install or delete a name the updater keeps for itself in
    // the installation root (ReservedNames), from either section.
    bool checkReservedNames(QSettings& settings);
    // A destination relative to the root, as a path inside the root; empty
    // for one in the root's parent outside it.
    QString belowRoot(const QString& path) const;
    // One entry of the product ini and what the plan gets from it.
    struct PlannedEntry
    {
        QString deletePath;
        FileDownloadSpecification download;
        FileReplaceSpecification replace;
    };
    // Fills in the records of a file entry and the check that decides what
    // becomes of them; false when its value has neither 2 nor 5 fields.
    bool planFileEntry(QSettings& settings, const QString& section, const QString& key,
                       PlannedEntry& entry, PlanFileChecks::Check& check);

    const QString tempDir;
    const QString updateType;
    const QString productIniName;
    const QString appRoot;
    FileSpecifications fileSpecifications;
    // Full keys, as the reader lists them, that were written outside any
    // section and nowhere else: the keys the run passes over.
    QSet<QString> topLevelKeys;
};
