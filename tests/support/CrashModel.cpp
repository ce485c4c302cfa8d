#include "CrashModel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The recorder's rename flags.
constexpr quint32 NoReplace = 1;
constexpr quint32 Exchange = 2;

class LogReader
{
public:
    explicit LogReader(const QByteArray& bytes)
        : bytes(bytes)
    {}
    bool atEnd() const { return at >= bytes.size(); }
    bool ok() const { return good; }
    quint32 u32() { return take<quint32>(); }
    quint64 u64() { return take<quint64>(); }
    QByteArray data()
    {
        const quint32 size = u32();
        if (!good || at + qint64(size) > bytes.size()) {
            good = false;
            return QByteArray();
        }
        const QByteArray result = bytes.mid(at, size);
        at += size;
        return result;
    }

private:
    template <typename T> T take()
    {
        T value{};
        if (at + qint64(sizeof value) > bytes.size()) {
            good = false;
            return value;
        }
        memcpy(&value, bytes.constData() + at, sizeof value);
        at += sizeof value;
        return value;
    }

    const QByteArray& bytes;
    qint64 at = 0;
    bool good = true;
};

} // namespace

bool CrashModel::fail(const QString& text) const
{
    error = text;
    return false;
}

int CrashModel::walk(const QString& path, const QString& relative, const QStringList& untouched)
{
    struct stat status;
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    // A file with several names is one node.
    if (!S_ISDIR(status.st_mode) && startInodes.contains(quint64(status.st_ino)))
        return startInodes.value(quint64(status.st_ino));
    Node node;
    node.mode = status.st_mode;
    if (S_ISDIR(status.st_mode)) {
        node.type = DirNode;
    } else if (S_ISLNK(status.st_mode)) {
        node.type = LinkNode;
        char target[4096];
        const ssize_t length =
            ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
        node.content = length > 0 ? QByteArray(target, int(length)) : QByteArray();
    } else if (S_ISREG(status.st_mode)) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return -1;
        node.content = file.readAll();
    } else {
        return -1;
    }
    const int id = int(initial.size());
    initial.append(node);
    startInodes.insert(quint64(status.st_ino), id);
    if (node.type != DirNode)
        return id;
    const QDir dir(path);
    for (const QString& name :
         dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QString childRelative =
            relative.isEmpty() ? name : relative + QLatin1Char('/') + name;
        if (untouched.contains(childRelative))
            continue;
        const int child = walk(dir.filePath(name), childRelative, untouched);
        if (child >= 0)
            initial[id].entries.insert(QFile::encodeName(name), child);
    }
    return id;
}

bool CrashModel::start(const QStringList& roots, const QStringList& untouched)
{
    initial.clear();
    startInodes.clear();
    rootPaths.clear();
    rootNodes.clear();
    untouchedPaths.clear();
    for (const QString& root : roots) {
        const int node = walk(root, QString(), untouched);
        if (node < 0 || initial[node].type != DirNode)
            return fail(QStringLiteral("cannot walk ") + root);
        rootPaths << root;
        rootNodes << node;
    }
    for (const QString& root : roots)
        for (const QString& name : untouched)
            untouchedPaths << QDir(root).filePath(name);
    nodeCount = int(initial.size());
    return true;
}

bool CrashModel::readLog(const QString& logPath)
{
    QFile file(logPath);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read the log ") + logPath);
    const QByteArray bytes = file.readAll();
    operations.clear();
    syncsOf.clear();
    syncAlls.clear();
    nodeCount = int(initial.size());
    QHash<quint64, int> current = startInodes;
    LogReader log(bytes);
    const auto known = [&current](quint64 inode) { return current.value(inode, -1); };
    while (!log.atEnd()) {
        Operation op;
        op.kind = Kind(log.u32());
        switch (op.kind) {
        case Create:
        case Tmpfile: {
            if (op.kind == Create) {
                op.dir = known(log.u64());
                op.name = log.data();
            }
            op.inode = log.u64();
            op.mode = log.u32();
            if (op.kind == Create)
                op.data = log.data(); // a link's target
            if (op.kind == Create && op.dir < 0)
                continue; // outside the trees followed
            op.node = nodeCount++;
            current.insert(op.inode, op.node);
            op.metadata = op.kind == Create;
            break;
        }
        case Link:
            op.dir = known(log.u64());
            op.name = log.data();
            op.node = known(log.u64());
            if (op.dir < 0 || op.node < 0)
                continue;
            op.metadata = true;
            break;
        case Unlink:
            op.dir = known(log.u64());
            op.name = log.data();
            if (op.dir < 0)
                continue;
            op.metadata = true;
            break;
        case Rename:
            op.dir = known(log.u64());
            op.name = log.data();
            op.toDir = known(log.u64());
            op.toName = log.data();
            op.flags = log.u32();
            if (op.dir < 0 || op.toDir < 0)
                continue;
            op.metadata = true;
            break;
        case Write:
            op.node = known(log.u64());
            op.offset = log.u64();
            op.data = log.data();
            if (op.node < 0)
                continue;
            break;
        case SetSize:
            op.node = known(log.u64());
            op.offset = log.u64();
            if (op.node < 0)
                continue;
            break;
        case Chmod:
            op.node = known(log.u64());
            op.mode = log.u32();
            if (op.node < 0)
                continue;
            op.metadata = true;
            break;
        case Sync:
            op.node = known(log.u64());
            if (op.node < 0)
                continue;
            syncsOf[op.node] << int(operations.size());
            break;
        case SyncAll:
            syncAlls << int(operations.size());
            break;
        default:
            return fail(QStringLiteral("unknown record %1 in the log").arg(int(op.kind)));
        }
        if (!log.ok())
            return fail(QStringLiteral("the log ends in the middle of a record"));
        operations.append(op);
    }
    return true;
}

