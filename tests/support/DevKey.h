#pragma once

#include <QByteArray>
#include <QString>
#include <QTest>

// The build tree's development key pair, which the updater trusts unless the
// build names another public key, and signing with its private half: how
// tests publish files that pass the updater's signature check.
namespace DevKey {

QString privateKeyPath();
QString publicKeyPath();
// Whether the built-in public key is the development one.
bool isTrusted();

// The .sig content for `data`; throws crypt_exception on failure.
QByteArray sign(const QByteArray& data);
// Writes `path`.sig for the file at `path`; false when a file cannot be
// read or written.
bool signFile(const QString& path);

} // namespace DevKey

// Skips the current test when the build trusts another key than the
// development one (UPDATER_PUBLIC_KEY is set): what the test signs would
// not verify, and the private half of the trusted key is not the tests' to
// have.
#define SKIP_UNLESS_DEV_KEY_TRUSTED()                                                              \
    do {                                                                                           \
        if (!DevKey::isTrusted())                                                                  \
            QSKIP("the build trusts the key of UPDATER_PUBLIC_KEY, not the development key that "  \
                  "signs the test's files");                                                       \
    } while (false)
