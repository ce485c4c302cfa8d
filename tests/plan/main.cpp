#include "TestMain.h"
#include "TestPlanRecords.h"

UPDATER_TEST_MAIN(TestPlanRecords)
