#pragma once

#include "MirrorSource.h"

#include <QByteArray>
#include <QObject>
#include <QStringList>

class VerifyingKey;

// One signed list of a published version as a source serves it: the list
// and its signature (the list's name with ".sig"), each read within the
// updater's bound for it, and the signature checked under the vendor's key
// as the updater checks it. The product ini is such a list; the patch list
// beside it is another, which a version may lack: an optional list that is
// not there is no problem, but one whose signature is missing is.
class SignedListCheck : public QObject
{
    Q_OBJECT
public:
    enum Presence { Required, Optional };

    SignedListCheck(MirrorSource* source, const VerifyingKey& key, const QString& listName,
                    qint64 maxListSize, qint64 maxSignatureSize, Presence presence = Required,
                    QObject* parent = nullptr);

    void start();

    const QString& name() const { return listName; }
    // After finished(): whether the source answered at all, and if not why.
    bool reached() const { return unreachable.isEmpty(); }
    const QString& whyUnreached() const { return unreachable; }
    // The list and signature as served (empty when not read), and whether
    // the one signs the other.
    const QByteArray& list() const { return listBytes; }
    const QByteArray& signature() const { return signatureBytes; }
    bool verified() const { return signatureValid; }
    // An optional list that the source does not have.
    bool absent() const { return missing; }
    // One line per problem: "NAME: what".
    const QStringList& problems() const { return found; }

signals:
    void finished();

private:
    void readInto(const QString& path, qint64 limit, QByteArray* bytes,
                  const std::function<void(bool)>& then);
    void check();

    MirrorSource* source;
    const VerifyingKey& key;
    QString listName;
    qint64 maxListSize;
    qint64 maxSignatureSize;
    QByteArray listBytes;
    QByteArray signatureBytes;
    Presence presence;
    bool missing = false;
    bool signatureValid = false;
    QString unreachable;
    QStringList found;
};
