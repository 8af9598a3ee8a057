/*
 * Collects small writes in one block and passes it to the device when full. used_ counts the bytes
 * waiting and failed_, once set, stops further writes. Data enters by Append, or by Reserve
 * followed by Commit; Finish must come last, since destruction does not write the remainder.
 */
#include "buffered_writer.h"

#include <QIODevice>

#include <algorithm>
#include <cstring>
#include <new>

namespace zarvex {

bool WriteAll(QIODevice& device, QByteArrayView bytes)
{
    return device.write(bytes.data(), bytes.size()) == bytes.size();
}

// At least one byte a block, or Append's loop would make no progress.
BufferedWriter::BufferedWriter(QIODevice& device, std::size_t blockBytes)
    : device_(device), blockBytes_(std::max<std::size_t>(blockBytes, 1)),
      block_(new (std::nothrow) char[blockBytes_ + kMostReserved]) // room for a reserve past the block's end
{
}

void BufferedWriter::Append(const char* data, std::size_t size)
{
    if (failed_)
        return;
    if (!block_) {
        failed_ = !WriteAll(device_, QByteArrayView(data, static_cast<qsizetype>(size)));
        return;
    }
    while (size > 0 && !failed_) {
        const std::size_t piece = std::min(size, blockBytes_ - used_);
        std::memcpy(block_.get() + used_, data, piece);
        used_ += piece;
        data += piece;
        size -= piece;
        if (used_ == blockBytes_)
            WriteFullBlock();
    }
}

char* BufferedWriter::Reserve(std::size_t size)
{
    if (failed_ || !block_ || size > kMostReserved)
        return nullptr;
    return block_.get() + used_; // used_ < blockBytes_: the room reaches into the spare end
}

// size must not exceed what Reserve was asked for.
void BufferedWriter::Commit(std::size_t size)
{
    used_ += size;
    if (used_ >= blockBytes_)
        WriteFullBlock();
}

bool BufferedWriter::Finish()
{
    return Flush();
}

// Writes the block's first blockBytes_ bytes and moves what was made past them to its start.
void BufferedWriter::WriteFullBlock()
{
    // With the default block of 2097152 bytes, 2097500 used bytes write one block and move 348 to
    // the start.
    failed_ = failed_ || !WriteAll(device_, QByteArrayView(block_.get(), static_cast<qsizetype>(blockBytes_)));
    used_ -= blockBytes_;
    std::memmove(block_.get(), block_.get() + blockBytes_, used_);
}

bool BufferedWriter::Flush()
{
    if (!failed_ && used_ > 0)
        failed_ = !WriteAll(device_, QByteArrayView(block_.get(), static_cast<qsizetype>(used_)));
    // Cleared after a failure too, so a second Finish writes nothing again.
    used_ = 0;
    return !failed_;
}

} // namespace zarvex
