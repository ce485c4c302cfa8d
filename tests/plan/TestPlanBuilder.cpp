#include "TestPlanBuilder.h"

#include "DevKey.h"
#include "SignalRecorder.h"
#include "plan/MakeDownloadReplaceListFunc.h"
#include "plan/MakeDownloadReplaceListTaskSpecification.h"
#include "plan/ProductIniChecks.h"
#include "plan/ProductIniReader.h"

#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QSemaphore>
#include <QSettings>
#include <QThreadPool>
#include <QTranslator>
#include <QtTest>

#include <atomic>
#include <functional>
#include <zlib.h>

using Files = QMap<QString, QByteArray>;

namespace {

// Published content in most rows, 22 bytes long. OLD_CONTENT has 10 bytes, so the two differ in
// size as well as in digest.
const QByteArray NEW_CONTENT("version 2 of the file\n");
const QByteArray OLD_CONTENT("version 1\n");
// The "t:" is the name under which the tests watch the task; messagesOf() and progressOf() rely on
// it too.
const QString COMPILING = QStringLiteral("t:message Compiling download and replace list");

QString md5(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

// Packs the data in one call, so the output buffer must be large enough from the start.
QByteArray gzip(const QByteArray& data)
{
    z_stream stream{};
    // 15 is the largest window, and the added 16 makes zlib write a gzip header and trailer
    // instead of its own format.
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&stream, uLong(data.size()))) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    // Cuts the unused rest of the buffer; otherwise the digest and size published for the packed
    // file would cover trailing zero bytes.
    out.resize(int(stream.total_out));
    deflateEnd(&stream);
    return out;
}

// "md5::size" of content as published.
QByteArray twoFields(const QByteArray& content)
{
    return md5(content).toLatin1() + "::" + QByteArray::number(content.size());
}

// One download as a line, for example "client|readme.txt|<digest>|22", so that whole lists can be
// compared and a mismatch shows up as readable text.
QString dl(const QString& section, const QString& name, const QString& md5Sum, quint64 size)
{
    return section + "|" + name + "|" + md5Sum + "|" + QString::number(size);
}

// The defaults describe an entry that is not packed: "client|readme.txt||0|" has an empty digest,
// size 0 and no unpacked name.
QString rp(const QString& section, const QString& name, const QString& unzipMd5 = QString(),
           quint64 unzipSize = 0, const QString& unzipName = QString())
{
    return section + "|" + name + "|" + unzipMd5 + "|" + QString::number(unzipSize) + "|" +
           unzipName;
}

// Keeps the order of the plan, so comparing the result also checks the order of the entries.
QStringList downloads(const FileSpecifications& plan)
{
    QStringList lines;
    for (const FileDownloadSpecification& d : plan.downloadList)
        lines << dl(d.section, d.fileName, d.md5, d.size);
    return lines;
}

QStringList replaces(const FileSpecifications& plan)
{
    QStringList lines;
    for (const FileReplaceSpecification& r : plan.replaceList)
        lines << rp(r.section, r.fileName, r.unzipMd5(), r.unzipSize(), r.unzipFileName());
    return lines;
}

// What the shared plan holds before a run, so that a run that must leave it
// alone can be told from one that emptied it.
void seed(FileSpecifications& plan)
{
    // Without this, a second call would add to the lists, and isSeed() expects exactly one entry
    // in each.
    plan.clear();
    FileDownloadSpecification download;
    download.section = QStringLiteral("seed");
    download.fileName = QStringLiteral("seed.txt");
    plan.downloadList << download;
    FileReplaceSpecification replace;
    replace.section = QStringLiteral("seed");
    replace.fileName = QStringLiteral("seed.txt");
    plan.replaceList << replace;
    plan.deleteList << QStringLiteral("seed.txt");
}

bool isSeed(const FileSpecifications& plan)
{
    return downloads(plan) == QStringList{dl("seed", "seed.txt", "", 0)} &&
           replaces(plan) == QStringList{rp("seed", "seed.txt")} &&
           plan.deleteList.toList() == QStringList{"seed.txt"};
}

// The events stay whole, prefix included, so the result can be compared with COMPILING directly.
QStringList messagesOf(const QStringList& events)
{
    QStringList messages;
    for (const QString& event : events)
        if (event.startsWith("t:message "))
            messages << event;
    return messages;
}

// Unlike messagesOf() this drops the prefix: "t:progress 0.25" becomes "0.25".
QStringList progressOf(const QStringList& events)
{
    QStringList values;
    for (const QString& event : events)
        if (event.startsWith("t:progress "))
            values << event.mid(int(qstrlen("t:progress ")));
    return values;
}

// The product ini as the settings class itself writes it, escapes included.
QByteArray writtenByQSettings(const std::function<void(QSettings&)>& fill)
{
    QTemporaryDir scratch;
    const QString path = scratch.filePath("written.ini");
    {
        // The inner block destroys the writer before the file is opened for reading.
        QSettings writer(path, QSettings::IniFormat);
        fill(writer);
        writer.sync();
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    // An empty result, here or after a failed open, does not go unnoticed: the row built from it
    // expects two replacements, and a run on an empty ini is canceled.
    return file.readAll();
}

// Marks every text of the plan builder's own translation context.
class MarkingTranslator : public QTranslator
{
public:
    QString translate(const char* context, const char* sourceText, const char*, int) const override
    {
        // A null string means "no translation", so texts of other contexts appear unmarked. A
        // builder text looked up in the wrong context therefore lacks the "[de] " the test
        // expects.
        if (qstrcmp(context, "MakeDownloadReplaceListFunc") != 0)
            return QString();
        return QStringLiteral("[de] ") + QString::fromUtf8(sourceText);
    }
    // No translation file is loaded, so the base class would report an empty translator, and
    // installTranslator() returns false for one.
    bool isEmpty() const override { return false; }
};

// Watches a worker from its own thread and can hold it at one entry. It
// lives outside the task, so it can still be reached after the task is gone.
struct WorkerProbe
{
    // Number of the progress signal at which the worker stops. Steps are counted from 1, so the
    // default 0 holds nothing.
    int holdAt = 0;
    // Two semaphores for the two directions: the worker releases this one once it has stopped, and
    // the test releases resume to let it go on.
    QSemaphore held;
    QSemaphore resume;
    // Written on the worker's thread and read on the test's, hence atomic.
    std::atomic<int> steps{0};
    // The start value -1 tells a worker that handed over no plan from one whose plan has no files.
    std::atomic<int> plannedFiles{-1};
};

// The plan builder with a probe attached to each worker it makes.
class ProbedBuilder : public MakeDownloadReplaceListTaskSpecification
{
public:
    ProbedBuilder(Configuration* configuration, FileSpecifications& plan, WorkerProbe* probe)
        : MakeDownloadReplaceListTaskSpecification(configuration, plan, nullptr, 1.0)
        , probe(probe)
    {}

protected:
    ASyncFunc* createFunction() override
    {
        // The cast relies on the base class creating exactly this type; planBuilt is not a signal
        // of ASyncFunc.
        auto* func = static_cast<MakeDownloadReplaceListFunc*>(
            MakeDownloadReplaceListTaskSpecification::createFunction());
        // The handlers capture this copy instead of the builder. The builder may be deleted while
        // the worker still emits, and reading its member then would be a use after free.
        WorkerProbe* p = probe;
        // No context object: these run on the worker's thread, in its emit.
        connect(func, &ASyncFunc::progress, [p](qreal) {
            // Blocks the worker in the middle of its emit until the test releases it; with holdAt
            // 100 it stops in the 100th signal and stays inside run().
            if (++p->steps == p->holdAt) {
                p->held.release();
                p->resume.acquire();
            }
        });
        connect(
            func, &MakeDownloadReplaceListFunc::planBuilt,
            [p](const FileSpecifications& built) { p->plannedFiles = built.replaceList.size(); });
        return func;
    }

private:
    WorkerProbe* probe;
};

// Columns for checkPlanRow(), in the order the rows must stream their values. Keys of "files"
// start with "i:" for the installation or "s:" for the session directory, and a key ending in "/"
// makes a directory. "signedFiles" names files, by the same keys, that get a valid signature.
void addPlanColumns()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<Files>("files");
    QTest::addColumn<QStringList>("signedFiles");
    QTest::addColumn<QStringList>("expectReplace");
    QTest::addColumn<QStringList>("expectDownload");
    QTest::addColumn<QStringList>("expectDelete");
}

} // namespace

