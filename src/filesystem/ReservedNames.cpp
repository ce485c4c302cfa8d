#include "filesystem/ReservedNames.h"

#include <QRegularExpression>

namespace {

// The settings writer's temporary files: the file's name, "." and six
// letters or digits (removed at start-up as left-overs).
bool isSettingsWriterTemporary(const QString& foldedName)
{
    static const QRegularExpression pattern(QStringLiteral("^update\\.ini\\.[a-z0-9]{6}$"));
    return pattern.match(foldedName).hasMatch();
}

} // namespace

QString ReservedNames::folded(const QString& name)
{
    return name.normalized(QString::NormalizationForm_D)
        .toCaseFolded()
        .normalized(QString::NormalizationForm_D);
}

QStringList ReservedNames::sessionFiles(const QString& updateType)
{
    return {productIni(updateType), signatureOf(productIni(updateType)), patchWorkDir()};
}

QStringList ReservedNames::namesInRoot()
{
    // The last is the settings writer's own lock.
    return {settingsFile(), mirrorListFile(), journalFile(), lockFile(),
            settingsFile() + QStringLiteral(".lock")};
}

bool ReservedNames::isReservedInRoot(const QString& relativePath)
{
    const QString first = folded(relativePath.section(QLatin1Char('/'), 0, 0));
    for (const QString& name : namesInRoot())
        if (first == folded(name))
            return true;
    return isSettingsWriterTemporary(first);
}
