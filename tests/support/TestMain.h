#pragma once

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

namespace testsupport {

// "-o FILE,FORMAT" (or "-o FILE") names one output per class: FILE gets the
// class name before its extension, so that several classes of one program
// do not overwrite each other's results ("-" stays standard output).
inline QStringList perClassArguments(int argc, char** argv, const char* className)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    for (int i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments.at(i) != QLatin1String("-o"))
            continue;
        QString& output = arguments[++i];
        const qsizetype comma = output.lastIndexOf(QLatin1Char(','));
        const QString file = comma < 0 ? output : output.left(comma);
        if (file == QLatin1String("-"))
            continue;
        const QFileInfo info(file);
        const QString suffix = info.completeSuffix();
        const QString base = suffix.isEmpty() ? file : file.left(file.size() - suffix.size() - 1);
        QString named = base + QLatin1Char('-') + QLatin1String(className);
        if (!suffix.isEmpty())
            named += QLatin1Char('.') + suffix;
        output = comma < 0 ? named : named + output.mid(comma);
    }
    return arguments;
}

// Runs one QtTest class; non-zero when any of its functions failed.
template <typename TestClass> int runTestClass(int argc, char** argv)
{
    TestClass test;
    return QTest::qExec(&test,
                        perClassArguments(argc, argv, TestClass::staticMetaObject.className()));
}

// Every test process gets a private system temporary directory, so that
// parallel test runs never meet on the argument file or the session
// directories, and nothing is left behind in the real one.
class PrivateTempDir
{
public:
    PrivateTempDir()
    {
        if (!dir.isValid()) {
            std::fprintf(stderr, "cannot create a private temp dir: %s\n",
                         qPrintable(dir.errorString()));
            std::abort();
        }
        qputenv("TMPDIR", QFile::encodeName(dir.path()));
    }

private:
    QTemporaryDir dir;
};

// Runs every class, or with a class name as the first argument only that
// class, passing it the remaining arguments (test functions, options).
template <typename... TestClasses> int runTestClasses(int argc, char** argv)
{
    const QByteArray chosen = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    const bool selects = ((chosen == TestClasses::staticMetaObject.className()) || ...);
    int status = 0;
    if (selects) {
        argv[1] = argv[0];
        ((status |= chosen == TestClasses::staticMetaObject.className()
                        ? runTestClass<TestClasses>(argc - 1, argv + 1)
                        : 0),
         ...);
        return status;
    }
    ((status |= runTestClass<TestClasses>(argc, argv)), ...);
    return status;
}

} // namespace testsupport

// A main() that runs several QtTest classes in one executable.
#define UPDATER_TEST_MAIN(...)                                                                     \
    int main(int argc, char** argv)                                                                \
    {                                                                                              \
        testsupport::PrivateTempDir privateTemp;                                                   \
        QCoreApplication app(argc, argv);                                                          \
        return testsupport::runTestClasses<__VA_ARGS__>(argc, argv);                               \
    }
