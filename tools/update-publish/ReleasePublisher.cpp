#include "ReleasePublisher.h"

#include "PublishError.h"
#include "PublishedFileWriter.h"
#include "VersionSlot.h"
#include "crypto/RsaHelpers.h"
#include "crypto/SigningKey.h"
#include "fileops/FileReplaceTaskSpecification.h"
#include "patch/PatchMaker.h"
#include "plan/FileReplaceSpecification.h"
#include "tasks/WorkerThreads.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <mutex>
#include <numeric>
#include <vector>

#include <sys/stat.h>
#include <sys/statvfs.h>

namespace {

// The product ini's group for removals: the paths are its keys and their values stay empty.
const QString DeleteSection = QStringLiteral("delete");
const QString FieldSeparator = QStringLiteral("::");
constexpr int MaxProblemsShown = 30;

// All problems at once, so that one run shows the vendor everything to fix.
QString listed(const QString& what, QStringList problems)
{
    // A single problem stands alone, without the heading in `what`.
    if (problems.size() == 1)
        return problems.first();
    // Taken before the list is cut, because the closing line needs the full count: 35 problems
    // give 30 lines and "... and 5 more".
    const qsizetype total = problems.size();
    if (total > MaxProblemsShown) {
        problems = problems.mid(0, MaxProblemsShown);
        problems << QStringLiteral("... and %1 more").arg(total - MaxProblemsShown);
    }
    return what + QStringLiteral(":\n  ") + problems.join(QStringLiteral("\n  "));
}

// The path as it will be once it exists: the canonical form of its deepest
// existing ancestor, followed by the rest.
QString resolvedPath(const QString& path)
{
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString rest;
    // Moves one name at a time from the end of the path to the front of `rest`. If only /srv
    // exists, /srv/a/b leaves `existing` at /srv and `rest` at /a/b. The root ends the loop in any
    // case.
    while (!QFileInfo::exists(existing) && existing != QLatin1String("/")) {
        rest = QLatin1Char('/') + QFileInfo(existing).fileName() + rest;
        existing = QFileInfo(existing).path();
    }
    // Resolving symbolic links here lets callers compare two paths as text. canonicalFilePath() is
    // empty for a path that does not exist, hence the fallback. The final cleanPath() also removes
    // the double slash that arises when the ancestor is the root itself.
    const QString canonical = QFileInfo(existing).canonicalFilePath();
    return QDir::cleanPath((canonical.isEmpty() ? existing : canonical) + rest);
}

// Whether the file system holding `dir` has less than `bytes` left.
bool lacksSpace(const QString& dir, qint64 bytes)
{
    struct statvfs status;
    // When the file system cannot be asked, the answer is no, so the caller gives its general
    // message rather than blame a full disk.
    if (::statvfs(QFile::encodeName(dir).constData(), &status) != 0)
        return false;
    // Counts the blocks open to unprivileged users, widened before the multiplication so that
    // large disks do not overflow. Running out of inodes also counts as lacking space, since no
    // new file can be created then.
    return qint64(status.f_bavail) * qint64(status.f_frsize) < bytes || status.f_favail == 0;
}

} // namespace

// `names` must read the member through `this->`, because the parameter of the same name has
// already been moved from. This relies on `options` being declared before `names` in the class, as
// members are initialized in that order.
ReleasePublisher::ReleasePublisher(Options options)
    : options(std::move(options))
    , names(this->options.updateType)
{}

// Defined here, where SigningKey is a complete type; the header only declares it, and unique_ptr
// needs the full type to delete it.
ReleasePublisher::~ReleasePublisher() = default;

void ReleasePublisher::warn(const QString& text)
{
    std::fprintf(stderr, "update-publish: warning: %s\n", qPrintable(text));
}

QString ReleasePublisher::versionDir() const
{
    return QDir(options.outputDir).filePath(QString::number(options.version));
}

int ReleasePublisher::packedCount() const
{
    return int(
        std::count_if(entries.begin(), entries.end(), [](const Entry& e) { return e.packed; }));
}

QString ReleasePublisher::installedPath(const QString& section, const QString& path)
{
    return FileReplaceSpecification::placedBelowRoot(section, path);
}

void ReleasePublisher::prepare()
{
    checkOptions();
    loadKey();
    checkOutputOutsideReleases();
    collectEntries();
    collectDeletes();
}