QList<int> CrashModel::syncPoints() const
{
    QList<int> points;
    for (int i = 0; i < operations.size(); ++i)
        if (operations[i].kind == Sync || operations[i].kind == SyncAll)
            points << i;
    return points;
}

QString CrashModel::describe(int index) const
{
    if (index < 0 || index >= operations.size())
        return QStringLiteral("the end of the run");
    static const char* const names[] = {"",      "create", "tmpfile", "link", "unlink",  "rename",
                                        "write", "size",   "chmod",   "sync", "sync all"};
    const Operation& op = operations[index];
    QString text = QString::fromLatin1(names[op.kind]);
    if (!op.name.isEmpty())
        text += QLatin1Char(' ') + QString::fromUtf8(op.name);
    if (!op.toName.isEmpty())
        text += QStringLiteral(" -> ") + QString::fromUtf8(op.toName);
    if (op.kind == Write)
        text += QStringLiteral(" %1 bytes at %2").arg(op.data.size()).arg(op.offset);
    return text + QStringLiteral(" (node %1)").arg(op.node >= 0 ? op.node : op.dir);
}

bool CrashModel::syncedBefore(int index, int count) const
{
    const auto syncedBetween = [&](int node) {
        const QList<int> syncs = syncsOf.value(node);
        return std::any_of(syncs.cbegin(), syncs.cend(),
                           [&](int at) { return at > index && at < count; });
    };
    if (std::any_of(syncAlls.cbegin(), syncAlls.cend(),
                    [&](int at) { return at > index && at < count; }))
        return true;
    const Operation& op = operations[index];
    switch (op.kind) {
    case Create:
    case Link:
    case Unlink:
        return syncedBetween(op.dir);
    case Rename:
        return syncedBetween(op.dir) || syncedBetween(op.toDir);
    case Write:
    case SetSize:
    case Chmod:
        return syncedBetween(op.node);
    case Tmpfile:
    case Sync:
    case SyncAll:
        return true;
    }
    return true;
}

CrashModel::State CrashModel::crash(int count, Persistence persistence, double share,
                                    std::mt19937& random) const
{
    State state;
    state.count = std::clamp(count, 0, int(operations.size()));
    state.persistence = persistence;
    state.kept.fill(false, state.count);
    state.lostRoots.fill(false, rootPaths.size());
    std::uniform_real_distribution<double> coin(0.0, 1.0);
    const auto chosen = [&] { return share >= 1.0 || (share > 0.0 && coin(random) < share); };

    int prefix = state.count;
    if (persistence == OrderedMetadata) {
        // The journal holds everything up to the last sync at least.
        int lastSync = 0;
        for (int i = 0; i < state.count; ++i)
            if (operations[i].kind == Sync || operations[i].kind == SyncAll)
                lastSync = i + 1;
        if (share <= 0.0)
            prefix = lastSync;
        else if (share < 1.0)
            prefix = std::uniform_int_distribution<int>(lastSync, state.count)(random);
    }
    for (int i = 0; i < state.count; ++i) {
        const Operation& op = operations[i];
        if (persistence == OrderedMetadata && op.metadata)
            state.kept[i] = i < prefix;
        else
            state.kept[i] = syncedBefore(i, state.count) || chosen();
    }
    state.label = QStringLiteral("%1 after %2 of %3 operations (%4), %5 kept")
                      .arg(persistence == Strict ? QStringLiteral("strict")
                                                 : QStringLiteral("ordered metadata"))
                      .arg(state.count)
                      .arg(operations.size())
                      .arg(describe(state.count - 1))
                      .arg(share <= 0.0   ? QStringLiteral("nothing unsynced")
                           : share >= 1.0 ? QStringLiteral("everything")
                                          : QStringLiteral("some of the unsynced"));
    return state;
}

