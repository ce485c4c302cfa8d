#include "TestPublishSafety.h"
#include "TestUpdatePublish.h"
#include "TestUpdateServer.h"

#include "TestMain.h"

UPDATER_TEST_MAIN(TestUpdateServer, TestUpdatePublish, TestPublishSafety)
