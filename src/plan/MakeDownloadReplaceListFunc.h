#pragma once

#include "plan/FileSpecifications.h"
#include "plan/PlanFileChecks.h"
#include "plan/ProductIniChecks.h"
#include "plan/ProductIniReader.h"
#include "tasks/ASyncFunc.h"

#include <QString>
#include <QStringList>

#include <vector>

class Configuration;

// Builds the plan of an update run on a pool thread: reads the verified
// product ini from the session directory and compares each listed file with
// the installation and with what earlier sessions already fetched.
//
// The product ini is read as the INI settings reader reads it
// (ProductIniReader), and sections and keys are taken in that reader's
// order; the plan's lists keep it. Keys that stand before any section, or
// in a section written "[General]", belong to no section and are not looked
// at, even when they hold a "/" and the settings reader would file them
// like keys of a section.
//
// Before any file is looked at, the whole product ini is checked
// (ProductIniChecks: names, collisions, reserved names, the fields of every
// entry); a product ini that fails is refused as a whole.
//
// The files are checked on several threads at once (PlanFileChecks); the
// plan's lists and the progress steps keep the reader's order all the same,
// except that the large files to fetch and to install go first
// (LargestFirst).
// What an entry becomes (its records, its check) is made from the file's
// bytes when it is needed, so the run holds little more than the file and
// the plan it builds.
//
// The worker owns everything it writes: it copies its inputs at
// construction and hands its plan over through planBuilt(), so the task may
// be deleted at any moment while the worker runs.
class MakeDownloadReplaceListFunc : public ASyncFunc
{
    Q_OBJECT
public:
    // With `leaveLargeChecks`, the checks of large files whose installed
    // size is right go on beside the next stages (PendingFileChecks): the
    // plan's lists lack those files until the checks' results join them.
    explicit MakeDownloadReplaceListFunc(Configuration* configuration,
                                         bool leaveLargeChecks = false);

    bool run() override;

    const FileSpecifications& getPlan() const { return fileSpecifications; }

signals:
    // Emitted on the pool thread after a successful run, before runResult.
    void planBuilt(FileSpecifications plan);

private:
    // The plan into fileSpecifications; false, with a message, when the
    // product ini is refused.
    bool buildPlan();
    // Whether the plan's downloads and installation fit on their disks
    // (DiskSpace); false, with an error, when they do not.
    bool spaceSuffices();
    // Starts the checks that the plan leaves to run beside the next stages
    // (PendingFileChecks::mayWait), marks their entries in `leftPending`
    // and takes their sizes (`sizes`, by entry) out of the plan's ordering.
    void startPendingChecks(const ProductIniReader& ini, QList<quint64>& sizes,
                            std::vector<bool>& leftPending);
    // One entry of the product ini and what the plan gets from it.
    struct PlannedEntry
    {
        QString deletePath;
        FileDownloadSpecification download;
        FileReplaceSpecification replace;
    };
    // Fills in the records of an entry and the check that decides what
    // becomes of them (ProductIniChecks::readFile()).
    ProductIniChecks::EntryProblem planEntry(const ProductIniReader& ini,
                                             const ProductIniReader::Entry& listed,
                                             PlannedEntry& entry,
                                             PlanFileChecks::Check& check) const;

    const QString tempDir;
    const QString updateType;
    const QString productIniName;
    const QString appRoot;
    const bool leaveLargeChecks;
    FileSpecifications fileSpecifications;
    // What the plan will write, in whole blocks.
    quint64 downloadRoom = 0;
    quint64 installRoom = 0;
};