// Qt Test calls this before each row of a table as well, so no row sees the files or the plan of
// another.
void TestPlanBuilder::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    // The trailing slash is needed, as paths are appended to the root directly. Two directories
    // above MacOS give entries of bin_macosx a parent inside the temporary directory.
    root = dir->path() + "/Client.app/Contents/MacOS/";
    session = dir->path() + "/session";
    QVERIFY(QDir().mkpath(root));
    QVERIFY(QDir().mkpath(session));
    Configuration::setAppRootPathOverride(root);
    config.tempDir = session;
    config.updateType = QStringLiteral("client");
    // A plan that was merely left empty could not be told from one that was cleared by a run.
    seed(plan);
    endState = TaskSpecification::NotStarted;
}

// Runs after a failed row too, so the static root override does not leak into the next test.
void TestPlanBuilder::cleanup()
{
    Configuration::setAppRootPathOverride(QString());
    dir.reset();
}

void TestPlanBuilder::writeIni(const QByteArray& content)
{
    // The name must match config.updateType, which init() sets to "client". Truncating lets one
    // test write a second ini over the first.
    QFile file(session + "/client.ini");
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), qint64(content.size()));
}

// Turns a tagged key into a path: "i:../Resources/logo.png" becomes
// Client.app/Contents/Resources/logo.png below the temporary directory. The "/" is added for the
// session only because the root already ends in one.
QString TestPlanBuilder::fixturePath(const QString& taggedPath) const
{
    const QString relative = taggedPath.mid(2);
    return QDir::cleanPath((taggedPath.startsWith("i:") ? root : session + "/") + relative);
}

void TestPlanBuilder::writeFiles(const Files& files)
{
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        // A key without a tag would silently lose its first two characters in fixturePath(), so it
        // fails here.
        QVERIFY2(it.key().startsWith("i:") || it.key().startsWith("s:"), qPrintable(it.key()));
        const QString path = fixturePath(it.key());
        // The test looks at the key because cleanPath() has already removed the final slash from
        // the path.
        if (it.key().endsWith('/')) {
            QVERIFY(QDir().mkpath(path));
            continue;
        }
        // Entries such as "lib/a.dylib" need their directory first, as QFile does not create it.
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
        QCOMPARE(file.write(it.value()), qint64(it.value().size()));
    }
}

// Runs the task against the shared plan and returns its events; the end state is left in endState.
// Both ends stop the loop, since refused runs emit canceled and never finished.
QStringList TestPlanBuilder::runBuilder()
{
    MakeDownloadReplaceListTaskSpecification task(&config, plan, nullptr, 1.0);
    SignalRecorder recorder;
    recorder.watch(&task, "t");
    QEventLoop loop;
    connect(&task, &TaskSpecification::finished, &loop, &QEventLoop::quit);
    connect(&task, &TaskSpecification::canceled, &loop, &QEventLoop::quit);
    // The loop relies on the end signal being delivered after exec() has started. A quit() that
    // came before it would have no effect, and the test would hang.
    task.execute();
    loop.exec();
    endState = task.getState();
    return recorder.events;
}

// The shared body of the table-driven tests whose runs succeed.
void TestPlanBuilder::checkPlanRow()
{
    QFETCH(QByteArray, ini);
    QFETCH(Files, files);
    QFETCH(QStringList, signedFiles);
    QFETCH(QStringList, expectReplace);
    QFETCH(QStringList, expectDownload);
    QFETCH(QStringList, expectDelete);

    writeIni(ini);
    writeFiles(files);
    for (const QString& tagged : signedFiles)
        QVERIFY2(DevKey::signFile(fixturePath(tagged)), qPrintable(tagged));

    const QStringList events = runBuilder();
    QCOMPARE(endState, TaskSpecification::Finished);
    QCOMPARE(events.last(), QStringLiteral("t:finished"));
    // The direct file checks must leave no trace in the log.
    QCOMPARE(messagesOf(events), QStringList{COMPILING});
    QCOMPARE(replaces(plan), expectReplace);
    QCOMPARE(downloads(plan), expectDownload);
    QCOMPARE(plan.deleteList.toList(), expectDelete);
}

