#pragma once

// Small helpers for tests that work with files and pictures: reading and writing bytes, encoding
// a picture, marking a JPEG as stored on its side, comparing two 32-bit pictures, and a device that
// records the writes it is given.

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QString>
#include <QTemporaryDir>
#include <QtEndian>

#include <cstdint>
#include <cstring>
#include <vector>

namespace zarvex::testing {

inline QByteArray ReadBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
}

inline QByteArray Encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// The JPEG with an APP1 segment in front of its own segments whose Exif orientation is 6: stored
// turned by a quarter, "rotate 90 degrees clockwise to show". The segment holds "Exif\0\0", a
// big-endian TIFF header and one entry, Orientation (0x0112).
inline QByteArray WithExifOrientation6(const QByteArray& jpeg)
{
    const QByteArray tiff("MM\x00\x2A\x00\x00\x00\x08"
                          "\x00\x01"
                          "\x01\x12\x00\x03\x00\x00\x00\x01\x00\x06\x00\x00"
                          "\x00\x00\x00\x00",
                          26);
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    char length[2];
    qToBigEndian(static_cast<std::uint16_t>(payload.size() + 2), length);
    return jpeg.left(2) + QByteArray("\xFF\xE1", 2) + QByteArray(length, 2) + payload + jpeg.mid(2);
}

// True when both 32-bit pictures have the same size, format and pixels (row padding aside).
inline bool SamePixels(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.format() != b.format())
        return false;
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.constScanLine(y), b.constScanLine(y), static_cast<std::size_t>(a.width()) * 4) != 0)
            return false;
    return true;
}

// Takes every write it is given and records its size, refusing them past failAfter bytes.
class RecordingDevice : public QIODevice {
public:
    explicit RecordingDevice(qint64 failAfter = -1) : failAfter_(failAfter) { open(QIODevice::WriteOnly); }
    QByteArray bytes;
    std::vector<qint64> writes;

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override
    {
        writes.push_back(size);
        if (failAfter_ >= 0 && bytes.size() + size > failAfter_)
            return -1;
        bytes.append(data, size);
        return size;
    }

private:
    const qint64 failAfter_;
};

} // namespace zarvex::testing
