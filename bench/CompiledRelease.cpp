#include "CompiledRelease.h"

#include "SyntheticRelease.h"
#include "TimedRun.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator64>
#include <QStandardPaths>

#include <cstring>
#include <deque>
#include <memory>
#include <stdexcept>

namespace {

const char* const LibraryNames[] = {"client",  "audio",  "voice", "net",   "ui",    "render",
                                    "physics", "script", "store", "chat",  "media", "input",
                                    "locale",  "crash",  "patch", "video", "social"};
constexpr int LibraryNameCount = int(sizeof LibraryNames / sizeof *LibraryNames);
const char* const Words[] = {"stone",  "river", "lantern", "harbor", "voice", "signal", "amber",
                             "copper", "quiet", "meadow",  "falcon", "ember", "tide",   "north",
                             "velvet", "orbit", "cinder",  "marsh",  "glass", "thorn"};
constexpr int WordCount = int(sizeof Words / sizeof *Words);

[[noreturn]] void fail(const QString& text)
{
    throw std::runtime_error(text.toStdString());
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        fail(QStringLiteral("cannot write ") + path);
}

QByteArray hex(quint64 value)
{
    return "0x" + QByteArray::number(value, 16) + "ull";
}

QByteArray words(QRandomGenerator64& random, int count)
{
    QByteArray text;
    for (int i = 0; i < count; ++i)
        text += QByteArray(i ? " " : "") + Words[random.bounded(WordCount)];
    return text;
}

QString libraryName(int library)
{
    return QString::fromLatin1(LibraryNames[library % LibraryNameCount]) +
           (library >= LibraryNameCount ? QString::number(library / LibraryNameCount) : QString());
}

// Runs the commands, up to `jobs` at once, their output at the end of `log`.
void runAll(const QList<QStringList>& commands, int jobs, const QString& log)
{
    std::deque<std::unique_ptr<QProcess>> running;
    auto finishFirst = [&] {
        QProcess& process = *running.front();
        process.waitForFinished(-1);
        const QByteArray output = process.readAll();
        QFile file(log);
        if (file.open(QIODevice::Append))
            file.write(output);
        // A Ctrl-C reaches the compilers too: their failure is not the news.
        TimedRun::checkInterrupted();
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            fail(QStringLiteral("%1 failed; see %2").arg(process.arguments().join(' '), log));
        running.pop_front();
    };
    try {
        for (const QStringList& command : commands) {
            if (int(running.size()) >= jobs)
                finishFirst();
            auto process = std::make_unique<QProcess>();
            process->setProcessChannelMode(QProcess::MergedChannels);
            process->start(command.first(), command.mid(1));
            if (!process->waitForStarted())
                fail(QStringLiteral("cannot start ") + command.first());
            running.push_back(std::move(process));
        }
        while (!running.empty())
            finishFirst();
    } catch (...) {
        // On the way out, interrupted or failed: no compiler outlives the run.
        for (const auto& process : running) {
            process->kill();
            process->waitForFinished();
        }
        throw;
    }
}

// The executable must load its libraries and run (it prints its argc).
void checkRuns(const QString& program)
{
    QProcess process;
    process.start(program, {});
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0 || process.readAllStandardOutput() != "1\n")
        fail(QStringLiteral("%1 does not run: %2")
                 .arg(program, QString::fromLocal8Bit(process.readAllStandardError())));
}

QString compiler()
{
    const QString found = QStandardPaths::findExecutable(QStringLiteral("g++"));
    if (found.isEmpty())
        fail(QStringLiteral("g++ is not installed (apt-get install g++)"));
    return found;
}

} // namespace

CompiledRelease::CompiledRelease(const Options& options)
    : options(options)
{}

quint64 CompiledRelease::mix(std::initializer_list<quint64> values) const
{
    quint64 state = options.seed;
    for (const quint64 value : values) {
        state ^= value + 0x9E3779B97F4A7C15ull + (state << 6) + (state >> 2);
        state = (state ^ (state >> 31)) * 0xBF58476D1CE4E5B9ull;
    }
    return state ^ (state >> 29);
}

// Version 2 drops one source file of one library (never the executable's).
bool CompiledRelease::hasFile(int version, int library, int file) const
{
    const int dropped = 1 + int(mix({1}) % quint64(std::max(1, options.libraries - 1)));
    const int droppedFile = int(mix({2}) % quint64(options.filesPerLibrary));
    return version == 1 || library != dropped || file != droppedFile;
}

// Version 2 adds two functions to about one file in eight.
int CompiledRelease::functionCount(int version, int library, int file) const
{
    const bool grows = version == 2 && mix({3, quint64(library), quint64(file)}) % 8 == 0;
    return options.functionsPerFile + (grows ? 2 : 0);
}

