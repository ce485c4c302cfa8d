#include "app/Configuration.h"

#include "app/DecimalNumber.h"
#include "app/UpdateChecker.h"
#include "filesystem/FileDescriptor.h"
#include "filesystem/FilePlatform.h"
#include "filesystem/RegularFile.h"
#include "filesystem/ReservedNames.h"
#include "tasks/ErrorCode.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {
QString& appRootPathOverride()
{
    static QString path;
    return path;
}

// The argument file lies in a directory that other users may write to, so
// it is trusted only as a regular file of our own (RegularFile). Reading
// stops at the first NUL, which ends the arguments. Nothing is returned
// when the file is unusable.
std::optional<QByteArray> readOwnRegularFileUpToNul(const QString& path)
{
    constexpr qint64 MaxArgumentFileBytes = 16 * 1024 * 1024;
    return RegularFile::readOwn(path, MaxArgumentFileBytes, true);
}
} // namespace

Configuration::Configuration(const QString& versionServerHost, quint16 versionServerPort,
                             int versionQueryTimeoutMs)
    : versionServerHost(versionServerHost)
    , versionServerPort(versionServerPort)
    , versionQueryTimeoutMs(versionQueryTimeoutMs)
{}

QString Configuration::defaultVersionServerHost()
{
    return QStringLiteral(VERSION_SERVER_HOST);
}

// ---- Installation facts ----

QString Configuration::appRootPathFor(const QString& executableDir)
{
    return executableDir + QStringLiteral("/../../../");
}

QString Configuration::getAppRootPath()
{
    const QString& override = appRootPathOverride();
    if (!override.isEmpty())
        return override;
    return appRootPathFor(QCoreApplication::applicationDirPath());
}

LinkSafeFileOps Configuration::installationFiles()
{
    return LinkSafeFileOps(getAppRootPath());
}

void Configuration::setAppRootPathOverride(const QString& rootPath)
{
    // Keep the same shape as the real root: callers append names after it.
    appRootPathOverride() = rootPath.isEmpty() || rootPath.endsWith(QLatin1Char('/'))
                                ? rootPath
                                : rootPath + QLatin1Char('/');
}

QString Configuration::getClientBinaryName()
{
    return QStringLiteral("vedizidav_ura");
}

QString Configuration::getUpdateType()
{
    return QStringLiteral("client_macosx");
}

const QString& Configuration::getSpecialFileRenamePrefix()
{
    static const QString prefix = QStringLiteral("_old_");
    return prefix;
}

QStringList Configuration::getSpecialFileNames()
{
    return {QStringLiteral("update"),
            QStringLiteral("libQtCore.so.4"),
            QStringLiteral("libQtGui.so.4"),
            QStringLiteral("libQtNetwork.so.4"),
            QStringLiteral("libqgif.so"),
            QStringLiteral("libqjpeg.so"),
            QStringLiteral("libqtaccessiblewidgets.so")};
}

bool Configuration::isSpecialFileName(const QString& name)
{
    return getSpecialFileNames().contains(name, Qt::CaseSensitive);
}

QString Configuration::getSessionDirPrefix()
{
    return ReservedNames::sessionDirPrefix();
}

// ---- Command line and argument file ----

bool Configuration::parseCommandLineOptions()
{
    return parseCommandLineOptions(QCoreApplication::arguments());
}

bool Configuration::parseCommandLineOptions(const QStringList& arguments)
{
    interrupted = false;
    QStringList list = arguments;
    if (list.size() <= 1)
        list = checkTempArgs();

    getUpdateChannel();

    const QString noUserOption = QStringLiteral("--nouser");
    const int count = list.size();
    if ((count == 2 || count == 4) && list.at(1) != noUserOption) {
        emit fatalError(QCoreApplication::translate("QObject", "--nouser option is missing"),
                        ErrorCode::arguments());
        return false;
    }

    switch (count) {
    case 2:
        if (!getDefaultParameters())
            return false;
        startMode = StartAutomatic;
        break;
    case 3:
        if (!getClientTypeVersion(list, 1))
            return false;
        startMode = StartManual;
        break;
    case 4:
        // The defaults come first so that the given type and version win.
        if (!getDefaultParameters() || !getClientTypeVersion(list, 2))
            return false;
        startMode = StartAutomatic;
        break;
    default:
        // No arguments, or more than any accepted form: the extra ones are
        // ignored.
        if (!getDefaultParameters())
            return false;
        startMode = StartManual;
        break;
    }
    return true;
}

