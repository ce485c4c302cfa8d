/*
 * Hands the full-disk and hostile-mirror tests to the shared main macro.
 */
#include "TestFullDisk.h"
#include "TestHostileMirrors.h"
#include "TestMain.h"

UPDATER_TEST_MAIN(TestFullDisk, TestHostileMirrors)
