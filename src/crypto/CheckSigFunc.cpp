#include "crypto/CheckSigFunc.h"

#include "filesystem/RegularFile.h"
#include "filesystem/ReservedNames.h"

#include "crypto/Md5.h"
#include "crypto/PublicKey.h"
#include "crypto/RsaHelpers.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr qint64 HASH_CHUNK_SIZE = 64 * 1024;

// Opens `path` for reading as its users would, through a link too, but only
// a regular file: a FIFO in its place would otherwise hold the check until
// something writes into it, and a device would be read without end.
bool openRegular(QFile& file, const QString& path)
{
    const int fd = RegularFile::openThroughLinks(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0)
        return false;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

} // namespace

CheckSigFunc::CheckSigFunc(const QString& filePath, const QString& md5Sum,
                           const QByteArray& knownMd5)
    : filePath(filePath)
    , md5Sum(md5Sum)
    , knownMd5(knownMd5)
{}

bool CheckSigFunc::run()
{
    return md5Sum.isEmpty() ? checkRSA() : checkMD5();
}

bool CheckSigFunc::readFile(const QString& path, QByteArray& data, qint64 maxSize)
{
    QFile file;
    if (!openRegular(file, path)) {
        emit message(tr("Could not open file %1 for reading").arg(path));
        return false;
    }
    const qint64 size = file.size();
    if (size > maxSize)
        return false;
    data.resize(size);
    if (file.read(data.data(), size) != size) {
        emit message(tr("could not read file %1 correctly").arg(path));
        return false;
    }
    return true;
}

bool CheckSigFunc::hashFile(const QString& path, QCryptographicHash::Algorithm algorithm,
                            QByteArray& digest)
{
    QFile file;
    if (!openRegular(file, path)) {
        emit message(tr("Could not open file %1 for reading").arg(path));
        return false;
    }
    // A file that delivers fewer bytes than its size claims is not trusted,
    // even if those bytes happen to match.
    qint64 remaining = file.size();
    // MD5, which every plan computes over the whole installation, has a
    // faster implementation of its own.
    Md5 md5;
    QCryptographicHash other(algorithm);
    const bool useMd5 = algorithm == QCryptographicHash::Md5;
    QByteArray chunk(HASH_CHUNK_SIZE, Qt::Uninitialized);
    while (remaining > 0) {
        if (stop && stop->load(std::memory_order_relaxed))
            return false;
        const qint64 got = file.read(chunk.data(), qMin(remaining, HASH_CHUNK_SIZE));
        if (got <= 0)
            break;
        const QByteArrayView piece(chunk.constData(), got);
        if (useMd5)
            md5.addData(piece);
        else
            other.addData(piece);
        remaining -= got;
    }
    if (remaining != 0) {
        emit message(tr("could not read file %1 correctly").arg(path));
        return false;
    }
    digest = useMd5 ? md5.result() : other.result();
    return true;
}

bool CheckSigFunc::checkMD5()
{
    QByteArray digest = knownMd5;
    if (digest.isEmpty() && !hashFile(filePath, QCryptographicHash::Md5, digest))
        return false;
    return matches(digest, md5Sum);
}

bool CheckSigFunc::matches(const QByteArray& digest, const QString& md5Sum)
{
    return QString::fromLatin1(digest.toHex()).compare(md5Sum, Qt::CaseInsensitive) == 0;
}

bool CheckSigFunc::checkRSA()
{
    QByteArray digest;
    if (!hashFile(filePath, QCryptographicHash::Sha1, digest))
        return false;
    QByteArray signature;
    if (!readFile(ReservedNames::signatureOf(filePath), signature, maxSignatureSize))
        return false;

    return verifiesUnder(PUBLIC_KEY, sizeof PUBLIC_KEY, digest, signature);
}

bool CheckSigFunc::verifiesUnder(const unsigned char* keyBlock, unsigned long keySize,
                                 const QByteArray& sha1, const QByteArray& signature)
{
    try {
        // Does nothing when the engine has already done it.
        crypt_init();
        Rsa_key key;
        load_key(&key, keyBlock, keySize);
        bool valid = false;
        try {
            valid = verify_hash(&key, reinterpret_cast<const unsigned char*>(sha1.constData()),
                                static_cast<unsigned long>(sha1.size()),
                                reinterpret_cast<const unsigned char*>(signature.constData()),
                                static_cast<unsigned long>(signature.size()));
        } catch (...) {
            rsa_free(&key);
            throw;
        }
        rsa_free(&key);
        return valid;
    } catch (const crypt_exception&) {
        // A malformed signature or key is just a failed check.
        return false;
    }
}
