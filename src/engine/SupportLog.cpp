#include "engine/SupportLog.h"

#include "app/Configuration.h"
#include "app/SecretText.h"
#include "engine/UpdateEngine.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int FlushIntervalMs = 1000;
constexpr qsizetype FlushBytes = 64 * 1024;

QString logDirectory()
{
#ifdef Q_OS_MACOS
    return QDir::homePath() + QStringLiteral("/Library/Logs/Voxharbor Updater");
#else
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    return cache.isEmpty() ? QString() : cache + QStringLiteral("/voxharbor-updater");
#endif
}

} // namespace

SupportLog::SupportLog(const QString& program, const QStringList& arguments, QObject* parent)
    : QObject(parent)
{
    flushTimer.setInterval(FlushIntervalMs);
    connect(&flushTimer, &QTimer::timeout, this, &SupportLog::flush);
    append(QStringLiteral("=== %1 %2 started: %3")
               .arg(program, QStringLiteral(UPDATER_VERSION),
                    arguments.mid(1).join(QLatin1Char(' '))));
}

SupportLog::~SupportLog()
{
    flush();
}

QString SupportLog::path()
{
    const QString dir = logDirectory();
    return dir.isEmpty() ? QString() : dir + QStringLiteral("/update.log");
}

void SupportLog::attach(UpdateEngine* engine, Configuration* configuration)
{
    connect(engine, &UpdateEngine::message, this, &SupportLog::append);
    connect(engine, &UpdateEngine::error, this,
            [this](const QString& text, const QString& code) { appendError(code, text); });
    connect(engine, &UpdateEngine::fatalError, this,
            [this](const QString& text, const QString& code) { appendFatal(code, text); });
    connect(configuration, &Configuration::fatalError, this,
            [this](const QString& text, const QString& code) { appendFatal(code, text); });
}

void SupportLog::appendError(const QString& code, const QString& text)
{
    append(QStringLiteral("error (%1): %2").arg(code, text));
}

void SupportLog::appendFatal(const QString& code, const QString& text)
{
    append(QStringLiteral("fatal (%1): %2").arg(code, text));
}

void SupportLog::append(const QString& text)
{
    if (broken)
        return;
    appendStamp();
    // One line per line: a text with line breaks keeps them as spaces.
    QByteArray line = SecretText::withoutCredentials(text).toUtf8();
    line.replace('\n', ' ');
    pending += line;
    pending += '\n';
    if (pending.size() >= FlushBytes)
        flush();
    else if (!flushTimer.isActive())
        flushTimer.start();
}

void SupportLog::appendStamp()
{
    // A line's time as "2027-01-03T02:51:30.123Z "; the part up to the
    // second is made once a second, since a large run logs thousands of
    // lines in one.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 second = now / 1000;
    if (second != stampSecond) {
        stampSecond = second;
        stampPrefix = QDateTime::fromMSecsSinceEpoch(second * 1000, Qt::UTC)
                          .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss."))
                          .toLatin1();
    }
    const int millisecond = int(now % 1000);
    pending += stampPrefix;
    pending += char('0' + millisecond / 100);
    pending += char('0' + millisecond / 10 % 10);
    pending += char('0' + millisecond % 10);
    pending += "Z ";
}

void SupportLog::outcome(const QString& result, int exitCode, int version, const QString& reason)
{
    QString line = QStringLiteral("=== outcome: %1 (exit code %2, version %3)")
                       .arg(result)
                       .arg(exitCode)
                       .arg(version);
    if (!reason.isEmpty())
        line += QStringLiteral(": ") + reason;
    append(line);
    flush();
}

void SupportLog::flush()
{
    flushTimer.stop();
    if (pending.isEmpty() || broken)
        return;
    writeOut(pending);
    pending.clear();
}

void SupportLog::writeOut(const QByteArray& bytes)
{
    const QString file = path();
    if (file.isEmpty() || !QDir().mkpath(QFileInfo(file).path())) {
        broken = true;
        return;
    }
    const QByteArray native = QFile::encodeName(file);
    if (fileSize < 0) {
        struct stat status;
        fileSize = ::lstat(native.constData(), &status) == 0 ? qint64(status.st_size) : 0;
    }
    if (fileSize + bytes.size() > MaxBytes && fileSize > 0)
        rotate();
    // Never through a link, never anything but a regular file of ours.
    const int fd =
        ::open(native.constData(),
               O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        broken = true;
        return;
    }
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        broken = true;
        return;
    }
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    ::close(fd);
    fileSize = qint64(status.st_size) + done;
}

void SupportLog::rotate()
{
    const QByteArray current = QFile::encodeName(path());
    const QByteArray older = current + ".1";
    // rename() replaces the older file, and moves a link as a link.
    ::rename(current.constData(), older.constData());
    fileSize = 0;
}
