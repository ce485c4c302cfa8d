#include "TestDownloadTask.h"
#include "TestHostLookup.h"
#include "TestIniDownload.h"
#include "TestMain.h"
#include "TestMirrors.h"
#include "TestVerifiedDownloads.h"

UPDATER_TEST_MAIN(TestMirrors, TestDownloadTask, TestVerifiedDownloads, TestIniDownload,
                  TestHostLookup)
