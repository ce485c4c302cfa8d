#include "TestInstallationLock.h"
#include "TestMain.h"

UPDATER_TEST_MAIN(TestInstallationLock)
