#include "TestFastGunzip.h"

#include "TreeBuilder.h"
#include "ZlibReader.h"
#include "app/Configuration.h"
#include "fileops/FastGunzip.h"
#include "fileops/FileUnzipFunc.h"

#include <QTemporaryDir>
#include <QtTest>

#include <optional>

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

using namespace treebuilder;

// Lets the enum travel in a QVariant, which test columns and QFETCH rely on.
Q_DECLARE_METATYPE(FastGunzip::Outcome)

namespace {

// Bits of the flag byte at offset 3 of a gzip header. The optional fields follow the ten fixed
// bytes in the order extra, name, comment, header check, which is not the order of the bit values.
enum HeaderField { Extra = 0x04, Name = 0x08, Comment = 0x10, HeaderCrc = 0x02 };

// Low byte first, as gzip stores its numbers: the value 6 in two bytes becomes 06 00.
void appendLittleEndian(QByteArray& bytes, quint32 value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes.append(char((value >> (8 * i)) & 0xff));
}

// Compresses in a single deflate() call, which works because deflateBound() sizes the buffer for
// the whole result; the buffer is cut to total_out afterwards.
QByteArray rawDeflate(const QByteArray& data, int level)
{
    z_stream stream{};
    // Negative window bits give bare deflate data without zlib's own header and trailer, since
    // member() writes the gzip framing around it.
    if (deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        qFatal("deflateInit2");
    QByteArray out(int(deflateBound(&stream, uLong(data.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
        qFatal("deflate");
    out.resize(int(stream.total_out));
    deflateEnd(&stream);
    return out;
}

// One gzip member holding `data`, with the optional header fields `flags`.
QByteArray member(const QByteArray& data, int flags = 0, int level = 6,
                  const QByteArray& name = "name.bank")
{
    QByteArray bytes("\x1f\x8b\x08", 3);
    bytes.append(char(flags));
    appendLittleEndian(bytes, 1700000000, 4);
    bytes.append('\0').append('\3');
    if (flags & Extra) {
        appendLittleEndian(bytes, 6, 2);
        // One subfield: the id AB, the length 2 in two bytes, then xy. The size must be given
        // because of the zero byte inside.
        bytes.append("AB\2\0xy", 6);
    }
    if (flags & Name)
        bytes.append(name).append('\0');
    // Size 10 takes in the literal's terminating zero, which ends the field.
    if (flags & Comment)
        bytes.append("a comment", 10);
    // The check is the low half of the CRC-32 over all header bytes before it, so it has to be
    // added last.
    if (flags & HeaderCrc)
        appendLittleEndian(
            bytes,
            crc32(0, reinterpret_cast<const Bytef*>(bytes.constData()), uInt(bytes.size())) &
                0xffff,
            2);
    bytes.append(rawDeflate(data, level));
    appendLittleEndian(
        bytes,
        quint32(crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size()))), 4);
    appendLittleEndian(bytes, quint32(data.size()), 4);
    return bytes;
}

// Returns a copy with the lowest bit of one byte inverted. A negative position counts from the
// end: in a single member -8 is the first byte of the check sum and -1 the top byte of the size.
QByteArray flipped(QByteArray bytes, qsizetype at)
{
    if (at < 0)
        at += bytes.size();
    bytes[at] = char(bytes[at] ^ 0x01);
    return bytes;
}

} // namespace

void TestFastGunzip::unpacksAsZlibDoes_data()
{
    QTest::addColumn<QByteArray>("packed");
    QTest::addColumn<FastGunzip::Outcome>("decoder");

    const QByteArray text = varied(300000, 7);
    // Barely compressible: the packed data spans several reads, and is
    // large enough for its digest to be computed on a thread of its own.
    QByteArray noise(1500000, Qt::Uninitialized);
    quint32 x = 12345;
    for (char& c : noise) {
        // Bits 23 to 30 become the byte; the low bits of such a generator repeat after short
        // periods and would compress well.
        x = x * 1103515245u + 12345u;
        c = char(x >> 23);
    }
    QByteArray manyMembers;
    for (int i = 0; i < 200; ++i)
        manyMembers += member(varied(1000 + i, i));
    const QByteArray one = member(text);
    QByteArray methodSeven = one;
    // Offset 2 holds the compression method, which is 8 for deflate.
    methodSeven[2] = 7;
    QByteArray reservedFlag = one;
    reservedFlag[3] = char(0x20);

    // clang-format off
    // Taken by the fast decoder.
    QTest::newRow("one member as zlib writes it") << gzip(text) << FastGunzip::Unpacked;
    QTest::newRow("one member of noise, many reads") << member(noise) << FastGunzip::Unpacked;
    QTest::newRow("stored blocks") << member(noise, 0, 0) << FastGunzip::Unpacked;
    QTest::newRow("an empty member") << member(QByteArray()) << FastGunzip::Unpacked;
    QTest::newRow("two members") << member(text) + member(noise) << FastGunzip::Unpacked;
    QTest::newRow("200 small members") << manyMembers << FastGunzip::Unpacked;
    QTest::newRow("a name longer than a read") << member(text, Name, 6, QByteArray(300000, 'n')) << FastGunzip::Unpacked;
    QTest::newRow("extra field, name, comment, header check") << member(text, Extra | Name | Comment | HeaderCrc) << FastGunzip::Unpacked;
    // Left to zlib, which unpacks, passes through or refuses them.
    QTest::newRow("bytes after the last member") << one + "garbage" << FastGunzip::LeftToZlib;
    QTest::newRow("zeros after the last member") << one + QByteArray(512, '\0') << FastGunzip::LeftToZlib;
    QTest::newRow("one byte after the last member") << one + "x" << FastGunzip::LeftToZlib;
    QTest::newRow("half a magic after the last member") << one + "\x1f" << FastGunzip::LeftToZlib;
    QTest::newRow("a member's first bytes after the last member") << one + one.left(12) << FastGunzip::LeftToZlib;
    QTest::newRow("not gzip: passed through") << QByteArray("plain text, not packed\n") << FastGunzip::LeftToZlib;
    QTest::newRow("one byte") << QByteArray("\x1f") << FastGunzip::LeftToZlib;
    QTest::newRow("empty file") << QByteArray() << FastGunzip::LeftToZlib;
    QTest::newRow("method other than deflate") << methodSeven << FastGunzip::LeftToZlib;
    QTest::newRow("reserved header flag") << reservedFlag << FastGunzip::LeftToZlib;
    // The ten fixed bytes and name.bank with its zero fill offsets 0 to 19, so 20 is the first
    // byte of the header check.
    QTest::newRow("header check wrong") << flipped(member(text, Name | HeaderCrc), 20) << FastGunzip::LeftToZlib;
    QTest::newRow("check sum wrong") << flipped(one, -8) << FastGunzip::LeftToZlib;
    QTest::newRow("size wrong") << flipped(one, -1) << FastGunzip::LeftToZlib;
    QTest::newRow("damaged data") << damaged(one) << FastGunzip::LeftToZlib;
    QTest::newRow("cut short in the data") << one.left(one.size() / 2) << FastGunzip::LeftToZlib;
    QTest::newRow("cut short in the trailer") << one.left(one.size() - 3) << FastGunzip::LeftToZlib;
    QTest::newRow("cut short in the second member") << one + member(noise).left(5000) << FastGunzip::LeftToZlib;
    QTest::newRow("second member damaged") << one + flipped(member(text), -6) << FastGunzip::LeftToZlib;
    // clang-format on
}

void TestFastGunzip::unpacksAsZlibDoes()
{
    QFETCH(QByteArray, packed);
    QFETCH(FastGunzip::Outcome, decoder);

    QTemporaryDir tmp;
    QVERIFY2(tmp.isValid(), qPrintable(tmp.errorString()));
    writeFile(tmp.path(), "packed.gz", packed);
    const QString source = tmp.path() + "/packed.gz";
    const int fd = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    QByteArray reference;
    const std::optional<QByteArray> expected =
        zlibUnpack(fd, reference) ? std::optional<QByteArray>(reference) : std::nullopt;

    // The decoder alone: what it takes, it unpacks as zlib does.
    QByteArray decoded;
    int reason = 0;
    const FastGunzip::Outcome outcome = FastGunzip::unpack(
        fd,
        [&decoded](const char* data, std::size_t size) {
            decoded.append(data, qsizetype(size));
            return true;
        },
        &reason);
    ::close(fd);
    QCOMPARE(outcome, decoder);
    if (outcome == FastGunzip::Unpacked) {
        QVERIFY(expected.has_value());
        QCOMPARE(decoded, *expected);
    }

    // The unpacking as a whole: zlib's verdict, whichever decoder gave it.
    const QString target = tmp.path() + "/unpacked";
    int errorNumber = -1;
    QByteArray digest("stale");
    const bool ok = FileUnzipFunc::unzipFile(Configuration::installationFiles(), target, source,
                                             &errorNumber, QString(), &digest);
    QCOMPARE(ok, expected.has_value());
    if (ok)
        QCOMPARE(readFile(target), *expected);
    else
        QVERIFY2(!QFileInfo::exists(target), "a failed unpacking left its target");
    // The digest of what was written, where the fast decoder wrote it; the
    // check after the unpacking then reads the file again only otherwise.
    if (ok && outcome == FastGunzip::Unpacked) {
        QCOMPARE(digest, QCryptographicHash::hash(*expected, QCryptographicHash::Md5));
    } else {
        QVERIFY(digest.isEmpty());
    }
    QCOMPARE(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(),
             ok ? 2 : 1);
}

void TestFastGunzip::readErrorIsReported()
{
    // A directory opens but cannot be read.
    QTemporaryDir tmp;
    QVERIFY2(tmp.isValid(), qPrintable(tmp.errorString()));
    const int fd = ::open(QFile::encodeName(tmp.path()).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    int reason = 0;
    const FastGunzip::Outcome outcome = FastGunzip::unpack(
        fd, [](const char*, std::size_t) { return true; }, &reason);
    ::close(fd);
    // A failed read has its own outcome and passes on its errno, rather than being left to zlib.
    QCOMPARE(outcome, FastGunzip::ReadFailed);
    QCOMPARE(reason, EISDIR);
}