// The rows combine the state of the installed copy with that of the session copy. A file whose
// installed copy is not current goes on the replace list; it goes on the download list as well
// only if the session holds no intact copy.
void TestPlanBuilder::outcomes_data()
{
    addPlanColumns();
    const QStringList none;
    const QString sum = md5(NEW_CONTENT);
    const quint64 size = quint64(NEW_CONTENT.size());
    const QByteArray plain = "[client]\nreadme.txt=" + twoFields(NEW_CONTENT) + "\n";
    const QStringList replacePlain{rp("client", "readme.txt")};
    const QStringList fetchPlain{dl("client", "readme.txt", sum, size)};

    // clang-format off
    QTest::newRow("installed and current") << plain << Files{{"i:readme.txt", NEW_CONTENT}} << none << none << none << none;
    // Upper case changes only the hex letters of the digest, so the installed file must still
    // count as current.
    QTest::newRow("digest in upper case") << "[client]\nreadme.txt=" + twoFields(NEW_CONTENT).toUpper() + "\n" << Files{{"i:readme.txt", NEW_CONTENT}} << none << none << none << none;
    // A current installed copy settles the entry; the broken session copy must not cause a new
    // download.
    QTest::newRow("installed and current, fetched copy broken") << plain << Files{{"i:readme.txt", NEW_CONTENT}, {"s:readme.txt", OLD_CONTENT}} << none << none << none << none;
    QTest::newRow("missing everywhere") << plain << Files{} << none << replacePlain << fetchPlain << none;
    // The intact session copy saves the download, but the file is still to be installed, so only
    // the replace list has it.
    QTest::newRow("installed stale, fetched earlier and intact") << plain << Files{{"i:readme.txt", OLD_CONTENT}, {"s:readme.txt", NEW_CONTENT}} << none << replacePlain << none << none;
    QTest::newRow("not installed, fetched earlier and intact") << plain << Files{{"s:readme.txt", NEW_CONTENT}} << none << replacePlain << none << none;
    QTest::newRow("installed stale, fetched copy with a wrong digest") << plain << Files{{"i:readme.txt", OLD_CONTENT}, {"s:readme.txt", OLD_CONTENT}} << none << replacePlain << fetchPlain << none;
    // A directory at the file's path gives no digest. It must count as stale and not stop the run.
    QTest::newRow("installed path is an unreadable directory") << plain << Files{{"i:readme.txt/", {}}} << none << replacePlain << fetchPlain << none;
    // a is installed, b lies in the session and c is nowhere, so the replace list has b and c and
    // the download list only c.
    QTest::newRow("three outcomes side by side") << "[client]\nlib/a.dylib=" + twoFields(NEW_CONTENT) + "\nlib/b.dylib=" + twoFields(NEW_CONTENT) + "\nlib/c.dylib=" + twoFields(NEW_CONTENT) + "\n" << Files{{"i:lib/a.dylib", NEW_CONTENT}, {"s:lib/b.dylib", NEW_CONTENT}} << none << QStringList{rp("client", "lib/b.dylib"), rp("client", "lib/c.dylib")} << QStringList{dl("client", "lib/c.dylib", sum, size)} << none;
    // clang-format on

    const QByteArray packed = gzip(NEW_CONTENT);
    // Digest of the packed bytes, which the download record carries; the replace record carries
    // "sum", the digest of the unpacked content.
    const QString packedSum = md5(packed);
    const QByteArray packedEntry = "[client]\nlib/a.dylib.gz=" + twoFields(packed) +
                                   "::" + twoFields(NEW_CONTENT) + "::lib/a.dylib\n";
    const QStringList replacePacked{rp("client", "lib/a.dylib.gz", sum, size, "lib/a.dylib")};
    const QStringList fetchPacked{
        dl("client", "lib/a.dylib.gz", packedSum, quint64(packed.size()))};
    // clang-format off
    QTest::newRow("packed, unpacked copy installed and current") << packedEntry << Files{{"i:lib/a.dylib", NEW_CONTENT}} << none << none << none << none;
    QTest::newRow("packed, installed stale, packed copy fetched earlier") << packedEntry << Files{{"i:lib/a.dylib", OLD_CONTENT}, {"s:lib/a.dylib.gz", packed}} << none << replacePacked << none << none;
    // The installed copy is looked for under the unpacked name in field 5, so the packed file in
    // the installation counts for nothing.
    QTest::newRow("packed, only the packed file installed") << packedEntry << Files{{"i:lib/a.dylib.gz", packed}} << none << replacePacked << fetchPacked << none;
    // The installed copy is compared with field 3. Matching field 1 instead does not make it
    // current.
    QTest::newRow("packed, installed copy has the packed digest") << packedEntry << Files{{"i:lib/a.dylib", packed}} << none << replacePacked << fetchPacked << none;
    // The reverse for the session copy: it must match the packed digest in field 1, so unpacked
    // content under the packed name is fetched again.
    QTest::newRow("packed, session holds the unpacked content") << packedEntry << Files{{"s:lib/a.dylib.gz", NEW_CONTENT}} << none << replacePacked << fetchPacked << none;
    // clang-format on

    // Field 5 empty: installed as published, compared with field 1; fields
    // 3 and 4 are still carried in the record.
    const QByteArray noUnzipName =
        "[client]\nreadme.txt=" + twoFields(NEW_CONTENT) + "::" + twoFields(OLD_CONTENT) + "::\n";
    // clang-format off
    QTest::newRow("5 fields, empty field 5, current by field 1") << noUnzipName << Files{{"i:readme.txt", NEW_CONTENT}} << none << none << none << none;
    // The installed content matches field 3 but not field 1, and is therefore stale. The replace
    // record still shows the digest of OLD_CONTENT and its size 10, with no unpacked name.
    QTest::newRow("5 fields, empty field 5, field 3 does not count") << noUnzipName << Files{{"i:readme.txt", OLD_CONTENT}} << none << QStringList{rp("client", "readme.txt", md5(OLD_CONTENT), quint64(OLD_CONTENT.size()))} << fetchPlain << none;
    // clang-format on

    const QByteArray binEntry = "[bin_macosx]\nResources/logo.png=" + twoFields(NEW_CONTENT) + "\n";
    const QStringList replaceBin{rp("bin_macosx", "Resources/logo.png")};
    const QStringList fetchBin{dl("bin_macosx", "Resources/logo.png", sum, size)};
    // clang-format off
    QTest::newRow("bin_macosx, current one level above the root") << binEntry << Files{{"i:../Resources/logo.png", NEW_CONTENT}} << none << none << none << none;
    // This section installs beside the root's last directory, so a copy at the same relative path
    // inside the root is not the file in question.
    QTest::newRow("bin_macosx, a current copy below the root does not count") << binEntry << Files{{"i:Resources/logo.png", NEW_CONTENT}} << none << replaceBin << fetchBin << none;
    // The step up to the parent applies to the installation only; the session file lies at the key
    // itself.
    QTest::newRow("bin_macosx, fetched copy lies at the plain key") << binEntry << Files{{"s:Resources/logo.png", NEW_CONTENT}} << none << replaceBin << none << none;
    // The section name is compared with its letter case, so this one is an ordinary section below
    // the root.
    QTest::newRow("Bin_macosx in other letter case installs below the root") << "[Bin_macosx]\nResources/logo.png=" + twoFields(NEW_CONTENT) + "\n" << Files{{"i:Resources/logo.png", NEW_CONTENT}} << none << none << none << none;
    // clang-format on
}

void TestPlanBuilder::outcomes()
{
    checkPlanRow();
}

