#include "SignedListCheck.h"

#include "crypto/VerifyingKey.h"
#include "filesystem/ReservedNames.h"

SignedListCheck::SignedListCheck(MirrorSource* source, const VerifyingKey& key,
                                 const QString& listName, qint64 maxListSize,
                                 qint64 maxSignatureSize, Presence presence, QObject* parent)
    : QObject(parent)
    , source(source)
    , key(key)
    , listName(listName)
    , maxListSize(maxListSize)
    , maxSignatureSize(maxSignatureSize)
    , presence(presence)
{}

void SignedListCheck::start()
{
    readInto(listName, maxListSize, &listBytes, [this](bool read) {
        if (!read) {
            emit finished();
            return;
        }
        readInto(ReservedNames::signatureOf(listName), maxSignatureSize, &signatureBytes,
                 [this](bool signatureRead) {
                     if (signatureRead)
                         check();
                     emit finished();
                 });
    });
}

void SignedListCheck::readInto(const QString& path, qint64 limit, QByteArray* bytes,
                               const std::function<void(bool)>& then)
{
    bytes->clear();
    source->read(
        path, limit, [bytes](const char* data, qint64 size) { bytes->append(data, size); },
        [this, path, bytes, then](const MirrorSource::Result& result) {
            if (result.outcome == MirrorSource::Read) {
                then(true);
                return;
            }
            // What was read of a failed file is no list.
            bytes->clear();
            if (presence == Optional && path == listName && result.outcome == MirrorSource::Missing)
                missing = true;
            else if (result.outcome == MirrorSource::Unreachable)
                unreachable = result.why;
            else
                found << path + QStringLiteral(": ") + result.why;
            then(false);
        });
}

void SignedListCheck::check()
{
    signatureValid = key.verifies(listBytes, signatureBytes);
    if (!signatureValid)
        found << listName + QStringLiteral(": its signature %1 does not verify under the key; the "
                                           "updater would refuse it")
                                .arg(ReservedNames::signatureOf(listName));
}