bool CrashModel::apply(QList<Node>& nodes, const Operation& op)
{
    const auto isEmptyDir = [&nodes](int node) {
        return nodes[node].type != DirNode || nodes[node].entries.isEmpty();
    };
    switch (op.kind) {
    case Create:
    case Link:
        if (nodes[op.dir].entries.contains(op.name))
            return false;
        nodes[op.dir].entries.insert(op.name, op.node);
        return true;
    case Unlink:
        // A directory whose removal is kept while removals in it were lost
        // takes them along: nothing is left to name them.
        return nodes[op.dir].entries.remove(op.name) > 0;
    case Rename: {
        QMap<QByteArray, int>& from = nodes[op.dir].entries;
        if (!from.contains(op.name))
            return false;
        const int moved = from.value(op.name);
        QMap<QByteArray, int>& to = nodes[op.toDir].entries;
        const bool taken = to.contains(op.toName);
        if (op.flags & Exchange) {
            if (!taken)
                return false;
            const int other = to.value(op.toName);
            to.insert(op.toName, moved);
            nodes[op.dir].entries.insert(op.name, other);
            return true;
        }
        if (taken && ((op.flags & NoReplace) || !isEmptyDir(to.value(op.toName))))
            return false;
        nodes[op.dir].entries.remove(op.name);
        nodes[op.toDir].entries.insert(op.toName, moved);
        return true;
    }
    case Write: {
        QByteArray& content = nodes[op.node].content;
        const qint64 end = qint64(op.offset) + op.data.size();
        if (content.size() < end)
            content.append(QByteArray(int(end - content.size()), '\0'));
        memcpy(content.data() + op.offset, op.data.constData(), size_t(op.data.size()));
        return true;
    }
    case SetSize: {
        QByteArray& content = nodes[op.node].content;
        if (qint64(op.offset) < content.size())
            content.truncate(qsizetype(op.offset));
        else
            content.append(QByteArray(int(op.offset - quint64(content.size())), '\0'));
        return true;
    }
    case Chmod:
        nodes[op.node].mode = op.mode;
        return true;
    case Tmpfile:
    case Sync:
    case SyncAll:
        return true;
    }
    return true;
}

bool CrashModel::writeTree(const QList<Node>& nodes, int node, const QString& path,
                           QHash<int, QString>& written) const
{
    const Node& dir = nodes[node];
    for (auto it = dir.entries.cbegin(); it != dir.entries.cend(); ++it) {
        const QString child = path + QLatin1Char('/') + QFile::decodeName(it.key());
        const QByteArray native = QFile::encodeName(child);
        const Node& entry = nodes[it.value()];
        if (written.contains(it.value()) && entry.type != DirNode) {
            if (::link(QFile::encodeName(written.value(it.value())).constData(),
                       native.constData()) != 0)
                return fail(QStringLiteral("cannot link ") + child);
            continue;
        }
        written.insert(it.value(), child);
        switch (entry.type) {
        case DirNode:
            // A directory that holds an untouched name is still there.
            if (::mkdir(native.constData(), 0700) != 0 && !QFileInfo(child).isDir())
                return fail(QStringLiteral("cannot make ") + child);
            if (!writeTree(nodes, it.value(), child, written))
                return false;
            break;
        case LinkNode:
            if (::symlink(entry.content.constData(), native.constData()) != 0)
                return fail(QStringLiteral("cannot link ") + child);
            continue;
        case FileNode: {
            const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            if (fd < 0)
                return fail(QStringLiteral("cannot write ") + child);
            const bool whole = ::write(fd, entry.content.constData(),
                                       size_t(entry.content.size())) == entry.content.size();
            ::close(fd);
            if (!whole)
                return fail(QStringLiteral("cannot write ") + child);
            break;
        }
        }
        if (::chmod(native.constData(), entry.mode & 07777) != 0)
            return fail(QStringLiteral("cannot set the mode of ") + child);
    }
    return true;
}

bool CrashModel::clear(const QString& dir) const
{
    for (const QFileInfo& entry : QDir(dir).entryInfoList(QDir::AllEntries | QDir::Hidden |
                                                          QDir::System | QDir::NoDotAndDotDot)) {
        const QString path = entry.filePath();
        if (untouchedPaths.contains(path))
            continue;
        const bool holdsUntouched =
            std::any_of(untouchedPaths.cbegin(), untouchedPaths.cend(), [&](const QString& kept) {
                return kept.startsWith(path + QLatin1Char('/'));
            });
        const bool removed = holdsUntouched                        ? clear(path)
                             : entry.isDir() && !entry.isSymLink() ? QDir(path).removeRecursively()
                                                                   : QFile::remove(path);
        if (!removed)
            return fail(QStringLiteral("cannot clear ") + path);
    }
    return true;
}

