#pragma once

// PNG files assembled chunk by chunk, so that a test controls every part of one: the header's
// fields, each row's filter, how the compressed stream is split, extra chunks and damage.

#include <QByteArray>
#include <QtEndian>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace zarvex::testing {

inline std::uint32_t Crc32(const QByteArray& data)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (char ch : data) {
        crc ^= static_cast<std::uint8_t>(ch);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline QByteArray PngChunk(const char* type, const QByteArray& data)
{
    char be[4];
    qToBigEndian(static_cast<std::uint32_t>(data.size()), be);
    QByteArray chunk = QByteArray(type, 4) + data;
    QByteArray out(be, 4);
    out += chunk;
    qToBigEndian(Crc32(chunk), be);
    return out + QByteArray(be, 4);
}

inline const QByteArray kPngSignatureBytes("\x89PNG\r\n\x1a\n", 8);

inline QByteArray PngHeaderFields(std::uint32_t width, std::uint32_t height, int depth, int colourType,
                                  int interlace = 0)
{
    char fields[13] = {};
    qToBigEndian(width, fields);
    qToBigEndian(height, fields + 4);
    fields[8] = static_cast<char>(depth);
    fields[9] = static_cast<char>(colourType);
    fields[12] = static_cast<char>(interlace);
    return QByteArray(fields, 13);
}

// A zlib stream of the bytes (Qt's qCompress puts a 4-byte length before one).
inline QByteArray ZlibStream(const QByteArray& bytes)
{
    return qCompress(bytes, 6).mid(4);
}

inline int PaethPredictor(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return a;
    return pb <= pc ? b : c;
}

// The rows of an 8-bit picture (bpp bytes a pixel, rowBytes a row) as a PNG stores them before
// compression: each row its filter type (filterOf(y), 0 to 4) and the filtered bytes.
template <typename FilterOf>
QByteArray FilteredRows(const std::vector<std::uint8_t>& pixels, int rowBytes, int height, int bpp,
                        FilterOf filterOf)
{
    QByteArray out;
    for (int y = 0; y < height; ++y) {
        const int type = filterOf(y);
        out.append(static_cast<char>(type));
        const std::uint8_t* row = pixels.data() + static_cast<std::size_t>(y) * rowBytes;
        const std::uint8_t* up = y > 0 ? row - rowBytes : nullptr;
        for (int i = 0; i < rowBytes; ++i) {
            const int a = i >= bpp ? row[i - bpp] : 0;
            const int b = up ? up[i] : 0;
            const int c = up && i >= bpp ? up[i - bpp] : 0;
            int predicted = 0;
            switch (type) {
            case 1: predicted = a; break;
            case 2: predicted = b; break;
            case 3: predicted = (a + b) / 2; break;
            case 4: predicted = PaethPredictor(a, b, c); break;
            default: break;
            }
            out.append(static_cast<char>((row[i] - predicted) & 0xFF));
        }
    }
    return out;
}

// The compressed stream as IDAT chunks of at most chunkSize bytes (0: one chunk).
inline QByteArray IdatChunks(const QByteArray& stream, int chunkSize = 0)
{
    if (chunkSize <= 0)
        return PngChunk("IDAT", stream);
    QByteArray out;
    for (qsizetype at = 0; at < stream.size(); at += chunkSize)
        out += PngChunk("IDAT", stream.mid(at, chunkSize));
    return out;
}

} // namespace zarvex::testing
