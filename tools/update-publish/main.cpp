// update-publish: builds the mirror tree of one client release.

#include "PublishError.h"
#include "ReleaseCheck.h"
#include "ReleasePublisher.h"

#include "ToolCommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int ExitFailure = 1;

const char* const description =
    "Builds the mirror tree of one client release: OUT/V/<type>.ini (the product\n"
    "ini), its signature OUT/V/<type>.ini.sig and OUT/V/<section>/<path> for every\n"
    "file, ready to be served by any web server. Everything is world-readable\n"
    "(directories 0755, files 0644). The tree is built in OUT/.publishing-V-XXXXXX\n"
    "and moved to OUT/V in one step when complete; a run holds the lock file\n"
    "OUT/.publishing-V.lock, so a second publisher of the same version fails, and\n"
    "removes staging directories that killed runs left behind.\n"
    "\n"
    "Example:\n"
    "  update-publish -t 13 -k release_private.key -o mirror \\\n"
    "      -s client=release-13/client -s bin_macosx=release-13/bin_macosx \\\n"
    "      --pack '*.dylib' --pack 'Resources/sounds/*.wav' \\\n"
    "      --previous client=release-12/client \\\n"
    "      --previous bin_macosx=release-12/bin_macosx\n"
    "\n"
    "With --check nothing is written: the release, the key and the version's\n"
    "place are checked as a publication would check them, and what would be\n"
    "published is printed with how it differs from the previous release (the\n"
    "newest version below V in OUT, or else the --previous directories).\n"
    "\n"
    "Exit status: 0 when published (with --check: when it can be published), 1\n"
    "when the release or the key cannot be published, 2 for a wrong command\n"
    "line.";

// Splits at the first '=', so a directory may contain more of them: "client=a=b" gives the name
// "client" and the directory "a=b". Refused are "client" (no '='), "=dir" (position 0) and
// "client=" (nothing after it). The order of the command line is kept, and neither repeated names
// nor missing directories are looked for here.
QList<ReleasePublisher::SectionDir> sectionDirs(const QStringList& values, const char* option)
{
    QList<ReleasePublisher::SectionDir> result;
    for (const QString& value : values) {
        const qsizetype equals = value.indexOf(QLatin1Char('='));
        if (equals <= 0 || equals == value.size() - 1)
            throw UsageError(
                QStringLiteral("--%1 wants NAME=DIR, not '%2'").arg(QLatin1String(option), value));
        result << ReleasePublisher::SectionDir{value.left(equals), value.mid(equals + 1)};
    }
    return result;
}

int number(const QString& text, const QString& what)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    // toInt() also clears `ok` for a value too large for an int, so that is refused like text or a
    // negative number. Base 10 is fixed: "010" is ten and "0x10" is an error. Zero passes, and
    // there is no upper bound beyond that of int.
    if (!ok || value < 0)
        throw UsageError(QStringLiteral("%1 '%2' is not a number of 0 or more").arg(what, text));
    return value;
}

// Versions count up from 1, as the updater and update-server take them.
int version(const QString& text)
{
    const int value = number(text, QStringLiteral("the target version"));
    if (value < 1)
        throw UsageError(QStringLiteral("the target version must be 1 or more, not %1").arg(value));
    return value;
}

// An option that takes one value, given once.
QString single(const QCommandLineParser& parser, const QCommandLineOption& option)
{
    QString problem;
    const QString value = ToolCommandLine::singleValue(parser, option, &problem);
    if (!problem.isEmpty())
        throw UsageError(problem);
    return value;
}

QStringList packPatterns(const QStringList& patterns)
{
    for (const QString& pattern : patterns)
        if (!QRegularExpression(QRegularExpression::wildcardToRegularExpression(pattern)).isValid())
            throw UsageError(QStringLiteral("--pack '%1' is not a valid pattern").arg(pattern));
    return patterns;
}

void printPatches(const ReleasePublisher& publisher)
{
    const QList<ReleasePatches::Made>& made = publisher.madePatches();
    if (made.isEmpty())
        return;
    QStringList versions;
    for (const int version : publisher.patchedVersions())
        if (std::any_of(made.begin(), made.end(), [version](const ReleasePatches::Made& m) {
                return m.fromVersion == version;
            }))
            versions << QString::number(version);
    const ReleasePatches::Totals totals = ReleasePatches::totals(made);
    std::printf("%lld %s from version%s %s: %lld bytes in place of %lld\n",
                static_cast<long long>(made.size()), made.size() == 1 ? "patch" : "patches",
                versions.size() == 1 ? "" : "s", qPrintable(versions.join(QStringLiteral(", "))),
                static_cast<long long>(totals.patchBytes),
                static_cast<long long>(totals.wholeBytes));
}

