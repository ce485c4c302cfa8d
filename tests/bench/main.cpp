#include "TestMain.h"
#include "TestShapingProxy.h"

UPDATER_TEST_MAIN(TestShapingProxy)