QList<ReleasePublisher::PlannedFile> ReleasePublisher::plannedFiles() const
{
    QList<PlannedFile> files;
    files.reserve(entries.size());
    for (const Entry& entry : entries)
        files << PlannedFile{entry.section,
                             entry.file.path,
                             installedPath(entry.section, entry.file.path),
                             entry.file.source,
                             entry.file.identity.size,
                             entry.packed};
    return files;
}

void ReleasePublisher::publish()
{
    prepare();

    VersionSlot slot(options.outputDir, options.version);
    slot.open();
    for (const QString& note : slot.getNotes())
        std::fprintf(stderr, "update-publish: note: %s\n", qPrintable(note));
    slot.checkFree(options.replace);

    const QString staging = slot.createStaging();
    PublishedFileWriter writer(staging, slot.path(), options.level);
    writeFiles(writer);
    const QString iniName = options.updateType + QStringLiteral(".ini");
    const QString iniPath = QDir(staging).filePath(iniName);
    writeProductIni(iniPath);
    writer.publishMode(iniName);
    writer.syncFile(iniName);
    checkProductIniReadsBack(iniPath);
    writer.writeSmallFile(iniName + QStringLiteral(".sig"), signatureOf(iniPath));
    writePatches(writer, staging);
    writer.syncDirectories();
    slot.moveIntoPlace(options.replace);
}

QByteArray ReleasePublisher::signatureOf(const QString& iniPath) const
{
    QFile ini(iniPath);
    if (!ini.open(QIODevice::ReadOnly))
        throw PublishError(
            QStringLiteral("cannot read back %1: %2").arg(iniPath, ini.errorString()));
    return signatureOfBytes(ini.readAll(), QStringLiteral("the product ini"));
}

QByteArray ReleasePublisher::signatureOfBytes(const QByteArray& data, const QString& what) const
{
    try {
        return key->sign(data);
    } catch (const crypt_exception& e) {
        throw PublishError(
            QStringLiteral("cannot sign %1 with the key file '%2': %3")
                .arg(what, options.privateKeyFile, QString::fromLocal8Bit(e.what())));
    }
}

// After the release's files are staged: the patches are made from the
// staged copies, which nothing else writes to.
void ReleasePublisher::writePatches(PublishedFileWriter& writer, const QString& stagingDir)
{
    if (options.patches == 0)
        return;
    QList<ReleasePatches::NewFile> files;
    for (const Entry& entry : std::as_const(entries)) {
        // md5::size, or md5::size::unpacked md5::unpacked size::name.
        const QStringList fields = entry.value.split(FieldSeparator);
        ReleasePatches::NewFile file{entry.section,
                                     entry.file.path,
                                     QByteArray(),
                                     entry.file.identity.size,
                                     fields.value(1).toLongLong(),
                                     fields.value(entry.packed ? 2 : 0).toLatin1()};
        // A plain file from its staged copy, which nothing else writes to;
        // a packed one from the release's file, checked against the digest
        // its packing took.
        file.source = entry.packed
                          ? entry.file.source
                          : QFile::encodeName(stagingDir + QLatin1Char('/') + entry.section +
                                              QLatin1Char('/') + entry.key());
        files << file;
    }
    ReleasePatches maker(options.outputDir, options.updateType, options.version, options.patches,
                         PatchMaker::DefaultLevel);
    // The directory only when a patch is kept: a version without patches
    // looks as it did before there were any.
    std::once_flag dirMade;
    patches = maker.make(files, [&](const PatchList::Entry& entry, const QByteArray& bytes) {
        std::call_once(dirMade, [&] { writer.makeParentDirs(entry.patchPath()); });
        writer.writeBytes(entry.patchPath(), bytes);
    });
    patchVersions = maker.fromVersions();
    if (patches.isEmpty())
        return;
    QList<PatchList::Entry> listed;
    for (const ReleasePatches::Made& made : std::as_const(patches))
        listed << made.entry;
    const QByteArray list = PatchList::format(listed);
    QList<PatchList::Entry> readBack;
    QString problem;
    if (!PatchList::parse(list, &readBack, &problem) || readBack.size() != listed.size())
        throw PublishError(QStringLiteral("the patch list does not read back: %1").arg(problem));
    const QString name = PatchList::fileName(options.updateType);
    writer.writeSmallFile(name, list);
    writer.writeSmallFile(name + QStringLiteral(".sig"),
                          signatureOfBytes(list, QStringLiteral("the patch list")));
}