bool CrashModel::layOut(const State& state, QHash<quint64, quint64>* inodes) const
{
    QList<Node> nodes = initial;
    nodes.resize(nodeCount);
    for (int i = 0; i < state.count; ++i) {
        const Operation& op = operations[i];
        if (op.kind == Create || op.kind == Tmpfile) {
            // The node exists whether or not its name survives.
            Node& created = nodes[op.node];
            created.mode = op.mode;
            created.type = S_ISDIR(op.mode) ? DirNode : S_ISLNK(op.mode) ? LinkNode : FileNode;
            created.content = created.type == LinkNode ? op.data : QByteArray();
        }
        if (state.kept[i])
            apply(nodes, op);
    }
    for (int r = 0; r < rootPaths.size(); ++r) {
        if (state.lostRoots.value(r))
            nodes[rootNodes[r]].entries.clear();
        if (!clear(rootPaths[r]))
            return false;
    }
    QHash<int, QString> written;
    for (int r = 0; r < rootPaths.size(); ++r) {
        if (!writeTree(nodes, rootNodes[r], rootPaths[r], written))
            return false;
        ::chmod(QFile::encodeName(rootPaths[r]).constData(), nodes[rootNodes[r]].mode & 07777);
    }
    if (!inodes)
        return true;
    // The run's inode numbers as they stood at the crash.
    QHash<quint64, int> current = startInodes;
    for (int i = 0; i < state.count; ++i)
        if (operations[i].kind == Create || operations[i].kind == Tmpfile)
            current.insert(operations[i].inode, operations[i].node);
    inodes->clear();
    for (auto it = current.cbegin(); it != current.cend(); ++it) {
        const QString path = written.value(it.value());
        struct stat status;
        if (!path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &status) == 0)
            inodes->insert(it.key(), quint64(status.st_ino));
    }
    return true;
}

CrashModel::Summary CrashModel::trials(const QList<int>& points, int statesPerPoint,
                                       std::mt19937& random, int memoryRoot,
                                       const std::function<QString(const State&)>& trial,
                                       int described) const
{
    Summary summary;
    const double shares[] = {0.5, 0.0, 0.5, 1.0};
    int made = 0;
    for (const int point : points) {
        ++summary.points;
        for (int i = 0; i < statesPerPoint; ++i, ++made) {
            const Persistence persistence = made % 2 == 0 ? Strict : OrderedMetadata;
            State state = crash(point, persistence, shares[(made / 2) % 4], random);
            if (memoryRoot >= 0 && (made / 2) % 2 == 1) {
                state.lostRoots[memoryRoot] = true;
                state.label += QStringLiteral(", ") + rootPaths.value(memoryRoot) +
                               QStringLiteral(" in memory");
            }
            const QString model = persistence == Strict ? QStringLiteral("strict")
                                                        : QStringLiteral("ordered metadata");
            ++summary.states;
            ++summary.statesOf[model];
            const QString problem = trial(state);
            if (problem.isEmpty())
                continue;
            ++summary.diverged;
            ++summary.divergedOf[model];
            summary.failures << (summary.failures.size() < described
                                     ? state.label + QStringLiteral(":\n") + problem
                                     : state.label);
        }
    }
    return summary;
}

QString CrashModel::Summary::report() const
{
    QStringList lines;
    lines << QStringLiteral("%1 crash points, %2 states, %3 did not converge")
                 .arg(points)
                 .arg(states)
                 .arg(diverged);
    for (auto it = statesOf.cbegin(); it != statesOf.cend(); ++it)
        lines << QStringLiteral("  %1: %2 states, %3 did not converge")
                     .arg(it.key())
                     .arg(it.value())
                     .arg(divergedOf.value(it.key()));
    return lines.join(QLatin1Char('\n'));
}

QList<int> CrashModel::spreadPoints(int count, std::mt19937& random) const
{
    const int total = int(operations.size());
    QList<int> syncs = syncPoints();
    std::shuffle(syncs.begin(), syncs.end(), random);
    QList<int> points{0, total};
    for (int i = 0; i < syncs.size() && points.size() < count / 2; ++i)
        points << syncs[i] + 1;
    std::uniform_int_distribution<int> anywhere(0, total);
    while (points.size() < count)
        points << anywhere(random);
    std::sort(points.begin(), points.end());
    return points;
}
