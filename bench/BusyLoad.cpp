#include "BusyLoad.h"

#include <QDir>
#include <QFile>

BusyLoad::BusyLoad(int burners, const QString& dir)
    : burners(burners)
    , dir(dir)
{
    for (int i = 0; i < burners; ++i)
        start(QStringLiteral("while :; do :; done"));
    // The writer's file is its own; the shell quotes nothing it is given.
    start(QStringLiteral("while :; do dd if=/dev/zero of=\"$0\" bs=1M count=64 conv=fsync "
                         "status=none; done"));
}

BusyLoad::~BusyLoad()
{
    for (const auto& process : processes) {
        process->kill();
        process->waitForFinished(5000);
    }
    QFile::remove(dir + QStringLiteral("/busy-load.bin"));
}

void BusyLoad::start(const QString& script)
{
    auto process = std::make_unique<QProcess>();
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->start(QStringLiteral("/bin/sh"),
                   {QStringLiteral("-c"), script, dir + QStringLiteral("/busy-load.bin")});
    process->waitForStarted();
    processes.push_back(std::move(process));
}

QString BusyLoad::describe() const
{
    return QStringLiteral("busy: %1 processes spinning and one writing 64 MiB at a time with a "
                          "sync into %2")
        .arg(burners)
        .arg(QDir::toNativeSeparators(dir));
}
