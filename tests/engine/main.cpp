#include "TestMain.h"
#include "TestUpdateIniData.h"

UPDATER_TEST_MAIN(TestUpdateIniData)
