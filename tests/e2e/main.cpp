#include "TestExitCodes.h"
#include "TestMain.h"
#include "TestMirrorFaults.h"
#include "TestNginxMirrors.h"
#include "TestPatchedRuns.h"
#include "TestUpdateRuns.h"

UPDATER_TEST_MAIN(TestNginxMirrors, TestUpdateRuns, TestMirrorFaults, TestExitCodes,
                  TestPatchedRuns)