QString Configuration::getTempArgsFileName()
{
    return QDir::tempPath() + QStringLiteral("/kvrclientupdateargs");
}

QStringList Configuration::checkTempArgs()
{
    std::optional<QByteArray> content = readOwnRegularFileUpToNul(getTempArgsFileName());
    if (!content)
        return {};
    content->replace('\r', QByteArray());

    QStringList list =
        QString::fromLocal8Bit(*content).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Stands for the program path, so that the list has the command line's
    // shape.
    list.prepend(QString());
    return list;
}

bool Configuration::getDefaultParameters()
{
    updateType = getUpdateType();

    // A version from the settings (the alpha revision) needs no server.
    if (clientVersion != 0) {
        startMode = StartManual;
        return true;
    }

    bool answered = false;
    const QString latest = getLatestClientVersion(updateChannel, &answered);
    if (!answered)
        return false;
    if (latest.isEmpty()) {
        // An empty or short reply: the server is there but names nothing
        // for this channel.
        emit fatalError(QCoreApplication::translate(
                            "QObject", "The update server sent no version for the %1 channel")
                            .arg(channelName(updateChannel)),
                        ErrorCode::noVersion());
        return false;
    }
    if (!getClientVersionFromString(
            latest,
            QCoreApplication::translate("QObject",
                                        "Update server returned invalid version nr (%1)"),
            ErrorCode::invalidVersion()))
        return false;

    startMode = StartManual;
    return true;
}

bool Configuration::getClientTypeVersion(const QStringList& list, int index)
{
    if (index < 0 || index >= list.size()) {
        emit fatalError(QCoreApplication::translate("QObject", "No client type specified"),
                        ErrorCode::arguments());
        return false;
    }
    const QString& type = list.at(index);
    if (!isValidUpdateType(type)) {
        emit fatalError(
            QCoreApplication::translate("QObject", "Invalid client type (%1)").arg(type),
            ErrorCode::arguments());
        return false;
    }
    updateType = type;

    if (index + 1 >= list.size()) {
        emit fatalError(QCoreApplication::translate("QObject", "No client version specified"),
                        ErrorCode::arguments());
        return false;
    }
    return getClientVersionFromString(
        list.at(index + 1), QCoreApplication::translate("QObject", "Invalid version nr (%1)"),
        ErrorCode::arguments());
}

bool Configuration::isValidUpdateType(const QString& type)
{
    if (type.isEmpty() || type.contains(QLatin1Char('/')) || type.contains(QLatin1Char('\\')) ||
        type.contains(QLatin1String("..")))
        return false;
    return std::none_of(type.begin(), type.end(),
                        [](QChar c) { return c.category() == QChar::Other_Control; });
}

bool Configuration::getClientVersionFromString(const QString& text, const QString& errorFormat,
                                               const QString& code)
{
    // Versions count up from 1: no release is numbered 0 or below.
    const std::optional<int> version = DecimalNumber::toInt(text);
    if (!version || *version <= 0) {
        emit fatalError(errorFormat.arg(text), code);
        return false;
    }
    clientVersion = *version;
    return true;
}

bool Configuration::initalizeStart(const QString& sessionDir, const SessionDirClaim& beforeCreating)
{
    if (sessionDir.isEmpty())
        return createTempDir(beforeCreating);
    tempDir = sessionDir;
    return true;
}

