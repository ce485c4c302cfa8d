#pragma once

#include <QObject>
#include <QStringList>

class MirrorSource;
class PublishedFilesCheck;
class SignedListCheck;
class VerifyingKey;

// The whole check of one source: its product ini and signature
// (SignedListCheck), the product ini as the updater's plan builder takes it
// (ProductIniChecks), then every file it lists (PublishedFilesCheck). A
// product ini that does not verify, or that the updater would refuse, ends
// the check there, as it ends an update.
class SourceVerification : public QObject
{
    Q_OBJECT
public:
    SourceVerification(MirrorSource* source, const VerifyingKey& key, const QString& updateType,
                       QObject* parent = nullptr);

    void start();

    MirrorSource* getSource() const { return source; }
    const SignedListCheck& productIni() const { return *ini; }
    // After finished(): whether the source was reached at all, and why not.
    bool reached() const;
    QString whyUnreached() const;
    // Every problem found, "PATH: what", in the order found; more may be
    // added by the caller (a comparison with other sources).
    const QStringList& problems() const { return found; }
    void addProblem(const QString& problem) { found << problem; }
    qsizetype filesVerified() const { return fileCount; }
    quint64 bytesVerified() const { return byteCount; }

signals:
    void finished();

private:
    void productIniRead();
    void filesChecked();

    MirrorSource* source;
    QString updateType;
    SignedListCheck* ini;
    PublishedFilesCheck* files = nullptr;
    QStringList found;
    qsizetype fileCount = 0;
    quint64 byteCount = 0;
};
