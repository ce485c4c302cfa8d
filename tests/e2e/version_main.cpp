/*
 * Hands just the version-query tests, which need a fixed port, to the main macro.
 */
#include "TestMain.h"
#include "TestVersionQuery.h"

UPDATER_TEST_MAIN(TestVersionQuery)
