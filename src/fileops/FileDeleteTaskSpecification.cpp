#include "fileops/FileDeleteTaskSpecification.h"

#include "app/Configuration.h"
#include "filesystem/LinkSafeFileOps.h"
#include "tasks/ASyncFunc.h"

namespace {

class FileDeleteFunc : public ASyncFunc
{
public:
    explicit FileDeleteFunc(const QString& path)
        : files(Configuration::installationFiles())
        , path(path)
    {}
    bool run() override { return files.removeFile(path); }

private:
    const LinkSafeFileOps files;
    // The function's own copy, so run() needs nothing from the task that created it.
    const QString path;
};

} // namespace

FileDeleteTaskSpecification::FileDeleteTaskSpecification(bool mustSucceed, const QString& filePath,
                                                         QObject* parent,
                                                         double parentProgressRange)
    : ASyncTaskSpecification(parent, parentProgressRange)
    , mustSucceed(mustSucceed)
    , path(filePath)
{}

ASyncFunc* FileDeleteTaskSpecification::createFunction()
{
    return new FileDeleteFunc(path);
}

void FileDeleteTaskSpecification::runDone(bool removed)
{
    // A result that arrives after the task has left Running is dropped, so it cannot end the task
    // a second time.
    if (state != Running)
        return;
    // A file that is not there counts as not deleted.
    if (mustSucceed && !removed) {
        emit message(tr("Could not delete '%1'").arg(path));
        ASyncTaskSpecification::runDone(false);
        return;
    }
    ASyncTaskSpecification::runDone(true);
}
