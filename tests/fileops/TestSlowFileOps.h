#pragma once

#include <QObject>

class TestSlowFileOps : public QObject
{
    Q_OBJECT
private slots:
    void copyAndUnzip_data();
    void copyAndUnzip();
    void copyLinksOnlyWhereSafe_data();
    void copyLinksOnlyWhereSafe();
    void fullDiskNamesTheDisk_data();
    void fullDiskNamesTheDisk();
    void mountPointOfAPath();
};
