#include "SourceVerification.h"

#include "MirrorSource.h"
#include "PublishedFilesCheck.h"
#include "SignedListCheck.h"

#include "download/IniDownloadTaskSpecification.h"
#include "filesystem/ReservedNames.h"
#include "plan/ProductIniChecks.h"
#include "plan/ProductIniReader.h"

SourceVerification::SourceVerification(MirrorSource* source, const VerifyingKey& key,
                                       const QString& updateType, QObject* parent)
    : QObject(parent)
    , source(source)
    , updateType(updateType)
    // Within the updater's bounds for the two files.
    , ini(new SignedListCheck(source, key, ReservedNames::productIni(updateType),
                              IniDownloadTaskSpecification::MaxIniSize,
                              IniDownloadTaskSpecification::MaxSignatureSize, this))
{
    connect(ini, &SignedListCheck::finished, this, &SourceVerification::productIniRead);
}

void SourceVerification::start()
{
    ini->start();
}

bool SourceVerification::reached() const
{
    return ini->reached();
}

QString SourceVerification::whyUnreached() const
{
    return ini->whyUnreached();
}

void SourceVerification::productIniRead()
{
    found << ini->problems();
    if (!ini->reached() || !ini->verified()) {
        emit finished();
        return;
    }
    const ProductIniReader reader(ini->list());
    // No installation is at hand: files of the root's parent stay outside
    // the root, as the publisher places them.
    const QString refused = ProductIniChecks(updateType, QString()).problemOf(ini->list(), reader);
    if (!refused.isEmpty()) {
        found << ini->name() + QStringLiteral(": the updater refuses it: ") + refused;
        emit finished();
        return;
    }
    QList<PublishedFilesCheck::File> listed;
    for (qsizetype i = 0; i < reader.getListed().size(); ++i) {
        const ProductIniReader::Entry& entry = reader.listedAt(i);
        if (ProductIniChecks::isDeleteSection(reader.section(entry)))
            continue;
        PublishedFilesCheck::File file;
        const auto problem = ProductIniChecks::readFile(reader, entry, file.download, file.replace);
        if (problem != ProductIniChecks::NoProblem) {
            found << ini->name() + QStringLiteral(": the updater refuses it: ") +
                         ProductIniChecks::entryProblemText(reader, entry, problem);
            emit finished();
            return;
        }
        listed << file;
    }
    files = new PublishedFilesCheck(source, std::move(listed), this);
    connect(files, &PublishedFilesCheck::finished, this, &SourceVerification::filesChecked);
    files->start();
}

void SourceVerification::filesChecked()
{
    found << files->problems();
    fileCount = files->fileCount();
    byteCount = files->bytesVerified();
    emit finished();
}
