// Checks files of growing size with CheckSigFunc, against their MD5 sum and
// against their signature, and prints the time taken and the peak resident
// memory of the process after each check. Memory that grows with the file
// size shows up as a growing peak.
//
//   bench_checksig [SIZE_MIB...]      (default: 16 64 256)
//
// The files go to the system temporary directory ($TMPDIR) and are removed
// afterwards. The signatures are made with the build tree's development key;
// in a build that trusts another key the signature checks report "fail" but
// still read the whole file.

#include "PeakRss.h"

#include "crypto/CheckSigFunc.h"
#include "crypto/RsaHelpers.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr qint64 MiB = 1024 * 1024;

// Writes `sizeMiB` MiB of varied bytes one MiB at a time and returns the
// file's MD5 sum; its signature goes to path + ".sig".
QString makeFile(const QString& path, int sizeMiB, Rsa_key* key)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
    QCryptographicHash md5(QCryptographicHash::Md5);
    QCryptographicHash sha1(QCryptographicHash::Sha1);
    QByteArray chunk(MiB, Qt::Uninitialized);
    for (int i = 0; i < sizeMiB; ++i) {
        for (qint64 j = 0; j < MiB; ++j)
            chunk[j] = char((j * 31 + i * 7) & 0xff);
        if (file.write(chunk) != MiB) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            std::exit(1);
        }
        md5.addData(chunk);
        sha1.addData(chunk);
    }
    file.close();

    const QByteArray digest = sha1.result();
    unsigned char signature[256];
    unsigned long signatureLength = sizeof signature;
    sign_hash(key, reinterpret_cast<const unsigned char*>(digest.constData()), SHA1_SIZE, signature,
              &signatureLength);
    write_file(qPrintable(path + ".sig"), signature, signatureLength);
    return QString::fromLatin1(md5.result().toHex());
}

void runCheck(const char* kind, int sizeMiB, const QString& path, const QString& md5Sum)
{
    CheckSigFunc check(path, md5Sum);
    QElapsedTimer timer;
    timer.start();
    const bool pass = check.run();
    const double seconds = timer.nsecsElapsed() / 1e9;
    std::printf("%8d  %-9s  %-4s  %8.3f  %8.1f  %12.1f\n", sizeMiB, kind, pass ? "pass" : "fail",
                seconds, sizeMiB / seconds, peakRssMiB());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QList<int> sizes;
    for (int i = 1; i < argc; ++i) {
        bool ok = false;
        const int size = QByteArray(argv[i]).toInt(&ok);
        if (!ok || size <= 0) {
            std::fprintf(stderr, "Usage: bench_checksig [SIZE_MIB...]\n");
            return 2;
        }
        sizes << size;
    }
    if (sizes.isEmpty())
        sizes = {16, 64, 256};

    Rsa_key key;
    try {
        crypt_init();
        load_key(&key, UPDATER_DEV_PRIVATE_KEY);
    } catch (const crypt_exception& e) {
        std::fprintf(stderr, "cannot load %s: %s\n", UPDATER_DEV_PRIVATE_KEY, e.what());
        return 1;
    }

    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot create a temporary directory\n");
        return 1;
    }
    std::printf("peak RSS before any check: %.1f MiB\n\n", peakRssMiB());
    std::printf("%8s  %-9s  %-4s  %8s  %8s  %12s\n", "size_MiB", "check", "ok", "seconds", "MiB/s",
                "peak_RSS_MiB");
    for (int size : sizes) {
        const QString path = dir.filePath(QStringLiteral("file%1").arg(size));
        const QString md5Sum = makeFile(path, size, &key);
        runCheck("md5", size, path, md5Sum);
        runCheck("signature", size, path, QString());
        QFile::remove(path);
        QFile::remove(path + ".sig");
    }
    rsa_free(&key);
    return 0;
}
