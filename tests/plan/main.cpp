#include "TestMain.h"
#include "TestPlanBuilder.h"
#include "TestPlanRecords.h"

UPDATER_TEST_MAIN(TestPlanRecords, TestPlanBuilder)
