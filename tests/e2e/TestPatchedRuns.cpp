#include "TestPatchedRuns.h"

#include "DevKey.h"
#include "E2eChecks.h"
#include "TreeBuilder.h"
#include "UpdateRig.h"
#include "patch/PatchList.h"
#include "patch/PatchMaker.h"

#include <QCryptographicHash>
#include <QDir>
#include <QtTest>

#include <functional>

namespace {

const QString Big = QStringLiteral("data/big.bin");
const QString Other = QStringLiteral("data/other.bin");
const QString Library = QStringLiteral("lib/b.dylib");

QString md5Of(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// Two versions whose large files change a little: each gets a patch; the
// small text and the library that changes whole get none.
ReleaseContent release(int version)
{
    ReleaseContent content;
    QByteArray big = treebuilder::varied(300000, 7);
    QByteArray other = treebuilder::varied(120000, 8);
    if (version == 2) {
        big.replace(1000, 12, "version two!");
        other.append("appended in version two");
    }
    content.add(QStringLiteral("client"), Big, big);
    content.add(QStringLiteral("client"), Other, other);
    content.add(QStringLiteral("client"), QStringLiteral("notes.txt"),
                "notes of version " + QByteArray::number(version) + "\n");
    content.add(QStringLiteral("client"), QStringLiteral("lib/a.dylib"),
                treebuilder::varied(50000, version));
    // Packed, and changed a little: the publisher's patch makes what it
    // unpacks to.
    QByteArray library = treebuilder::varied(80000, 9);
    if (version == 2)
        library.replace(40000, 7, "changed");
    content.add(QStringLiteral("client"), Library, library);
    return content;
}

// The published version 2 with its patches, for a row to spoil.
struct Published
{
    QString versionDir;
    QList<PatchList::Entry> entries;
    QMap<QString, QByteArray> patches; // target -> bytes

    bool write(QString* problem) const
    {
        QDir().mkpath(versionDir + "/patches");
        for (const PatchList::Entry& entry : entries)
            if (!treebuilder::writeFileAt(versionDir + "/" + entry.patchPath(),
                                          patches.value(entry.target))) {
                *problem = "cannot write the patch of " + entry.target;
                return false;
            }
        return writeList(PatchList::format(entries), problem);
    }
    bool writeList(const QByteArray& list, QString* problem,
                   const QByteArray& signature = QByteArray()) const
    {
        const QString path = versionDir + "/" + PatchList::fileName(UpdateRig::UpdateType);
        if (!treebuilder::writeFileAt(path, list) ||
            !treebuilder::writeFileAt(path + ".sig",
                                      signature.isNull() ? DevKey::sign(list) : signature)) {
            *problem = "cannot write the patch list";
            return false;
        }
        return true;
    }
    PatchList::Entry& entry(const QString& target)
    {
        for (PatchList::Entry& e : entries)
            if (e.target == target)
                return e;
        return entries.first();
    }
};

using Spoil = std::function<void(Published&, UpdateRig&)>;

} // namespace

Q_DECLARE_METATYPE(Spoil)

void TestPatchedRuns::initTestCase()
{
    SKIP_UNLESS_DEV_KEY_TRUSTED();
}

void TestPatchedRuns::patchesOrWholeFiles_data()
{
    QTest::addColumn<Spoil>("spoil");
    QTest::addColumn<QStringList>("patched"); // targets made from patches
    QTest::addColumn<QString>("said");        // a line of the log

    const QStringList both{"client/" + Big, "client/" + Other};
    QTest::newRow("patches used") << Spoil([](Published&, UpdateRig&) {}) << both
                                  << "Fetching patches for 2 files";
    QTest::newRow("a damaged patch") << Spoil([](Published& p, UpdateRig&) {
        QByteArray& bytes = p.patches["client/" + Big];
        bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x55);
    }) << QStringList{"client/" + Other}
                                     << "The patch for client/" + Big +
                                            " cannot be used (it is not the patch the list names); "
                                            "fetching the whole file";
    // Listed with its own digest, but made for another file: it decodes,
    // and makes the wrong bytes.
    QTest::newRow("a patch of another file") << Spoil([](Published& p, UpdateRig&) {
        const QByteArray foreign = p.patches.value("client/" + Other);
        p.patches["client/" + Big] = foreign;
        p.entry("client/" + Big).patchMd5 = md5Of(foreign);
        p.entry("client/" + Big).patchSize = quint64(foreign.size());
    }) << QStringList{"client/" + Other} << QString();
    QTest::newRow("a list that does not verify") << Spoil([](Published& p, UpdateRig&) {
        QString ignored;
        p.writeList(PatchList::format(p.entries), &ignored, QByteArray(128, 'x'));
        p.entries.clear();
    }) << QStringList() << "The patch list of this version does not verify; fetching whole files";
    QTest::newRow("a list that cannot be read") << Spoil([](Published& p, UpdateRig&) {
        QString ignored;
        p.writeList("voxharbor-patches 1\nnot\ta\tline\n", &ignored);
        p.entries.clear();
    }) << QStringList() << "The patch list of this version cannot be read (line 2";
    QTest::newRow("an installed copy changed here") << Spoil([](Published&, UpdateRig& rig) {
        QVERIFY(treebuilder::writeFileAt(rig.installRoot() + "/" + Big, "edited by the user"));
    }) << QStringList{"client/" + Other} << QString();
}