QByteArray CompiledRelease::function(int version, int library, int file, int index) const
{
    // The shape comes from one seed, the constants from another that
    // version 2 changes for about one function in twenty.
    const quint64 key[] = {quint64(library), quint64(file), quint64(index)};
    QRandomGenerator64 shape(mix({4, key[0], key[1], key[2]}));
    const bool changed = version == 2 && mix({5, key[0], key[1], key[2]}) % 20 == 0;
    QRandomGenerator64 constant(mix({6, key[0], key[1], key[2], changed ? 1u : 0u}));
    const QByteArray name = "f" + QByteArray::number(file) + "_" + QByteArray::number(index);
    QByteArray code = "std::uint64_t " + name + "(std::uint64_t x)\n{\n";
    code += "    std::uint64_t a = " + hex(constant.generate()) + ", b = x ^ " +
            hex(constant.generate()) + ";\n";
    code +=
        "    for (unsigned i = 0; i < " + QByteArray::number(4 + shape.bounded(60)) + "u; ++i) {\n";
    code += "        a = (a ^ (b >> " + QByteArray::number(1 + shape.bounded(40)) + ")) * " +
            hex(constant.generate() | 1) + " + i;\n";
    code += "        b += (a << " + QByteArray::number(1 + shape.bounded(20)) +
            ") | Table[(a + i) % TableSize];\n";
    if (index > 0)
        code += "        if ((a & 0xfff) == " + QByteArray::number(constant.bounded(4096)) +
                ")\n            b ^= f" + QByteArray::number(file) + "_" +
                QByteArray::number(shape.bounded(index)) + "(a >> 3);\n";
    code += "    }\n    switch (b % " + QByteArray::number(3 + shape.bounded(9)) + ") {\n";
    const int cases = 2 + shape.bounded(7);
    for (int c = 0; c < cases; ++c) {
        code += "    case " + QByteArray::number(c) + ":\n        ";
        switch (shape.bounded(4)) {
        case 0:
            code += "a += " + hex(constant.generate()) + ";\n";
            break;
        case 1:
            code += "a ^= b >> " + QByteArray::number(1 + shape.bounded(50)) + ";\n";
            break;
        case 2:
            code += "a = a * " + hex(constant.generate()) + " + b;\n";
            break;
        default:
            code += "a -= std::strlen(Names[(b >> " + QByteArray::number(shape.bounded(30)) +
                    ") % NameCount]);\n";
        }
        code += "        break;\n";
    }
    code += "    default:\n        a ^= " + hex(constant.generate()) + ";\n    }\n";
    code += "    return a ^ b;\n}\n\n";
    return code;
}

QByteArray CompiledRelease::sourceFile(int version, int library, int file) const
{
    QRandomGenerator64 random(mix({7, quint64(library), quint64(file)}));
    const QByteArray space = QFile::encodeName(libraryName(library));
    QByteArray code =
        "#include <cstdint>\n#include <cstring>\n\nnamespace vox_" + space + " {\nnamespace {\n\n";
    const int tableSize = 256 << random.bounded(4);
    code += "constexpr unsigned TableSize = " + QByteArray::number(tableSize) +
            ";\nconst std::uint32_t Table[TableSize] = {";
    for (int i = 0; i < tableSize; ++i)
        code +=
            QByteArray(i % 8 ? " " : "\n    ") + QByteArray::number(random.generate() >> 32) + "u,";
    code += "\n};\n\nconst char* const Names[] = {";
    const int names = 4 + random.bounded(12);
    for (int i = 0; i < names; ++i)
        code += "\n    \"" + words(random, 2 + random.bounded(6)) + "\",";
    code += "\n};\nconstexpr unsigned NameCount = " + QByteArray::number(names) +
            ";\n\n} // namespace\n\n";
    const int count = functionCount(version, library, file);
    for (int i = 0; i < count; ++i)
        code += function(version, library, file, i);
    code += "std::uint64_t file" + QByteArray::number(file) + "(std::uint64_t x)\n{\n";
    code += "    static std::uint64_t (*const all[])(std::uint64_t) = {";
    for (int i = 0; i < count; ++i)
        code += QByteArray(i % 6 ? " " : "\n        ") + "f" + QByteArray::number(file) + "_" +
                QByteArray::number(i) + ",";
    code += "\n    };\n    std::uint64_t sum = 0;\n    for (auto* f : all)\n"
            "        sum += f(x + sum);\n    return sum;\n}\n\n} // namespace vox_" +
            space + "\n";
    return code;
}

