#pragma once

#include "download/Mirrors.h"

#include <QTemporaryDir>

#include <memory>

// A mirror list loaded from a mirrors.ini written for the test.
class MirrorListFixture
{
public:
    struct Entry
    {
        QString name;
        QString url;
        int retries = 5;
    };

    MirrorListFixture(const QList<Entry>& entries, int version);
    // The alpha channel's list instead: one mirror, "Alpha Channel", made
    // from an update.ini whose alpha URL is `url`.
    static std::unique_ptr<MirrorListFixture> alpha(const QString& url, int version);

    Mirrors mirrors;
    // The test's scratch directory (holds mirrors.ini).
    QTemporaryDir dir;

    // -1 when the mirror is gone.
    int useCount(const QString& name) const;
    int errorCount(const QString& name) const;
    bool has(const QString& name) const { return mirrors.getMirrorIndex(name) >= 0; }

private:
    MirrorListFixture() = default;
};
