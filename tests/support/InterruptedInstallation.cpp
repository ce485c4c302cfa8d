#include "InterruptedInstallation.h"

#include "TreeBuilder.h"
#include "app/Configuration.h"
#include "filesystem/LinkSafeFileOps.h"

#include <QFile>

const QByteArray InterruptedInstallation::OldLibrary = QByteArrayLiteral("old library\n");
const QByteArray InterruptedInstallation::NewLibrary = QByteArrayLiteral("new library\n");

namespace {

const QString Aside = QStringLiteral("lib/.update-00000000000000a1");
const QString LibraryScratch = QStringLiteral("lib/.update-00000000000000b2");
const QString NewFileScratch = QStringLiteral("new/.update-00000000000000c3");

} // namespace

InterruptedInstallation::InterruptedInstallation(const QString& root, const QString& journalDir)
    : root(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'))
    , journalDir(journalDir)
{}

void InterruptedInstallation::layOut() const
{
    treebuilder::writeFile(root, QStringLiteral("readme.txt"), "readme\n", 0644);
    treebuilder::writeFile(root, QStringLiteral("lib/a.dylib"), OldLibrary, 0755);
    treebuilder::writeFile(root, QStringLiteral("lib/_old_a.dylib"), "left by an earlier update\n",
                           0644);
}

RollbackData InterruptedInstallation::step(int index) const
{
    // The order matters: step 1 frees the name lib/_old_a.dylib for step 2, which in turn frees
    // lib/a.dylib for step 3. Step 4 needs the directory made by step 0.
    switch (index) {
    case 0:
        return RollbackData(RollbackData::CreateDir, path(QStringLiteral("new")));
    case 1:
        return RollbackData(RollbackData::Rename, path(QStringLiteral("lib/_old_a.dylib")),
                            path(Aside));
    case 2:
        return RollbackData(RollbackData::Rename, path(QStringLiteral("lib/a.dylib")),
                            path(QStringLiteral("lib/_old_a.dylib")));
    case 3: {
        RollbackData create(RollbackData::CreateFile, path(QStringLiteral("lib/a.dylib")));
        create.scratchPath = path(LibraryScratch);
        return create;
    }
    default: {
        RollbackData create(RollbackData::CreateFile, path(QStringLiteral("new/b.txt")));
        create.scratchPath = path(NewFileScratch);
        return create;
    }
    }
}

bool InterruptedInstallation::take(int count, Next next)
{
    if (!journal.isOpen() && !journal.create(journalDir))
        return false;
    for (int i = int(taken.size()); i < count; ++i)
        if (!takeStep(i, NotStarted))
            return false;
    return next == NotStarted || count >= StepCount || takeStep(count, next);
}

bool InterruptedInstallation::takeStep(int index, Next how)
{
    RollbackData record = step(index);
    record.journalId = journal.announce(record);
    if (record.journalId < 0)
        return false;
    if (how == Recorded)
        return true;
    switch (record.operation) {
    case RollbackData::CreateDir:
        if (!Configuration::installationFiles().makeDir(record.path))
            return false;
        break;
    case RollbackData::Rename:
        if (!Configuration::installationFiles().rename(record.previousPath, record.path))
            return false;
        break;
    case RollbackData::CreateFile: {
        const QString scratch = record.scratchPath.mid(root.size());
        const QByteArray bytes =
            index == 3 ? NewLibrary : QByteArrayLiteral("a file new in version 2\n");
        treebuilder::writeFile(root, scratch, how == HalfWritten ? bytes.left(5) : bytes, 0644);
        if (how == HalfWritten)
            return true;
        if (!Configuration::installationFiles().rename(record.scratchPath, record.path))
            return false;
        break;
    }
    }
    taken << record;
    return true;
}

bool InterruptedInstallation::undoNewest(int count, int marked)
{
    // With all five steps taken, undoNewest(3, 1) undoes steps 4, 3 and 2 but marks only step 4,
    // as if stopped before the other two marks were written.
    for (int i = 0; i < count && !taken.isEmpty(); ++i) {
        const RollbackData record = taken.takeLast();
        if (!record.rollback(nullptr))
            return false;
        if (i < marked && !journal.markUndone(record.journalId))
            return false;
    }
    return true;
}

bool InterruptedInstallation::complete()
{
    return take(StepCount) && journal.commit(PackedPathList(deletions()));
}

QStringList InterruptedInstallation::deletions() const
{
    return {QStringLiteral("lib/_old_a.dylib"), Aside};
}
