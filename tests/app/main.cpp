#include "TestConfiguration.h"
#include "TestProcessTools.h"
#include "TestUpdateChecker.h"

#include "TestMain.h"

UPDATER_TEST_MAIN(TestConfiguration, TestUpdateChecker, TestProcessTools)
