#include "atomic_file.h"

#include "imaging/system/platform.h"

#include <QFile>

#include <algorithm>
#include <cerrno>

namespace zarvex {

namespace {

// Hands an encoder's writes on to the file, repeating a write that stops part way, and keeps
// the first failure: some encoders ignore what their writes return (the JPEG writer takes a write
// that a full disk cut short as done), so the save asks this device afterwards instead.
// Given the descriptor of a file that is synced at the end, it also has the system start
// writing what it holds every kWritebackStep bytes, so that the disk works while the rest is
// still being copied and the final sync has less left to wait for.
class CompleteWrites : public QIODevice {
public:
    static constexpr qint64 kWritebackStep = qint64{2} << 20;

    explicit CompleteWrites(QIODevice& target, int syncedFd = -1) : target_(target), syncedFd_(syncedFd)
    {
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }
    bool Failed() const { return failed_; }
    int SystemError() const { return systemError_; }
    bool isSequential() const override { return target_.isSequential(); }
    bool seek(qint64 pos) override { return !failed_ && QIODevice::seek(pos) && target_.seek(pos); }
    qint64 size() const override { return target_.size(); }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override
    {
        for (qint64 done = 0; !failed_ && done < size;) {
            const qint64 piece = syncedFd_ < 0 ? size - done : std::min(size - done, kWritebackStep - unstarted_);
            const qint64 n = target_.write(data + done, piece);
            if (n <= 0) {
                failed_ = true;
                systemError_ = errno;
                setErrorString(target_.errorString());
            }
            done += n;
            StartWritebackEvery(n);
        }
        return failed_ ? -1 : size;
    }

private:
    // Only a start: the sync at the end still waits for every byte and reports any failure.
    void StartWritebackEvery(qint64 written)
    {
        if (syncedFd_ < 0 || written <= 0 || (unstarted_ += written) < kWritebackStep)
            return;
        platform::StartWriteback(syncedFd_);
        unstarted_ = 0;
    }

    QIODevice& target_;
    const int syncedFd_;
    qint64 unstarted_ = 0;
    bool failed_ = false;
    int systemError_ = 0;
};

// Runs produce() into the opened file and says why it failed, if it did.
bool Produce(QIODevice& file, const FileProducer& produce, QString& message,
             int* systemError = nullptr, int syncedFd = -1)
{
    CompleteWrites out(file, syncedFd);
    const bool produced = produce(out, message);
    if (out.Failed()) {
        message = out.errorString(); // the system's own words: "No space left on device"
        if (systemError != nullptr)
            *systemError = out.SystemError();
        return false;
    }
    // A producer that fails without a failed write and without words (an image writer that
    // stopped part way) leaves the message empty: the output is incomplete.
    return produced;
}

// Runs produce() into the device, which is the file of descriptor syncedFd when that is not -1.
SaveResult WriteContent(QIODevice& device, const FileProducer& produce, int syncedFd)
{
    QString message;
    int systemError = 0;
    if (!Produce(device, produce, message, &systemError, syncedFd))
        return SaveResult::WriteFailure(systemError, message);
    return {};
}

} // namespace

void RemoveUnfinishedFiles() noexcept { platform::RemoveUnfinishedFiles(); }

SaveResult WriteFileAtomically(const QByteArray& nativePath, const FileProducer& produce, Existing existing,
                               Temporary kind)
{
    return platform::WriteWhole(
        nativePath, [&produce](QIODevice& device, int fd) { return WriteContent(device, produce, fd); }, existing,
        kind);
}

SaveResult WriteToDevice(QIODevice& device, const FileProducer& produce)
{
    return WriteContent(device, produce, -1);
}

SaveResult WriteFileAtomically(const QString& path, const FileProducer& produce)
{
    // The same save by the bytes of the name: a temporary file that fits any name the target
    // fits, and one that a process ended part way does not leave behind.
    return WriteFileAtomically(QFile::encodeName(path), produce);
}

} // namespace zarvex