QByteArray CompiledRelease::libraryEntry(int version, int library) const
{
    const QByteArray space = QFile::encodeName(libraryName(library));
    QByteArray declarations = "namespace vox_" + space + " {\n";
    QByteArray body;
    for (int file = 0; file < options.filesPerLibrary; ++file) {
        if (!hasFile(version, library, file))
            continue;
        declarations += "std::uint64_t file" + QByteArray::number(file) + "(std::uint64_t);\n";
        body += "    x = vox_" + space + "::file" + QByteArray::number(file) + "(x);\n";
    }
    return "#include <cstdint>\n\n" + declarations + "}\n\nextern \"C\" std::uint64_t vox_" +
           space + "_entry(std::uint64_t x)\n{\n" + body + "    return x;\n}\n";
}

// The executable: library 0 compiled in, and a call into every other.
QByteArray CompiledRelease::mainSource() const
{
    QByteArray declarations, body;
    for (int library = 0; library < options.libraries; ++library) {
        const QByteArray space = QFile::encodeName(libraryName(library));
        declarations += "extern \"C\" std::uint64_t vox_" + space + "_entry(std::uint64_t);\n";
        body += "        x = vox_" + space + "_entry(x);\n";
    }
    return "#include <cstdint>\n#include <cstdio>\n\n" + declarations +
           "\nint main(int argc, char**)\n{\n    std::uint64_t x = std::uint64_t(argc);\n"
           "    if (argc > 1) {\n" +
           body + "    }\n    std::printf(\"%llu\\n\", static_cast<unsigned long long>(x));\n}\n";
}

QList<CompiledRelease::Resource> CompiledRelease::resources(int version) const
{
    QList<Resource> list;
    auto add = [&](Kind kind, const QString& path, qint64 size, Edit edit = Same) {
        Resource resource{path, kind, size, mix({8, quint64(list.size())}), edit};
        if (version == 1)
            resource.edit = Same;
        if (version == 2 && edit == Replaced)
            resource.content = mix({9, quint64(list.size())});
        list << resource;
    };
    for (int i = 0; i < options.images; ++i) {
        const qint64 size = 20000 + qint64(mix({10, quint64(i)}) % 300000);
        const QString path =
            QStringLiteral("images/set-%1/image-%2.png").arg(i % 6).arg(i, 3, 10, QChar('0'));
        if (version == 2 && i == 7)
            list << Resource{}; // removed in 2; keeps the contents of the rest
        else
            add(Image, path, size, i == 5 ? Replaced : Same);
    }
    for (int i = 0; i < options.banks; ++i)
        add(Bank, QStringLiteral("sounds/bank-%1.bank").arg(i),
            (2 << 20) + qint64(mix({11, quint64(i)}) % (4 << 20)), i == 1 ? InPlace : Same);
    for (int i = 0; i < 40; ++i)
        add(Text, QStringLiteral("locale/strings-%1.txt").arg(i, 2, 10, QChar('0')),
            30000 + qint64(mix({12, quint64(i)}) % 150000), i == 2 || i == 9 ? Appended : Same);
    for (int i = 0; i < 100; ++i)
        add(Json, QStringLiteral("data/table-%1.json").arg(i, 2, 10, QChar('0')),
            5000 + qint64(mix({13, quint64(i)}) % 80000), i == 3 || i == 11 ? InPlace : Same);
    if (version == 2) {
        add(Json, QStringLiteral("data/events-winter.json"), 40000);
        add(Json, QStringLiteral("data/events-spring.json"), 25000);
        add(Image, QStringLiteral("images/new/badge.png"), 90000);
    }
    list.removeIf([](const Resource& r) { return r.path.isEmpty(); });
    return list;
}

QByteArray CompiledRelease::resourceBytes(const Resource& resource) const
{
    QRandomGenerator64 random(resource.content);
    QByteArray bytes;
    switch (resource.kind) {
    case Image:
        bytes.resize(qsizetype((resource.size + 7) / 8 * 8));
        random.fillRange(reinterpret_cast<quint64*>(bytes.data()), bytes.size() / 8);
        std::memcpy(bytes.data(), "\x89PNG\r\n\x1a\n", 8);
        bytes.truncate(qsizetype(resource.size));
        break;
    case Bank:
        bytes.resize(qsizetype(resource.size));
        SyntheticRelease::fill(resource.content, 0, bytes.data(), resource.size);
        break;
    case Text:
        while (bytes.size() < resource.size)
            bytes += "msg_" + QByteArray::number(bytes.size()) + " = " +
                     words(random, 3 + random.bounded(12)) + "\n";
        break;
    case Json:
        bytes = "{\n  \"items\": [\n";
        while (bytes.size() < resource.size)
            bytes += "    {\"id\": " + QByteArray::number(random.bounded(1000000)) +
                     ", \"name\": \"" + words(random, 2) +
                     "\", \"weight\": " + QByteArray::number(random.generateDouble(), 'f', 4) +
                     "},\n";
        bytes += "    {}\n  ]\n}\n";
        break;
    }
    if (resource.edit == InPlace) {
        // A few values changed where they are: the size stays.
        QRandomGenerator64 edit(resource.content ^ 0x5EED);
        for (int i = 0; i < 4; ++i) {
            const qsizetype at = qsizetype(edit.bounded(quint64(bytes.size() - 4096)));
            for (qsizetype j = at; j < at + (resource.kind == Bank ? 4096 : 48); ++j)
                bytes[j] = resource.kind == Bank ? char(edit.generate())
                           : bytes[j] >= '0' && bytes[j] <= '9'
                               ? char('0' + (bytes[j] - '0' + 3) % 10)
                               : bytes[j];
        }
    } else if (resource.edit == Appended) {
        QRandomGenerator64 more(resource.content ^ 0xADD);
        for (int i = 0; i < 60; ++i)
            bytes += "msg_added_" + QByteArray::number(i) + " = " + words(more, 6) + "\n";
    }
    return bytes;
}

