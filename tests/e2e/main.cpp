#include "TestMain.h"
#include "TestNginxMirrors.h"

UPDATER_TEST_MAIN(TestNginxMirrors)
