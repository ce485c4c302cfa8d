#pragma once

#include <QProcess>
#include <QString>

#include <memory>
#include <vector>

// Keeps the machine busy while the timed runs go on, as a user's machine
// is: `burners` processes that spin on the processor, and one that writes
// 64 MiB at a time into `dir` and syncs it, again and again. All of them run
// on the cores the benchmark may use and are stopped when it goes.
class BusyLoad
{
public:
    BusyLoad(int burners, const QString& dir);
    ~BusyLoad();
    BusyLoad(const BusyLoad&) = delete;
    BusyLoad& operator=(const BusyLoad&) = delete;

    QString describe() const;

private:
    void start(const QString& script);

    const int burners;
    const QString dir;
    std::vector<std::unique_ptr<QProcess>> processes;
};
