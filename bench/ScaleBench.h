#pragma once

#include <QList>
#include <QString>

// How the engine's own work grows with the number of files: for product
// inis of small files, the update pipeline runs in this process against
// nginx, and the CPU time of each stage (all threads) is divided by the
// number of files. A fresh installation gives the plan's bookkeeping, the
// downloads and the installation; a second run over the installed files
// gives the plan with every file hashed.
class ScaleBench
{
public:
    ScaleBench(const QList<int>& fileCounts, const QString& parentDir);

    void run();

private:
    struct StageCpu
    {
        double plan = 0;
        double downloads = 0;
        double install = 0;
        double wall = 0;
    };

    StageCpu runPipeline(const QString& root, const QString& sessionDir, int files);

    QList<int> fileCounts;
    QString parentDir;
};
