#include "TestUpdateVerify.h"

#include "TestMain.h"

UPDATER_TEST_MAIN(TestUpdateVerify)