void ReleasePublisher::checkOptions()
{
    QStringList problems;
    if (options.version < 0)
        problems << QStringLiteral("the target version must be a number of 0 or more");
    if (options.patches < 0)
        problems << QStringLiteral("--patches must be 0 or more, not %1").arg(options.patches);
    if (options.level < 1 || options.level > 9)
        problems << QStringLiteral("--level must be from 1 to 9, not %1").arg(options.level);
    const QString typeProblem = ReleaseNames::updateTypeProblem(options.updateType);
    if (!typeProblem.isEmpty())
        problems << typeProblem;
    if (options.outputDir.isEmpty())
        problems << QStringLiteral("no output directory given");
    if (options.privateKeyFile.isEmpty())
        problems << QStringLiteral("no private key file given");
    if (options.sections.isEmpty())
        problems << QStringLiteral("no section given");
    QSet<QString> given;
    for (const SectionDir& section : std::as_const(options.sections)) {
        const QString problem = ReleaseNames::sectionNameProblem(section.name, options.updateType);
        if (!problem.isEmpty())
            problems << problem;
        else if (given.contains(section.name))
            problems << QStringLiteral("section '%1' is given twice").arg(section.name);
        else
            names.addSection(section.name);
        given.insert(section.name);
    }
    for (const SectionDir& section : std::as_const(options.previous)) {
        const QString problem = ReleaseNames::sectionNameProblem(section.name, options.updateType);
        if (!problem.isEmpty())
            problems << QStringLiteral("--previous: ") + problem;
    }
    for (const QString& path : std::as_const(options.deletePaths)) {
        const QString problem = ReleaseNames::removedPathProblem(path);
        if (!problem.isEmpty())
            problems << QStringLiteral("--delete: ") + problem;
    }
    problems += names.getProblems();
    if (!problems.isEmpty())
        throw UsageError(listed(QStringLiteral("the command line cannot be right"), problems));
}

// Before any file is copied, so that a wrong key costs no time.
void ReleasePublisher::loadKey()
{
    const QString file = options.privateKeyFile;
    QFile keyFile(file);
    if (!keyFile.open(QIODevice::ReadOnly))
        throw PublishError(QStringLiteral("cannot read the private key file '%1': %2")
                               .arg(file, keyFile.errorString()));
    const QByteArray head = keyFile.read(64);
    keyFile.close();
    if (head.trimmed().startsWith("-----BEGIN")) {
        if (head.contains("PUBLIC KEY"))
            throw PublishError(QStringLiteral("'%1' is a PEM public key; signing needs the private "
                                              "key")
                                   .arg(file));
        throw PublishError(
            QStringLiteral(
                "'%1' is a PEM file. update-publish reads key files as update-keygen "
                "writes them: the RSA private key in DER form (PKCS #1 RSAPrivateKey), "
                "padded with zero bytes to at most 2048. Convert it with\n"
                "  openssl rsa -in '%1' -traditional -outform DER -out release_private.key")
                .arg(file));
    }
    try {
        key = std::make_unique<SigningKey>(file);
        // A key that loads may still fail to sign; better now than after
        // the whole release is copied.
        key->sign(QByteArrayLiteral("update-publish key probe"));
    } catch (const crypt_exception& e) {
        throw PublishError(QStringLiteral("cannot sign with the key file '%1': %2")
                               .arg(file, QString::fromLocal8Bit(e.what())));
    }
    struct stat status;
    if (::stat(QFile::encodeName(file).constData(), &status) == 0 && (status.st_mode & 077))
        warn(QStringLiteral("the private key file '%1' can be read or changed by group or others "
                            "(mode %2); keep it to yourself: chmod 600 '%1'")
                 .arg(file)
                 .arg(status.st_mode & 07777, 4, 8, QLatin1Char('0')));
}

