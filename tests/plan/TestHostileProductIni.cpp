#include "TestHostileProductIni.h"

#include "FaultyHttpServer.h"
#include "MirrorListFixture.h"
#include "PlainComposedTask.h"
#include "SignalRecorder.h"
#include "TreeBuilder.h"
#include "TreeSnapshot.h"
#include "app/Configuration.h"
#include "download/DownloadFileListTaskSpecification.h"
#include "fileops/FileDeleteListTaskSpecification.h"
#include "fileops/FileReplaceListTaskSpecification.h"
#include "fileops/InstallJournal.h"
#include "plan/FileSpecifications.h"
#include "plan/MakeDownloadReplaceListTaskSpecification.h"

#include <QNetworkAccessManager>
#include <QtTest>

#include <memory>

namespace {

const QByteArray INSTALLED("installed and current\n");
const QByteArray VICTIM("must survive\n");
const QByteArray OTHER("other content\n");

// The first two fields of a product ini value, digest and size: for INSTALLED, which has 22 bytes,
// the digest followed by "::22".
QByteArray fields(const QByteArray& content)
{
    return treebuilder::md5Hex(content).toLatin1() + "::" + QByteArray::number(content.size());
}

// An installation and a session directory deep enough in a temporary tree
// that a few "../" from either still land inside the tree:
//
//   <tmp>/a/b/c/d/Client.app/Contents/MacOS/   installation root
//   <tmp>/a/b/c/d/session/                     session directory
//
// Victims lie where the hostile names of the table point: <tmp>/a/b/c/d/
// (three levels above the root), <tmp>/a/b/ (three above the session) and
// the root itself. The mirror is a fault-injecting server that serves
// nothing, so any request shows in its log.
struct PipelineRig
{
    // Declared first and so destroyed last: the tree is removed only after the server and the
    // mirror list are gone.
    QTemporaryDir dir;
    QString root;
    QString session;
    FaultyHttpServer server;
    QNetworkAccessManager manager;
    Configuration configuration;
    std::unique_ptr<MirrorListFixture> mirrors;
    FileSpecifications plan;

    PipelineRig()
    {
        // The depth matters: from the session, "../../../victim.txt" is a/b/victim.txt, and from
        // the root it is a/b/c/d/victim.txt. With a shallower base such names would leave the
        // temporary tree, and the snapshots could not show the damage.
        const QString base = dir.filePath("a/b/c/d");
        root = base + "/Client.app/Contents/MacOS/";
        session = base + "/session";
        treebuilder::writeFile(root, "readme.txt", INSTALLED);
        treebuilder::writeFile(root, "victim.txt", VICTIM);
        treebuilder::writeFile(base, "victim.txt", VICTIM);
        treebuilder::writeFile(dir.filePath("a/b"), "victim.txt", VICTIM);
        treebuilder::makeDir(session, QString());
        Configuration::setAppRootPathOverride(root);
        configuration.tempDir = session;
        configuration.updateType = "client";
        configuration.downloadStreams = 2;
        // Built here and not in an initializer because the entry needs the address of the running
        // server.
        mirrors = std::make_unique<MirrorListFixture>(
            QList<MirrorListFixture::Entry>{{"m", server.baseUrl() + "/m", 5}}, 9);
    }
    ~PipelineRig() { Configuration::setAppRootPathOverride(QString()); }

    void writeProductIni(const QByteArray& ini)
    {
        // The plan builder looks for the ini under the update type's name, here "client.ini" in
        // the session directory.
        treebuilder::writeFile(session, configuration.updateType + ".ini", ini);
    }

