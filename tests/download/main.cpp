#include "TestDownloadTask.h"
#include "TestMain.h"
#include "TestMirrors.h"

UPDATER_TEST_MAIN(TestMirrors, TestDownloadTask)
