// update-verify: checks a published version as the updater will see it, in
// mirror trees on disk and on web mirrors.

#include "HttpSource.h"
#include "MirrorSource.h"
#include "VersionVerifier.h"

#include "ToolCommandLine.h"
#include "app/DecimalNumber.h"
#include "crypto/VerifyingKey.h"
#include "plan/RelativePathCheck.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QNetworkAccessManager>

#include <climits>
#include <csignal>
#include <cstdio>
#include <optional>

namespace {

const char* const description =
    "Checks version V as published at each SOURCE, as the updater will see it.\n"
    "A SOURCE is the root of a mirror tree on disk (the directory that holds V/)\n"
    "or a mirror's http:// or https:// base URL, as mirrors.ini lists it. For each\n"
    "one: the product ini's signature under the public key, the product ini as\n"
    "the updater reads it (names it refuses, collisions, reserved names), and every\n"
    "file it lists, fetched where the updater fetches it, with its size and MD5\n"
    "(a packed file also unpacked, with its unpacked size and MD5). Every source\n"
    "must serve the same product ini and signature as the first one. When the\n"
    "version has a patch list (<type>.patches), its signature, its lines and every\n"
    "patch it names are checked too; in a tree on disk a patch is also applied to\n"
    "its base where another version of the tree holds it.\n"
    "\n"
    "Prints one line per problem, naming the source and the file, then a summary\n"
    "line per source. Nothing is written anywhere. Transfers are bounded as the\n"
    "updater bounds them: the product ini to 16 MiB, its signature to 64 KiB, a\n"
    "file to its size; redirects are never followed; a transfer that delivers\n"
    "fewer than 4096 bytes in a time-out period is given up.\n"
    "\n"
    "Exit status: 0 when every source verified, 1 when a problem was found at\n"
    "any source (a bad signature, a missing or wrong file, a different product\n"
    "ini), 2 for wrong arguments or a key file that is no public key, 3 when no\n"
    "problem was found but a source could not be reached at all.";

// A day: more is no time-out, and the timer counts milliseconds in an int.
constexpr int MostTimeoutSeconds = 24 * 60 * 60;

class UsageError
{
public:
    explicit UsageError(const QString& text)
        : text(text)
    {}
    QString text;
};

// An option that takes one value, given once.
QString single(const QCommandLineParser& parser, const QCommandLineOption& option)
{
    QString problem;
    const QString value = ToolCommandLine::singleValue(parser, option, &problem);
    if (!problem.isEmpty())
        throw UsageError(problem);
    return value;
}

int positive(const QString& text, const QString& what, int most = INT_MAX)
{
    const std::optional<int> value = DecimalNumber::toInt(text);
    if (!value || *value < 1 || *value > most)
        throw UsageError(QStringLiteral("%1 must be a whole number from 1 to %2, not '%3'")
                             .arg(what)
                             .arg(most)
                             .arg(text));
    return *value;
}

// The type names a file on every mirror: one plain name, as a section is.
QString updateType(const QString& text)
{
    const auto problem = RelativePathCheck::checkSectionName(text);
    if (problem != RelativePathCheck::Acceptable)
        throw UsageError(
            QStringLiteral("--type '%1' is not a plain name: %2")
                .arg(RelativePathCheck::printable(text), RelativePathCheck::describe(problem)));
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // A pipe to an unpacking thread that is gone must fail a write, not
    // end the program.
    std::signal(SIGPIPE, SIG_IGN);
    ToolCommandLine commandLine(QStringLiteral("update-verify"), QString::fromLatin1(description));
    QCommandLineParser& parser = commandLine.parser();
    const QCommandLineOption key({QStringLiteral("k"), QStringLiteral("key")},
                                 QStringLiteral("The public key file the updater is built with "
                                                "(update-keygen's release_public.key)."),
                                 QStringLiteral("FILE"));
    const QCommandLineOption version({QStringLiteral("t"), QStringLiteral("version")},
                                     QStringLiteral("The published version to check, 1 or more."),
                                     QStringLiteral("V"));
    const QCommandLineOption type(QStringLiteral("type"),
                                  QStringLiteral("Update type (default client_macosx)."),
                                  QStringLiteral("TYPE"), QStringLiteral("client_macosx"));
    const QCommandLineOption timeout(
        QStringLiteral("timeout"),
        QStringLiteral("Seconds in which a transfer must deliver 4096 bytes (default %1, the "
                       "updater's).")
            .arg(HttpSource::timeoutSeconds()),
        QStringLiteral("SECONDS"), QString::number(HttpSource::timeoutSeconds()));
    parser.addOptions({key, version, type, timeout});
    parser.addPositionalArgument(QStringLiteral("SOURCE"),
                                 QStringLiteral("A mirror tree's root or a mirror's base URL."),
                                 QStringLiteral("SOURCE..."));
    if (const int status = commandLine.parse(QCoreApplication::arguments()); status >= 0)
        return status;

    QNetworkAccessManager network;
    std::vector<std::unique_ptr<MirrorSource>> sources;
    std::optional<VerifyingKey> verifyingKey;
    int versionNumber = 0;
    QString typeName;
    try {
        for (const QCommandLineOption& required : {key, version})
            if (!parser.isSet(required))
                throw UsageError(QStringLiteral("--%1 is required").arg(required.names().last()));
        if (parser.positionalArguments().isEmpty())
            throw UsageError(QStringLiteral("no SOURCE given"));
        versionNumber = positive(single(parser, version), QStringLiteral("the version"));
        typeName = updateType(single(parser, type));
        HttpSource::setTimeoutSeconds(
            positive(single(parser, timeout), QStringLiteral("--timeout"), MostTimeoutSeconds));
        for (const QString& argument : parser.positionalArguments()) {
            QString error;
            auto source = MirrorSource::fromArgument(argument, versionNumber, &network, &error);
            if (!source)
                throw UsageError(error);
            sources.push_back(std::move(source));
        }
        verifyingKey.emplace(single(parser, key));
    } catch (const UsageError& e) {
        return commandLine.usageError(e.text);
    } catch (const crypt_exception& e) {
        return commandLine.usageError(QString::fromStdString(e.what()));
    }

    VersionVerifier verifier(*verifyingKey, typeName, versionNumber, std::move(sources));
    QObject::connect(&verifier, &VersionVerifier::finished, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    verifier.start();
    app.exec();
    return verifier.exitStatus();
}
