#pragma once

#include "tasks/ASyncFunc.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

#include <atomic>

// Checks one file: against an expected MD5 sum, or, when none is given,
// against the RSA signature in the .sig file beside it, under the key built
// into the program. Runs on a pool thread under CheckSignatureTaskSpecification
// or directly on the caller's thread; reading problems are reported through
// `message`, every other failure only through the result.
//
// The checked file is hashed piece by piece, so memory does not grow with
// its size; only the small .sig file is read whole.
class CheckSigFunc : public ASyncFunc
{
    Q_OBJECT
public:
    // No valid signature comes anywhere near this size; a larger .sig file
    // fails the check without being read.
    static constexpr qint64 maxSignatureSize = 64 * 1024;

    // `knownMd5`: the file's MD5 digest (16 bytes) as the caller computed it
    // while writing the file; when given, the file is not read again.
    CheckSigFunc(const QString& filePath, const QString& md5Sum,
                 const QByteArray& knownMd5 = QByteArray());

    // True when the file passes.
    bool run() override;
    // Once `flag` is set, a file being hashed fails at its next piece: for a
    // check whose outcome is no longer wanted.
    void setStop(const std::atomic<bool>* flag) { stop = flag; }

    // Reads a whole file of at most `maxSize` bytes.
    bool readFile(const QString& path, QByteArray& data, qint64 maxSize);
    // The digest of the file's content as its size was when it was opened.
    bool hashFile(const QString& path, QCryptographicHash::Algorithm algorithm, QByteArray& digest);
    bool checkMD5();
    bool checkRSA();
    // Whether the 16-byte `digest` is the one `md5Sum` writes in hex.
    static bool matches(const QByteArray& digest, const QString& md5Sum);
    // Whether `signature` (a .sig file's bytes) signs the SHA-1 digest
    // `sha1` under the key in `keyBlock` (a key file's bytes): the check
    // every product ini passes, under the built-in key or a key file's.
    static bool verifiesUnder(const unsigned char* keyBlock, unsigned long keySize,
                              const QByteArray& sha1, const QByteArray& signature);

private:
    QString filePath;
    // Hexadecimal, compared ignoring case but never trimmed.
    QString md5Sum;
    QByteArray knownMd5;
    const std::atomic<bool>* stop = nullptr;
};
