#pragma once

#include "app/UpdateChannel.h"
#include "filesystem/LinkSafeFileOps.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

// The process's configuration: what is updated (update type and client
// version), how the run starts, the session directory, and the local
// settings of the installation. One object lives for the whole process.
//
// The static part describes the installation: its root is derived from the
// updater's own executable, which lies in <root>/<bundle>/Contents/MacOS/.
class Configuration : public QObject
{
    Q_OBJECT
public:
    enum StartMode { StartNone = 0, StartManual = 1, StartAutomatic = 2 };
    Q_ENUM(StartMode)

    static constexpr quint16 DefaultVersionServerPort = 17384;
    static constexpr int DefaultVersionQueryTimeoutMs = 5000;

    // The version server's address is a setting of the build; tests pass
    // their own responder's port and a shorter wait.
    explicit Configuration(const QString& versionServerHost = defaultVersionServerHost(),
                           quint16 versionServerPort = DefaultVersionServerPort,
                           int versionQueryTimeoutMs = DefaultVersionQueryTimeoutMs);

    StartMode startMode = StartNone;
    UpdateChannel updateChannel = StableChannel;
    QString updateType;
    int clientVersion = 0;
    QString tempDir;
    QString proxy;
    int downloadStreams = 0;

    // Command line and argument file.
    bool parseCommandLineOptions();
    bool parseCommandLineOptions(const QStringList& arguments);
    static QStringList checkTempArgs();
    static QString getTempArgsFileName();
    bool getDefaultParameters();
    bool getClientTypeVersion(const QStringList& list, int index);
    // The update type names the product ini in the session directory, so it
    // must stay a plain part of a file name: not empty, and without "/", a
    // backslash, ".." or control characters.
    static bool isValidUpdateType(const QString& type);
    // `code` names a refusal for scripts (ErrorCode).
    bool getClientVersionFromString(const QString& text, const QString& errorFormat,
                                    const QString& code);
    // `beforeCreating`, if given, is called with each name a new session
    // directory is about to be made under, before it is made.
    using SessionDirClaim = std::function<void(const QString&)>;
    bool initalizeStart(const QString& sessionDir, const SessionDirClaim& beforeCreating = {});
    bool createTempDir(const SessionDirClaim& beforeCreating = {});
    // The latest version of the channel as the server sent it; `answered`
    // false when the server did not answer (reported as fatal) or the wait
    // was interrupted (not reported: wasInterrupted()).
    QString getLatestClientVersion(UpdateChannel channel, bool* answered);
    static QString channelName(UpdateChannel channel);
    // A descriptor whose readability ends the wait for the version server
    // (SignalWatcher::descriptor()); -1 for none.
    void setInterruptDescriptor(int fd) { interruptFd = fd; }
    // Whether the last parse ended because the wait for the version
    // server was interrupted.
    bool wasInterrupted() const { return interrupted; }

    // Local settings file.
    void getUpdateChannel();
    void getProxyAndDownloadConcurrency();

    // Installation facts.
    static QString getAppRootPath();
    // The link-safe file operations on the installation, walked from its
    // root (LinkSafeFileOps).
    static LinkSafeFileOps installationFiles();
    static QString appRootPathFor(const QString& executableDir);
    static QString getClientBinaryName();
    static QString getUpdateType();
    static const QString& getSpecialFileRenamePrefix();
    static QStringList getSpecialFileNames();
    static bool isSpecialFileName(const QString& name);
    static QString getSessionDirPrefix();

    // Lets tests place the installation root in a temporary tree; an empty
    // path restores the root derived from the executable.
    static void setAppRootPathOverride(const QString& rootPath);

    static QString defaultVersionServerHost();

signals:
    // `code` names the problem for scripts (ErrorCode).
    void fatalError(QString errorMessage, QString code);
    void message(QString message);

private:
    QString versionServerHost;
    quint16 versionServerPort;
    int versionQueryTimeoutMs;
    int interruptFd = -1;
    bool interrupted = false;
};
