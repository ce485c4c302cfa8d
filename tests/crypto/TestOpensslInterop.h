#pragma once

#include <QObject>
#include <QString>
#include <QTemporaryDir>

// Signatures and keys checked against the openssl command line, an
// independent implementation of the same scheme.
class TestOpensslInterop : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void devKeyBlocksMatchOpenssl();
    void opensslSignatureVerifies_data();
    void opensslSignatureVerifies();
    void ourSignatureVerifiesWithOpenssl_data();
    void ourSignatureVerifiesWithOpenssl();
    void opensslKeyFormsLoad_data();
    void opensslKeyFormsLoad();
    void ourKeyFilesReadByOpenssl();

private:
    QString path(const QString& name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    QString openssl;
    // The development key pair as openssl reads it.
    QString privatePem;
    QString publicPem;
};
