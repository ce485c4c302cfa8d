// update-keygen: makes the key pair that signs published updates.

#include "crypto/RsaHelpers.h"

#include "ToolCommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

const char* const description =
    "Makes a new RSA key pair for signing updates (1024-bit modulus, exponent\n"
    "65537) and writes it as two key files of 2048 bytes each. The private key\n"
    "file is readable by its owner only: keep it secret and sign releases with\n"
    "it (update-sign -k PRIVATE_KEY_FILE). Build the updater with the public key\n"
    "file (cmake -DUPDATER_PUBLIC_KEY=PUBLIC_KEY_FILE).\n"
    "\n"
    "Exit status: 0 on success, 1 on failure, 2 for wrong arguments.";

bool exists(const std::string& path)
{
    // lstat() looks at the name itself and does not follow a link, so a symbolic link counts as
    // existing even when its target is gone.
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ToolCommandLine commandLine(QStringLiteral("update-keygen"), QString::fromLatin1(description));
    QCommandLineParser& parser = commandLine.parser();
    const QCommandLineOption forceOption({QStringLiteral("f"), QStringLiteral("force")},
                                         QStringLiteral("Replaces key files that already exist."));
    parser.addOption(forceOption);
    parser.addPositionalArgument(QStringLiteral("PRIVATE_KEY_FILE"),
                                 QStringLiteral("The private key file to write."));
    parser.addPositionalArgument(QStringLiteral("PUBLIC_KEY_FILE"),
                                 QStringLiteral("The public key file to write."));
    if (const int status = commandLine.parse(QCoreApplication::arguments()); status >= 0)
        return status;
    const bool force = parser.isSet(forceOption);
    std::vector<std::string> files;
    for (const QString& file : parser.positionalArguments())
        files.push_back(QFile::encodeName(file).toStdString());
    if (files.size() != 2)
        return commandLine.usageError(QStringLiteral("expected a private and a public key file"));
    const std::string& privateFile = files[0];
    const std::string& publicFile = files[1];
    if (privateFile == publicFile)
        return commandLine.usageError(
            QStringLiteral("the private and the public key file must differ"));
    if (!force) {
        // A signing key that is overwritten by mistake cannot be recovered.
        for (const std::string& file : files) {
            if (exists(file)) {
                std::fprintf(stderr, "update-keygen: %s already exists (use -f to replace it)\n",
                             file.c_str());
                return 1;
            }
        }
    }

    Rsa_key key;
    bool haveKey = false;
    std::vector<std::string> written;
    try {
        crypt_init();
        create_key(&key);
        haveKey = true;
        save_key(&key, PK_PRIVATE, privateFile.c_str());
        written.push_back(privateFile);
        save_key(&key, PK_PUBLIC, publicFile.c_str());
        written.push_back(publicFile);
    } catch (const crypt_exception& e) {
        if (haveKey)
            rsa_free(&key);
        // Half a key pair is of no use.
        for (const std::string& file : written)
            std::remove(file.c_str());
        std::fprintf(stderr, "update-keygen: %s\n", e.what());
        return 1;
    }
    rsa_free(&key);
    std::printf("Wrote the private key to %s and the public key to %s\n", privateFile.c_str(),
                publicFile.c_str());
    return 0;
}
