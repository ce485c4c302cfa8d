/*
 * Supplies the entry point that runs the tests of TestUpdateProgram.
 */
#include "TestMain.h"
#include "TestUpdateProgram.h"

UPDATER_TEST_MAIN(TestUpdateProgram)
