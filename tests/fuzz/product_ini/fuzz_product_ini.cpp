// The product ini as the plan builder reads it from the session directory,
// compared with a small installation that never changes. Each input gets an
// empty session directory, which is removed afterwards. The builder only
// reads, so the installation must stay exactly as it was made.

#include "FuzzSupport.h"

#include "app/Configuration.h"
#include "plan/MakeDownloadReplaceListFunc.h"
#include "plan/RelativePathCheck.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

namespace {

QString installationParent()
{
    return fuzzsupport::privatePath(QStringLiteral("install"));
}

QString installationRoot()
{
    return installationParent() + QStringLiteral("/root/");
}

// The installation the seeds refer to: a file with the right digest
// (readme.txt, "hello\n"), a packed library's unpacked file (lib/libfoo.dylib,
// "foo"), a file with a signature that does not verify, and a file of
// bin_macosx beside the root.
void makeInstallation()
{
    const QString root = installationRoot();
    QDir().mkpath(root + QStringLiteral("lib"));
    QDir().mkpath(installationParent() + QStringLiteral("/bin"));
    fuzzsupport::writeFile(root + QStringLiteral("readme.txt"), "hello\n");
    fuzzsupport::writeFile(root + QStringLiteral("lib/libfoo.dylib"), "foo");
    fuzzsupport::writeFile(root + QStringLiteral("signed.txt"), "signed\n");
    fuzzsupport::writeFile(root + QStringLiteral("signed.txt.sig"), QByteArray(128, 'x'));
    fuzzsupport::writeFile(installationParent() + QStringLiteral("/bin/app"), "app");
}

QStringList installationListing()
{
    QStringList entries;
    QDirIterator it(installationParent(),
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        entries.append(it.filePath() + QLatin1Char(' ') + QString::number(it.fileInfo().size()));
    }
    entries.sort();
    return entries;
}

QStringList& madeInstallation()
{
    static QStringList listing;
    return listing;
}

void checkPlan(const FileSpecifications& plan)
{
    for (const FileDownloadSpecification& download : plan.downloadList) {
        FUZZ_REQUIRE(RelativePathCheck::checkSectionName(download.section) ==
                             RelativePathCheck::Acceptable &&
                         RelativePathCheck::isAcceptablePath(download.fileName),
                     "download [%s] %s planned", qPrintable(download.section),
                     qPrintable(download.fileName));
        bool replaced = false;
        for (const FileReplaceSpecification& replace : plan.replaceList)
            replaced = replaced || (replace.section == download.section &&
                                    replace.fileName == download.fileName);
        FUZZ_REQUIRE(replaced, "download [%s] %s is never installed", qPrintable(download.section),
                     qPrintable(download.fileName));
    }
    for (const FileReplaceSpecification& replace : plan.replaceList)
        FUZZ_REQUIRE(RelativePathCheck::isAcceptablePath(replace.pureDestFilePath()),
                     "installs to %s", qPrintable(replace.pureDestFilePath()));
    for (const QString& removed : plan.deleteList) {
        FUZZ_REQUIRE(RelativePathCheck::checkDeletePath(removed) == RelativePathCheck::Acceptable,
                     "removes %s", qPrintable(removed));
        FUZZ_REQUIRE(QFileInfo::exists(installationRoot() + removed),
                     "removes %s, which does not exist", qPrintable(removed));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzsupport::initialize(argc, argv);
    makeInstallation();
    madeInstallation() = installationListing();
    Configuration::setAppRootPathOverride(installationRoot());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Configuration configuration;
    configuration.updateType = Configuration::getUpdateType();
    configuration.tempDir = fuzzsupport::privatePath(QStringLiteral("session"));
    QDir().mkpath(configuration.tempDir);
    // A file an earlier session fetched ("fetched\n").
    fuzzsupport::writeFile(configuration.tempDir + QStringLiteral("/fetched.txt"), "fetched\n");
    fuzzsupport::writeIniFile(configuration.tempDir + QLatin1Char('/') + configuration.updateType +
                                  QStringLiteral(".ini"),
                              fuzzsupport::bytesOf(data, size));

    bool ok = false;
    {
        MakeDownloadReplaceListFunc builder(&configuration);
        int plans = 0;
        QObject::connect(&builder, &MakeDownloadReplaceListFunc::planBuilt,
                         [&](const FileSpecifications& plan) {
                             ++plans;
                             checkPlan(plan);
                         });
        ok = builder.run();
        FUZZ_REQUIRE(plans == (ok ? 1 : 0), "%d plans handed over by a %s run", plans,
                     ok ? "successful" : "failed");
    }

    QDir(configuration.tempDir).removeRecursively();
    FUZZ_REQUIRE(installationListing() == madeInstallation(), "the installation changed");
    return 0;
}