bool Configuration::createTempDir(const SessionDirClaim& beforeCreating)
{
    QString prefix = QDir::tempPath();
    if (prefix.isEmpty()) {
        emit fatalError(QCoreApplication::translate("QObject", "Unable to get temp directory."),
                        ErrorCode::sessionDirectory());
        return false;
    }
    if (!QFileInfo::exists(prefix))
        QDir().mkpath(prefix);
    if (!prefix.endsWith(QLatin1Char('/')))
        prefix += QLatin1Char('/');
    prefix += getSessionDirPrefix();

    // The temporary directory is shared with other users: the name is only
    // ours if our own mkdir created it, so an existing entry of any kind
    // (including a symbolic link planted there) just moves on to the next.
    for (int i = 0; i < 1000; ++i) {
        const QString candidate = prefix + QString::number(i);
        const QByteArray nativePath = QFile::encodeName(candidate);
        struct stat status;
        if (::lstat(nativePath.constData(), &status) == 0)
            continue;
        if (beforeCreating)
            beforeCreating(candidate);
        if (::mkdir(nativePath.constData(), 0700) != 0)
            continue;
        // mkdir's mode was filtered by the umask.
        ::chmod(nativePath.constData(), 0700);
        // The record that names it follows; both reach the disk before the
        // first download is kept in it.
        FilePlatform::syncDirectory(QFile::encodeName(QDir::tempPath()).constData());
        tempDir = candidate;
        return true;
    }

    emit fatalError(QCoreApplication::translate("QObject", "Unable to create temp directory."),
                    ErrorCode::sessionDirectory());
    return false;
}

QString Configuration::channelName(UpdateChannel channel)
{
    switch (channel) {
    case BetaChannel:
        return QStringLiteral("beta");
    case AlphaChannel:
        return QStringLiteral("alpha");
    case StableChannel:
        break;
    }
    return QStringLiteral("stable");
}

QString Configuration::getLatestClientVersion(UpdateChannel channel, bool* answered)
{
    QByteArray latest;
    *answered = false;
    {
        UpdateChecker checker(versionServerHost, versionServerPort, versionQueryTimeoutMs);
        checker.setInterruptDescriptor(interruptFd);
        if (!checker.checkUpdate()) {
            interrupted = checker.wasInterrupted();
            if (interrupted)
                return QString();
            emit fatalError(
                QCoreApplication::translate(
                    "QObject", "Failed to query latest client\nversion from update server."),
                ErrorCode::versionQuery());
            return QString();
        }
        *answered = true;
        switch (channel) {
        case StableChannel:
            latest = checker.getClientStableVersion();
            break;
        case BetaChannel:
            latest = checker.getClientBetaVersion();
            break;
        case AlphaChannel:
            latest = checker.getClientAlphaVersion();
            break;
        }
    }
    return QString::fromLocal8Bit(latest);
}

// ---- Local settings file ----

void Configuration::getUpdateChannel()
{
    QSettings settings(getAppRootPath() + ReservedNames::settingsFile(), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Channel"));
    const QString alpha = settings.value(QStringLiteral("alpha")).toString();
    // QVariant's text-to-bool: anything but empty, "0" and "false" is true.
    const bool beta = settings.value(QStringLiteral("beta"), false).toBool();

    if (!alpha.isEmpty()) {
        updateChannel = AlphaChannel;
        clientVersion =
            DecimalNumber::toInt(settings.value(QStringLiteral("alphaRevno")).toString())
                .value_or(0);
    } else {
        updateChannel = beta ? BetaChannel : StableChannel;
        clientVersion = 0;
    }
}

void Configuration::getProxyAndDownloadConcurrency()
{
    QSettings settings(getAppRootPath() + ReservedNames::settingsFile(), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("update"));
    proxy = settings.value(QStringLiteral("proxy")).toString();
    downloadStreams =
        DecimalNumber::toInt(settings.value(QStringLiteral("streams")).toString()).value_or(6);
    if (downloadStreams <= 0)
        downloadStreams = 6;
}
