#include "TestFullDisk.h"
#include "TestMain.h"

UPDATER_TEST_MAIN(TestFullDisk)
