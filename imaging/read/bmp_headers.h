#pragma once

// The BMP reader's headers: the file's bytes read forward through a buffer, the file header and
// the info header in each of their sizes, and which of the combinations they declare the
// readers take.

#include <QIODevice>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace zarvex::bmp {

// The file header: "BM", the file's size, two reserved fields and where the pixel data starts.
constexpr qint64 kFileHeaderBytes = 14;
constexpr qint64 kDataOffsetAt = 10;
// The sizes of the info header that carry 32-bit sizes and a compression field; any other size
// is read as the old OS/2 header (16-bit sizes, no compression), whose own size is 12.
constexpr std::int32_t kOs2InfoBytes = 12;
constexpr std::int32_t kWindowsInfoBytes = 40;
constexpr std::int32_t kOs2v2InfoBytes = 64;
constexpr std::int32_t kV4InfoBytes = 108;
constexpr std::int32_t kV5InfoBytes = 124;
// What follows the 40 bytes of the Windows fields in the two longer headers: four masks, the
// colour space, its nine end points and three gammas; then, in the fifth version, the intent,
// the profile's place and size and a reserved field.
constexpr qint64 kV4ExtraBytes = 4 * 4 + 4 + 9 * 4 + 3 * 4;
constexpr qint64 kV5ExtraBytes = 4 * 4;
// The most entries a palette holds.
constexpr int kMaxPaletteEntries = 256;

// The compressions of the Windows header.
constexpr std::int32_t kRgb = 0;
constexpr std::int32_t kRle8 = 1;
constexpr std::int32_t kRle4 = 2;
constexpr std::int32_t kBitFields = 3;

// Reads a device forward from a position, through a buffer of its own, with the device's own
// answers at the end of the data and on seeking.
class ByteReader {
public:
    ByteReader(QIODevice& device, qint64 start) : device_(device), size_(device.size()), pos_(start) {}

    qint64 Pos() const { return pos_; }
    qint64 Size() const { return size_; }
    bool AtEnd() const { return pos_ >= size_; }

    // The next byte; false at the end of the data, where b is left as it was.
    bool Get(std::uint8_t& b)
    {
        if (pos_ < bufferStart_ || pos_ >= bufferStart_ + static_cast<qint64>(buffer_.size())) {
            if (!Fill())
                return false;
        }
        b = buffer_[static_cast<std::size_t>(pos_ - bufferStart_)];
        ++pos_;
        return true;
    }

    bool Skip()
    {
        std::uint8_t ignored = 0;
        return Get(ignored);
    }

    // Up to n bytes into to; how many there were.
    qint64 Read(std::uint8_t* to, qint64 n)
    {
        qint64 got = 0;
        while (got < n) {
            const qint64 held = bufferStart_ + static_cast<qint64>(buffer_.size()) - pos_;
            if ((pos_ < bufferStart_ || held <= 0) && !Fill())
                break;
            const qint64 take = std::min(n - got, bufferStart_ + static_cast<qint64>(buffer_.size()) - pos_);
            std::memcpy(to + got, buffer_.data() + (pos_ - bufferStart_), static_cast<std::size_t>(take));
            got += take;
            pos_ += take;
        }
        return got;
    }

    // Moves to pos where the device agrees to go (a file goes past its end, a buffer does not).
    void Seek(qint64 pos)
    {
        if (device_.seek(pos))
            pos_ = pos;
    }

    template <class T>
    bool Little(T& value)
    {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            std::uint8_t b = 0;
            if (!Get(b))
                return false;
            v |= std::uint32_t{b} << (8 * i);
        }
        value = static_cast<T>(v);
        return true;
    }

private:
    bool Fill();

    QIODevice& device_;
    const qint64 size_;
    qint64 pos_;
    std::vector<std::uint8_t> buffer_;
    qint64 bufferStart_ = 0;
};

struct InfoHeader {
    std::int32_t size = 0;
    std::int32_t width = 0;
    std::int32_t height = 0; // negative for rows stored top row first
    std::int16_t planes = 0;
    std::int16_t bits = 0;
    std::int32_t compression = kRgb;
    std::int32_t coloursUsed = 0;

    bool HasWindowsFields() const
    {
        return size == kWindowsInfoBytes || size == kOs2v2InfoBytes || size == kV4InfoBytes || size == kV5InfoBytes;
    }
    bool RunLength() const { return compression == kRle8 || compression == kRle4; }
    int Rows() const { return height < 0 ? -height : height; }
};

// The file header: its signature, and where the pixel data starts (signed, as readers take it).
bool ReadFileHeader(ByteReader& in, std::int32_t& dataOffset);

// The info header, as far as it is read before the palette.
bool ReadInfoHeader(ByteReader& in, InfoHeader& info);

// The combinations of depth, planes and compression that BMP readers take, and the size limit.
bool IsReadable(const InfoHeader& info);

// Whether this reader takes the file: palette indices, run-length or not.
bool IsTaken(const InfoHeader& info);

// Uncompressed rows must all lie within the file, from where its header says they start.
bool RowsFit(ByteReader& in, const InfoHeader& info, qint64 start);

} // namespace zarvex::bmp
