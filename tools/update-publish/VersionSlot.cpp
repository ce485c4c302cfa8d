#include "VersionSlot.h"

#include "PublishError.h"
#include "PublishedFileWriter.h"
#include "filesystem/FilePlatform.h"
#include "filesystem/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString StagingPrefix = QStringLiteral(".publishing-");

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

// Hidden and system entries count as well; a directory holding only a dot file or a dangling link
// is not empty.
bool isEmptyDir(const QString& path)
{
    return QDir(path).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                              QDir::System);
}

// The platform or the file system cannot do the rename asked for.
bool unsupported(int error)
{
    return error == ENOTSUP;
}

} // namespace

// An exclusive lock on OUT/.publishing-V.lock. The file is removed when the
// lock is given up; a taker checks that the file it locked is still the one
// at the name, so that removing it never lets two publishers in at once.
class VersionSlot::Lock
{
public:
    // False when another process holds the lock.
    static Lock* tryTake(const QString& path)
    {
        const QByteArray name = encoded(path);
        for (;;) {
            const int fd = RegularFile::open(AT_FDCWD, name.constData(), O_RDWR | O_CREAT,
                                             RegularFile::AnyOwner, PublishedFileWriter::FileMode);
            if (fd < 0)
                throw PublishError::system(QStringLiteral("create the lock file"), path, errno);
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                const int error = errno;
                ::close(fd);
                if (error == EWOULDBLOCK)
                    return nullptr;
                throw PublishError::system(QStringLiteral("lock"), path, error);
            }
            struct stat locked;
            struct stat named;
            if (::fstat(fd, &locked) == 0 && ::lstat(name.constData(), &named) == 0 &&
                locked.st_dev == named.st_dev && locked.st_ino == named.st_ino)
                return new Lock(name, fd);
            // Removed by its last holder after we opened it: take the new one.
            ::close(fd);
        }
    }
    ~Lock()
    {
        ::unlink(name.constData());
        ::close(fd);
    }

private:
    Lock(const QByteArray& name, int fd)
        : name(name)
        , fd(fd)
    {}

    QByteArray name;
    // Closing this descriptor is what gives up the lock, so it stays open as long as the object
    // lives.
    int fd;
};

VersionSlot::VersionSlot(const QString& outputDir, int version)
    : outputDir(outputDir)
    , version(version)
{}

VersionSlot::~VersionSlot()
{
    // Empty when no staging directory was made or it has been moved into place. The removal comes
    // before the lock is released, so no other run of this version starts while the tree is being
    // deleted.
    if (!staging.isEmpty())
        removeTree(staging, QString());
    delete lock;
}

QString VersionSlot::path() const
{
    return QDir(outputDir).filePath(QString::number(version));
}

QString VersionSlot::lockName(int version)
{
    return StagingPrefix + QString::number(version) + QStringLiteral(".lock");
}

void VersionSlot::letWebServerIn() const
{
    // An existing output directory that others may not read or enter would
    // make every request of the tree a 403: it is opened up as the
    // directories made here are, or the publication stops saying why.
    const QByteArray name = encoded(outputDir);
    struct stat status;
    if (::stat(name.constData(), &status) != 0)
        throw PublishError::system(QStringLiteral("look at the output directory"), outputDir,
                                   errno);
    const mode_t wanted = webServerMode(status.st_mode);
    if ((status.st_mode & 07777) == (wanted & 07777))
        return;
    if (::chmod(name.constData(), wanted & 07777) != 0)
        throw PublishError(QStringLiteral("the output directory %1 has mode %2, so a web server "
                                          "running as another user could not serve the tree, and "
                                          "it cannot be changed: %3")
                               .arg(outputDir)
                               .arg(status.st_mode & 07777, 4, 8, QLatin1Char('0'))
                               .arg(qt_error_string(errno)));
    std::fprintf(stderr,
                 "update-publish: note: the output directory %s had mode %04o; it is now %04o so "
                 "that a web server can serve the tree\n",
                 qPrintable(outputDir), unsigned(status.st_mode & 07777), unsigned(wanted & 07777));
}

mode_t VersionSlot::webServerMode(mode_t mode)
{
    return mode | S_IRUSR | S_IXUSR | S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH;
}