void TestPlanBuilder::signatureChecks_data()
{
    SKIP_UNLESS_DEV_KEY_TRUSTED();
    addPlanColumns();
    const QStringList none;
    const QByteArray unsignedEntry =
        "[client]\nreadme.txt=::" + QByteArray::number(NEW_CONTENT.size()) + "\n";
    const QStringList replacePlain{rp("client", "readme.txt")};
    const QStringList fetchPlain{dl("client", "readme.txt", "", quint64(NEW_CONTENT.size()))};

    // clang-format off
    QTest::newRow("installed with a valid signature") << unsignedEntry << Files{{"i:readme.txt", NEW_CONTENT}} << QStringList{"i:readme.txt"} << none << none << none;
    QTest::newRow("installed without a signature") << unsignedEntry << Files{{"i:readme.txt", NEW_CONTENT}} << none << replacePlain << fetchPlain << none;
    QTest::newRow("installed with the signature of other content") << unsignedEntry << Files{{"i:readme.txt", NEW_CONTENT}, {"i:readme.txt.sig", DevKey::sign(OLD_CONTENT)}} << none << replacePlain << fetchPlain << none;
    QTest::newRow("fetched earlier with a valid signature") << unsignedEntry << Files{{"i:readme.txt", NEW_CONTENT}, {"s:readme.txt", NEW_CONTENT}} << QStringList{"s:readme.txt"} << replacePlain << none << none;
    QTest::newRow("fetched earlier without a signature") << unsignedEntry << Files{{"s:readme.txt", NEW_CONTENT}} << none << replacePlain << fetchPlain << none;
    // clang-format on

    // An empty field 3 makes the unpacked installed copy a signature check.
    const QByteArray packed = gzip(NEW_CONTENT);
    // clang-format off
    QTest::newRow("packed, empty field 3, unpacked copy signed") << "[client]\nlib/a.dylib.gz=" + twoFields(packed) + "::::" + QByteArray::number(NEW_CONTENT.size()) + "::lib/a.dylib\n" << Files{{"i:lib/a.dylib", NEW_CONTENT}} << QStringList{"i:lib/a.dylib"} << none << none << none;
    // clang-format on
}

void TestPlanBuilder::signatureChecks()
{
    checkPlanRow();
}

void TestPlanBuilder::readerForms_data()
{
    addPlanColumns();
    const QStringList none;
    const QByteArray entry = twoFields(NEW_CONTENT);
    const QString sum = md5(NEW_CONTENT);
    const quint64 size = quint64(NEW_CONTENT.size());
    const QByteArray client = "[client]\nreadme.txt=" + entry + "\n";
    const QStringList replaceClient{rp("client", "readme.txt")};
    const QStringList fetchClient{dl("client", "readme.txt", sum, size)};

    // Even an invalid value there must not stop the run.
    // clang-format off
    QTest::newRow("keys before any section are ignored") << "top.txt=" + entry + "\nbroken=no fields\n" + client << Files{} << none << replaceClient << fetchClient << none;
    QTest::newRow("a [General] section is the top level and ignored") << "[General]\nx.txt=" + entry + "\nbroken=no fields\n" + client << Files{} << none << replaceClient << fetchClient << none;
    // The reader lists such keys in a group without a name, which holds
    // every key of the file once more.
    QTest::newRow("keys before any section starting with a slash are ignored") << "/=" + entry + "\n/top.txt=" + entry + "\n" + client << Files{} << none << replaceClient << fetchClient << none;
    QTest::newRow("a section named General, as the reader writes it") << "[%General]\nx.txt=" + entry + "\n" << Files{} << none << QStringList{rp("General", "x.txt")} << QStringList{dl("General", "x.txt", sum, size)} << none;
    QTest::newRow("empty sections add nothing") << "[a]\n" + client + "[b]\n[delete]\n" << Files{} << none << replaceClient << fetchClient << none;
    // clang-format on

    // Only the declared sizes matter: none of these files exists. The
    // packed one unpacks to the most, and is fetched small.
    const QString mib = QString::number(1 << 20);
    const auto sized = [&](const QString& name, quint64 bytes) {
        return name + "=" + sum + "::" + QString::number(bytes) + "\n";
    };
    const QString largeIni = "[client]\n" + sized("a.txt", size) + sized("b.dat", 2 << 20) +
                             sized("c.txt", size) + sized("d.dat", 3 << 20) + "e.bank.gz=" + sum +
                             "::" + mib + "::" + sum + "::" + QString::number(5 << 20) +
                             "::e.bank\n" + sized("f.dat", 2 << 20);
    // clang-format off
    QTest::newRow("large files go first, largest first") << largeIni.toUtf8() << Files{} << none << QStringList{rp("client", "e.bank.gz", sum, 5 << 20, "e.bank"), rp("client", "d.dat"), rp("client", "b.dat"), rp("client", "f.dat"), rp("client", "a.txt"), rp("client", "c.txt")} << QStringList{dl("client", "d.dat", sum, 3 << 20), dl("client", "b.dat", sum, 2 << 20), dl("client", "f.dat", sum, 2 << 20), dl("client", "e.bank.gz", sum, 1 << 20), dl("client", "a.txt", sum, size), dl("client", "c.txt", sum, size)} << none;

    QTest::newRow("lists follow the reader's order") << "[zeta]\nb.txt=" + entry + "\nZ.txt=" + entry + "\na.txt=" + entry + "\n[delete]\nold2=\nold1=\n[Alpha]\nm.txt=" + entry + "\nlib/z.txt=" + entry + "\nLib/q.txt=" + entry + "\n" << Files{{"i:old1", "x"}, {"i:old2", "x"}} << none << QStringList{rp("Alpha", "Lib/q.txt"), rp("Alpha", "lib/z.txt"), rp("Alpha", "m.txt"), rp("zeta", "Z.txt"),      rp("zeta", "a.txt"),      rp("zeta", "b.txt")} << QStringList{dl("Alpha", "Lib/q.txt", sum, size), dl("Alpha", "lib/z.txt", sum, size), dl("Alpha", "m.txt", sum, size),     dl("zeta", "Z.txt", sum, size), dl("zeta", "a.txt", sum, size),      dl("zeta", "b.txt", sum, size)} << QStringList{"old1", "old2"};

    // Values of "delete" are ignored: one that would be invalid elsewhere
    // is harmless there.
    QTest::newRow("delete section") << QByteArray("[delete]\ngone.txt=\nlib/old.dylib=x\nmissing.txt=\nolddir=a::b::c\n") << Files{{"i:gone.txt", "x"}, {"i:lib/old.dylib", "x"}, {"i:olddir/", {}}} << none << none << none << QStringList{"gone.txt", "lib/old.dylib", "olddir"};
    QTest::newRow("Delete in other letter case is a file section") << "[Delete]\ngone.txt=" + entry + "\n" << Files{{"i:gone.txt", OLD_CONTENT}} << none << QStringList{rp("Delete", "gone.txt")} << QStringList{dl("Delete", "gone.txt", sum, size)} << none;

    // The reader's unescaping decides the path: %20 is a blank, a
    // backslash a "/", raw UTF-8 stays as it is.
    QTest::newRow("escaped keys written by hand") << "[client]\na%20b.txt=" + entry + "\nlib\\c.txt=" + entry + "\n\xc3\xbc.txt=" + entry + "\n" << Files{{"i:a b.txt", NEW_CONTENT}} << none << QStringList{rp("client", "lib/c.txt"), rp("client", QString::fromUtf8("\xc3\xbc.txt"))} << QStringList{dl("client", "lib/c.txt", sum, size), dl("client", QString::fromUtf8("\xc3\xbc.txt"), sum, size)} << none;
    // clang-format on
    const QByteArray written = writtenByQSettings([&](QSettings& s) {
        s.beginGroup("my files");
        s.setValue(QString::fromUtf8("\xc3\xa4 \xc3\xb6.txt"), QString::fromLatin1(entry));
        s.setValue("lib/x y.txt", QString::fromLatin1(entry));
        s.setValue(QString::fromUtf8("\xc3\xa9.txt"), QString::fromLatin1(entry));
        s.endGroup();
    });
    // clang-format off
    QTest::newRow("escaped section and keys written by the settings class") << written << Files{{QString::fromUtf8("i:\xc3\xa4 \xc3\xb6.txt"), NEW_CONTENT}} << none << QStringList{rp("my files", "lib/x y.txt"), rp("my files", QString::fromUtf8("\xc3\xa9.txt"))} << QStringList{dl("my files", "lib/x y.txt", sum, size), dl("my files", QString::fromUtf8("\xc3\xa9.txt"), sum, size)} << none;
    // clang-format on

    // A path far beyond the file system's limits, a name longer than any
    // directory entry, and a digest field of 100000 characters.
    QStringList segments;
    for (int i = 0; i < 40; ++i)
        segments << QString(200, QChar('a' + i % 26));
    const QString longPath = segments.join('/');
    const QString longName = QString(300, 'n');
    const QString longDigest = QString(100000, 'f');
    // clang-format off
    QTest::newRow("very long lines") << "[client]\n" + longPath.toLatin1() + "=" + entry + "\n" + longName.toLatin1() + "=" + longDigest.toLatin1() + "::7\n" << Files{} << none << QStringList{rp("client", longPath), rp("client", longName)} << QStringList{dl("client", longPath, sum, size), dl("client", longName, longDigest, 7)} << none;
    // clang-format on
}

