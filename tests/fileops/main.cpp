#include "TestFastFileOps.h"
#include "TestFastGunzip.h"
#include "TestFileReplace.h"
#include "TestInstallPlan.h"
#include "TestInstallRecovery.h"
#include "TestJournalCodec.h"
#include "TestLinkSafeFileOps.h"
#include "TestLinkSafety.h"
#include "TestMain.h"
#include "TestRollbackJournal.h"
#include "TestSlowFileOps.h"
#include "TestTreeSnapshot.h"

UPDATER_TEST_MAIN(TestTreeSnapshot, TestRollbackJournal, TestFastFileOps, TestSlowFileOps,
                  TestFastGunzip, TestFileReplace, TestInstallPlan, TestLinkSafeFileOps,
                  TestLinkSafety, TestInstallRecovery, TestJournalCodec)
