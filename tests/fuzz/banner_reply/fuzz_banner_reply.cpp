// The banner server's reply as the banner lookup takes it apart, and the
// addresses as the engine then judges them.

#include "FuzzSupport.h"

#include "ui/Banner.h"

#include <QUrl>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // Has to come before the first input, as it creates the application object.
    fuzzsupport::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray datagram = fuzzsupport::bytesOf(data, size);
    const std::optional<std::pair<QString, QString>> fields = Banner::parseReply(datagram);

    // Commas beyond the length limit do not count, so the expectation is cut there too: "a,b"
    // gives two fields, "ab" and "a,b,c" give none.
    const QByteArray used = datagram.left(Banner::MaxReplyLength);
    FUZZ_REQUIRE(fields.has_value() == (used.count(',') == 1), "%lld commas, %s",
                 static_cast<long long>(used.count(',')), fields ? "two fields" : "no fields");
    if (!fields)
        return 0;
    // Latin-1 turns each byte into one character, so this comparison works for any input.
    FUZZ_REQUIRE(fields->first + QLatin1Char(',') + fields->second == QString::fromLatin1(used),
                 "the fields are not the reply's text");
    for (const QString& field : {fields->first, fields->second}) {
        // No result is checked: parsing must merely survive any text.
        const QUrl url(field);
        if (url.isValid())
            (void)url.host();
    }
    return 0;
}
