// update-sign: writes the .sig file the updater checks beside each file.

#include "crypto/RsaHelpers.h"
#include "crypto/SigningKey.h"

#include "ToolCommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

const char* const description =
    "Signs each FILE with the private key and writes the signature beside it\n"
    "as FILE.sig (RSASSA-PSS with SHA-1, 128 bytes), replacing an existing one.\n"
    "The key file is a private key file made by update-keygen. The key must be\n"
    "named every time, so that nothing is signed with a key picked by accident.\n"
    "\n"
    "Exit status: 0 when every file was signed, 1 when any failed, 2 for wrong\n"
    "arguments.";

// SHA-1 of the file, read piece by piece so that large files need no more
// memory than small ones. Empty on success, otherwise the reason.
std::string hashFile(const std::string& path, unsigned char* digest)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return std::strerror(errno);
    hash_state md;
    sha1_init(&md);
    std::vector<unsigned char> chunk(64 * 1024);
    size_t got;
    // A return of 0 means either end of file or a read error, so the loop cannot tell them apart
    // and ferror decides afterwards. A file of 150000 bytes is hashed as 65536, 65536 and 18928
    // bytes; an empty file skips the loop and gets the SHA-1 of no data.
    while ((got = std::fread(chunk.data(), 1, chunk.size(), f)) > 0)
        sha1_process(&md, chunk.data(), static_cast<unsigned long>(got));
    // errno is saved before fclose, which may overwrite it.
    const int readError = std::ferror(f) ? errno : 0;
    std::fclose(f);
    // On this path, as when the open fails, digest is left unwritten, so callers must look at the
    // returned reason before using it.
    if (readError)
        return std::strerror(readError);
    sha1_done(&md, digest);
    return {};
}

// Reports its own failures on stderr and returns false instead of ending the program, so main can
// go on to the next file.
bool signFile(const SigningKey& key, const std::string& path)
{
    unsigned char digest[SHA1_SIZE];
    const std::string problem = hashFile(path, digest);
    if (!problem.empty()) {
        std::fprintf(stderr, "update-sign: cannot read %s: %s\n", path.c_str(), problem.c_str());
        return false;
    }
    // The suffix is appended, not swapped for the extension: setup.exe gives setup.exe.sig.
    const std::string sigPath = path + ".sig";
    // Covers both making the signature and writing it, so a crypt_exception from either is
    // reported as "cannot sign".
    try {
        const QByteArray signature =
            key.signDigest(QByteArray(reinterpret_cast<const char*>(digest), int(SHA1_SIZE)));
        write_file(sigPath.c_str(), reinterpret_cast<const unsigned char*>(signature.constData()),
                   static_cast<unsigned long>(signature.size()));
    } catch (const crypt_exception& e) {
        std::fprintf(stderr, "update-sign: cannot sign %s: %s\n", path.c_str(), e.what());
        return false;
    }
    std::printf("Wrote %s\n", sigPath.c_str());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ToolCommandLine commandLine(QStringLiteral("update-sign"), QString::fromLatin1(description));
    QCommandLineParser& parser = commandLine.parser();
    const QCommandLineOption keyOption({QStringLiteral("k"), QStringLiteral("key")},
                                       QStringLiteral("The private key to sign with (required)."),
                                       QStringLiteral("PRIVATE_KEY_FILE"));
    parser.addOption(keyOption);
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("The files to sign."),
                                 QStringLiteral("FILE..."));
    if (const int status = commandLine.parse(QCoreApplication::arguments()); status >= 0)
        return status;
    const QString keyFile = parser.value(keyOption);
    if (keyFile.isEmpty())
        return commandLine.usageError(QStringLiteral("no private key given (-k PRIVATE_KEY_FILE)"));
    std::vector<std::string> files;
    for (const QString& file : parser.positionalArguments())
        files.push_back(QFile::encodeName(file).toStdString());
    if (files.empty())
        return commandLine.usageError(QStringLiteral("no file to sign"));

    std::unique_ptr<SigningKey> key;
    try {
        key = std::make_unique<SigningKey>(keyFile);
    } catch (const crypt_exception& e) {
        std::fprintf(stderr, "update-sign: %s\n", e.what());
        return 1;
    }

    bool allSigned = true;
    for (const std::string& file : files)
        allSigned = signFile(*key, file) && allSigned;
    return allSigned ? 0 : 1;
}
