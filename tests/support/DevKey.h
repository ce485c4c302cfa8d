#pragma once

#include <QByteArray>
#include <QString>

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
