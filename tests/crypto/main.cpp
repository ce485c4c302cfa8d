/*
 * Lists the six crypto test classes for UPDATER_TEST_MAIN, which supplies the program's entry
 * point.
 */
#include "TestCheckSignature.h"
#include "TestMain.h"
#include "TestMd5.h"
#include "TestOpensslInterop.h"
#include "TestPublicKey.h"
#include "TestRsaHelpers.h"
#include "TestSigningTools.h"

UPDATER_TEST_MAIN(TestRsaHelpers, TestPublicKey, TestOpensslInterop, TestSigningTools,
                  TestCheckSignature, TestMd5)
