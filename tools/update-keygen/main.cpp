// update-keygen: makes the key pair that signs published updates.

#include "crypto/RsaHelpers.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

const char* const usageText =
    "Usage: update-keygen [-f] PRIVATE_KEY_FILE PUBLIC_KEY_FILE\n"
    "\n"
    "Makes a new RSA key pair for signing updates (1024-bit modulus, exponent\n"
    "65537) and writes it as two key files of 2048 bytes each. The private key\n"
    "file is readable by its owner only: keep it secret and sign releases with\n"
    "it (update-sign -k PRIVATE_KEY_FILE). Build the updater with the public key\n"
    "file (cmake -DUPDATER_PUBLIC_KEY=PUBLIC_KEY_FILE).\n"
    "\n"
    "Options:\n"
    "  -f, --force   replace key files that already exist\n"
    "  -h, --help    show this text\n"
    "\n"
    "Exit status: 0 on success, 1 on failure, 2 for wrong arguments.\n";

int usageError(const std::string& problem)
{
    std::fprintf(stderr, "update-keygen: %s\n\n%s", problem.c_str(), usageText);
    return 2;
}

bool exists(const std::string& path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    bool force = false;
    bool optionsDone = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsDone || arg.empty() || arg[0] != '-' || arg == "-") {
            files.push_back(arg);
        } else if (arg == "--") {
            optionsDone = true;
        } else if (arg == "-h" || arg == "--help") {
            std::fputs(usageText, stdout);
            return 0;
        } else if (arg == "-f" || arg == "--force") {
            force = true;
        } else {
            return usageError("unknown option " + arg);
        }
    }
    if (files.size() != 2)
        return usageError("expected a private and a public key file");
    const std::string& privateFile = files[0];
    const std::string& publicFile = files[1];
    if (privateFile == publicFile)
        return usageError("the private and the public key file must differ");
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
