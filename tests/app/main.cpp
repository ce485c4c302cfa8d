/*
 * Passes the test classes of this directory to the UPDATER_TEST_MAIN macro.
 */
#include "TestConfiguration.h"
#include "TestIniStoredObjects.h"
#include "TestProcessTools.h"
#include "TestUpdateChecker.h"

#include "TestMain.h"

UPDATER_TEST_MAIN(TestConfiguration, TestUpdateChecker, TestProcessTools, TestIniStoredObjects)
