#include "TestChannelRollout.h"
#include "TestPublishSafety.h"
#include "TestReplyRateLimiter.h"
#include "TestUpdatePublish.h"
#include "TestUpdateServer.h"

#include "TestMain.h"

UPDATER_TEST_MAIN(TestUpdateServer, TestReplyRateLimiter, TestChannelRollout, TestUpdatePublish,
                  TestPublishSafety)
