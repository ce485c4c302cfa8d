// The argument file the client leaves for the updater, read as start-up
// reads it when the command line is empty. The version server cannot be
// reached (its host name is empty, which resolves to nothing without asking
// anyone), so forms that need it end in their fatal error at once.

#include "FuzzSupport.h"

#include "app/Configuration.h"

#include <QDir>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzsupport::initialize(argc, argv);
    // An installation without update.ini: the stable channel, no version.
    const QString root = fuzzsupport::privatePath(QStringLiteral("root"));
    QDir().mkpath(root);
    Configuration::setAppRootPathOverride(root);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray content = fuzzsupport::bytesOf(data, size);
    fuzzsupport::writeFile(Configuration::getTempArgsFileName(), content);

    const QStringList list = Configuration::checkTempArgs();
    FUZZ_REQUIRE(!list.isEmpty() && list.first().isEmpty(),
                 "the list does not start with the program's empty place (%lld entries)",
                 static_cast<long long>(list.size()));
    for (qsizetype i = 1; i < list.size(); ++i) {
        const QString& argument = list.at(i);
        FUZZ_REQUIRE(!argument.isEmpty(), "entry %lld is empty", static_cast<long long>(i));
        FUZZ_REQUIRE(!argument.contains(QLatin1Char('\n')) &&
                         !argument.contains(QLatin1Char('\r')) && !argument.contains(QChar(0)),
                     "entry %lld holds a line break or NUL", static_cast<long long>(i));
    }

    Configuration configuration(QString(), Configuration::DefaultVersionServerPort, 0);
    int fatalErrors = 0;
    QObject::connect(&configuration, &Configuration::fatalError, [&fatalErrors] { ++fatalErrors; });
    const bool ok = configuration.parseCommandLineOptions({QStringLiteral("update")});

    FUZZ_REQUIRE(fatalErrors == (ok ? 0 : 1), "%s with %d fatal errors", ok ? "success" : "failure",
                 fatalErrors);
    if (ok) {
        // Without a server only "type, version" can succeed.
        FUZZ_REQUIRE(list.size() == 3, "success with %lld entries",
                     static_cast<long long>(list.size()));
        FUZZ_REQUIRE(configuration.startMode == Configuration::StartManual, "start mode %d",
                     int(configuration.startMode));
        FUZZ_REQUIRE(Configuration::isValidUpdateType(configuration.updateType),
                     "update type \"%s\" accepted", qPrintable(configuration.updateType));
    }
    return 0;
}
