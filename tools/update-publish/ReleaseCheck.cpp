#include "ReleaseCheck.h"

#include "PublishError.h"
#include "ReleasePatches.h"
#include "ReleasePublisher.h"
#include "ReleaseScanner.h"
#include "VersionSlot.h"

#include "patch/PatchMaker.h"

#include <QDir>
#include <QLocale>

namespace {

QString count(qsizetype n, const char* one, const char* many)
{
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

QString bytes(qint64 n)
{
    return QLocale::c().toString(n) + (n == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
}

void print(std::FILE* out, const QString& line)
{
    std::fprintf(out, "%s\n", qPrintable(line));
}

} // namespace

ReleaseCheck::ReleaseCheck(ReleasePublisher& publisher)
    : publisher(publisher)
{}

bool ReleaseCheck::run(std::FILE* out)
{
    publisher.prepare();
    const ReleasePublisher::Options& options = publisher.getOptions();
    const VersionSlot slot(options.outputDir, options.version);
    printRelease(out);

    ReleaseComparison::Contents after;
    {
        QList<QPair<QString, QByteArray>> sources;
        for (const ReleasePublisher::PlannedFile& file : publisher.plannedFiles())
            sources << qMakePair(file.installedPath, file.source);
        after = ReleaseComparison::hash(sources);
    }
    ReleaseComparison::Contents before;
    QString what;
    if (baseline(&before, &what))
        printComparison(out, what, ReleaseComparison(before, after));
    else
        print(out, QStringLiteral("no previous release to compare with (none published below "
                                  "version %1 in %2, no --previous given)")
                       .arg(options.version)
                       .arg(options.outputDir));

    if (options.patches > 0)
        printPatches(out);

    for (const QString& note : slot.plannedChanges())
        print(out, QStringLiteral("note: ") + note);
    try {
        slot.checkFree(options.replace);
    } catch (const PublishError& e) {
        std::fprintf(stderr, "update-publish: %s\n", e.what());
        print(out, QStringLiteral("nothing was written; the release cannot be published as the "
                                  "command line stands"));
        return false;
    }
    if (options.replace && QFileInfo(slot.path()).exists())
        print(out, QStringLiteral("note: publishing replaces the version in %1 (only to repair "
                                  "it: clients that have started on it keep what they fetched)")
                       .arg(slot.path()));
    print(out, QStringLiteral("nothing was written; the release can be published"));
    return true;
}

void ReleaseCheck::printRelease(std::FILE* out) const
{
    const ReleasePublisher::Options& options = publisher.getOptions();
    const QList<ReleasePublisher::PlannedFile> files = publisher.plannedFiles();
    qint64 total = 0;
    qsizetype packed = 0;
    for (const ReleasePublisher::PlannedFile& file : files) {
        total += file.size;
        packed += file.packed ? 1 : 0;
    }
    print(out, QStringLiteral("version %1 of %2, to be published in %3:")
                   .arg(options.version)
                   .arg(options.updateType,
                        QDir(options.outputDir).filePath(QString::number(options.version))));
    print(out, QStringLiteral("  %1 (%2 packed), %3 before packing; %4 that installations remove")
                   .arg(count(files.size(), "file", "files"))
                   .arg(packed)
                   .arg(bytes(total), count(publisher.removedPaths().size(), "path", "paths")));
}

// The patches are made as publishing makes them, from the release's files,
// and kept in memory only while they are measured.
void ReleaseCheck::printPatches(std::FILE* out) const
{
    const ReleasePublisher::Options& options = publisher.getOptions();
    QList<ReleasePatches::NewFile> files;
    // A packed file is weighed against its unpacked size here (it is not
    // packed in a dry run), so a patch shown for one may still be dropped
    // when the file packs well.
    for (const ReleasePublisher::PlannedFile& file : publisher.plannedFiles())
        files << ReleasePatches::NewFile{file.section, file.path, file.source,
                                         file.size,    file.size, QByteArray()};
    ReleasePatches maker(options.outputDir, options.updateType, options.version, options.patches,
                         PatchMaker::DefaultLevel);
    const QList<ReleasePatches::Made> made =
        maker.make(files, [](const PatchList::Entry&, const QByteArray&) {});
    if (maker.fromVersions().isEmpty()) {
        print(out, QStringLiteral("no patches: no version below %1 is published in %2")
                       .arg(options.version)
                       .arg(options.outputDir));
        return;
    }
    QStringList versions;
    for (const int version : maker.fromVersions())
        versions << QString::number(version);
    const ReleasePatches::Totals totals = ReleasePatches::totals(made);
    print(out, QStringLiteral("patches from version%1 %2:")
                   .arg(versions.size() == 1 ? QString() : QStringLiteral("s"),
                        versions.join(QStringLiteral(", "))));
    print(out, QStringLiteral("  %1, %2 in place of %3 of whole files")
                   .arg(count(made.size(), "patch", "patches"), bytes(totals.patchBytes),
                        bytes(totals.wholeBytes)));
    for (const ReleasePatches::Made& patch : made)
        print(out, QStringLiteral("  > %1 from version %2: %3 for %4")
                       .arg(ReleaseScanner::shown(patch.entry.target))
                       .arg(patch.fromVersion)
                       .arg(bytes(qint64(patch.entry.patchSize)),
                            bytes(qint64(patch.entry.resultSize))));
}

bool ReleaseCheck::baseline(ReleaseComparison::Contents* contents, QString* what) const
{
    const ReleasePublisher::Options& options = publisher.getOptions();
    const int previous = ReleaseComparison::previousPublished(options.outputDir, options.updateType,
                                                              options.version);
    if (previous > 0) {
        const QString dir = QDir(options.outputDir).filePath(QString::number(previous));
        *contents = ReleaseComparison::readProductIni(
            QDir(dir).filePath(options.updateType + QStringLiteral(".ini")));
        *what = QStringLiteral("version %1 published in %2").arg(previous).arg(dir);
        return true;
    }
    if (options.previous.isEmpty())
        return false;
    QList<QPair<QString, QByteArray>> sources;
    for (const ReleasePublisher::SectionDir& section : options.previous) {
        ReleaseScanner scanner(section.dir, QStringLiteral("previous release"), nullptr);
        for (const ReleaseScanner::File& file : scanner.scan())
            sources << qMakePair(ReleasePublisher::installedPath(section.name, file.path),
                                 file.source);
    }
    *contents = ReleaseComparison::hash(sources);
    *what = QStringLiteral("the --previous directories");
    return true;
}

void ReleaseCheck::printComparison(std::FILE* out, const QString& what,
                                   const ReleaseComparison& comparison)
{
    const QList<ReleaseComparison::Change> added = comparison.getAdded();
    const QList<ReleaseComparison::Change> changed = comparison.getChanged();
    const QList<ReleaseComparison::Change> removed = comparison.getRemoved();
    print(out, QStringLiteral("compared with %1:").arg(what));
    print(out,
          QStringLiteral("  added     %1, %2")
              .arg(count(added.size(), "file", "files"), bytes(ReleaseComparison::bytesOf(added))));
    print(out, QStringLiteral("  changed   %1, %2")
                   .arg(count(changed.size(), "file", "files"),
                        bytes(ReleaseComparison::bytesOf(changed))));
    print(out, QStringLiteral("  removed   %1, %2")
                   .arg(count(removed.size(), "file", "files"),
                        bytes(ReleaseComparison::bytesOf(removed))));
    print(
        out,
        QStringLiteral("  unchanged %1").arg(count(comparison.unchangedCount(), "file", "files")));
    for (const ReleaseComparison::Change& change : added)
        print(out, QStringLiteral("  + %1 (%2)")
                       .arg(ReleaseScanner::shown(change.path), bytes(change.size)));
    for (const ReleaseComparison::Change& change : changed)
        print(out, QStringLiteral("  ~ %1 (%2, was %3)")
                       .arg(ReleaseScanner::shown(change.path), bytes(change.size),
                            bytes(change.oldSize)));
    for (const ReleaseComparison::Change& change : removed)
        print(out, QStringLiteral("  - %1 (%2)")
                       .arg(ReleaseScanner::shown(change.path), bytes(change.size)));
}