    // Plan building, downloads, installation and deletions, each starting
    // when the one before has finished. Returns the end state and fills
    // `messages` with the texts logged on the way.
    TaskSpecification::TaskState run(QStringList* messages)
    {
        PlainComposedTask pipeline(1, 1.0);
        pipeline.addSubTask(
            new MakeDownloadReplaceListTaskSpecification(&configuration, plan, &pipeline, 0.1));
        // The later tasks get the addresses of lists that are still empty at this point; the first
        // task fills them while the pipeline runs. The plan belongs to the rig and so outlives the
        // pipeline, which is local to this method.
        pipeline.addSubTask(new DownloadFileListTaskSpecification(
            &plan.downloadList, &manager, &mirrors->mirrors, &configuration, &pipeline, 0.4));
        pipeline.addSubTask(new FileReplaceListTaskSpecification(
            &plan.replaceList, &plan.deleteList, &configuration, &pipeline, 0.4));
        pipeline.addSubTask(new FileDeleteListTaskSpecification(&plan.deleteList, &pipeline, 0.1));
        SignalRecorder recorder;
        recorder.watch(&pipeline, "p");
        pipeline.execute();
        // Waiting this way keeps the event loop running, which the tasks need to deliver their
        // results and the network traffic. The limit is 30 seconds.
        const bool ended = QTest::qWaitFor(
            [&] {
                return pipeline.getState() != TaskSpecification::Running &&
                       pipeline.getState() != TaskSpecification::NotStarted;
            },
            30000);
        // No failure is raised here. The state returned is then still Running or NotStarted, which
        // matches neither end state the tests compare with.
        if (!ended)
            qWarning("the pipeline did not end");
        // The recorder puts the name given to watch() before each event, so "p:message no files"
        // becomes "no files" and progress events are passed over.
        for (const QString& event : std::as_const(recorder.events))
            if (event.startsWith("p:message "))
                *messages << event.mid(int(qstrlen("p:message ")));
        return pipeline.getState();
    }
};

} // namespace

void TestHostileProductIni::hostileNames_data()
{
    QTest::addColumn<QByteArray>("ini");
    // The warning that refuses the product ini; empty when the hostile part
    // is to be ignored and the run to finish.
    QTest::addColumn<QString>("refusal");

    // A valid entry that is already installed. It causes no download and no replacement, but it
    // gives the builder a file entry to read, so that a run whose hostile part is ignored can
    // finish instead of ending for want of files.
    const QByteArray current = "[client]\nreadme.txt=" + fields(INSTALLED) + "\n";
    const QByteArray other = fields(OTHER);
    // The four fields of a packed entry before its unpacked name: digest and size of the packed
    // file, then digest and size of the content.
    const QByteArray packed = other + "::" + other;
    const QString climbing = "\"../../../victim.txt\"";
    const QString dots = "the name has a \".\" or \"..\" component";

    // clang-format off
    QTest::newRow("key") << "[client]\n../../../victim.txt=" + other + "\n" + current << "warning: product ini contains invalid name " + climbing + " in section client: " + dots;
    // The reader turns backslashes in a key into slashes, so the refusal is the same as for the
    // name written with slashes.
    QTest::newRow("key with backslashes") << "[client]\n..\\..\\..\\victim.txt=" + other + "\n" + current << "warning: product ini contains invalid name " + climbing + " in section client: " + dots;
    // An escaped backslash stays a backslash in the key. It is refused for that character, and the
    // warning shows it doubled.
    QTest::newRow("key with an escaped backslash") << "[client]\n..%5C..%5Cvictim.txt=" + other + "\n" + current << "warning: product ini contains invalid name \"..\\\\..\\\\victim.txt\" in section client: the name holds a backslash";
    QTest::newRow("key with a NUL") << "[client]\nvictim.txt%00.gz=" + other + "\n" + current << "warning: product ini contains invalid name \"victim.txt\\x00.gz\" in section client: the name holds a control character";
    // Names of this section are resolved one level above the root, so two "../" are enough to
    // reach the victim in a/b/c/d.
    QTest::newRow("key of bin_macosx") << "[bin_macosx]\n../../victim.txt=" + other + "\n" + current << "warning: product ini contains invalid name \"../../victim.txt\" in section bin_macosx: " + dots;
    QTest::newRow("packed key") << "[client]\n../../../victim.txt.gz=" + packed + "::new.txt\n" + current << "warning: product ini contains invalid name \"../../../victim.txt.gz\" in section client: " + dots;
    QTest::newRow("unpacked name") << "[client]\nnew.txt.gz=" + packed + "::../../../victim.txt\n" + current << "warning: product ini contains invalid unpacked name " + climbing + " for [client] new.txt.gz: " + dots;
    // Values have their own escapes: the doubled backslashes in the ini are read as single ones,
    // and unlike those of a key they do not become slashes.
    QTest::newRow("unpacked name with backslashes") << "[client]\nnew.txt.gz=" + packed + "::..\\\\..\\\\..\\\\victim.txt\n" + current << "warning: product ini contains invalid unpacked name \"..\\\\..\\\\..\\\\victim.txt\" for [client] new.txt.gz: the name holds a backslash";
    QTest::newRow("delete entry") << "[delete]\n../../../victim.txt=\n" + current << "warning: product ini contains invalid name " + climbing + " in section delete: " + dots;
    QTest::newRow("delete entry with backslashes") << "[delete]\n..\\..\\..\\victim.txt=\n" + current << "warning: product ini contains invalid name " + climbing + " in section delete: " + dots;
    QTest::newRow("section") << "[..]\nvictim.txt=" + other + "\n" + current << "warning: product ini contains invalid section name \"..\": " + dots;
    // Read as "x/../..", this name breaks two rules, the one on components and the one on slashes;
    // the warning names the components.
    QTest::newRow("section with backslashes") << "[x\\..\\..]\nvictim.txt=" + other + "\n" + current << "warning: product ini contains invalid section name \"x/../..\": " + dots;
    QTest::newRow("section with a slash") << "[client/lib]\nvictim.txt=" + other + "\n" + current << "warning: product ini contains invalid section name \"client/lib\": a section name cannot hold \"/\"";
    // The key lies outside any section, yet the reader's full name for it is the same as for
    // victim.txt in [delete]. It must be ignored, so the victim in the root survives.
    QTest::newRow("top level, read as a delete entry") << "delete/victim.txt=\n" + current << QString();
    QTest::newRow("top level, read as a file entry") << "client/new.txt=" + other + "\n" + current << QString();
    QTest::newRow("top level, read as a hostile entry") << "client/../../../victim.txt=" + other + "\n" + current << QString();
    // Both lines have the full key "client/readme.txt" in the reader, so it cannot be told which
    // value belongs to the section. The builder must refuse the ini instead of picking one.
    QTest::newRow("top level, repeating a key of a section") << "client/readme.txt=" + other + "\n" + current << "warning: product ini cannot be read unambiguously at entry \"client/readme.txt\"";
    QTest::newRow("General section, read as a delete entry") << "[General]\ndelete/victim.txt=\n" + current << QString();
    // clang-format on
}

