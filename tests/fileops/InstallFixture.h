#pragma once

#include "TreeSnapshot.h"
#include "app/Configuration.h"
#include "plan/FileReplaceSpecification.h"

#include <QStringList>
#include <QTemporaryDir>

class RollbackDataList;
class SignalRecorder;
class TaskSpecification;

// An installation and a session directory in one temporary tree:
//
//   <tmp>/Client.app/                  the snapshot root
//   <tmp>/Client.app/Contents/         where "bin_macosx" files land ("../")
//   <tmp>/Client.app/Contents/MacOS/   the installation root
//   <tmp>/session/                     the downloads
//
// The installation root is set as Configuration's root for the fixture's
// lifetime.
class InstallFixture
{
public:
    InstallFixture();
    ~InstallFixture();
    InstallFixture(const InstallFixture&) = delete;
    InstallFixture& operator=(const InstallFixture&) = delete;

    QTemporaryDir dir;
    Configuration configuration;
    QString bundle;
    QString root; // ends with "/"
    QString session;

    // A path relative to the installation root as the snapshot names it.
    static QString key(const QString& rootRelative);

    void install(const QString& rootRelative, const QByteArray& bytes, int mode = 0644);
    // A downloaded file and its plan record. `plain` leaves the bytes as
    // they are; `packed` stores them gzip-packed under `destination`.gz with
    // the unpacked digest in the record.
    FileReplaceSpecification plain(const QString& fileName, const QByteArray& bytes,
                                   const QString& section = QStringLiteral("client"),
                                   int mode = 0644);
    FileReplaceSpecification packed(const QString& destination, const QByteArray& bytes,
                                    const QString& section = QStringLiteral("client"));

    // The bundle's tree. A committed journal, which the installation stage
    // leaves for the deletions after it and the run removes after those, is
    // left out; any other journal is part of the tree.
    TreeSnapshot snapshot() const;
    // Journal records as "rename A -> B", "create A", "mkdir A", with the
    // installation root taken off the front.
    QStringList describe(const RollbackDataList& journal) const;
};

// The texts with every fresh scratch or set-aside name in them replaced by
// "{aside}", so that they can be compared.
QString maskFreshNames(QString text);
QStringList maskFreshNames(const QStringList& texts);

// Waits until the task has ended (finished or cancelled).
bool waitForEnd(TaskSpecification* task, int timeoutMs = 30000);
// execute(), then waitForEnd().
bool runToEnd(TaskSpecification* task, int timeoutMs = 30000);
// The texts of the `message` signals recorded for `name`.
QStringList messagesOf(const SignalRecorder& recorder, const QString& name);
