// The version server's reply, as the updater takes it apart, and the field
// of a channel as start-up turns it into a version number.

#include "FuzzSupport.h"

#include "app/DecimalNumber.h"
#include "app/UpdateChecker.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzsupport::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray datagram = fuzzsupport::bytesOf(data, size);
    UpdateChecker checker(QString(), 0, 0);
    checker.parseReply(datagram);

    // What counts: the first 31 bytes, up to a NUL.
    QByteArray used = datagram.left(UpdateChecker::MaxReplyLength);
    if (used.contains('\0'))
        used.truncate(used.indexOf('\0'));

    const QByteArray fields[] = {checker.getClientStableVersion(), checker.getClientBetaVersion(),
                                 checker.getClientAlphaVersion()};
    QByteArrayList nonEmpty;
    for (const QByteArray& part : used.split(','))
        if (!part.isEmpty())
            nonEmpty.append(part);
    for (int i = 0; i < 3; ++i) {
        const QByteArray expected = i < nonEmpty.size() ? nonEmpty.at(i) : QByteArray();
        FUZZ_REQUIRE(fields[i] == expected, "field %d is \"%s\", not \"%s\"", i,
                     fields[i].toHex().constData(), expected.toHex().constData());
        // Start-up parses the field of its channel; anything goes here.
        const std::optional<int> version = DecimalNumber::toInt(QString::fromLocal8Bit(fields[i]));
        if (version)
            FUZZ_REQUIRE(!fields[i].isEmpty(), "an empty field gave the version %d", *version);
    }
    return 0;
}
