// update-publish: builds the mirror tree of one client release.

#include "PublishError.h"
#include "ReleasePublisher.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

namespace {

QList<ReleasePublisher::SectionDir> sectionDirs(const QStringList& values, const char* option)
{
    QList<ReleasePublisher::SectionDir> result;
    for (const QString& value : values) {
        const qsizetype equals = value.indexOf(QLatin1Char('='));
        if (equals <= 0 || equals == value.size() - 1)
            throw PublishError(
                QStringLiteral("--%1 wants NAME=DIR, not '%2'").arg(QLatin1String(option), value));
        result << ReleasePublisher::SectionDir{value.left(equals), value.mid(equals + 1)};
    }
    return result;
}

int fail(const QString& text)
{
    std::fprintf(stderr, "update-publish: %s\n", qPrintable(text));
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Builds the mirror tree of one client release: V/<type>.ini, its signature "
        "V/<type>.ini.sig\n"
        "and V/<section>/<path> for every file, ready to be served by any web server.\n\n"
        "Example:\n"
        "  update-publish -t 13 -k release_private.key -o mirror \\\n"
        "      -s client=build/client -s bin_macosx=build/bin --pack '*.dylib' \\\n"
        "      --previous client=releases/12/client");
    parser.addHelpOption();
    const QCommandLineOption version({"t", "target-version"}, "Client version V to publish.", "V");
    const QCommandLineOption type("type", "Update type (default client_macosx).", "TYPE",
                                  "client_macosx");
    const QCommandLineOption key({"k", "key"}, "Private key file that signs the product ini.",
                                 "FILE");
    const QCommandLineOption output(
        {"o", "output"}, "Mirror tree to publish into; the release goes to OUT/V.", "OUT");
    const QCommandLineOption section(
        {"s", "section"},
        "A section and the directory of its files (repeatable). The files of 'bin_macosx' "
        "install relative to the parent of the installation root.",
        "NAME=DIR");
    const QCommandLineOption pack("pack",
                                  "Publish files whose name matches PATTERN gzip-packed "
                                  "(repeatable).",
                                  "PATTERN");
    const QCommandLineOption remove("delete",
                                    "A path below the installation root that the "
                                    "release removes (repeatable).",
                                    "PATH");
    const QCommandLineOption previous(
        "previous",
        "The previous release of a section: its files missing from the new one are removed "
        "(repeatable).",
        "NAME=DIR");
    const QCommandLineOption replace("replace", "Publish over an existing, non-empty OUT/V.");
    parser.addOptions({version, type, key, output, section, pack, remove, previous, replace});
    parser.process(app);

    if (!parser.positionalArguments().isEmpty())
        return fail("unexpected argument '" + parser.positionalArguments().first() +
                    "' (see --help)");
    for (const QCommandLineOption& required : {version, key, output, section})
        if (!parser.isSet(required))
            return fail("--" + required.names().last() + " is required (see --help)");

    try {
        ReleasePublisher::Options options;
        bool ok = false;
        options.version = parser.value(version).toInt(&ok);
        if (!ok)
            throw PublishError("the target version '" + parser.value(version) +
                               "' is not a number");
        options.updateType = parser.value(type);
        options.privateKeyFile = parser.value(key);
        options.outputDir = parser.value(output);
        options.sections = sectionDirs(parser.values(section), "section");
        options.packPatterns = parser.values(pack);
        options.deletePaths = parser.values(remove);
        options.previous = sectionDirs(parser.values(previous), "previous");
        options.replace = parser.isSet(replace);

        ReleasePublisher publisher(options);
        publisher.publish();
        std::printf("published version %d: %d files (%d packed), %d removals, in %s\n",
                    options.version, publisher.fileCount(), publisher.packedCount(),
                    publisher.deleteCount(), qPrintable(publisher.versionDir()));
    } catch (const PublishError& e) {
        return fail(QString::fromStdString(e.what()));
    }
    return 0;
}
