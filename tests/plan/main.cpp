#include "TestHostileProductIni.h"
#include "TestMain.h"
#include "TestPackedPathList.h"
#include "TestPlanBuilder.h"
#include "TestPlanFileChecks.h"
#include "TestPlanRecords.h"
#include "TestProductIniNames.h"

UPDATER_TEST_MAIN(TestPlanRecords, TestPlanBuilder, TestPlanFileChecks, TestHostileProductIni,
                  TestProductIniNames, TestPackedPathList)
