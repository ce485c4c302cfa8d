#include "TestHostileProductIni.h"
#include "TestMain.h"
#include "TestPlanBuilder.h"
#include "TestPlanRecords.h"
#include "TestProductIniNames.h"

UPDATER_TEST_MAIN(TestPlanRecords, TestPlanBuilder, TestHostileProductIni, TestProductIniNames)