QStringList VersionSlot::plannedChanges() const
{
    struct stat status;
    if (::stat(encoded(outputDir).constData(), &status) != 0)
        return {QStringLiteral("the output directory %1 does not exist; publishing makes it")
                    .arg(outputDir)};
    const mode_t wanted = webServerMode(status.st_mode);
    if ((status.st_mode & 07777) == (wanted & 07777))
        return {};
    return {QStringLiteral("the output directory %1 has mode %2; publishing gives it mode %3 so "
                           "that a web server can serve the tree")
                .arg(outputDir)
                .arg(status.st_mode & 07777, 4, 8, QLatin1Char('0'))
                .arg(wanted & 07777, 4, 8, QLatin1Char('0'))};
}

void VersionSlot::open()
{
    if (!QFileInfo(outputDir).isDir()) {
        // Each missing level is made for a web server to read.
        QString made;
        for (const QString& part : QDir::cleanPath(QDir(outputDir).absolutePath())
                                       .split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            made += QLatin1Char('/') + part;
            const QByteArray name = encoded(made);
            if (::mkdir(name.constData(), PublishedFileWriter::DirMode) == 0)
                ::chmod(name.constData(), PublishedFileWriter::DirMode);
            else if (errno != EEXIST)
                throw PublishError::system(QStringLiteral("create the output directory"), made,
                                           errno);
        }
    }
    letWebServerIn();
    lock = Lock::tryTake(QDir(outputDir).filePath(lockName(version)));
    if (!lock)
        throw PublishError(QStringLiteral("another update-publish is publishing version %1 into "
                                          "%2 (it holds %3); nothing was changed")
                               .arg(version)
                               .arg(outputDir, lockName(version)));
    sweep();
}

void VersionSlot::sweep()
{
    // The six characters are those that mkdtemp() puts in place of XXXXXX in createStaging(), so
    // the two patterns have to change together. From .publishing-13-aB3xYz the version 13 is
    // captured.
    static const QRegularExpression stagingName(QStringLiteral("^\\.publishing-(\\d+)-.{6}$"));
    static const QRegularExpression lockFile(QStringLiteral("^\\.publishing-\\d+\\.lock$"));
    const QStringList names = QDir(outputDir).entryList(
        {StagingPrefix + QLatin1Char('*')}, QDir::AllEntries | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        // Lock files share the prefix but are not leftovers to sweep: one may be held right now,
        // perhaps by this very run.
        if (lockFile.match(name).hasMatch())
            continue;
        const QString full = QDir(outputDir).filePath(name);
        const QRegularExpressionMatch match = stagingName.match(name);
        struct stat status;
        if (!match.hasMatch() || ::lstat(encoded(full).constData(), &status) != 0 ||
            !S_ISDIR(status.st_mode)) {
            notes << QStringLiteral("left %1 alone: not a staging directory whose run can be "
                                    "told to be over; remove it by hand if no publisher uses it")
                         .arg(full);
            continue;
        }
        bool ok = false;
        const int owner = match.captured(1).toInt(&ok);
        // Must not go through tryTake(): this run holds the lock itself, and a second open of the
        // same file would find it taken.
        if (ok && owner == version) {
            removeTree(full, QStringLiteral("an interrupted run of version %1").arg(owner));
            continue;
        }
        // Another version's: stale unless its publisher still runs.
        Lock* other = ok ? Lock::tryTake(QDir(outputDir).filePath(lockName(owner))) : nullptr;
        // Null means that a publisher of that version is at work, or that the number does not fit
        // an int; the directory is then left as it is. The lock is kept until the removal is over,
        // so that version cannot start in the middle of it.
        if (other) {
            removeTree(full, QStringLiteral("an interrupted run of version %1").arg(owner));
            delete other;
        }
    }
}

