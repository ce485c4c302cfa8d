#pragma once

#include <QObject>
#include <QTemporaryDir>

#include <memory>

class TestPatchApplier : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void appliesPatches_data();
    void appliesPatches();
    void refusesBadPatches_data();
    void refusesBadPatches();
    void refusesAWindowBeyondTheFiles();
    void neverWritesThroughAnExistingName();
    void windowCoversBaseAndResult();

private:
    QString path(const QString& name) const;

    std::unique_ptr<QTemporaryDir> dir;
};
