#include "TestMain.h"
#include "TestNginxMirrors.h"
#include "TestUpdateRuns.h"

UPDATER_TEST_MAIN(TestNginxMirrors, TestUpdateRuns)