void VersionSlot::removeTree(const QString& tree, const QString& why)
{
    // Never through a link: a name we made could have been replaced by one.
    struct stat status;
    const QByteArray name = encoded(tree);
    bool removed = false;
    // A tree that is already gone counts as removed.
    if (::lstat(name.constData(), &status) != 0)
        removed = errno == ENOENT;
    else if (S_ISDIR(status.st_mode))
        removed = QDir(tree).removeRecursively();
    else
        removed = ::unlink(name.constData()) == 0;
    // An empty `why` is for the run's own trees, which leave no note either way; failure is not
    // thrown, so the destructor can call this too.
    if (why.isEmpty())
        return;
    notes << (removed ? QStringLiteral("removed %1, left by %2").arg(tree, why)
                      : QStringLiteral("could not remove %1, left by %2; remove it by hand")
                            .arg(tree, why));
}

// An early answer, before the work of building the tree. It reserves nothing, so moveIntoPlace()
// looks at the target again.
void VersionSlot::checkFree(bool replace) const
{
    const QString target = path();
    struct stat status;
    if (::lstat(encoded(target).constData(), &status) != 0)
        return;
    if (S_ISDIR(status.st_mode) && isEmptyDir(target))
        return;
    if (!replace)
        throw PublishError(QStringLiteral("'%1' exists and is not empty (use --replace to "
                                          "publish over it)")
                               .arg(target));
}

QString VersionSlot::createStaging()
{
    QByteArray name = encoded(QDir(outputDir).filePath(StagingPrefix + QString::number(version) +
                                                       QStringLiteral("-XXXXXX")));
    // mkdtemp() writes the chosen name into the buffer, which is why `name` is not const and is
    // decoded again below.
    if (!::mkdtemp(name.data()))
        throw PublishError::system(QStringLiteral("create a staging directory in"), outputDir,
                                   errno);
    staging = QFile::decodeName(name);
    return staging;
}

void VersionSlot::moveIntoPlace(bool replace)
{
    const QByteArray from = encoded(staging);
    const QByteArray to = encoded(path());
    if (::chmod(from.constData(), PublishedFileWriter::DirMode) != 0)
        throw PublishError::system(QStringLiteral("set the mode of"), path(), errno);

    struct stat status;
    const bool exists = ::lstat(to.constData(), &status) == 0;
    const bool empty = exists && S_ISDIR(status.st_mode) && isEmptyDir(path());
    if (exists && !empty && !replace)
        throw PublishError(
            QStringLiteral("'%1' appeared while publishing; nothing was replaced").arg(path()));

    if (!exists) {
        if (FilePlatform::renameNoReplace(AT_FDCWD, from.constData(), AT_FDCWD, to.constData())) {
            staging.clear();
            syncOutput();
            return;
        }
        if (errno == EEXIST)
            throw PublishError(
                QStringLiteral("'%1' appeared while publishing; nothing was replaced").arg(path()));
        if (!unsupported(errno))
            throw PublishError::system(QStringLiteral("move the new tree to"), path(), errno);
        // Without the flag: rename() replaces at most an empty directory.
        if (::rename(from.constData(), to.constData()) != 0)
            throw PublishError::system(QStringLiteral("move the new tree to"), path(), errno);
        staging.clear();
        syncOutput();
        return;
    }

    if (!FilePlatform::exchange(AT_FDCWD, from.constData(), AT_FDCWD, to.constData())) {
        const int error = errno;
        if (!unsupported(error))
            throw PublishError::system(QStringLiteral("swap the new tree with"), path(), error);
        if (!empty)
            throw PublishError(QStringLiteral("the file system of %1 cannot swap two directories "
                                              "in one step, and doing it in two would leave "
                                              "version %2 missing in between; the old tree is "
                                              "left in place. Remove it first or publish on a "
                                              "file system with rename exchange.")
                                   .arg(outputDir)
                                   .arg(version));
        // An empty OUT/V serves nothing: rename() replaces it in one step.
        if (::rename(from.constData(), to.constData()) != 0)
            throw PublishError::system(QStringLiteral("move the new tree to"), path(), errno);
        staging.clear();
        syncOutput();
        return;
    }
    // The staging name now holds the old tree, which goes once the swap is
    // on the disk.
    syncOutput();
    removeTree(staging, QString());
    staging.clear();
}

void VersionSlot::syncOutput() const
{
    // The tree's new name reaches the disk before the publisher says it is
    // published.
    if (!FilePlatform::syncDirectory(encoded(outputDir).constData()))
        throw PublishError::system(QStringLiteral("write"), outputDir, errno);
}
