/*
 * Turns the return value of run() into the runResult signal.
 */
#include "tasks/ASyncFunc.h"

void ASyncFunc::execute()
{
    emit runResult(run());
}
