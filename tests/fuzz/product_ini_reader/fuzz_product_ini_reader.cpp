// The product ini reader against the INI settings reader, with which the
// publisher writes the file: both must read every input alike (keys, the
// order of the keys of sections, values), except where the comparison says
// why not (SettingsReaderAgreement.h).

#include "FuzzSupport.h"
#include "SettingsReaderAgreement.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzsupport::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = fuzzsupport::bytesOf(data, size);
    const QString path = fuzzsupport::privatePath(QStringLiteral("product.ini"));
    // Written here with a time stamp of its own, so that the settings
    // reader reads it afresh; the comparison writes the same bytes again.
    fuzzsupport::writeIniFile(path, bytes);
    const QString difference = settingsreader::difference(bytes, path, false);
    FUZZ_REQUIRE(difference.isEmpty(), "%s", qPrintable(difference));
    return 0;
}
