/*
 * Decodes a picture on a second thread while the caller already works on its rows.
 * BackgroundDecode shares a whole JPEG picture with its thread and falls back to decoding on the
 * calling thread; StreamedDecode passes rows of a JPEG, TIFF or PNG through a ring and returns
 * false when it cannot start. In both, Start opens the file and begins the reader before the
 * thread exists, and Finish joins the thread before it closes anything. The thread's results are
 * plain members, so they may be read only after that join.
 */
#include "background_decode.h"

#include "imaging/system/platform.h"

#include <memory>
#include <system_error>
#include <utility>

namespace zarvex {

namespace {

// A regular file that starts with JPEG's start-of-image marker; the file's position is not moved.
bool IsJpegFile(int fd)
{
    // The kind is tested before any byte is read, so a pipe is turned down without touching its
    // data.
    int error = 0;
    const std::optional<platform::FileFacts> facts = platform::FactsOf(fd, error);
    unsigned char head[2] = {};
    return facts && facts->kind == platform::FileKind::Regular &&
           platform::ReadAt(fd, reinterpret_cast<char*>(head), 2, 0) && head[0] == 0xFF && head[1] == 0xD8;
}

} // namespace

BackgroundDecode::Work::~Work()
{
    // The thread reads through jpeg_ and file_, so it must end before Close takes them away;
    // destroying a thread that is still joinable would also terminate the program.
    if (thread_.joinable())
        thread_.join();
    Close();
}

DecodeResult BackgroundDecode::Work::Start(const QByteArray& path, Image& picture)
{
    picture.Release();
    int error = 0;
    fd_ = platform::OpenForReading(path, error);
    if (fd_ < 0)
        return picture.DecodeNative(path); // names the failure as it does
    // DontCloseHandle leaves the descriptor with fd_, so that it can still be decoded below when
    // this test fails, and Close has to close it.
    if (!IsJpegFile(fd_) || !file_.open(fd_, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        // Opened once only: the descriptor may be a pipe's, whose writer is then connected to it.
        const DecodeResult result = picture.DecodeDescriptor(fd_);
        Close();
        return result;
    }
    jpeg_.emplace();
    if (const DecodeResult begun = jpeg_->Begin(file_); !begun.ok()) {
        Close();
        return begun;
    }
    // Without rows in order there is no growing run of finished rows to report, so the whole
    // picture is decoded before Start returns.
    if (!jpeg_->RowsInOrder())
        return ReadRowsHere(picture);
    // Handed out before the thread starts, so the caller holds the picture while its rows are
    // still being written; ready_ tells how far they are.
    picture = Image(jpeg_->Picture());
    try {
        thread_ = std::thread([this] {
            Raster whole; // the picture shared already
            result_ = jpeg_->ReadRows(whole, &ready_);
        });
    } catch (const std::system_error&) {
        return ReadRowsHere(picture); // no thread to be had
    }
    return DecodeStatus::Ok;
}

DecodeResult BackgroundDecode::Work::Finish(Image& picture)
{
    if (thread_.joinable())
        thread_.join();
    // Taking the result leaves a default one behind, so a second Finish does not report the same
    // failure again.
    const DecodeResult result = std::exchange(result_, DecodeResult());
    Close();
    // Start has already given the picture out, so after a failure it is taken back instead of
    // being left partly decoded.
    if (!result.ok())
        picture.Release();
    return result;
}

DecodeResult BackgroundDecode::Work::ReadRowsHere(Image& picture)
{
    Raster whole;
    const DecodeResult result = jpeg_->ReadRows(whole);
    picture = Image(std::move(whole));
    Close();
    return result;
}

void BackgroundDecode::Work::Close()
{
    // The reader goes before the file it was begun on. Setting fd_ to -1 lets Close run again, as
    // it does from the destructor after Finish.
    jpeg_.reset();
    file_.close();
    if (fd_ >= 0)
        platform::CloseFile(fd_);
    fd_ = -1;
}

StreamedDecode::Work::~Work()
{
    // Abandoned before the join, so that the wait is for a decoder told to stop, not for one whose
    // rows nobody takes any more.
    ring_.Abandon();
    if (thread_.joinable())
        thread_.join();
    Close();
}

bool StreamedDecode::Work::Start(const QByteArray& path, QSize size, bool needsAlpha)
{
    // Only a regular file is opened here: a pipe's writer would be connected to it, and the
    // file is opened once more when it is declined.
    const std::optional<platform::FileFacts> facts = platform::FactsOfPath(path);
    if (!facts || facts->kind != platform::FileKind::Regular)
        return false;
    int error = 0;
    fd_ = platform::OpenForReading(path, error);
    // Tested left to right, so Begin runs only on an open file; Close then undoes whatever part
    // succeeded.
    if (fd_ < 0 || !file_.open(fd_, QIODevice::ReadOnly, QFileDevice::DontCloseHandle) || !Begin(size, needsAlpha)) {
        Close();
        return false;
    }
    try {
        thread_ = std::thread([this] {
            // Begin has filled exactly one of the three readers. A JPEG reports through result_,
            // while a PNG or TIFF that gives up sets declined_ and leaves result_ at its default,
            // so the caller has to ask Declined as well as Finish.
            if (jpeg_)
                result_ = jpeg_->ReadRowsInto(ring_);
            else if (png_)
                declined_ = !png_->ReadRowsInto(ring_);
            else
                declined_ = !tiff_->ReadRowsInto(ring_);
        });
    } catch (const std::system_error&) {
        Close(); // no thread to be had: the file is read whole on this one
        return false;
    }
    return true;
}

bool StreamedDecode::Work::Begin(QSize size, bool needsAlpha)
{
    // An empty size accepts any picture. The ring is allocated last, so a picture of the wrong
    // size costs no memory for rows.
    const auto sized = [&](int width, int height) {
        return (size.isEmpty() || (width == size.width() && height == size.height())) && ring_.Allocate(width, height);
    };
    if (IsJpegFile(fd_)) {
        jpeg_.emplace();
        return jpeg_->BeginStreamed(file_) && sized(jpeg_->Width(), jpeg_->Height());
    }
    if (LooksLikeTiff(file_)) {
        tiff_.emplace();
        return tiff_->Begin(file_) && sized(tiff_->Width(), tiff_->Height());
    }
    // Whatever is neither JPEG nor TIFF is tried as PNG, and its Begin decides. Alpha is checked
    // before sized, so a PNG turned away for it allocates no ring.
    png_.emplace();
    return png_->Begin(file_) && !(needsAlpha && png_->HasAlpha()) && sized(png_->Width(), png_->Height());
}

DecodeResult StreamedDecode::Work::Finish()
{
    // Ends the decoding even if rows are still to come, so call this only when no more rows are
    // wanted.
    ring_.Abandon();
    if (thread_.joinable())
        thread_.join();
    Close();
    return std::exchange(result_, DecodeResult());
}

void StreamedDecode::Work::Close()
{
    jpeg_.reset();
    png_.reset();
    tiff_.reset();
    file_.close();
    if (fd_ >= 0)
        platform::CloseFile(fd_);
    fd_ = -1;
}

// The faces of the two decodes, whose readers' state only their work holds.

BackgroundDecode::BackgroundDecode() : work_(std::make_unique<Work>()) {}
BackgroundDecode::~BackgroundDecode() = default;
DecodeResult BackgroundDecode::Start(const QByteArray& path, Image& picture) { return work_->Start(path, picture); }
// Null when Start decoded on the calling thread or failed, and again after Finish: the rows are
// then not being written by anyone.
const RowsReady* BackgroundDecode::Rows() const { return work_->Rows(); }
DecodeResult BackgroundDecode::Finish(Image& picture) { return work_->Finish(picture); }

StreamedDecode::StreamedDecode() : work_(std::make_unique<Work>()) {}
StreamedDecode::~StreamedDecode() = default;
bool StreamedDecode::Start(const QByteArray& path, QSize size, bool needsAlpha)
{
    return work_->Start(path, size, needsAlpha);
}
RowRing& StreamedDecode::Rows() { return work_->Rows(); }
int StreamedDecode::Width() const { return work_->Width(); }
int StreamedDecode::Height() const { return work_->Height(); }
DecodeResult StreamedDecode::Finish() { return work_->Finish(); }
// Settled only once Finish has joined the thread that sets it.
bool StreamedDecode::Declined() const { return work_->Declined(); }

} // namespace zarvex
