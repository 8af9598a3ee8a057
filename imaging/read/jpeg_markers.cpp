#include "jpeg_markers.h"

#include <cstring>
#include <optional>

namespace zarvex {

namespace {

// The bytes the walk reads ahead at a time.
constexpr qint64 kWalkChunk = 64 * 1024;

// What may follow an 0xFF, of the codes that jpeglib.h does not name.
constexpr int kStuffedZero = 0x00; // FF 00: an 0xFF byte of entropy-coded data, no marker
constexpr int kTem = 0x01;         // for temporary use in arithmetic coding; no segment
constexpr int kStartOfScan = 0xDA;
constexpr int kFill = 0xFF;        // any number of 0xFF may come before a marker's code

constexpr bool IsRestart(int marker)
{
    return marker >= JPEG_RST0 && marker <= JPEG_RST0 + 7;
}

// Whether the code is followed by a segment that starts with its length: every marker's but a
// restart marker's and TEM's, and a stuffed zero is no marker.
constexpr bool HasSegment(int marker)
{
    return marker != kStuffedZero && marker != kTem && !IsRestart(marker);
}

// The file's bytes from a position on, read ahead a chunk at a time; -1 past the end.
class ByteWalk {
public:
    ByteWalk(QIODevice& device, qint64 at) : device_(device), chunkStart_(at) {}

    int At(qint64 p)
    {
        if (p < chunkStart_ || p >= chunkStart_ + chunk_.size()) {
            if (p >= device_.size() || !device_.seek(p))
                return -1;
            chunkStart_ = p;
            chunk_ = device_.read(kWalkChunk);
            if (chunk_.isEmpty())
                return -1;
        }
        return static_cast<unsigned char>(chunk_[static_cast<qsizetype>(p - chunkStart_)]);
    }

    // The position of the first 0xFF from p on (the file's end when there is none).
    qint64 NextFF(qint64 p)
    {
        while (At(p) >= 0) {
            const qsizetype from = static_cast<qsizetype>(p - chunkStart_);
            const void* ff = std::memchr(chunk_.constData() + from, 0xFF, static_cast<std::size_t>(chunk_.size() - from));
            if (ff != nullptr)
                return chunkStart_ + (static_cast<const char*>(ff) - chunk_.constData());
            p = chunkStart_ + chunk_.size();
        }
        return p;
    }

private:
    QIODevice& device_;
    QByteArray chunk_;
    qint64 chunkStart_;
};

// The code of the next marker from pos on (kStuffedZero where the next 0xFF is one, -1 at the
// file's end): the first 0xFF, any fill bytes, then the code. Leaves pos just after the code.
int NextMarker(ByteWalk& bytes, qint64& pos)
{
    pos = bytes.NextFF(pos);
    while (bytes.At(pos + 1) == kFill)
        ++pos;
    const int marker = bytes.At(pos + 1);
    pos += 2;
    return marker;
}

// The length field of the segment at pos, which counts itself and the segment's data; -1 where
// the file ends within it.
qint64 SegmentLength(ByteWalk& bytes, qint64 pos)
{
    const int hi = bytes.At(pos), lo = bytes.At(pos + 1);
    if (hi < 0 || lo < 0)
        return -1;
    return (hi << 8) | lo;
}

// The blocks that a scan of the given components passes over, of the frame's components.
std::uint64_t BlocksOfComponent(const jpeg_decompress_struct& info, int id)
{
    for (int c = 0; c < info.num_components; ++c)
        if (info.comp_info[c].component_id == id)
            return std::uint64_t{info.comp_info[c].width_in_blocks} * info.comp_info[c].height_in_blocks;
    return 0; // libjpeg refuses the scan
}

// Adds the scan whose header segment is at pos to work: after the length, the number of
// components, then for each its identifier and its tables' numbers.
void AddScan(ByteWalk& bytes, qint64 pos, const jpeg_decompress_struct& info, ScanWork& work)
{
    ++work.scans;
    const int components = bytes.At(pos + 2);
    for (int i = 0; i < components; ++i)
        work.blocks += BlocksOfComponent(info, bytes.At(pos + 3 + 2 * i));
}

// Where the entropy-coded data from pos on ends: at the first 0xFF that is neither a stuffed zero
// nor a restart marker nor a fill byte before one (the file's end when there is none).
qint64 EndOfScanData(ByteWalk& bytes, qint64 pos)
{
    for (;;) {
        pos = bytes.NextFF(pos);
        const int next = bytes.At(pos + 1);
        if (next == kStuffedZero || IsRestart(next))
            pos += 2;
        else if (next == kFill)
            ++pos;
        else
            return pos; // a marker, or the end of the file
    }
}

// The TIFF structure that EXIF data holds after its header: numbers in the byte order that its
// own header names, at offsets from that header's start; -1 for a number past the data's end.
class TiffData {
public:
    // The TIFF structure of an APP1 segment's data; none where the data does not start with the
    // EXIF header and a byte order, or is too short for the TIFF header.
    static std::optional<TiffData> Of(const QByteArray& exif)
    {
        constexpr char kExifHeader[] = {'E', 'x', 'i', 'f', '\0', '\0'};
        constexpr qint64 kExifHeaderSize = sizeof kExifHeader;
        constexpr qint64 kTiffHeaderSize = 8; // byte order, 42, first directory's offset
        if (exif.size() < kExifHeaderSize + kTiffHeaderSize || std::memcmp(exif.constData(), kExifHeader, kExifHeaderSize) != 0)
            return std::nullopt;
        const auto* p = reinterpret_cast<const unsigned char*>(exif.constData()) + kExifHeaderSize;
        const qint64 size = exif.size() - kExifHeaderSize;
        if (p[0] == 'I' && p[1] == 'I')
            return TiffData(p, size, true);
        if (p[0] == 'M' && p[1] == 'M')
            return TiffData(p, size, false);
        return std::nullopt;
    }

