#include "VersionVerifier.h"

#include "MirrorSource.h"
#include "SignedListCheck.h"
#include "SourceVerification.h"

#include "crypto/VerifyingKey.h"
#include "filesystem/ReservedNames.h"
#include "patch/PatchList.h"

#include <QLocale>

#include <cstdio>

namespace {

// The figures read the same wherever the tool runs: "2,931 files, 581.0 MB".
const QLocale& figures()
{
    static const QLocale locale(QLocale::English, QLocale::UnitedStates);
    return locale;
}

void printLine(const QString& line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

QString patchListDifference(const QString& name, const QByteArray& served, const QString& firstName,
                            const QByteArray& firstServed, const QString& listName)
{
    if (served.isEmpty())
        return QStringLiteral("mirror %1 serves none, where %2 serves one").arg(name, firstName);
    if (firstServed.isEmpty())
        return QStringLiteral("mirror %1 serves one, where %2 serves none").arg(name, firstName);
    return QStringLiteral("mirror %1 serves a different %2 than %3").arg(name, listName, firstName);
}

} // namespace

VersionVerifier::VersionVerifier(const VerifyingKey& key, const QString& updateType, int version,
                                 std::vector<std::unique_ptr<MirrorSource>> sources)
    : key(key)
    , updateType(updateType)
    , version(version)
    , sources(std::move(sources))
{}

VersionVerifier::~VersionVerifier() = default;

void VersionVerifier::start()
{
    startNext();
}

void VersionVerifier::startNext()
{
    if (next == sources.size()) {
        emit finished();
        return;
    }
    MirrorSource* source = sources.at(next++).get();
    running = new SourceVerification(source, key, updateType, this);
    connect(running, &SourceVerification::finished, this, &VersionVerifier::sourceDone);
    running->start();
}

void VersionVerifier::sourceDone()
{
    SourceVerification* done = running;
    running = nullptr;
    compareWithFirst(*done);
    report(*done);
    done->deleteLater();
    startNext();
}

void VersionVerifier::compareWithFirst(SourceVerification& current)
{
    const SignedListCheck& ini = current.productIni();
    if (ini.list().isEmpty())
        return;
    if (firstName.isEmpty()) {
        firstName = current.getSource()->name();
        firstIni = ini.list();
        firstSignature = ini.signature();
        firstPatchList = current.patchListServed();
        return;
    }
    const QString& name = current.getSource()->name();
    if (ini.list() != firstIni)
        current.addProblem(ini.name() + QStringLiteral(": mirror %1 serves a different %2 than %3")
                                            .arg(name, ini.name(), firstName));
    const QString signatureName = ReservedNames::signatureOf(ini.name());
    if (!ini.signature().isEmpty() && ini.signature() != firstSignature)
        current.addProblem(signatureName +
                           QStringLiteral(": mirror %1 serves a different %2 than %3")
                               .arg(name, signatureName, firstName));
    // Only when the product ini is the same: another one has other patches.
    const QByteArray patches = current.patchListServed();
    if (ini.list() == firstIni && patches != firstPatchList)
        current.addProblem(PatchList::fileName(updateType) + QStringLiteral(": ") +
                           patchListDifference(name, patches, firstName, firstPatchList,
                                               PatchList::fileName(updateType)));
}

void VersionVerifier::report(const SourceVerification& verification)
{
    const QString& name = verification.getSource()->name();
    for (const QString& problem : verification.problems())
        printLine(name + QStringLiteral(": ") + problem);
    const qsizetype problems = verification.problems().size();
    if (!verification.reached())
        printLine(
            QStringLiteral("%1: could not be reached: %2").arg(name, verification.whyUnreached()));
    else if (problems > 0)
        printLine(QStringLiteral("%1: %2 %3")
                      .arg(name, figures().toString(problems),
                           problems == 1 ? QStringLiteral("problem") : QStringLiteral("problems")));
    else
        printLine(QStringLiteral("%1: version %2 verified, %3 files, %4")
                      .arg(name)
                      .arg(version)
                      .arg(figures().toString(verification.filesVerified()),
                           figures().formattedDataSize(qint64(verification.bytesVerified()), 1,
                                                       QLocale::DataSizeSIFormat)));
    anyProblem = anyProblem || problems > 0;
    anyUnreached = anyUnreached || !verification.reached();
}

VersionVerifier::ExitStatus VersionVerifier::exitStatus() const
{
    // A problem found is one to mend; a source out of reach may only need
    // to be asked again.
    if (anyProblem)
        return ProblemsFound;
    return anyUnreached ? SourceUnreachable : AllVerified;
}
