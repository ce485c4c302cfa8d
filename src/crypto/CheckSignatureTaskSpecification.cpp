#include "crypto/CheckSignatureTaskSpecification.h"

#include "crypto/CheckSigFunc.h"
#include "tasks/ErrorCode.h"

#include <utility>

CheckSignatureTaskSpecification::CheckSignatureTaskSpecification(QString filePath, QString md5Sum,
                                                                 bool cancelOnFailure,
                                                                 QObject* parent,
                                                                 double parentProgressRange)
    : ASyncTaskSpecification(parent, parentProgressRange)
    , filePath(std::move(filePath))
    , md5Sum(std::move(md5Sum))
    , cancelOnFailure(cancelOnFailure)
{}

void CheckSignatureTaskSpecification::execute()
{
    if (!knownDigest || knownDigest->isEmpty() || md5Sum.isEmpty()) {
        ASyncTaskSpecification::execute();
        return;
    }
    state = Running;
    runDone(CheckSigFunc::matches(*knownDigest, md5Sum));
}

ASyncFunc* CheckSignatureTaskSpecification::createFunction()
{
    // The shared digest is read only now, because its writer may fill it in after useKnownDigest()
    // was called.
    return new CheckSigFunc(filePath, md5Sum, knownDigest ? *knownDigest : QByteArray());
}

void CheckSignatureTaskSpecification::runDone(bool pass)
{
    if (state != Running)
        return;
    // checkDone comes first: retrying parents rebuild their sub-tasks in
    // their slot and so no longer hear this task's end.
    if (pass) {
        emit checkDone(true, this);
        finish();
        return;
    }
    const QString text = tr("Signature check failed for %1").arg(filePath);
    emit message(text);
    emit checkDone(false, this);
    if (cancelOnFailure)
        errorCancel(ErrorCode::install(), text);
    else
        finish();
}
