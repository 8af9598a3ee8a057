#include "imaging/write/buffered_writer.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <QIODevice>

#include <algorithm>
#include <string>
#include <vector>

namespace zarvex {
namespace {

using testing::RecordingDevice;

// Pieces of the given sizes, each of its own letters, so that a lost or doubled byte shows.
QByteArray Pieces(const std::vector<int>& sizes)
{
    QByteArray all;
    for (std::size_t k = 0; k < sizes.size(); ++k)
        for (int i = 0; i < sizes[k]; ++i)
            all += static_cast<char>('a' + (k * 7 + static_cast<std::size_t>(i)) % 26);
    return all;
}

struct BlockCase {
    const char* name;
    std::size_t block;
    std::vector<int> pieces;
};

class BufferedWriterTest : public ::testing::TestWithParam<BlockCase> {};

// Whatever the pieces, the device gets the same bytes in whole blocks and one last write.
TEST_P(BufferedWriterTest, HandsOnTheSameBytesInWholeBlocks)
{
    const BlockCase& c = GetParam();
    const QByteArray expected = Pieces(c.pieces);
    RecordingDevice device;
    BufferedWriter out(device, c.block);
    qsizetype at = 0;
    for (const int size : c.pieces) {
        out.Append(expected.mid(at, size));
        at += size;
    }
    ASSERT_TRUE(out.Finish());
    EXPECT_EQ(device.bytes, expected);
    const std::size_t block = c.block;
    ASSERT_EQ(device.writes.size(), (static_cast<std::size_t>(expected.size()) + block - 1) / block);
    for (std::size_t k = 0; k + 1 < device.writes.size(); ++k)
        EXPECT_EQ(device.writes[k], static_cast<qint64>(block)) << "write " << k;
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, BufferedWriterTest,
    ::testing::Values(BlockCase{"NothingAtAll", 8, {}}, BlockCase{"OneByte", 8, {1}},
                      BlockCase{"ExactlyOneBlock", 8, {3, 5}}, BlockCase{"APieceAcrossTwoBlocks", 8, {5, 6}},
                      BlockCase{"APieceOfSeveralBlocks", 8, {2, 30, 1}}, BlockCase{"ManySmallPieces", 16, std::vector<int>(100, 3)},
                      BlockCase{"TheDefaultBlock", BufferedWriter::kBlockBytes, {1 << 20, 1 << 21, 5}}),
    [](const ::testing::TestParamInfo<BlockCase>& info) { return std::string(info.param.name); });

// Text made in place in the block keeps its order among appended pieces, and a reserve that
// runs past the block's end still gives whole blocks.
TEST(BufferedWriterInPlaceTest, ReservedRoomKeepsItsPlace)
{
    RecordingDevice device;
    BufferedWriter out(device, 8);
    out.Append("abcdef", 6);
    char* room = out.Reserve(4);
    ASSERT_NE(room, nullptr);
    std::copy_n("ghij", 4, room);
    out.Commit(4); // two bytes past the block: it is written, "ij" kept
    room = out.Reserve(3);
    ASSERT_NE(room, nullptr);
    std::copy_n("kl", 2, room);
    out.Commit(2);
    out.Append("mnop", 4);
    EXPECT_EQ(out.Reserve(BufferedWriter::kMostReserved + 1), nullptr);
    ASSERT_TRUE(out.Finish());
    EXPECT_EQ(device.bytes, QByteArray("abcdefghijklmnop"));
    EXPECT_EQ(device.writes, (std::vector<qint64>{8, 8}));
}

// After a failed write nothing more is written, and Finish says so.
TEST(BufferedWriterInPlaceTest, StopsAtTheFirstFailedWrite)
{
    RecordingDevice device(10);
    BufferedWriter out(device, 8);
    out.Append(QByteArray(20, 'x'));
    EXPECT_EQ(out.Reserve(1), nullptr);
    out.Append("more", 4);
    EXPECT_FALSE(out.Finish());
    EXPECT_EQ(device.writes, (std::vector<qint64>{8, 8}));
    EXPECT_EQ(device.bytes, QByteArray(8, 'x'));
}

// A device that takes at most room bytes in all and says how many it took, as a full disk does.
class ShortDevice : public QIODevice {
public:
    explicit ShortDevice(qint64 room) : room_(room) { open(QIODevice::WriteOnly); }
    QByteArray bytes;

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override
    {
        const qint64 taken = std::min(size, room_ - bytes.size());
        bytes.append(data, taken);
        return taken;
    }

private:
    const qint64 room_;
};

// A write counts only when the device takes every byte: one it takes in part fails.
TEST(WriteAllTest, SucceedsOnlyWhenTheDeviceTakesEveryByte)
{
    ShortDevice roomy(16);
    EXPECT_TRUE(WriteAll(roomy, QByteArray("abcdefgh")));
    EXPECT_TRUE(WriteAll(roomy, QByteArrayView("ijklmnop", 8)));
    EXPECT_EQ(roomy.bytes, QByteArray("abcdefghijklmnop"));

    ShortDevice tight(5);
    EXPECT_FALSE(WriteAll(tight, QByteArray("abcdefgh")));
    EXPECT_EQ(tight.bytes, QByteArray("abcde"));
}

// The writer reports a block the device takes only in part, not only one it refuses.
TEST(BufferedWriterInPlaceTest, FailsWhenTheDeviceTakesPartOfABlock)
{
    ShortDevice device(12);
    BufferedWriter out(device, 8);
    out.Append(QByteArray(16, 'x'));
    EXPECT_FALSE(out.Finish());
    EXPECT_EQ(device.bytes, QByteArray(12, 'x'));
}

} // namespace
} // namespace zarvex
