#include "TestMain.h"
#include "TestPowerLoss.h"

UPDATER_TEST_MAIN(TestPowerLoss)