void ReleasePublisher::checkOutputOutsideReleases() const
{
    // Both sides are resolved, so a symbolic link or a directory yet to be created cannot hide
    // that one lies inside the other.
    const QString out = resolvedPath(options.outputDir);
    for (const QList<SectionDir>* list : {&options.sections, &options.previous}) {
        for (const SectionDir& section : *list) {
            const QString dir = resolvedPath(section.dir);
            // The added slash keeps /srv/release2 from counting as part of /srv/release. The root
            // needs its own test, since "/" plus a slash gives "//", which no cleaned path starts
            // with.
            if (out == dir || out.startsWith(dir + QLatin1Char('/')) || dir == QLatin1String("/"))
                throw PublishError(QStringLiteral("the output directory %1 lies inside the "
                                                  "directory %2 of section '%3'; it would be "
                                                  "published into itself. Choose an output "
                                                  "directory outside the release.")
                                       .arg(options.outputDir, section.dir, section.name));
        }
    }
}

QList<ReleaseScanner::File> ReleasePublisher::scan(const SectionDir& dir, const QString& what,
                                                   QStringList* problems) const
{
    // `output` is null when collectEntries() found no output directory to identify.
    ReleaseScanner scanner(dir.dir, what, output.get());
    const QList<ReleaseScanner::File> files = scanner.scan();
    *problems += scanner.getProblems();
    return files;
}

// Also strikes each matching pattern from `unusedPatterns`. The loop therefore runs on after the
// first match; stopping early would make later patterns that match the same file look unused.
bool ReleasePublisher::matchesPackPattern(const QString& path)
{
    const QString name = path.section(QLatin1Char('/'), -1);
    bool matched = false;
    for (const QString& pattern : std::as_const(options.packPatterns)) {
        const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(pattern));
        if (re.match(pattern.contains(QLatin1Char('/')) ? path : name).hasMatch()) {
            matched = true;
            unusedPatterns.removeAll(pattern);
        }
    }
    return matched;
}

void ReleasePublisher::collectEntries()
{
    struct stat status;
    if (::stat(QFile::encodeName(options.outputDir).constData(), &status) == 0)
        output = std::make_unique<ReleaseScanner::Identity>(ReleaseScanner::Identity::of(status));
    unusedPatterns = options.packPatterns;

    QStringList problems;
    for (const SectionDir& section : std::as_const(options.sections)) {
        const QList<ReleaseScanner::File> files =
            scan(section, QStringLiteral("section '%1'").arg(section.name), &problems);
        if (files.isEmpty())
            warn(QStringLiteral("section '%1' (%2) holds no files").arg(section.name, section.dir));
        QSet<QString> present;
        for (const ReleaseScanner::File& file : files)
            present.insert(file.path);
        for (const ReleaseScanner::File& file : files) {
            Entry entry;
            entry.section = section.name;
            entry.file = file;
            entry.packed = matchesPackPattern(file.path);
            const QString problem = ReleaseNames::fileNameProblem(file.path, entry.packed);
            if (!problem.isEmpty()) {
                problems << section.name + QStringLiteral(": ") + problem;
                continue;
            }
            if (entry.packed && present.contains(entry.key())) {
                problems << QStringLiteral("'%1' would be packed onto '%2' of section '%3'")
                                .arg(file.path, entry.key(), section.name);
                continue;
            }
            names.addFile(section.name, entry.key(), installedPath(section.name, file.path));
            warnOfLostExecuteBit(section.name, file);
            entries << entry;
        }
    }
    problems += names.getProblems();
    if (!problems.isEmpty())
        throw PublishError(
            listed(QStringLiteral("the release cannot be published as it is"), problems));
    if (entries.isEmpty())
        throw PublishError(QStringLiteral("the release is empty: no section directory holds a "
                                          "file"));
    for (const QString& pattern : std::as_const(unusedPatterns))
        warn(QStringLiteral("--pack '%1' matches no file (a pattern with '/' is matched against "
                            "the path below the section directory, one without against the file "
                            "name)")
                 .arg(pattern));
}

void ReleasePublisher::warnOfLostExecuteBit(const QString& section,
                                            const ReleaseScanner::File& file)
{
    struct stat status;
    if (::stat(file.source.constData(), &status) != 0 || (status.st_mode & 0111) == 0 ||
        FileReplaceTaskSpecification::getsExecuteBit(file.path))
        return;
    warn(QStringLiteral("%1 of section '%2' is executable, but the updater installs it without "
                        "its execute bit (only the names %3 and files ending in %4 get it)")
             .arg(ReleaseScanner::shown(file.path), section,
                  FileReplaceTaskSpecification::executableFiles.join(QStringLiteral(", ")),
                  QStringLiteral(".") + FileReplaceTaskSpecification::executableSuffixes.join(
                                            QStringLiteral(", ."))));
}

