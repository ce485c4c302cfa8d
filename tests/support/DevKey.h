#pragma once

#include <QByteArray>
#include <QString>
#include <QTest>

// The key pair tests sign with, and signing with its private half: how tests
// publish files that pass the updater's signature check. It is the build
// tree's development key pair, which the updater trusts unless the build
// names another public key; a build that names another one signs with the
// private half of that one when UPDATER_TEST_PRIVATE_KEY gives its file, and
// otherwise its signing tests skip.
namespace DevKey {

QString privateKeyPath();
QString publicKeyPath();
// Whether the built-in public key is the public half of this pair.
bool isTrusted();

// The .sig content for `data`; throws crypt_exception on failure.
QByteArray sign(const QByteArray& data);
// Writes `path`.sig for the file at `path`; false when a file cannot be
// read or written.
bool signFile(const QString& path);

} // namespace DevKey

// Skips the current test when the build trusts another key than the
// development one (UPDATER_PUBLIC_KEY is set) and its private half is not
// given: what the test signs would not verify.
#define SKIP_UNLESS_DEV_KEY_TRUSTED()                                                              \
    do {                                                                                           \
        if (!DevKey::isTrusted())                                                                  \
            QSKIP("the build trusts the key of UPDATER_PUBLIC_KEY, whose private half "            \
                  "UPDATER_TEST_PRIVATE_KEY does not give");                                       \
    } while (false)