    qint64 Size() const { return size_; }

    qint64 U16(qint64 at) const
    {
        if (at + 2 > size_)
            return -1;
        return little_ ? p_[at] | (p_[at + 1] << 8) : (p_[at] << 8) | p_[at + 1];
    }

    qint64 U32(qint64 at) const
    {
        if (at + 4 > size_)
            return -1;
        const qint64 first = U16(at), second = U16(at + 2);
        return little_ ? (second << 16) | first : (first << 16) | second;
    }

private:
    TiffData(const unsigned char* p, qint64 size, bool little) : p_(p), size_(size), little_(little) {}

    const unsigned char* p_;
    qint64 size_;
    bool little_;
};

// The numbers of the TIFF structure that the orientation is read from.
constexpr qint64 kTiffMagic = 42;
constexpr qint64 kFirstDirectoryField = 4; // the TIFF header's offset of the first directory
constexpr qint64 kTiffHeaderEnd = 8;
constexpr qint64 kEntryBytes = 12;         // tag, type, count, value (or its offset)
constexpr qint64 kOrientationTag = 0x0112;
constexpr qint64 kShortType = 3;
constexpr int kMostDirectories = 10;

// The orientation that the directory's entries, from at on, give in its first Orientation entry:
// 1 to 8, or 0 where that entry is malformed or an entry is cut short (and with it the next
// directory's offset). None where the directory has no Orientation entry.
std::optional<int> OrientationInDirectory(const TiffData& tiff, qint64 at, qint64 entries)
{
    for (qint64 e = 0; e < entries; ++e, at += kEntryBytes) {
        if (at + kEntryBytes > tiff.Size())
            return 0;
        if (tiff.U16(at) != kOrientationTag)
            continue;
        const bool oneShort = tiff.U16(at + 2) == kShortType && tiff.U32(at + 4) == 1;
        const qint64 value = tiff.U16(at + 8);
        return oneShort && value >= 1 && value <= 8 ? static_cast<int>(value) : 0;
    }
    return std::nullopt;
}

} // namespace

ScanWork CountScans(QIODevice& device, const jpeg_decompress_struct& info, qint64 start)
{
    const qint64 back = device.pos();
    ScanWork work;
    ByteWalk bytes(device, start);
    qint64 pos = start + 2; // past the start-of-image marker
    while (work.WithinBounds()) {
        const int marker = NextMarker(bytes, pos);
        if (marker < 0 || marker == JPEG_EOI)
            break;
        if (!HasSegment(marker))
            continue;
        const qint64 length = SegmentLength(bytes, pos);
        if (length < 0)
            break;
        if (marker == kStartOfScan) {
            AddScan(bytes, pos, info, work);
            pos = EndOfScanData(bytes, pos + length);
        } else {
            pos += length;
        }
    }
    device.seek(back);
    return work;
}

int ExifOrientation(const QByteArray& exif)
{
    const std::optional<TiffData> tiff = TiffData::Of(exif);
    if (!tiff || tiff->U16(2) != kTiffMagic)
        return 0;
    qint64 offset = tiff->U32(kFirstDirectoryField);
    qint64 readTo = kTiffHeaderEnd; // a directory before this point would be a step backwards
    for (int n = 0; n < kMostDirectories; ++n) {
        if (offset < readTo || offset >= tiff->Size())
            return 0; // backwards, or past the data
        const qint64 entries = tiff->U16(offset);
        if (entries < 0)
            return 0;
        const qint64 firstEntry = offset + 2;
        if (const std::optional<int> orientation = OrientationInDirectory(*tiff, firstEntry, entries))
            return *orientation;
        // After the entries, the next directory's offset.
        const qint64 nextField = firstEntry + entries * kEntryBytes;
        offset = tiff->U32(nextField);
        if (offset <= 0)
            return 0; // cut short, or the last directory
        readTo = nextField + 4;
    }
    return 0;
}

int SavedOrientation(const jpeg_decompress_struct& info)
{
    QByteArray exif;
    for (jpeg_saved_marker_ptr m = info.marker_list; m != nullptr; m = m->next)
        if (m->marker == kJpegExifMarker)
            exif.append(reinterpret_cast<const char*>(m->data), static_cast<qsizetype>(m->data_length));
    return ExifOrientation(exif);
}

} // namespace zarvex