void TestHostileProductIni::hostileNames()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, refusal);

    PipelineRig rig;
    rig.writeProductIni(ini);
    const TreeSnapshot before = TreeSnapshot::take(rig.dir.path());

    QStringList messages;
    const TaskSpecification::TaskState end = rig.run(&messages);

    // The installation stage leaves its committed journal for the deletions
    // after it, which this pipeline leaves out.
    TreeSnapshot after = TreeSnapshot::take(rig.dir.path());
    if (InstallJournal::read(rig.root).committed)
        after.without(QDir(rig.dir.path()).relativeFilePath(InstallJournal::pathIn(rig.root)));
    QVERIFY2(after == before, qPrintable(after.diff(before)));
    QCOMPARE(rig.server.requests, QStringList());
    if (refusal.isEmpty()) {
        QCOMPARE(end, TaskSpecification::Finished);
        QVERIFY2(messages.filter("warning").isEmpty(), qPrintable(messages.join('\n')));
    } else {
        QCOMPARE(end, TaskSpecification::ErrorCanceled);
        QCOMPARE(messages, QStringList({"Compiling download and replace list", refusal}));
    }
}

// Obsolete files of "bin_macosx" lie in the parent of the installation
// root, so a delete entry may start with one "../", and no more.
void TestHostileProductIni::deleteEntryMayReachTheParentOnlyOnce()
{
    {
        // The block destroys this rig, and with it the root override, before the next rig sets its
        // own.
        PipelineRig rig;
        treebuilder::writeFile(rig.root, "../Resources/old.png", VICTIM);
        rig.writeProductIni("[delete]\n../Resources/old.png=\n");
        QStringList messages;
        QCOMPARE(rig.run(&messages), TaskSpecification::Finished);
        QVERIFY(!QFileInfo::exists(rig.root + "../Resources/old.png"));
    }
    PipelineRig rig;
    treebuilder::writeFile(rig.root, "../../victim.txt", VICTIM);
    rig.writeProductIni("[delete]\n../../victim.txt=\n");
    QStringList messages;
    // Two levels above the root is the Client.app directory, one level beyond what a delete entry
    // may reach.
    QCOMPARE(rig.run(&messages), TaskSpecification::ErrorCanceled);
    QCOMPARE(messages.last(), QString("warning: product ini contains invalid name "
                                      "\"../../victim.txt\" in section delete: the name has a "
                                      "\".\" or \"..\" component"));
    QVERIFY(QFileInfo::exists(rig.root + "../../victim.txt"));
}
