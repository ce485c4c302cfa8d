/*
 * Owns one worker, runs it, and deletes it with itself.
 */
#include "tasks/ASyncRun.h"

#include "tasks/ASyncFunc.h"

ASyncRun::ASyncRun(ASyncFunc* func)
    : func(func)
{
    setAutoDelete(true);
}

ASyncRun::~ASyncRun()
{
    delete func;
}

void ASyncRun::run()
{
    func->execute();
}
