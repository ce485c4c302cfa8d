#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <random>

// What a power loss may leave on the disk at any moment of a recorded run.
//
// The run is recorded by the preloaded recorder (tests/support/fsrecord) as
// operations on inodes: entries made, linked, removed and renamed in
// directories, data written and sizes set, modes changed, and syncs. The
// model starts from the trees below some directories, as they were before
// the run, and follows every operation on them.
//
// A crash after the first `count` operations leaves, under the model's
// assumptions:
//
//  - Strict: what POSIX promises and no more. The data written to a file
//    (and its size and mode) is on the disk once the file has been synced
//    after the write; an entry made, removed or renamed in a directory is
//    once that directory (for a rename, either of its two) has been synced
//    after it, or the whole file system has. Anything not yet on the disk
//    may or may not be there, each operation on its own: any subset of
//    them, in the order they were made.
//  - OrderedMetadata: a journalling file system's default, as ext4's: the
//    changes to entries, sizes and modes reach the disk in the order they
//    were made, so what a crash keeps of them is a prefix, which reaches at
//    least to the last sync of anything (a sync commits the journal); data
//    not synced may or may not be there, as in the strict model.
//
// In both, an operation that no longer makes sense on what was kept before
// it (a rename whose source is not there or whose target it may not
// replace, a new entry where one is) is left out, as the file system would
// have refused it; an operation is never torn. Inodes that lose every name
// are gone, with everything below them: the removal of a directory kept
// while removals in it were lost leaves nothing to name them.
//
// A memory file system (a temporary directory in RAM) keeps nothing: the
// roots marked so are empty after every crash.
class CrashModel
{
public:
    enum Persistence { Strict, OrderedMetadata };

    // The trees to follow, walked now: each root with the names below it
    // that are neither followed nor touched when a state is laid out
    // (relative paths).
    bool start(const QStringList& roots, const QStringList& untouched = {});
    // The recorder's log of the run that followed.
    bool readLog(const QString& logPath);
    QString errorString() const { return error; }

    int operationCount() const { return int(operations.size()); }
    // The operations that are syncs, by index.
    QList<int> syncPoints() const;
    // What the operation at `index` is, for a report.
    QString describe(int index) const;

    // One state a crash after `count` operations may leave.
    struct State
    {
        int count = 0;
        Persistence persistence = Strict;
        // The operations kept, by index, below `count`.
        QList<bool> kept;
        // Roots whose contents are lost (a memory file system).
        QList<bool> lostRoots;
        QString label;
    };
    // The state where only what must be on the disk is (`share` 0), where
    // everything is (1), or a random mix of what may be (0.5): `random`
    // chooses the operations kept and, for the ordered model, the prefix.
    State crash(int count, Persistence persistence, double share, std::mt19937& random) const;

    // What trials over many states found.
    struct Summary
    {
        int points = 0;
        int states = 0;
        int diverged = 0;
        QMap<QString, int> statesOf; // by model
        QMap<QString, int> divergedOf;
        QStringList failures; // the first few with what went wrong
        QString report() const;
    };
    // `statesPerPoint` states at every point, alternating between the two
    // models and between keeping some, none and all of what may be lost;
    // the root `memoryRoot` (-1: none) is lost in every other state of each
    // model. `trial` lays a state out and checks it: empty when it
    // converged, else what went wrong.
    Summary trials(const QList<int>& points, int statesPerPoint, std::mt19937& random,
                   int memoryRoot, const std::function<QString(const State&)>& trial,
                   int described = 3) const;

    // Lays `state` out in the roots on disk, replacing everything in them
    // but the untouched names. `inodes` receives, for every inode number of
    // the recorded run still in use at the crash, the number the file laid
    // out for it got: a power loss keeps inode numbers, a copy does not.
    bool layOut(const State& state, QHash<quint64, quint64>* inodes) const;

    // Crash points spread over the run: `count` operation counts, half of
    // them right after syncs (where what is on the disk changes), the rest
    // anywhere; the start and the end of the run among them.
    QList<int> spreadPoints(int count, std::mt19937& random) const;

private:
    enum Kind {
        Create = 1,
        Tmpfile = 2,
        Link = 3,
        Unlink = 4,
        Rename = 5,
        Write = 6,
        SetSize = 7,
        Chmod = 8,
        Sync = 9,
        SyncAll = 10,
    };
    enum NodeType { FileNode, DirNode, LinkNode };
    struct Node
    {
        NodeType type = FileNode;
        quint32 mode = 0;
        QByteArray content; // a file's bytes, a link's target
        QMap<QByteArray, int> entries;
    };
    struct Operation
    {
        Kind kind = Sync;
        int dir = -1;
        QByteArray name;
        int toDir = -1;
        QByteArray toName;
        int node = -1;
        quint64 offset = 0;
        QByteArray data;
        quint32 mode = 0;
        quint32 flags = 0;
        bool metadata = false;
        // Create and Tmpfile: the inode number the new node had in the run.
        quint64 inode = 0;
    };

    bool fail(const QString& text) const;
    int walk(const QString& path, const QString& relative, const QStringList& untouched);
    // Whether operation `index` is on the disk for certain at a crash after
    // `count` operations, under the strict rule.
    bool syncedBefore(int index, int count) const;
    static bool apply(QList<Node>& nodes, const Operation& operation);
    // Empties `dir` but for the untouched names and the directories above
    // them.
    bool clear(const QString& dir) const;
    bool writeTree(const QList<Node>& nodes, int node, const QString& path,
                   QHash<int, QString>& written) const;

    QList<Node> initial;
    QHash<quint64, int> startInodes; // inode number -> node, before the run
    QList<QString> rootPaths;
    QList<int> rootNodes;
    QStringList untouchedPaths; // absolute
    QList<Operation> operations;
    // Node -> the indices of the operations that synced it; and those that
    // synced everything.
    QHash<int, QList<int>> syncsOf;
    QList<int> syncAlls;
    int nodeCount = 0;
    mutable QString error;
};
