#include "engine/RunSummary.h"

#include <QCoreApplication>
#include <QLocale>

QString RunSummary::text() const
{
    const QLocale locale;
    QString line =
        QCoreApplication::translate("RunSummary",
                                    "Downloaded %1 files (%2), installed %3, removed %4 "
                                    "obsolete files in %5 s")
            .arg(filesDownloaded)
            .arg(locale.formattedDataSize(qint64(bytesDownloaded), 1, QLocale::DataSizeSIFormat))
            .arg(filesInstalled)
            .arg(filesDeleted)
            .arg(locale.toString(double(milliseconds) / 1000.0, 'f', 1));
    if (!mirrorsUsed.isEmpty())
        line += QCoreApplication::translate("RunSummary", "; mirrors used: %1")
                    .arg(mirrorsUsed.join(QStringLiteral(", ")));
    if (!mirrorsRemoved.isEmpty())
        line += QCoreApplication::translate("RunSummary", "; mirrors removed: %1")
                    .arg(mirrorsRemoved.join(QStringLiteral(", ")));
    return line;
}
