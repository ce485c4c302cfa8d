#include "TestCliOptions.h"
#include "TestConfiguration.h"
#include "TestIniStoredObjects.h"
#include "TestProcessTools.h"
#include "TestUpdateChecker.h"

#include "TestMain.h"

UPDATER_TEST_MAIN(TestCliOptions, TestConfiguration, TestUpdateChecker, TestProcessTools,
                  TestIniStoredObjects)
