#include "PrivateBundle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

PrivateBundle::PrivateBundle(const QString& program)
{
    const QString bundle = root.filePath(QStringLiteral("update.app/Contents/MacOS"));
    const QString target = bundle + QLatin1Char('/') + QFileInfo(program).fileName();
    if (root.isValid() && QDir().mkpath(bundle) && QFile::copy(program, target))
        copy = target;
}
