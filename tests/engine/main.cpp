#include "TestMain.h"
#include "TestMainTask.h"
#include "TestSupportLog.h"
#include "TestUpdateEngine.h"
#include "TestUpdateIniData.h"

UPDATER_TEST_MAIN(TestUpdateIniData, TestUpdateEngine, TestMainTask, TestSupportLog)
