#pragma once

#include <QString>
#include <QTemporaryDir>

// A copy of one of the updater's programs in a bundle of its own, below a
// private temporary installation root: a run of it never shares the build
// tree's root, and the lock the updater takes there, with the runs of other
// tests going on at the same time.
class PrivateBundle
{
public:
    explicit PrivateBundle(const QString& program);

    bool isValid() const { return !copy.isEmpty(); }
    // The copy to start.
    QString program() const { return copy; }

private:
    QTemporaryDir root;
    QString copy;
};