void ReleasePublisher::collectDeletes()
{
    QStringList problems;
    // Keeps `deletes` free of repeats while preserving the order in which paths first appear.
    QSet<QString> seen;
    auto add = [&](const QString& path) {
        if (!seen.contains(path))
            deletes << path;
        seen.insert(path);
    };
    for (const QString& path : std::as_const(options.deletePaths)) {
        // A path named by the vendor is registered, so that removing something the release
        // installs is reported. Files of a previous release are instead silently left out further
        // down when they are still installed.
        names.addRemoval(path);
        add(path);
    }
    for (const SectionDir& section : std::as_const(options.previous)) {
        const QList<ReleaseScanner::File> files =
            scan(section, QStringLiteral("previous release of section '%1'").arg(section.name),
                 &problems);
        for (const ReleaseScanner::File& file : files) {
            const QString problem = ReleaseNames::removedPathProblem(file.path);
            if (!problem.isEmpty()) {
                problems << QStringLiteral("previous release of section '%1': ").arg(section.name) +
                                problem;
                continue;
            }
            // As the client's disk compares: a file renamed in letter case
            // only is the same file, which must stay.
            const QString destination = installedPath(section.name, file.path);
            // If the old release had Data.pak and the new one has data.pak, a removal would delete
            // the file just installed.
            if (!names.installs(destination))
                add(destination);
        }
    }
    problems += names.getProblems();
    if (!problems.isEmpty())
        throw PublishError(
            listed(QStringLiteral("the release cannot be published as it is"), problems));
}

// Writes one file and stores its ini value in the entry. It runs on several threads at once, so it
// must touch no member other than the entry it was given.
void ReleasePublisher::writeFile(PublishedFileWriter& writer, Entry& entry)
{
    const QString relative = entry.section + QLatin1Char('/') + entry.key();
    if (!entry.packed) {
        const PublishedFileWriter::Digest digest = writer.copy(entry.file, relative);
        entry.value = digest.md5 + FieldSeparator + QString::number(digest.size);
        return;
    }
    const PublishedFileWriter::Digest digest = writer.pack(entry.file, relative);
    // Five fields, in this order: MD5 and size of the packed file, MD5 and size of the unpacked
    // one, then the path without ".gz". An unpacked file has just the first two, as in
    // "<md5>::1234".
    entry.value = QStringList{digest.md5, QString::number(digest.size), digest.unpackedMd5,
                              QString::number(digest.unpackedSize), entry.file.path}
                      .join(FieldSeparator);
}

void ReleasePublisher::writeFiles(PublishedFileWriter& writer)
{
    // The directories first, in order; then the files, which are
    // independent, on several threads, the largest first so that none of
    // them starts last.
    for (const Entry& entry : std::as_const(entries))
        writer.makeParentDirs(entry.section + QLatin1Char('/') + entry.key());
    // Detached once here: each thread writes only the entries it takes.
    Entry* const items = entries.data();
    // Positions are sorted, not the entries, which keep the release's order for the ini and for
    // error reports. Sizes 5, 90 and 40 give the order 1, 2, 0; equal sizes stay in release order.
    std::vector<qsizetype> order(size_t(entries.size()));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [items](qsizetype a, qsizetype b) {
        return items[a].file.identity.size > items[b].file.identity.size;
    });

    // Each increment hands out a different position, so no two threads take the same entry and no
    // lock is needed.
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    // One slot per entry, indexed by its place in the release and not by its turn in the queue, so
    // threads never write to the same slot.
    std::vector<std::exception_ptr> errors(order.size());
    auto work = [&] {
        // After a failure no thread starts another file, but files already being written are
        // finished.
        for (size_t k = next++; k < order.size() && !failed; k = next++) {
            try {
                writeFile(writer, items[order[k]]);
            } catch (...) {
                errors[size_t(order[k])] = std::current_exception();
                failed = true;
            }
        }
    };
    // No more threads than files: 8 cores and 3 files give 3 threads. The lower bounds keep the
    // count at 1 or more.
    const int threads = int(std::min<qsizetype>(std::max(1, QThread::idealThreadCount()),
                                                qMax<qsizetype>(1, entries.size())));
    // The code after this relies on all threads having finished: it reads `errors` without a lock,
    // and `work` refers to local variables.
    WorkerThreads::run(threads, work);
    // Of the failures met (the threads stop at the first), the first in
    // the release's order.
    for (const std::exception_ptr& error : errors)
        if (error)
            std::rethrow_exception(error);
}