void TestPlanBuilder::readerForms()
{
    checkPlanRow();
}

// A size that cannot be read counts as 0 and not known, which differs from a given size of 0.
void TestPlanBuilder::sizes_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<quint64>("size");
    QTest::addColumn<bool>("known");

    // clang-format off
    QTest::newRow("zero")             << QByteArray("0") << quint64(0) << true;
    QTest::newRow("plain number")     << QByteArray("123456") << quint64(123456) << true;
    QTest::newRow("beyond 32 bits")   << QByteArray("5000000000") << Q_UINT64_C(5000000000) << true;
    // The largest value of 64 bits; the next row is one more and must be taken as unknown instead
    // of wrapping round to a small number.
    QTest::newRow("largest")          << QByteArray("18446744073709551615") << Q_UINT64_C(18446744073709551615) << true;
    QTest::newRow("overflow")         << QByteArray("18446744073709551616") << quint64(0) << false;
    QTest::newRow("negative")         << QByteArray("-1") << quint64(0) << false;
    QTest::newRow("letters")          << QByteArray("abc") << quint64(0) << false;
    QTest::newRow("trailing letters") << QByteArray("12abc") << quint64(0) << false;
    QTest::newRow("fraction")         << QByteArray("1.5") << quint64(0) << false;
    QTest::newRow("hexadecimal")      << QByteArray("0x10") << quint64(0) << false;
    QTest::newRow("empty")            << QByteArray("") << quint64(0) << false;
    // clang-format on
}

void TestPlanBuilder::sizes()
{
    QFETCH(QByteArray, text);
    QFETCH(quint64, size);
    QFETCH(bool, known);

    const QString sum = md5(NEW_CONTENT);
    // Read as the plan reads an entry: a whole plan of files this large
    // would (rightly) not fit on the disk.
    const ProductIniReader ini("[client]\nf.gz=" + sum.toLatin1() + "::" + text +
                               "::" + sum.toLatin1() + "::" + text + "::f\n");
    QCOMPARE(ini.getListed().size(), 1);
    FileSpecifications read;
    FileDownloadSpecification download;
    FileReplaceSpecification replace;
    QCOMPARE(ProductIniChecks::readFile(ini, ini.listedAt(0), download, replace),
             ProductIniChecks::NoProblem);
    read.downloadList << download;
    read.replaceList << replace;
    QCOMPARE(downloads(read), QStringList{dl("client", "f.gz", sum, size)});
    QCOMPARE(replaces(read), QStringList{rp("client", "f.gz", sum, size, "f")});
    // Only a size really given bounds what a mirror may send for the file.
    QCOMPARE(download.sizeKnown, known);
}

// Sizes that no disk holds are counted as such, never wrapped round to a
// small sum that would seem to fit.
void TestPlanBuilder::filesLargerThanAnyDiskDoNotFit()
{
    const QString sum = md5(NEW_CONTENT);
    writeIni("[client]\nf.gz=" + sum.toLatin1() + "::18446744073709551615::" + sum.toLatin1() +
             "::18446744073709551615::f\ng.txt=" + sum.toLatin1() + "::9223372036854775807\n");
    const QStringList events = runBuilder();
    QCOMPARE(endState, TaskSpecification::ErrorCanceled);
    QVERIFY2(events.filter("Not enough disk space for the update").size() == 1,
             qPrintable(events.join('\n')));
}

// "form" says what lies at the ini's path: a file with the given bytes, a directory, or nothing
// for "absent".
void TestPlanBuilder::noFiles_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<QByteArray>("ini");

    // clang-format off
    QTest::newRow("absent") << "absent" << QByteArray();
    QTest::newRow("a directory in its place") << "directory" << QByteArray();
    QTest::newRow("empty") << "file" << QByteArray();
    QTest::newRow("keys before any section only") << "file" << "a.txt=" + twoFields(NEW_CONTENT) + "\nb.txt=::0\n";
    // The reader shows this key in a group without a name, which must not be taken for a section
    // with files.
    QTest::newRow("a key before any section that is a slash") << "file" << "/=" + twoFields(NEW_CONTENT) + "\n";
    QTest::newRow("a [General] section only") << "file" << "[General]\na.txt=" + twoFields(NEW_CONTENT) + "\n";
    QTest::newRow("empty sections only") << "file" << QByteArray("[client]\n[delete]\n");
    QTest::newRow("comments and blank lines") << "file" << QByteArray("; a comment\n\n\n");
    // clang-format on
}

