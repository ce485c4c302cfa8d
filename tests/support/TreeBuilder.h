#pragma once

#include <QByteArray>
#include <QString>

// Small helpers that build real file trees for tests. When the file system
// refuses, they fail the running test with a message, so a broken fixture
// never passes for a result and the other tests still run.
namespace treebuilder {

// Writes `bytes` to root/path, creating missing directories; sets `mode`
// when it is not -1.
void writeFile(const QString& root, const QString& path, const QByteArray& bytes, int mode = -1);
// Writes the file at `path`, creating missing directories; false, without a
// failure of its own, when the file system refuses (for QVERIFY).
bool writeFileAt(const QString& path, const QByteArray& bytes);
void makeDir(const QString& root, const QString& path);
// A symbolic link root/path holding `target` as it is (it may dangle).
void makeLink(const QString& root, const QString& path, const QString& target);
QByteArray readFile(const QString& path);
// The file's permission bits, -1 when it does not exist.
int fileMode(const QString& path);

// The bytes of a gzip file holding `data`, as zlib's gzip writer makes them.
QByteArray gzip(const QByteArray& data);
// The same bytes with 16 of them in the middle flipped: for gzip data, a
// stream that zlib reports as damaged.
QByteArray damaged(QByteArray bytes);
// Varied bytes that do not compress to nothing, the same for the same seed.
QByteArray varied(int size, int seed);
QString md5Hex(const QByteArray& bytes);

// The permission bits a new plain file and a new directory get from the
// process's umask.
int newFileMode();
int newDirMode();

} // namespace treebuilder