void CompiledRelease::writeResources(int version, const QString& dir) const
{
    for (const Resource& resource : resources(version))
        writeFile(dir + QLatin1Char('/') + resource.path, resourceBytes(resource));
}

void CompiledRelease::compile(int version, const QString& root, int jobs) const
{
    const QString build = root + QStringLiteral("/build");
    const QString out = root + QStringLiteral("/%1/bin_macosx").arg(version);
    const QString gxx = compiler();
    const QString log = build + QStringLiteral("/compile.log");
    QList<QStringList> compiles, links;
    QStringList mainObjects, libraryFlags;
    // An object per distinct source: version 2 reuses version 1's objects
    // of the sources it left alone, as an incremental build does.
    auto object = [&](const QString& name, const QByteArray& source) {
        const QString hash = QString::fromLatin1(
            QCryptographicHash::hash(source, QCryptographicHash::Md5).toHex().left(16));
        const QString sourcePath = build + QStringLiteral("/src/%1-%2.cpp").arg(name, hash);
        const QString objectPath = build + QStringLiteral("/obj/%1-%2.o").arg(name, hash);
        if (!QFile::exists(objectPath)) {
            writeFile(sourcePath, source);
            QDir().mkpath(build + QStringLiteral("/obj"));
            compiles << QStringList{gxx,
                                    QStringLiteral("-std=c++17"),
                                    QStringLiteral("-O2"),
                                    QStringLiteral("-fPIC"),
                                    QStringLiteral("-c"),
                                    sourcePath,
                                    QStringLiteral("-o"),
                                    objectPath};
        }
        return objectPath;
    };
    for (int library = 0; library < options.libraries; ++library) {
        const QString name = libraryName(library);
        QStringList objects;
        for (int file = 0; file < options.filesPerLibrary; ++file)
            if (hasFile(version, library, file))
                objects << object(QStringLiteral("%1-%2").arg(name).arg(file),
                                  sourceFile(version, library, file));
        objects << object(name + QStringLiteral("-entry"), libraryEntry(version, library));
        if (library == 0) {
            mainObjects = objects;
            continue;
        }
        const QString lib = QStringLiteral("libvox_%1.dylib").arg(name);
        links << QStringList{gxx,
                             QStringLiteral("-shared"),
                             QStringLiteral("-s"),
                             QStringLiteral("-Wl,-soname,") + lib,
                             QStringLiteral("-o"),
                             out + QStringLiteral("/Frameworks/") + lib} +
                     objects;
        libraryFlags << QStringLiteral("-l:") + lib;
    }
    mainObjects << object(QStringLiteral("main"), mainSource());
    QDir().mkpath(out + QStringLiteral("/Frameworks"));
    QDir().mkpath(out + QStringLiteral("/MacOS"));
    runAll(compiles, jobs, log);
    runAll(links, jobs, log);
    runAll({QStringList{gxx, QStringLiteral("-s"), QStringLiteral("-o"),
                        out + QStringLiteral("/MacOS/vedizidav_ura")} +
            mainObjects +
            QStringList{QStringLiteral("-L") + out + QStringLiteral("/Frameworks"),
                        QStringLiteral("-Wl,-rpath,$ORIGIN/../Frameworks")} +
            libraryFlags},
           1, log);
}

void CompiledRelease::build(const QString& root, int jobs) const
{
    if (options.libraries < 2 || options.filesPerLibrary < 1 || options.functionsPerFile < 1)
        fail(QStringLiteral("a compiled release needs two libraries and a function"));
    for (int version = 1; version <= 2; ++version) {
        writeResources(version, root + QStringLiteral("/%1/client").arg(version));
        compile(version, root, jobs);
        checkRuns(root + QStringLiteral("/%1/bin_macosx/MacOS/vedizidav_ura").arg(version));
    }
}