void TestPlanBuilder::noFiles()
{
    QFETCH(QString, form);
    QFETCH(QByteArray, ini);

    if (form == "file")
        writeIni(ini);
    else if (form == "directory")
        QVERIFY(QDir().mkpath(session + "/client.ini"));

    const QStringList events = runBuilder();
    // The complete event list is compared, so a progress signal before the end would fail as well.
    QCOMPARE(events, QStringList({COMPILING, "t:message no files in product ini", "t:canceled"}));
    QCOMPARE(endState, TaskSpecification::ErrorCanceled);
    QVERIFY(isSeed(plan));
}

// A value has two fields or five; the rows come as close to these forms as they can.
void TestPlanBuilder::invalidLine_data()
{
    QTest::addColumn<QByteArray>("value");

    const QByteArray sum = md5(NEW_CONTENT).toLatin1();
    QTest::newRow("3 fields") << sum + "::1::" + sum;
    QTest::newRow("4 fields") << sum + "::1::" + sum + "::1";
    // The final separator opens a sixth, empty field, so this is not five fields with a separator
    // to ignore.
    QTest::newRow("6 fields") << sum + "::1::" + sum + "::1::a::";
    QTest::newRow("no separator") << sum;
    // A single colon separates nothing, so the value is one field.
    QTest::newRow("single colons") << sum + ":1";
    QTest::newRow("empty value") << QByteArray();
    // The reader turns a value with a comma into a list, which reads as no
    // text at all.
    QTest::newRow("comma in the value") << sum + "::1,2";
}

void TestPlanBuilder::invalidLine()
{
    QFETCH(QByteArray, value);

    // Entry "a" is valid and would be planned; nothing after "b" is read.
    const QByteArray good = twoFields(NEW_CONTENT);
    // Four entries in all, the delete entry included, so each is a quarter of the progress: 0.25
    // after [a], 0.5 at the bad line, and no step for [c] or [delete].
    writeIni("[a]\nok.txt=" + good + "\n[b]\nbad.txt=" + value + "\n[c]\nlater.txt=" + good +
             "\n[delete]\nx=\n");

    const QStringList events = runBuilder();
    QCOMPARE(events,
             QStringList({COMPILING, "t:progress 0.25", "t:progress 0.5",
                          "t:message warning: product ini contains invalid line in section b",
                          "t:canceled"}));
    QCOMPARE(endState, TaskSpecification::ErrorCanceled);
    // The valid entry of [a] was already planned when the run was refused; it must not reach the
    // shared plan.
    QVERIFY(isSeed(plan));
}

void TestPlanBuilder::sessionFileConflicts_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("refusal");

    const QByteArray e = twoFields(NEW_CONTENT);
    const QString share = "warning: product ini entries %1 and %2 would share one session file";
    const QString nest = "warning: product ini entries %1 and %2 cannot both be fetched: one needs "
                         "the other's file as a directory";
    const QString own =
        "warning: product ini entry %1 would overwrite the product ini's own file %2";
    // clang-format off
    QTest::newRow("one key in two sections") << "[client]\nreadme.txt=" + e + "\n[other]\nreadme.txt=" + e + "\n" << share.arg("[client] readme.txt", "[other] readme.txt");
    // The client's disks ignore letter case and Unicode normalisation.
    QTest::newRow("keys differing in letter case") << "[client]\nlib/ReadMe.txt=" + e + "\nlib/readme.txt=" + e + "\n" << share.arg("[client] lib/ReadMe.txt", "[client] lib/readme.txt");
    QTest::newRow("directories differing in letter case") << "[a]\nLib/x=" + e + "\n[b]\nlib/X=" + e + "\n" << share.arg("[a] Lib/x", "[b] lib/X");
    QTest::newRow("composed and decomposed accent") << "[client]\n%U00e9.txt=" + e + "\ne%U0301.txt=" + e + "\n" << share.arg(QString::fromUtf8("[client] e\xcc\x81.txt"), QString::fromUtf8("[client] \xc3\xa9.txt"));
    QTest::newRow("a file where a directory is needed") << "[client]\nlib=" + e + "\nlib/a.dylib=" + e + "\n" << nest.arg("[client] lib", "[client] lib/a.dylib");
    QTest::newRow("a directory where a file is needed") << "[a]\nLib/x/y=" + e + "\n[b]\nlib/X=" + e + "\n" << nest.arg("[a] Lib/x/y", "[b] lib/X");
    QTest::newRow("the product ini's name") << "[client]\nclient.ini=" + e + "\n" << own.arg("[client] client.ini", "\"client.ini\"");
    QTest::newRow("the signature's name in other case") << "[client]\nClient.INI.sig=" + e + "\n" << own.arg("[client] Client.INI.sig", "\"client.ini.sig\"");
    QTest::newRow("below the product ini's name") << "[client]\nclient.ini/x=" + e + "\n" << "warning: product ini entry [client] client.ini/x needs the product ini's own file \"client.ini\" as a directory";
    // clang-format on
}

// The session file of an entry is <session>/<key> whatever its section;
// entries that would meet there are refused before anything is looked at.
void TestPlanBuilder::sessionFileConflicts()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, refusal);

    writeIni(ini);
    const QStringList events = runBuilder();
    // No progress event stands between the two messages, so the refusal comes before the first
    // entry is worked on.
    QCOMPARE(events, QStringList({COMPILING, "t:message " + refusal, "t:canceled"}));
    QCOMPARE(endState, TaskSpecification::ErrorCanceled);
    QVERIFY(isSeed(plan));
}

void TestPlanBuilder::reservedNames_data()
{
    QTest::addColumn<QByteArray>("ini");
    // Empty: the entry is planned like any other.
    QTest::addColumn<QString>("refusal");

    const QByteArray e = twoFields(NEW_CONTENT);
    const QByteArray packed = e + "::" + e + "::";
    const QString install =
        "warning: product ini entry %1 would install %2, which the updater keeps for itself";
    const QString remove =
        "warning: product ini entry %1 would delete %2, which the updater keeps for itself";
    // clang-format off
    QTest::newRow("the settings")                  << "[client]\nupdate.ini=" + e + "\n"                << install.arg("[client] update.ini", "\"update.ini\"");
    QTest::newRow("the mirror list, other case")   << "[client]\nMirrors.INI=" + e + "\n"               << install.arg("[client] Mirrors.INI", "\"Mirrors.INI\"");
    QTest::newRow("the journal, other case")       << "[client]\n.Install-Journal=" + e + "\n"          << install.arg("[client] .Install-Journal", "\".Install-Journal\"");
    QTest::newRow("below the journal's name")      << "[client]\n.install-journal/x=" + e + "\n"        << install.arg("[client] .install-journal/x", "\".install-journal/x\"");
    QTest::newRow("the lock")                      << "[client]\n.update.lock=" + e + "\n"              << install.arg("[client] .update.lock", "\".update.lock\"");
    QTest::newRow("the settings writer's lock")    << "[client]\nupdate.ini.lock=" + e + "\n"           << install.arg("[client] update.ini.lock", "\"update.ini.lock\"");
    QTest::newRow("a settings writer's left-over") << "[client]\nupdate.ini.Ab12Cd=" + e + "\n"         << install.arg("[client] update.ini.Ab12Cd", "\"update.ini.Ab12Cd\"");
    QTest::newRow("unpacked under the settings")   << "[client]\nsettings.gz=" + packed + "update.ini\n" << install.arg("[client] settings.gz", "\"update.ini\"");
    QTest::newRow("through the root's parent")     << "[bin_macosx]\nMacOS/update.ini=" + e + "\n"      << install.arg("[bin_macosx] MacOS/update.ini", "\"../MacOS/update.ini\"");
    QTest::newRow("deleting the journal")          << QByteArray("[delete]\n.install-journal=\n")       << remove.arg("[delete] .install-journal", "\".install-journal\"");
    QTest::newRow("deleting the settings, via ..") << QByteArray("[delete]\n../MacOS/update.ini=\n")    << remove.arg("[delete] ../MacOS/update.ini", "\"../MacOS/update.ini\"");
    QTest::newRow("the name in a directory")       << "[client]\nconf/update.ini=" + e + "\n"           << QString();
    QTest::newRow("the name in the root's parent") << "[bin_macosx]\nupdate.ini=" + e + "\n"            << QString();
    // clang-format on
}

