#pragma once

#include <QString>
#include <QStringList>

// Checks that several end-to-end tests share.
namespace e2echecks {

// Empty when `expected` appear in `messages` in this order (with anything
// in between); else what is missing, for a failure message.
QString notInOrder(const QStringList& messages, const QStringList& expected);

// The paths of the GET requests in an nginx access log, decoded, without
// those of the patch list a run asks one mirror for (isPatchListPath()).
QStringList requestedPaths(const QByteArray& accessLog);
// Whether `path` is that of a version's patch list or its signature.
bool isPatchListPath(const QString& path);

} // namespace e2echecks

// For the rig's operations, which leave their reason in errorString().
#define RIG_VERIFY(rig, expression) QVERIFY2(expression, qPrintable((rig).errorString()))
