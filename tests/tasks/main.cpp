#include "TestASyncTask.h"
#include "TestComposedTask.h"
#include "TestMain.h"
#include "TestTaskSpecification.h"

UPDATER_TEST_MAIN(TestTaskSpecification, TestComposedTask, TestASyncTask)
