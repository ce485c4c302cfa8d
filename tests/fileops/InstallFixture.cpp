#include "InstallFixture.h"

#include "SignalRecorder.h"
#include "TreeBuilder.h"
#include "fileops/InstallJournal.h"
#include "fileops/RollbackDataList.h"
#include "tasks/TaskSpecification.h"

#include <QDir>
#include <QRegularExpression>
#include <QtTest>

#include <cstdio>
#include <cstdlib>

InstallFixture::InstallFixture()
{
    if (!dir.isValid())
        QTest::qFail(qPrintable(QStringLiteral("no temporary dir: ") + dir.errorString()), __FILE__,
                     __LINE__);
    bundle = dir.filePath(QStringLiteral("Client.app"));
    root = bundle + QStringLiteral("/Contents/MacOS/");
    session = dir.filePath(QStringLiteral("session"));
    treebuilder::makeDir(root, QString());
    treebuilder::makeDir(session, QString());
    configuration.tempDir = session;
    Configuration::setAppRootPathOverride(root);
}

InstallFixture::~InstallFixture()
{
    Configuration::setAppRootPathOverride(QString());
}

TreeSnapshot InstallFixture::snapshot() const
{
    TreeSnapshot tree = TreeSnapshot::take(bundle);
    if (InstallJournal::read(root).committed)
        tree.without(key(InstallJournal::FileName));
    return tree;
}

QString InstallFixture::key(const QString& rootRelative)
{
    return QDir::cleanPath(QStringLiteral("Contents/MacOS/") + rootRelative);
}

void InstallFixture::install(const QString& rootRelative, const QByteArray& bytes, int mode)
{
    treebuilder::writeFile(root, rootRelative, bytes, mode);
}

FileReplaceSpecification InstallFixture::plain(const QString& fileName, const QByteArray& bytes,
                                               const QString& section, int mode)
{
    treebuilder::writeFile(session, fileName, bytes, mode);
    FileReplaceSpecification file;
    file.section = section;
    file.fileName = fileName;
    return file;
}

FileReplaceSpecification InstallFixture::packed(const QString& destination, const QByteArray& bytes,
                                                const QString& section)
{
    FileReplaceSpecification file;
    file.section = section;
    file.fileName = destination + QStringLiteral(".gz");
    file.setUnzip(treebuilder::md5Hex(bytes), quint64(bytes.size()), destination);
    treebuilder::writeFile(session, file.fileName, treebuilder::gzip(bytes));
    return file;
}

QStringList InstallFixture::describe(const RollbackDataList& journal) const
{
    const auto strip = [this](QString path) {
        return path.startsWith(root) ? path.mid(root.size()) : path;
    };
    QStringList lines;
    for (const RollbackData& record : journal.toList()) {
        switch (record.operation) {
        case RollbackData::Rename:
            lines << QStringLiteral("rename %1 -> %2")
                         .arg(strip(record.previousPath), strip(record.path));
            break;
        case RollbackData::CreateFile:
            lines << QStringLiteral("create ") + strip(record.path);
            break;
        case RollbackData::CreateDir:
            lines << QStringLiteral("mkdir ") + strip(record.path);
            break;
        }
    }
    return lines;
}

QString maskFreshNames(QString text)
{
    static const QRegularExpression fresh(QStringLiteral("\\.update-[0-9a-f]{16}"));
    return text.replace(fresh, QStringLiteral("{aside}"));
}

QStringList maskFreshNames(const QStringList& texts)
{
    QStringList masked;
    for (const QString& text : texts)
        masked << maskFreshNames(text);
    return masked;
}

bool waitForEnd(TaskSpecification* task, int timeoutMs)
{
    return QTest::qWaitFor(
        [task] {
            const auto state = task->getState();
            return state == TaskSpecification::Finished ||
                   state == TaskSpecification::ErrorCanceled ||
                   state == TaskSpecification::UserCanceled;
        },
        timeoutMs);
}

bool runToEnd(TaskSpecification* task, int timeoutMs)
{
    task->execute();
    return waitForEnd(task, timeoutMs);
}

QStringList messagesOf(const SignalRecorder& recorder, const QString& name)
{
    const QString prefix = name + QStringLiteral(":message ");
    QStringList texts;
    for (const QString& event : recorder.events)
        if (event.startsWith(prefix))
            texts << event.mid(prefix.size());
    return texts;
}