void TestPatchedRuns::patchesOrWholeFiles()
{
    QFETCH(Spoil, spoil);
    QFETCH(QStringList, patched);
    QFETCH(QString, said);

    UpdateRig rig;
    RIG_VERIFY(rig, rig.isValid());
    const ReleaseContent v1 = release(1);
    const ReleaseContent v2 = release(2);
    RIG_VERIFY(rig, rig.install(v1));
    RIG_VERIFY(rig, rig.publish(2, v2, v1));

    Published published;
    published.versionDir = rig.publishedRoot() + "/2";
    for (const QString& path : {Big, Other}) {
        const QByteArray base = v1.file("client", path).bytes;
        const QByteArray result = v2.file("client", path).bytes;
        const PatchMaker::Patch patch = PatchMaker::make(base, result, result.size());
        QCOMPARE(patch.outcome, PatchMaker::Made);
        PatchList::Entry entry;
        entry.target = "client/" + path;
        entry.baseMd5 = md5Of(base);
        entry.baseSize = quint64(base.size());
        entry.patchMd5 = md5Of(patch.bytes);
        entry.patchSize = quint64(patch.bytes.size());
        entry.resultMd5 = md5Of(result);
        entry.resultSize = quint64(result.size());
        published.entries << entry;
        published.patches[entry.target] = patch.bytes;
    }
    spoil(published, rig);
    if (QTest::currentTestFailed())
        return;
    QString problem;
    if (!published.entries.isEmpty())
        QVERIFY2(published.write(&problem), qPrintable(problem));
    RIG_VERIFY(rig, rig.startMirrors({{QStringLiteral("only")}}));

    const auto run = rig.run({QStringLiteral("--json"), UpdateRig::UpdateType, "2"});
    QVERIFY2(run->exitCode() == 0, qPrintable(run->describe()));
    const TreeSnapshot updated = rig.clientSnapshot();
    const TreeSnapshot expected = UpdateRig::expectedClient(v2);
    QVERIFY2(updated == expected, qPrintable(updated.diff(expected)));

    // A patched file is never fetched whole; every other changed one is.
    const QStringList requested = e2echecks::requestedPaths(rig.accessLog("only"));
    for (const QString& target : {"client/" + Big, "client/" + Other})
        QCOMPARE(requested.contains("/2/" + target), !patched.contains(target));
    const QStringList messages = run->messages();
    if (!said.isEmpty())
        QVERIFY2(!messages.filter(said).isEmpty(), qPrintable(messages.join('\n')));
    if (!patched.isEmpty())
        QVERIFY2(messages.contains(QString("Files made from patches: %1").arg(patched.size())),
                 qPrintable(messages.join('\n')));
    QCOMPARE(messages.filter("invalidating mirror"), QStringList());
    QCOMPARE(messages.filter("failed too many times"), QStringList());
    // The figures count what came over the wire: a patch, not its file.
    qint64 whole = 0;
    for (const QString& path : {Big, Other})
        whole += v2.file("client", path).bytes.size();
    for (const QJsonObject& line : run->jsonLines())
        if (line.value("type").toString() == "summary" && patched.size() == 2)
            QVERIFY2(line.value("bytesDownloaded").toDouble() < double(whole) / 4,
                     qPrintable(QString::number(line.value("bytesDownloaded").toDouble())));
}

// The publisher's own patches: version 2 published into the tree that
// holds version 1 gets patches from it, for a packed file too, and an
// installation of version 1 is updated through them; the packed file's
// result is installed as it is, not unpacked.
void TestPatchedRuns::publishedPatchesAreUsed()
{
    UpdateRig rig;
    RIG_VERIFY(rig, rig.isValid());
    const ReleaseContent v1 = release(1);
    const ReleaseContent v2 = release(2);
    RIG_VERIFY(rig, rig.install(v1));
    RIG_VERIFY(rig, rig.publish(1, v1, ReleaseContent()));
    RIG_VERIFY(rig, rig.publish(2, v2, v1));
    QVERIFY2(
        QFileInfo::exists(rig.publishedRoot() + "/2/" + PatchList::fileName(UpdateRig::UpdateType)),
        qPrintable(rig.publishSummary()));
    RIG_VERIFY(rig, rig.startMirrors({{QStringLiteral("only")}}));

    const auto run = rig.run({QStringLiteral("--json"), UpdateRig::UpdateType, "2"});
    QVERIFY2(run->exitCode() == 0, qPrintable(run->describe()));
    const TreeSnapshot updated = rig.clientSnapshot();
    const TreeSnapshot expected = UpdateRig::expectedClient(v2);
    QVERIFY2(updated == expected, qPrintable(updated.diff(expected)));
    const QStringList requested = e2echecks::requestedPaths(rig.accessLog("only"));
    for (const QString& path : {Big, Other, Library + ".gz"})
        QVERIFY2(!requested.contains("/2/client/" + path), qPrintable(requested.join('\n')));
    QVERIFY2(run->messages().contains("Files made from patches: 3"),
             qPrintable(run->messages().join('\n')));
}