// Nothing of a release may land on, or remove, what the updater keeps in
// the installation root for itself: the user's settings, the mirror list,
// the journal that undoes an interrupted installation, the lock.
void TestPlanBuilder::reservedNames()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, refusal);

    writeIni(ini);
    const QStringList events = runBuilder();
    if (refusal.isEmpty()) {
        QCOMPARE(endState, TaskSpecification::Finished);
        QCOMPARE(plan.replaceList.size(), 1);
        return;
    }
    QCOMPARE(events, QStringList({COMPILING, "t:message " + refusal, "t:canceled"}));
    QCOMPARE(endState, TaskSpecification::ErrorCanceled);
    QVERIFY(isSeed(plan));
}

void TestPlanBuilder::installTargets_data()
{
    QTest::addColumn<QByteArray>("ini");
    // Empty: every entry is planned.
    QTest::addColumn<QString>("refusal");

    const QByteArray e = twoFields(NEW_CONTENT);
    const QByteArray packed = e + "::" + e + "::";
    const QString same = "warning: product ini entries %1 and %2 would install to one file %3 "
                         "(names that differ only in letter case or Unicode normalisation are one "
                         "file on the client's disk)";
    const QString fileAndDir = "warning: product ini entries %1 and %2 cannot both be installed: "
                               "%3 would have to be a file and a directory";
    const QString deleted =
        "warning: product ini entry %1 would delete %2, which entry %3 installs";
    const QByteArray cafeComposed = QString("caf\u00e9.txt").toUtf8();
    const QByteArray cafeDecomposed = QString("cafe\u0301.txt").toUtf8();
    // The root is Client.app/Contents/MacOS: [bin_macosx] MacOS/x lands on
    // the root's x.
    // clang-format off
    QTest::newRow("two sections, one file")          << "[bin_macosx]\nMacOS/x.txt=" + e + "\n[client]\nx.txt=" + e + "\n"          << same.arg("[bin_macosx] MacOS/x.txt", "[client] x.txt", "\"x.txt\"");
    QTest::newRow("two sections, letter case")       << "[bin_macosx]\nMacOS/Logo.png=" + e + "\n[client]\nlogo.PNG=" + e + "\n"    << same.arg("[bin_macosx] MacOS/Logo.png", "[client] logo.PNG", "\"logo.PNG\"");
    QTest::newRow("two sections, normalisation")     << "[bin_macosx]\nMacOS/" + cafeComposed + "=" + e + "\n[client]\n" + cafeDecomposed + "=" + e + "\n" << same.arg("[bin_macosx] MacOS/" + QString::fromUtf8(cafeComposed), "[client] " + QString::fromUtf8(cafeDecomposed), "\"" + QString::fromUtf8(cafeDecomposed) + "\"");
    QTest::newRow("unpacked onto another file")      << "[client]\na.txt=" + e + "\nb.gz=" + packed + "a.txt\n"                     << same.arg("[client] a.txt", "[client] b.gz", "\"a.txt\"");
    QTest::newRow("a file where a directory goes")   << "[bin_macosx]\nMacOS/lib/x=" + e + "\n[client]\nlib=" + e + "\n"            << fileAndDir.arg("[bin_macosx] MacOS/lib/x", "[client] lib", "\"lib\"");
    QTest::newRow("installed and deleted")           << "[client]\na.txt=" + e + "\n[delete]\na.txt=\n"                             << deleted.arg("[delete] a.txt", "\"a.txt\"", "[client] a.txt");
    QTest::newRow("deleted in another letter case")  << "[client]\nlib/A.txt=" + e + "\n[delete]\nLIB/a.TXT=\n"                     << deleted.arg("[delete] LIB/a.TXT", "\"LIB/a.TXT\"", "[client] lib/A.txt");
    QTest::newRow("deleted through the parent")      << "[client]\na.txt=" + e + "\n[delete]\n../MacOS/a.txt=\n"                    << deleted.arg("[delete] ../MacOS/a.txt", "\"a.txt\"", "[client] a.txt");
    QTest::newRow("the same name in two places")     << "[bin_macosx]\nResources/x.txt=" + e + "\n[client]\nx.txt=" + e + "\n"      << QString();
    QTest::newRow("a packed file and its unpacked name deleted elsewhere") << "[client]\nb.gz=" + packed + "b\n[delete]\nold/b=\n" << QString();
    // clang-format on
}

// No two files of a release may land on one file of the installation (on
// the client's disk, which ignores case and normalisation), and nothing may
// be installed and deleted by one product ini: the release is refused
// before anything is fetched.
void TestPlanBuilder::installTargets()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, refusal);

    writeIni(ini);
    const QStringList events = runBuilder();
    if (refusal.isEmpty()) {
        QCOMPARE(endState, TaskSpecification::Finished);
        return;
    }
    QCOMPARE(events, QStringList({COMPILING, "t:message " + refusal, "t:canceled"}));
    QCOMPARE(endState, TaskSpecification::ErrorCanceled);
    QVERIFY(isSeed(plan));
}

void TestPlanBuilder::progressCountsEveryEntry()
{
    const QByteArray good = twoFields(NEW_CONTENT);
    // Three files and one delete entry make four steps of 0.25. old.txt does not exist and is not
    // planned for deletion, but it still counts as a step.
    writeIni("[app]\na.txt=" + good + "\nb.txt=" + good +
             "\n[delete]\nold.txt=\n[zz]\nc.txt=" + good + "\n");

    const QStringList events = runBuilder();
    QCOMPARE(endState, TaskSpecification::Finished);
    // The last "1" is the task's own end.
    QCOMPARE(events, QStringList({COMPILING, "t:progress 0.25", "t:progress 0.5", "t:progress 0.75",
                                  "t:progress 1", "t:progress 1", "t:finished"}));
}

