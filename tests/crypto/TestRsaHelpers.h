/*
 * Declares a Qt Test suite for hashing, signing, key files and file access. Qt Test calls
 * initTestCase first and cleanupTestCase last, and feeds a slot from its _data twin; the tests
 * between them share one temporary directory and one RSA key.
 */
#pragma once

#include <QObject>
#include <QTemporaryDir>

// LibTomCrypt's struct tag of rsa_key.
struct Rsa_key;

class TestRsaHelpers : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void hashKnownDigests_data();
    void hashKnownDigests();
    void signVerifyRoundTrip_data();
    void signVerifyRoundTrip();
    void signatureOfWrongLengthThrows_data();
    void signatureOfWrongLengthThrows();
    void damagedSignatureNeverVerifies();
    void createdKeyHasSchemeShape();
    void saveLoadKeyRoundTrip_data();
    void saveLoadKeyRoundTrip();
    void loadKeyRejectsBrokenFiles_data();
    void loadKeyRejectsBrokenFiles();
    void readFileReadsWholeFile_data();
    void readFileReadsWholeFile();
    void writeFileReplaces();
    void fileErrorsNameTheFile_data();
    void fileErrorsNameTheFile();
    void cleanupTestCase();

private:
    QTemporaryDir dir;
    // Made once: key generation is the slow part.
    Rsa_key* key = nullptr;
};
