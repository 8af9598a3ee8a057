#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstddef>
#include <memory>

class QIODevice;

namespace zarvex {

// Writes all of bytes to the device in one call; false when the device takes fewer.
[[nodiscard]] bool WriteAll(QIODevice& device, QByteArrayView bytes);

// Gathers an output that is made a few bytes at a time into one block and hands the device only
// whole blocks, so that a large file is a few large writes instead of one per line or per row.
// The block is as large as the step at which a save starts the disk writing (2 MiB), so every
// write but the last is one such step. Where the block's memory cannot be had, each piece goes
// to the device as it comes: slower, the same bytes. The first failed write is kept; nothing is
// written after it.
class BufferedWriter {
public:
    static constexpr std::size_t kBlockBytes = std::size_t{2} << 20;

    explicit BufferedWriter(QIODevice& device, std::size_t blockBytes = kBlockBytes);
    BufferedWriter(const BufferedWriter&) = delete;
    BufferedWriter& operator=(const BufferedWriter&) = delete;

    void Append(const char* data, std::size_t size);
    void Append(const QByteArray& bytes) { Append(bytes.constData(), static_cast<std::size_t>(bytes.size())); }

    // Room for up to size bytes (at most kMostReserved) to be written in place, for a caller that
    // makes its text straight into the block; Commit then says how many it wrote, and the block
    // is written once it is full, the rest kept for the next. Null when the writer has no block
    // or has failed: the caller then uses Append.
    static constexpr std::size_t kMostReserved = std::size_t{64} << 10;
    char* Reserve(std::size_t size);
    void Commit(std::size_t size);

    // Writes what is left; false when any write failed.
    [[nodiscard]] bool Finish();

private:
    void WriteFullBlock();
    bool Flush();

    QIODevice& device_;
    const std::size_t blockBytes_;
    std::unique_ptr<char[]> block_;
    std::size_t used_ = 0;
    bool failed_ = false;
};

} // namespace zarvex
