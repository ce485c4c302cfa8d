#pragma once

#include "ReleaseComparison.h"

#include <QString>
#include <QStringList>

#include <cstdio>

class ReleasePublisher;

// A dry run of update-publish: everything the publication would refuse is
// found (the options, the key, the release's names, the version's place in
// the mirror tree) and what it would publish is printed, with how it
// differs from the previous release, without writing anything. The previous
// release is the newest version below the new one in the mirror tree, or,
// when there is none, the --previous directories.
class ReleaseCheck
{
public:
    explicit ReleaseCheck(ReleasePublisher& publisher);

    // Prints the report on `out`; true when the release can be published.
    // Throws PublishError for what the publication itself would refuse.
    bool run(std::FILE* out);

private:
    bool baseline(ReleaseComparison::Contents* contents, QString* what) const;
    void printRelease(std::FILE* out) const;
    void printPatches(std::FILE* out) const;
    static void printComparison(std::FILE* out, const QString& what,
                                const ReleaseComparison& comparison);

    ReleasePublisher& publisher;
};
