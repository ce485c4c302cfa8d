// The installation's mirrors.ini as the engine loads it, followed by a run
// that takes every download slot and gives them all back.

#include "FuzzSupport.h"

#include "download/Mirrors.h"

namespace {
// The same number as in versionSuffix: initDefault gets this one and the URLs are checked against
// the text, so both must change together.
constexpr int version = 31;
const QString versionSuffix = QStringLiteral("/31");

bool hasWebScheme(const QString& url)
{
    return url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
           url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzsupport::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = fuzzsupport::privatePath(QStringLiteral("mirrors.ini"));
    fuzzsupport::writeIniFile(path, fuzzsupport::bytesOf(data, size));

    Mirrors mirrors;
    FUZZ_REQUIRE(mirrors.initDefault(path, version), "initDefault failed");

    const QList<FTPSiteAccessData>& list = mirrors.getMirrorList();
    // Every mirror comes from a line of its own.
    const qsizetype lines = fuzzsupport::bytesOf(data, size).count('\n') + 1;
    // The added 1 stands for a last line without a newline: "a\nb" holds one newline but two
    // lines.
    FUZZ_REQUIRE(list.size() <= lines, "%lld mirrors from %lld lines",
                 static_cast<long long>(list.size()), static_cast<long long>(lines));
    for (const FTPSiteAccessData& mirror : list) {
        FUZZ_REQUIRE(!mirror.name.isNull(), "a mirror with the null name");
        FUZZ_REQUIRE(mirror.url.endsWith(versionSuffix), "URL \"%s\" misses the version",
                     qPrintable(mirror.url));
        FUZZ_REQUIRE(mirror.retries >= 1, "%d retries", mirror.retries);
        FUZZ_REQUIRE(mirror.maxUseCount == (hasWebScheme(mirror.url) ? 3 : 1),
                     "%d slots for \"%s\"", mirror.maxUseCount, qPrintable(mirror.url));
        FUZZ_REQUIRE(mirror.useCount == 0 && mirror.errorCount == 0, "counts do not start at 0");
    }

    int slotCount = 0, used = 0;
    mirrors.calcUseStats(slotCount, used);
    QStringList taken;
    // Nothing is released inside the loop, so a call that finds no mirror before slotCount calls
    // are through means the statistics promise more slots than are given.
    for (int i = 0; i < slotCount; ++i) {
        FTPSiteAccessData chosen;
        const int result = mirrors.getRandomMirror(chosen);
        FUZZ_REQUIRE(result == Mirrors::MirrorFound, "slot %d of %d not given: %d", i, slotCount,
                     result);
        // A mirror with 3 slots is listed three times here, which gives one release for each slot
        // taken.
        taken.append(chosen.name);
    }
    FTPSiteAccessData none;
    const int last = mirrors.getRandomMirror(none);
    // With no mirrors the loop above did not run, and the answer must tell that case from a list
    // whose slots are all taken.
    FUZZ_REQUIRE(last == (list.isEmpty() ? Mirrors::NoMirrors : Mirrors::AllMirrorsBusy),
                 "with every slot taken the answer is %d", last);
    for (const QString& name : taken)
        mirrors.releaseMirror(name);
    mirrors.calcUseStats(slotCount, used);
    FUZZ_REQUIRE(used == 0, "%d slots still used after giving all back", used);
    return 0;
}