// Like usageError() but without the pointer to --help, since the command line was understood and
// the trouble lies in the release, the key or the output.
int failure(const QString& text)
{
    std::fprintf(stderr, "update-publish: %s\n", qPrintable(text));
    return ExitFailure;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ToolCommandLine commandLine(QStringLiteral("update-publish"), QString::fromLatin1(description));
    QCommandLineParser& parser = commandLine.parser();
    const QCommandLineOption version({QStringLiteral("t"), QStringLiteral("target-version")},
                                     QStringLiteral("Client version V to publish."),
                                     QStringLiteral("V"));
    const QCommandLineOption type(QStringLiteral("type"),
                                  QStringLiteral("Update type (default client_macosx)."),
                                  QStringLiteral("TYPE"), QStringLiteral("client_macosx"));
    const QCommandLineOption key(
        {QStringLiteral("k"), QStringLiteral("key")},
        QStringLiteral("Private key file that signs the product ini, as update-keygen "
                       "writes it. Keep it outside the source tree and readable by you "
                       "alone (chmod 600)."),
        QStringLiteral("FILE"));
    const QCommandLineOption output(
        {QStringLiteral("o"), QStringLiteral("output")},
        QStringLiteral(
            "Mirror tree to publish into; the release goes to OUT/V. It must lie outside every "
            "release directory."),
        QStringLiteral("OUT"));
    const QCommandLineOption section(
        {QStringLiteral("s"), QStringLiteral("section")},
        QStringLiteral(
            "A section and the directory of its files (repeatable). The files of 'bin_macosx' "
            "install relative to the parent of the installation root."),
        QStringLiteral("NAME=DIR"));
    const QCommandLineOption pack(
        QStringLiteral("pack"),
        QStringLiteral(
            "Publish matching files gzip-packed (repeatable). A pattern with a '/' is matched "
            "against the path below the section directory ('Resources/sounds/*.wav'; '*' does not "
            "cross '/'), one without against the file name in any directory ('*.dylib')."),
        QStringLiteral("PATTERN"));
    const QCommandLineOption level(
        QStringLiteral("level"),
        QStringLiteral("zlib level for packed files, 1 (fastest) to 9 (smallest); default 6."),
        QStringLiteral("N"), QString::number(ReleasePublisher::DefaultLevel));
    const QCommandLineOption remove(
        QStringLiteral("delete"),
        QStringLiteral("A path below the installation root that the release "
                       "removes (repeatable); no '.', '..' or empty components. "
                       "Files of 'bin_macosx' are removed through --previous."),
        QStringLiteral("PATH"));
    const QCommandLineOption previous(
        QStringLiteral("previous"),
        QStringLiteral(
            "The previous release of a section (repeatable, one per section): its files missing "
            "from the new release are removed from installations."),
        QStringLiteral("NAME=DIR"));
    const QCommandLineOption patches(
        QStringLiteral("patches"),
        QStringLiteral("Make binary patches to the new version's plain files from the last N "
                       "versions published in OUT (default %1; 0 makes none). They go to "
                       "OUT/V/patches/, listed in OUT/V/<type>.patches, signed as the product ini "
                       "is.")
            .arg(ReleasePublisher::DefaultPatches),
        QStringLiteral("N"), QString::number(ReleasePublisher::DefaultPatches));
    const QCommandLineOption replace(
        QStringLiteral("replace"),
        QStringLiteral("Publish over an existing, non-empty OUT/V, swapping it in one step."));
    const QCommandLineOption check(
        QStringLiteral("check"),
        QStringLiteral("Write nothing: check the release and print what would be published and "
                       "how it differs from the previous release."));
    parser.addOptions({version, type, key, output, section, pack, level, remove, previous, patches,
                       replace, check});
    if (const int status = commandLine.parse(QCoreApplication::arguments()); status >= 0)
        return status;

    ReleasePublisher::Options options;
    try {
        if (!parser.positionalArguments().isEmpty())
            throw UsageError(QStringLiteral("unexpected argument '%1'")
                                 .arg(parser.positionalArguments().first()));
        for (const QCommandLineOption& required : {version, key, output, section})
            if (!parser.isSet(required))
                throw UsageError(QStringLiteral("--%1 is required").arg(required.names().last()));
        options.version = ::version(single(parser, version));
        options.updateType = single(parser, type);
        options.privateKeyFile = single(parser, key);
        options.outputDir = single(parser, output);
        options.sections = sectionDirs(parser.values(section), "section");
        options.packPatterns = packPatterns(parser.values(pack));
        options.level = number(single(parser, level), QStringLiteral("--level"));
        options.deletePaths = parser.values(remove);
        options.previous = sectionDirs(parser.values(previous), "previous");
        options.replace = parser.isSet(replace);
        options.patches = number(single(parser, patches), QStringLiteral("--patches"));

        ReleasePublisher publisher(options);
        if (parser.isSet(check))
            return ReleaseCheck(publisher).run(stdout) ? 0 : ExitFailure;
        publisher.publish();
        std::printf("published version %d: %d files (%d packed), %d removals, in %s\n",
                    options.version, publisher.fileCount(), publisher.packedCount(),
                    publisher.deleteCount(), qPrintable(publisher.versionDir()));
        printPatches(publisher);
    } catch (const UsageError& e) {
        return commandLine.usageError(QString::fromStdString(e.what()));
    } catch (const PublishError& e) {
        return failure(QString::fromStdString(e.what()));
    }
    return 0;
}
