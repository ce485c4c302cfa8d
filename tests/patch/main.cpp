#include "TestMain.h"
#include "TestPatchApplier.h"
#include "TestPatchList.h"

UPDATER_TEST_MAIN(TestPatchApplier, TestPatchList)
