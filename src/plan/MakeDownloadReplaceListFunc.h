#pragma once

#include "tasks/ASyncFunc.h"

class Configuration;
class FileSpecifications;
class QSettings;

// Builds the plan of an update run on a pool thread: reads the verified
// product ini from the session directory and compares each listed file with
// the installation and with what earlier sessions already fetched.
//
// Sections and keys are taken in the order the INI reader lists them, and
// the plan's lists keep that order. Keys the reader puts at the top level
// (before any section, or in a section written "[General]") belong to no
// section and are not looked at. The reader cannot tell a top-level key
// holding "/" from a key of a section, though: "lib/a=..." before any
// section reads like key "a" of a section "lib".
class MakeDownloadReplaceListFunc : public ASyncFunc
{
    Q_OBJECT
public:
    // `plan` is written from the pool thread; its owner must not read it
    // before the run's result has arrived.
    MakeDownloadReplaceListFunc(Configuration* configuration, FileSpecifications& plan);

    bool run() override;

    // Entries of every section, "delete" included: the steps of the progress.
    int getFileCount(QSettings& settings);

private:
    // False when the entry's value has neither 2 nor 5 fields.
    bool addFileEntry(QSettings& settings, const QString& section, const QString& key,
                      const QString& appRoot);

    Configuration* configuration;
    FileSpecifications* fileSpecifications;
};
