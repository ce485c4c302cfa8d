#include "TestCheckSignature.h"

#include "SignalRecorder.h"
#include "TestKeys.h"
#include "crypto/CheckSigFunc.h"
#include "crypto/CheckSignatureTaskSpecification.h"
#include "crypto/RsaHelpers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <memory>

namespace {

enum class Sig {
    None,      // no .sig beside the file
    Valid,     // made with the development key over the file
    OneBitOff, // valid, with one bit flipped
    OtherFile, // valid for other content
    Short,     // 127 bytes of a valid one
    Long,      // a valid one and a byte more
    Empty,     // a .sig of zero bytes
    Huge,      // a valid one followed by 70 KiB of zeros
    OtherKey,  // valid under a key the build does not trust
};

const char* const md5OfNothing = "d41d8cd98f00b204e9800998ecf8427e";

QString md5Of(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

// Starts from a valid signature over the content and damages it as the kind asks. For None the
// valid bytes are returned too, but check() then writes no .sig file.
QByteArray signatureFor(Sig kind, const QByteArray& content)
{
    QByteArray valid = TestKeys::signWithDevKey(content);
    switch (kind) {
    case Sig::None:
    case Sig::Valid:
        return valid;
    case Sig::OneBitOff:
        // XOR with 0x04 flips a single bit and keeps the length, so only the signature's value can
        // give it away.
        valid[60] = char(valid[60] ^ 0x04);
        return valid;
    case Sig::OtherFile:
        return TestKeys::signWithDevKey(content + "more");
    case Sig::Short:
        return valid.left(127);
    case Sig::Long:
        return valid + '\0';
    case Sig::Empty:
        return QByteArray();
    case Sig::Huge:
        // 70 * 1024 is 71680 zero bytes. The valid signature in front must not count, so a reader
        // that takes just the leading bytes would fail this row.
        return valid + QByteArray(70 * 1024, '\0');
    case Sig::OtherKey: {
        // A fresh key makes a signature that is well formed but belongs to a key the build does
        // not know.
        Rsa_key key;
        create_key(&key);
        unsigned char out[256];
        // Goes in as the size of the buffer and is read afterwards as the length of the signature.
        unsigned long outLength = sizeof out;
        sign_msg(&key, TestKeys::bytes(content), TestKeys::length(content), out, &outLength);
        rsa_free(&key);
        return QByteArray(reinterpret_cast<const char*>(out), int(outLength));
    }
    }
    return QByteArray();
}

} // namespace

// Lets Sig travel through QVariant, which addColumn and QFETCH need. The macro has to stand at
// global scope, so it follows the unnamed namespace.
Q_DECLARE_METATYPE(Sig)

void TestCheckSignature::initTestCase()
{
    QVERIFY(dir.isValid());
    // Runs once, ahead of the tests that create keys and sign.
    QVERIFY_THROWS_NO_EXCEPTION(crypt_init());
}

void TestCheckSignature::init()
{
    // Removes the directory itself and makes it again at the same path, so dir stays usable.
    // Without this, a .sig left by one row would be found by the row that expects none.
    QDir(dir.path()).removeRecursively();
    QVERIFY(QDir().mkpath(dir.path()));
}

// Runs the task to its end and returns its signals in order, without the progress events. Returns
// the single entry "timed out" if neither finished nor canceled arrives within 10 seconds.
QStringList TestCheckSignature::runTask(CheckSignatureTaskSpecification& task)
{
    SignalRecorder recorder;
    recorder.watch(&task, "t");
    // Goes into the same list as the other signals, so its place among them is compared too. A
    // wrong sender pointer adds text that no expected list contains.
    connect(&task, &CheckSignatureTaskSpecification::checkDone, &recorder,
            [&](bool pass, CheckSignatureTaskSpecification* from) {
                recorder.events << QString("t:checkDone %1%2")
                                       .arg(pass ? "true" : "false")
                                       .arg(from == &task ? "" : " from another task");
            });
    // Connected before execute(), so an early end is not missed. The recorder is the context
    // object, so these connections end with it and no lambda outlives the locals it refers to.
    bool ended = false;
    connect(&task, &TaskSpecification::finished, &recorder, [&] { ended = true; });
    connect(&task, &TaskSpecification::canceled, &recorder, [&] { ended = true; });

    task.execute();
    if (!QTest::qWaitFor([&] { return ended; }, 10000))
        return {"timed out"};
    QStringList events;
    // Progress events are dropped so that the expected lists do not depend on how many are sent.
    for (const QString& event : recorder.events)
        if (!event.startsWith("t:progress"))
            events << event;
    return events;
}

void TestCheckSignature::check_data()
{
    QTest::addColumn<bool>("fileExists");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("md5Sum");
    QTest::addColumn<Sig>("sig");
    // Set for the rows that must pass by signature. The failing rows hold whichever key the build
    // trusts, so they always run.
    QTest::addColumn<bool>("needsTrustedDevKey");
    QTest::addColumn<bool>("pass");
    // Reading texts before the verdict; %f is the checked file.
    QTest::addColumn<QStringList>("texts");

    const QByteArray content("[3.0.1]\nclient=1\n");
    const QString sum = md5Of(content);
    const QStringList none;

    // clang-format off
    QTest::newRow("md5, lower case") << true << content << sum << Sig::None << false << true << none;
    QTest::newRow("md5, upper case") << true << content << sum.toUpper() << Sig::None << false << true << none;
    // The sum is compared without trimming: a blank on either side makes it fail, while upper or
    // lower case makes no difference.
    QTest::newRow("md5, trailing blank") << true << content << sum + " " << Sig::None << false << false << none;
    QTest::newRow("md5, leading blank") << true << content << " " + sum << Sig::None << false << false << none;
    QTest::newRow("md5, other content") << true << content << md5Of("other") << Sig::None << false << false << none;
    // The expected sum is a literal and not a result of md5Of(), so this row does not lean on the
    // test's own hashing.
    QTest::newRow("md5, empty file") << true << QByteArray() << md5OfNothing << Sig::None << false << true << none;
    QTest::newRow("md5, missing file") << false << QByteArray() << QString(md5OfNothing) << Sig::None << false << false << QStringList{"Could not open file %f for reading"};
    // A given sum decides alone; a valid signature beside the file cannot make up for a mismatch.
    QTest::newRow("md5, a valid .sig does not matter") << true << content << md5Of("other") << Sig::Valid << false << false << none;

    // From here on no sum is given, which selects the signature check.
    QTest::newRow("sig, valid") << true << content << QString() << Sig::Valid << true << true << none;
    QTest::newRow("sig, empty file, valid") << true << QByteArray() << QString() << Sig::Valid << true << true << none;
    QTest::newRow("sig, missing") << true << content << QString() << Sig::None << false << false << QStringList{"Could not open file %f.sig for reading"};
    // The .sig is there but the file is not, and the message names the file.
    QTest::newRow("sig, file missing") << false << QByteArray() << QString() << Sig::Valid << false << false << QStringList{"Could not open file %f for reading"};
    QTest::newRow("sig, one bit off") << true << content << QString() << Sig::OneBitOff << false << false << none;
    QTest::newRow("sig, of other content") << true << content << QString() << Sig::OtherFile << false << false << none;
    QTest::newRow("sig, 127 bytes") << true << content << QString() << Sig::Short << false << false << none;
    QTest::newRow("sig, 129 bytes") << true << content << QString() << Sig::Long << false << false << none;
    QTest::newRow("sig, empty") << true << content << QString() << Sig::Empty << false << false << none;
    QTest::newRow("sig, valid start of a huge .sig") << true << content << QString() << Sig::Huge << false << false << none;
    QTest::newRow("sig, untrusted key") << true << content << QString() << Sig::OtherKey << false << false << none;
    // clang-format on
}

void TestCheckSignature::check()
{
    QFETCH(bool, fileExists);
    QFETCH(QByteArray, content);
    QFETCH(QString, md5Sum);
    QFETCH(Sig, sig);
    QFETCH(bool, needsTrustedDevKey);
    QFETCH(bool, pass);
    QFETCH(QStringList, texts);
    if (needsTrustedDevKey)
        SKIP_UNLESS_DEV_KEY_TRUSTED();

    const QString file = dir.filePath("checked.ini");
    if (fileExists)
        QVERIFY(TestKeys::write(file, content));
    if (sig != Sig::None) {
        QByteArray signature;
        QVERIFY_THROWS_NO_EXCEPTION(signature = signatureFor(sig, content));
        QVERIFY(TestKeys::write(file + ".sig", signature));
    }

    CheckSignatureTaskSpecification task(file, md5Sum, false, nullptr, 0.2);
    QStringList expected;
    for (const QString& text : texts)
        expected << "t:message " + QString(text).replace("%f", file);
    if (pass)
        expected << "t:checkDone true";
    else
        expected << "t:message Signature check failed for " + file << "t:checkDone false";
    expected << "t:finished";
    QCOMPARE(runTask(task), expected);
    QCOMPARE(task.getState(), TaskSpecification::Finished);
}

void TestCheckSignature::signalOrder_data()
{
    QTest::addColumn<bool>("passes");
    QTest::addColumn<bool>("cancelOnFailure");
    QTest::addColumn<QStringList>("expected"); // %f: the checked file
    QTest::addColumn<TaskSpecification::TaskState>("state");
    // clang-format off
    QTest::newRow("failure, finish") << false << false << QStringList{"t:message Signature check failed for %f", "t:checkDone false", "t:finished"} << TaskSpecification::Finished;
    // Only the ending differs from the row above: the verdict is still announced first, then
    // canceled replaces finished and the state is ErrorCanceled.
    QTest::newRow("failure, cancel") << false << true << QStringList{"t:message Signature check failed for %f", "t:checkDone false", "t:canceled"} << TaskSpecification::ErrorCanceled;
    // Cancelling applies to failures alone, so a pass ends as usual with the option on.
    QTest::newRow("pass, cancelOnFailure") << true << true << QStringList{"t:checkDone true", "t:finished"} << TaskSpecification::Finished;
    // clang-format on
}

void TestCheckSignature::signalOrder()
{
    QFETCH(bool, passes);
    QFETCH(bool, cancelOnFailure);
    QFETCH(QStringList, expected);
    QFETCH(TaskSpecification::TaskState, state);
    const QString file = dir.filePath("data.bin");
    const QByteArray content("some data");
    QVERIFY(TestKeys::write(file, content));

    // The sum of "x" does not match the content, which forces the failure without touching the
    // file.
    CheckSignatureTaskSpecification task(file, passes ? md5Of(content) : md5Of("x"),
                                         cancelOnFailure, nullptr, 0.2);
    QCOMPARE(task.getCancelOnFailure(), cancelOnFailure);
    expected.replaceInStrings("%f", file);
    QCOMPARE(runTask(task), expected);
    QCOMPARE(task.getState(), state);
}

namespace {

// Hands results to the task as the worker would, whatever the task's state.
class ResultProbe : public CheckSignatureTaskSpecification
{
public:
    using CheckSignatureTaskSpecification::CheckSignatureTaskSpecification;
    // Calls the inherited handler directly, so a test can deliver a verdict at a moment of its
    // choosing.
    void deliver(bool pass) { runDone(pass); }
};

} // namespace

// A result that meets a task which is not Running (never started, or
// already ended) announces nothing and changes nothing.
void TestCheckSignature::resultIgnoredWhenNotRunning()
{
    const QString file = dir.filePath("data.bin");
    QVERIFY(TestKeys::write(file, "some data"));
    ResultProbe task(file, md5Of("some data"), true, nullptr, 1.0);
    SignalRecorder recorder;
    recorder.watch(&task, "t");
    int checks = 0;
    connect(&task, &CheckSignatureTaskSpecification::checkDone, &recorder, [&] { ++checks; });

    // Both verdicts are tried before the start; neither may raise a signal or move the state from
    // NotStarted.
    task.deliver(true);
    task.deliver(false);
    QCOMPARE(checks, 0);
    QCOMPARE(recorder.events, QStringList());
    QCOMPARE(task.getState(), TaskSpecification::NotStarted);

    // The early results must not have spoiled the task: it still runs normally and announces
    // exactly one verdict.
    task.execute();
    QTRY_COMPARE(task.getState(), TaskSpecification::Finished);
    QCOMPARE(checks, 1);
    recorder.clear();
    // The late verdict contradicts the pass, and the task cancels on failure, so accepting it
    // would show up as a second check, new events or another state.
    task.deliver(false);
    QCOMPARE(checks, 1);
    QCOMPARE(recorder.events, QStringList());
    QCOMPARE(task.getState(), TaskSpecification::Finished);
}

void TestCheckSignature::shortReadFails_data()
{
    QTest::addColumn<QString>("md5Sum");
    // Any sum selects the MD5 path; its value does not matter, because reading fails before a
    // comparison could succeed.
    QTest::newRow("md5") << QString(32, QLatin1Char('0'));
    QTest::newRow("signature") << QString();
}

// Files of the kernel's sysfs claim a size of a page but deliver only their
// few bytes of text: the read falls short of the size.
void TestCheckSignature::shortReadFails()
{
    QFETCH(QString, md5Sum);
    QString file;
    // Which of these files exist and can be read depends on the kernel, so the first one that
    // really delivers less than its size is taken.
    for (const char* candidate :
         {"/sys/kernel/mm/transparent_hugepage/enabled", "/sys/power/state",
          "/sys/kernel/profiling", "/sys/kernel/mm/transparent_hugepage/defrag"}) {
        QFile probe(candidate);
        if (probe.open(QIODevice::ReadOnly) && probe.size() > 0 &&
            probe.readAll().size() < probe.size()) {
            file = candidate;
            break;
        }
    }
    if (file.isEmpty())
        QSKIP("no file here reads shorter than its size");

    CheckSigFunc check(file, md5Sum);
    QStringList texts;
    connect(&check, &ASyncFunc::message, this, [&](const QString& text) { texts << text; });
    QVERIFY(!check.run());
    // Calling run() without a task leaves out the general failure message, so the reading error
    // stands alone. The signature row expects the same text, with no complaint about a .sig.
    QCOMPARE(texts, QStringList{"could not read file " + file + " correctly"});
}

// The checks read large files piece by piece; each piece must count, in
// order, up to the last byte. (bench_checksig shows the memory use.)
void TestCheckSignature::largeFile()
{
    // This is 67108987 bytes. Being odd, it is no multiple of an even piece size, so reading in
    // such pieces ends with a partial one.
    const qint64 size = 64 * 1024 * 1024 + 123;
    QByteArray content(size, '\0');
    // Sets 68 marks across the file. From one to the next the stored byte grows by 103 modulo 256,
    // so they all differ and pieces taken out of order would change the digest.
    for (qint64 offset = 0; offset < size; offset += 1000003)
        content[offset] = char(offset * 13);
    content[size - 1] = 'E';
    const QString file = dir.filePath("large.bin");
    QVERIFY(TestKeys::write(file, content));
    const QString sum = md5Of(content);
    // The MD5 half runs in every build. The signature half needs a trusted development key, and
    // its skip is reported only at the end, after the MD5 checks have counted.
    const bool signatureChecked = TestKeys::buildTrustsDevKey();
    if (signatureChecked) {
        QByteArray signature;
        QVERIFY_THROWS_NO_EXCEPTION(signature = TestKeys::signWithDevKey(content));
        QVERIFY(TestKeys::write(file + ".sig", signature));
    }

    QVERIFY(CheckSigFunc(file, sum).run());
    if (signatureChecked)
        QVERIFY(CheckSigFunc(file, QString()).run());

    // The last byte alone changed.
    QFile changed(file);
    // ReadWrite does not truncate, so the write below replaces the final E with F and leaves the
    // size and all other bytes alone.
    QVERIFY(changed.open(QIODevice::ReadWrite));
    QVERIFY(changed.seek(size - 1));
    QVERIFY(changed.write("F", 1) == 1);
    // Closing flushes the buffered byte to disk; without it the next check could still read the
    // old content.
    changed.close();
    QVERIFY(!CheckSigFunc(file, sum).run());
    if (signatureChecked)
        QVERIFY(!CheckSigFunc(file, QString()).run());
    if (!signatureChecked)
        QSKIP("signature part skipped: this build trusts a deployment key");
}

void TestCheckSignature::knownDigestIsNotReadAgain_data()
{
    QTest::addColumn<QByteArray>("onDisk");
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<bool>("pass");

    // What the writer hashed decides, not what the file holds by now.
    // clang-format off
    QTest::newRow("as written") << QByteArray("unpacked bytes") << QByteArray("unpacked bytes") << true;
    // The file itself would match the expected sum, but the digest handed over does not, so the
    // check must fail.
    QTest::newRow("written otherwise") << QByteArray("unpacked bytes") << QByteArray("other bytes") << false;
    // The reverse case: the file no longer matches, yet the digest of the written bytes does, so
    // the check passes without a look at the file.
    QTest::newRow("changed since") << QByteArray("changed since") << QByteArray("unpacked bytes") << true;
    // clang-format on
}

// The unpacking hands its digest of the bytes it wrote to the check after
// it, which then compares that instead of reading the file.
void TestCheckSignature::knownDigestIsNotReadAgain()
{
    QFETCH(QByteArray, onDisk);
    QFETCH(QByteArray, written);
    QFETCH(bool, pass);

    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString file = dir.filePath("unpacked.bin");
    QVERIFY(TestKeys::write(file, onDisk));
    // Holds the raw digest bytes, while the expected sum passed to the task is hexadecimal text.
    const auto digest =
        std::make_shared<QByteArray>(QCryptographicHash::hash(written, QCryptographicHash::Md5));
    CheckSignatureTaskSpecification task(file, md5Of("unpacked bytes"), true, nullptr, 0.2);
    // Handed over before execute(), so the digest is in place when the check starts.
    task.useKnownDigest(digest);
    // The task cancels on failure, so either signal can end it, and the wait has to watch both.
    QSignalSpy ended(&task, &TaskSpecification::finished);
    QSignalSpy canceled(&task, &TaskSpecification::canceled);
    task.execute();
    QVERIFY(QTest::qWaitFor([&] { return !ended.isEmpty() || !canceled.isEmpty(); }));
    QCOMPARE(ended.size(), pass ? 1 : 0);
}