void TestPlanBuilder::textsAreTranslatedInOwnContext()
{
    MarkingTranslator translator;
    QVERIFY(QCoreApplication::installTranslator(&translator));
    // A failed check returns from the test at once; the guard still removes the translator before
    // it is destroyed, as it was declared after it.
    auto restore = qScopeGuard([&] { QCoreApplication::removeTranslator(&translator); });

    // Three fields make the line invalid, which brings up the warning with the section name filled
    // in.
    writeIni("[files]\nbad.txt=1::2::3\n");
    QCOMPARE(messagesOf(runBuilder()),
             QStringList({"t:message [de] Compiling download and replace list",
                          "t:message [de] warning: product ini contains invalid line in "
                          "section files"}));

    // The second run overwrites the ini with an empty one to reach the other text.
    writeIni(QByteArray());
    QCOMPARE(messagesOf(runBuilder()),
             QStringList({"t:message [de] Compiling download and replace list",
                          "t:message [de] no files in product ini"}));
}

void TestPlanBuilder::thousandsOfEntries()
{
    // Zero-padded names, so that the reader's order is the index order.
    const int fileCount = 5000;
    const int deleteCount = 100;
    QByteArray ini("[client]\n");
    Files files;
    QStringList expectReplace;
    QStringList expectDownload;
    for (int i = 0; i < fileCount; ++i) {
        const QString name = QString::asprintf("d%02d/f%04d.bin", i / 100, i);
        const QByteArray content = "content " + QByteArray::number(i);
        ini += name.toLatin1() + "=" + twoFields(content) + "\n";
        if (i % 2 == 0) {
            files.insert("i:" + name, content);
            continue;
        }
        expectReplace << rp("client", name);
        if (i % 5 == 0)
            files.insert("s:" + name, content);
        else
            expectDownload << dl("client", name, md5(content), quint64(content.size()));
    }
    ini += "[delete]\n";
    QStringList expectDelete;
    for (int i = 0; i < deleteCount; ++i) {
        const QString name = QString::asprintf("old/o%03d", i);
        ini += name.toLatin1() + "=\n";
        if (i % 2 == 0) {
            files.insert("i:" + name, "x");
            expectDelete << name;
        }
    }
    writeIni(ini);
    writeFiles(files);

    const QStringList events = runBuilder();
    QCOMPARE(endState, TaskSpecification::Finished);
    QCOMPARE(replaces(plan), expectReplace);
    QCOMPARE(downloads(plan), expectDownload);
    QCOMPARE(plan.deleteList.toList(), expectDelete);
    const QStringList progress = progressOf(events);
    QCOMPARE(progress.size(), fileCount + deleteCount + 1);
    QCOMPARE(progress.at(0), QString::number(1.0 / (fileCount + deleteCount), 'g', 6));
    QCOMPARE(progress.at(fileCount + deleteCount - 1), QStringLiteral("1"));
}

// The window closing or the engine dropping the task tree deletes the task
// at any moment; its worker must not write into it. (Under AddressSanitizer
// a write into the deleted task shows as a use after free.)
void TestPlanBuilder::taskDeletedWhileWorkerWrites()
{
    // Far more entries than the step at which the worker is held, so 2900 are still to come when
    // the task is deleted.
    const int fileCount = 3000;
    QByteArray ini("[client]\n");
    for (int i = 0; i < fileCount; ++i)
        ini +=
            QByteArray::number(i).rightJustified(5, '0') + ".bin=" + twoFields(NEW_CONTENT) + "\n";
    writeIni(ini);

    WorkerProbe probe;
    probe.holdAt = 100;
    // Created with new and without a parent, as the test deletes it itself while the worker is
    // blocked.
    auto* task = new ProbedBuilder(&config, plan, &probe);
    // Whatever fails below, the worker must not stay blocked.
    auto release = qScopeGuard([&] {
        // Declared after the probe, the guard runs before the probe is destroyed, and it waits for
        // the pool so that no worker touches the semaphores afterwards. After a successful test
        // this release is one too many, which does no harm.
        probe.resume.release();
        QThreadPool::globalInstance()->waitForDone();
    });
    task->execute();
    // Once this succeeds, the worker is certain to be inside an emit and to stay there until
    // released, so the deletion falls in the middle of its run and not by chance before or after
    // it.
    QVERIFY(probe.held.tryAcquire(1, 30000));
    delete task;
    probe.resume.release();
    QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
    // Delivers whatever the worker queued for this thread, so a late result that could still reach
    // the shared plan would do so before the checks.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();

    // The worker went on planning every file into a plan of its own, and
    // nothing of it reached the shared plan.
    QCOMPARE(probe.steps.load(), fileCount);
    QCOMPARE(probe.plannedFiles.load(), fileCount);
    // The plan belongs to the test and outlives the task, so it can be checked after the deletion.
    QVERIFY(isSeed(plan));
}

// Covers a result that arrives after a reset, and then a second run of the same task object.
void TestPlanBuilder::staleResultIsDroppedAndRerunStartsEmpty()
{
    writeIni("[client]\nreadme.txt=" + twoFields(NEW_CONTENT) + "\n");
    MakeDownloadReplaceListTaskSpecification task(&config, plan, nullptr, 1.0);
    SignalRecorder recorder;
    recorder.watch(&task, "t");

    // The reset waits for the worker; its result is then still queued and
    // arrives at a task that no longer runs.
    task.execute();
    task.reset();
    // Forces delivery of the queued result now. Without this call the checks below would pass
    // before the result had arrived and prove nothing.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(task.getState(), TaskSpecification::NotStarted);
    QVERIFY(!recorder.events.contains("t:finished"));
    QVERIFY(isSeed(plan));

    // The first worker already filled the task's own plan once; the new run
    // must not add to it.
    QEventLoop loop;
    // Connected only now, so the first run cannot stop this loop.
    connect(&task, &TaskSpecification::finished, &loop, &QEventLoop::quit);
    connect(&task, &TaskSpecification::canceled, &loop, &QEventLoop::quit);
    task.execute();
    loop.exec();
    QCOMPARE(task.getState(), TaskSpecification::Finished);
    // A plan carried over from the first worker would show readme.txt twice here and in the
    // downloads.
    QCOMPARE(replaces(plan), QStringList{rp("client", "readme.txt")});
    QCOMPARE(downloads(plan), QStringList{dl("client", "readme.txt", md5(NEW_CONTENT),
                                             quint64(NEW_CONTENT.size()))});
    // The seed had one delete entry, so an empty list shows that the second run replaced this part
    // of the plan as well.
    QVERIFY(plan.deleteList.isEmpty());
}