void ReleasePublisher::writeProductIni(const QString& iniPath) const
{
    // A rough upper size for the ini, used only to judge whether a failed write came from a full
    // disk. A section name of 3 characters, a key of 10 and a value of 40 add 6 * 13 + 40 + 8 =
    // 126 bytes.
    qint64 estimate = 64 * 1024;
    {
        QSettings ini(iniPath, QSettings::IniFormat);
        for (const Entry& entry : entries) {
            ini.beginGroup(entry.section);
            // A slash in the key makes QSettings nest groups; the ini keeps the first level as the
            // section and writes the remaining slashes as backslashes.
            ini.setValue(entry.key(), entry.value);
            ini.endGroup();
            // Escaped keys take at most six bytes a character.
            estimate += 6 * (entry.section.size() + entry.key().size()) + entry.value.size() + 8;
        }
        ini.beginGroup(DeleteSection);
        for (const QString& path : deletes) {
            ini.setValue(path, QString());
            estimate += 6 * path.size() + 8;
        }
        ini.endGroup();
        // setValue() may only hold the value in memory; sync() forces the write, so that status()
        // reports its outcome.
        ini.sync();
        if (ini.status() == QSettings::NoError)
            return;
    }
    // QSettings does not say why it failed; the likely reason is worth naming.
    if (lacksSpace(QFileInfo(iniPath).path(), estimate))
        throw PublishError(QStringLiteral("disk full: cannot write the product ini into %1 (no "
                                          "space left on its file system); nothing was "
                                          "published")
                               .arg(QFileInfo(options.outputDir).absoluteFilePath()));
    throw PublishError(QStringLiteral("cannot write the product ini %1").arg(iniPath));
}

// The updater reads the product ini with the same INI reader; anything that
// does not read back exactly as written would install the wrong files.
void ReleasePublisher::checkProductIniReadsBack(const QString& iniPath) const
{
    QSettings ini(iniPath, QSettings::IniFormat);
    // Outside any group, childKeys() lists just the keys that belong to no section, and this class
    // writes none of those.
    if (!ini.childKeys().isEmpty())
        throw PublishError(QStringLiteral("the product ini has keys outside any section"));
    QMap<QString, QMap<QString, QString>> expected;
    for (const Entry& entry : entries)
        expected[entry.section][entry.key()] = entry.value;
    for (const QString& path : deletes)
        expected[DeleteSection][path] = QString();

    QMap<QString, QMap<QString, QString>> actual;
    for (const QString& group : ini.childGroups()) {
        ini.beginGroup(group);
        // allKeys() also descends into the nested groups that slashes create and returns
        // "data/a.dat" whole; childKeys() would miss such files.
        for (const QString& key : ini.allKeys())
            actual[group][key] = ini.value(key).toString();
        ini.endGroup();
    }
    for (auto section = expected.cbegin(); section != expected.cend(); ++section) {
        if (section.value().isEmpty())
            continue;
        // A section that is missing altogether yields an empty map, so its first expected key
        // fails below.
        const QMap<QString, QString> read = actual.value(section.key());
        // The separate contains() matters for removals: their expected value is empty, and value()
        // returns an empty string for a missing key too.
        for (auto key = section.value().cbegin(); key != section.value().cend(); ++key)
            if (!read.contains(key.key()) || read.value(key.key()) != key.value())
                throw PublishError(QStringLiteral("the name %1 in section '%2' does not "
                                                  "survive the product ini's format")
                                       .arg(ReleaseScanner::shown(key.key()), section.key()));
        // Every expected key is known to be present by now, so a different count means the section
        // has gained extra entries.
        if (read.size() != section.value().size())
            throw PublishError(
                QStringLiteral("section '%1' reads back with other entries").arg(section.key()));
    }
}
