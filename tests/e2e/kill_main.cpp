/*
 * Hands the kill-run tests alone to the shared main macro.
 */
#include "TestKillRuns.h"
#include "TestMain.h"

UPDATER_TEST_MAIN(TestKillRuns)
