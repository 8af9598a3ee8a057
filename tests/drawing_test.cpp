// Vector drawings are read within bounds: the decompressed document, its elements and what it
// costs to draw at its size are checked before Qt's reader parses it, and drawings with text or
// embedded pictures are refused. A drawing within the bounds is read as Qt's reader draws it.

#include "imaging/read/drawing_check.h"
#include "imaging/image.h"
#include "imaging/qt/qt_bridge.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageReader>

#include <zlib.h>

namespace zarvex {
namespace {

// The body goes in as it stands, without escaping, so a case can hold whatever markup it needs.
// The xlink prefix is declared on the root because the use and image elements of the cases name
// their targets by xlink:href.
QByteArray Svg(int width, int height, const QByteArray& body)
{
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"" +
           QByteArray::number(width) + "\" height=\"" + QByteArray::number(height) + "\">" + body + "</svg>";
}

// The gzip form (SVGZ).
QByteArray Gzip(const QByteArray& data)
{
    // Zeroing the struct leaves the allocator hooks null, which tells zlib to use its own
    // allocation.
    z_stream z{};
    // Adding 16 to the 15 window bits asks zlib for a gzip header and trailer instead of its own
    // format.
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound is asked after the init because the bound depends on the stream's settings.
    // With that much room, a single deflate call with Z_FINISH must reach Z_STREAM_END.
    QByteArray out(static_cast<qsizetype>(deflateBound(&z, static_cast<uLong>(data.size()))), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    // The buffer was sized for the worst case; the bytes past total_out are filler and would
    // otherwise trail the gzip stream.
    out.truncate(static_cast<qsizetype>(z.total_out));
    deflateEnd(&z);
    return out;
}

QByteArray Repeated(const QByteArray& element, int times)
{
    return element.repeated(times);
}

// count full-size shapes in a group, drawn groups times by reference.
QByteArray ShapesByUse(int size, int count, int groups)
{
    // Each rectangle covers the whole picture, so one drawn shape costs size x size pixels. The
    // file holds only count of them; the drawn number is count x groups, as 50 x 50 = 2,500, which
    // a count of the file's elements would miss.
    const QByteArray rect = "<rect width=\"" + QByteArray::number(size) + "\" height=\"" + QByteArray::number(size) +
                            "\" fill=\"#804020\" fill-opacity=\"0.5\"/>";
    return Svg(size, size,
               "<defs><g id=\"g\">" + Repeated(rect, count) + "</g></defs>" +
                   Repeated("<use xlink:href=\"#g\"/>", groups));
}

// With the root and the rectangle, the deepest element lies depth + 2 levels down: the case with
// kMaxDrawingDepth - 2 groups has exactly kMaxDrawingDepth levels, the refused one three more.
QByteArray Nested(int depth)
{
    return Svg(10, 10, Repeated("<g>", depth) + "<rect width=\"5\" height=\"5\"/>" + Repeated("</g>", depth));
}

struct DrawingCase {
    const char* name;
    QByteArray file;
    DecodeStatus expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DrawingCase. It keeps whole documents out of the failure messages.
void PrintTo(const DrawingCase& c, std::ostream* out)
{
    *out << c.name;
}

class DrawingTest : public ::testing::TestWithParam<DrawingCase> {};

TEST_P(DrawingTest, IsReadOrRefusedForItsCost)
{
    Image image;
    EXPECT_EQ(image.DecodeData(GetParam().file).status, GetParam().expected);
    // A refusal must leave the fresh image empty, whatever its reason; a status other than Ok with
    // pixels present fails here.
    EXPECT_EQ(image.IsNull(), GetParam().expected != DecodeStatus::Ok);
}

// Covers columns 2 to 6 and rows 1 to 3, so it lies inside the 9 x 7 drawings that use it.
const QByteArray kRect = "<rect x=\"2\" y=\"1\" width=\"5\" height=\"3\" fill=\"#c03010\"/>";

// The lambda makes each case's name part of its test's name, so names must be unique and hold only
// letters, digits and underscores. Cases sit close to their limits: the root makes
// kMaxDrawingElements groups one element too many, 124 coordinate pairs are 248 numbers and 140
// are 280, "1,2 .5.5" is four numbers, so 70 repeats are 280 too, and 16385 x 16384 is one column
// more than 2^28 pixels.
INSTANTIATE_TEST_SUITE_P(
    Drawings, DrawingTest,
    ::testing::Values(
        DrawingCase{"a_small_drawing", Svg(9, 7, kRect), DecodeStatus::Ok},
        DrawingCase{"the_same_compressed", Gzip(Svg(9, 7, kRect)), DecodeStatus::Ok},
        // 100 full-size shapes at 2000 x 2000 draw 4 x 10^8 pixels; 2,500 draw 10^10.
        DrawingCase{"a_hundred_shapes_by_reference", ShapesByUse(2000, 10, 10), DecodeStatus::Ok},
        DrawingCase{"many_shapes_by_reference", ShapesByUse(2000, 50, 50), DecodeStatus::DrawingTooComplex},
        DrawingCase{"references_that_never_end",
                    Svg(10, 10, "<g id=\"a\"><use xlink:href=\"#b\"/></g><g id=\"b\"><use xlink:href=\"#a\"/></g>"),
                    DecodeStatus::DrawingTooComplex},
        DrawingCase{"groups_nested_deep_enough", Nested(kMaxDrawingDepth - 2), DecodeStatus::Ok},
        DrawingCase{"groups_nested_too_deep", Nested(kMaxDrawingDepth + 1), DecodeStatus::DrawingTooComplex},
        DrawingCase{"too_many_elements", Svg(1, 1, Repeated("<g/>", kMaxDrawingElements)),
                    DecodeStatus::DrawingTooComplex},
        DrawingCase{"a_document_past_the_limit", Svg(1, 1, "<desc>" + QByteArray(kMaxDrawingBytes, ' ') + "</desc>"),
                    DecodeStatus::DrawingTooComplex},
        DrawingCase{"compressed_past_the_limit",
                    Gzip(Svg(1, 1, "<desc>" + QByteArray(kMaxDrawingBytes, ' ') + "</desc>")),
                    DecodeStatus::DrawingTooComplex},
        // A path costs one fill for each number of its outline: 267 numbers at 2000 x 2000 fit.
        DrawingCase{"a_path_of_few_edges", Svg(2000, 2000, "<path d=\"M" + Repeated(" 1.5e1-7.25", 124) + "Z\"/>"),
                    DecodeStatus::Ok},
        DrawingCase{"a_path_of_many_edges", Svg(2000, 2000, "<path d=\"M" + Repeated(" 1.5e1-7.25", 140) + "Z\"/>"),
                    DecodeStatus::DrawingTooComplex},
        // A number that reaches past the drawing's coordinates costs a fill for each extent it
        // reaches: the rasterizer walks the whole edge. Within a viewBox of large units it does not.
        DrawingCase{"a_path_that_reaches_far_outside",
                    Svg(2000, 2000, "<path d=\"M 10 10 L 1061280 20 L 30 453687 Z\"/>"),
                    DecodeStatus::DrawingTooComplex},
        DrawingCase{"a_path_within_a_viewbox_of_large_units",
                    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"2000\" height=\"2000\" "
                    "viewBox=\"0 0 1000000 1000000\"><path d=\"M 10 10 L 999000 20 L 30 453687 Z\"/></svg>",
                    DecodeStatus::Ok},
        DrawingCase{"a_polygon_of_many_points",
                    Svg(2000, 2000, "<polygon points=\"" + Repeated("1,2 .5.5 ", 70) + "\"/>"),
                    DecodeStatus::DrawingTooComplex},
        DrawingCase{"a_dashed_line",
                    Svg(100, 100, "<line x2=\"90\" y2=\"90\" stroke=\"red\" stroke-dasharray=\"3 2\"/>"),
                    DecodeStatus::DrawingUnsupported},
        DrawingCase{"a_dashed_line_by_its_style",
                    Svg(100, 100, "<line x2=\"90\" y2=\"90\" style=\"stroke:red;stroke-DashArray:3\"/>"),
                    DecodeStatus::DrawingUnsupported},
        DrawingCase{"dashed_lines_by_a_style_sheet",
                    Svg(100, 100, "<style>line { stroke-dasharray: 3 }</style><line x2=\"90\" y2=\"90\"/>"),
                    DecodeStatus::DrawingUnsupported},
        DrawingCase{"a_line_without_dashes",
                    Svg(100, 100, "<line x2=\"90\" y2=\"90\" stroke=\"red\" stroke-dasharray=\" none\"/>"),
                    DecodeStatus::Ok},
        DrawingCase{"text", Svg(100, 100, "<text x=\"0\" y=\"50\">Zarvex</text>"), DecodeStatus::DrawingUnsupported},
        DrawingCase{"an_embedded_picture",
                    Svg(100, 100, "<image width=\"10\" height=\"10\" xlink:href=\"data:image/png;base64,AAAA\"/>"),
                    DecodeStatus::DrawingUnsupported},
        DrawingCase{"a_size_past_the_pixel_limit", Svg(16385, 16384, ""), DecodeStatus::TooLarge}),
    [](const ::testing::TestParamInfo<DrawingCase>& info) { return std::string(info.param.name); });

TEST(DrawingBoundsTest, ADrawingWithinTheBoundsGivesQtsPixels)
{
    // Compressed or not, the picture is the one Qt's reader draws from the file itself.
    const QByteArray file = Svg(9, 7, kRect + "<circle cx=\"6\" cy=\"4\" r=\"3\" fill=\"#2080f0\" fill-opacity=\"0.5\"/>");
    // The data is set before the buffer is opened, as QBuffer ignores setData while it is open.
    QBuffer buffer;
    buffer.setData(file);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    // QImage's == is false for images of different formats, so the reference is brought to RGB32
    // before the comparison.
    const QImage qt = QImageReader(&buffer).read().convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(qt.isNull());
    // Both forms are held to the same reference, made once from the plain file, so Qt's reader
    // need not know the gzip form.
    for (const QByteArray& form : {file, Gzip(file)}) {
        Image image;
        ASSERT_TRUE(image.DecodeData(form).ok());
        EXPECT_EQ(ToQImage(image), qt);
    }
}

TEST(DrawingBoundsTest, TheCostCountsEveryFillOfTheWholePictureAndTheBackground)
{
    const std::int64_t pixels = std::int64_t{2000} * 2000;
    // The division rounds down to whole pictures, and one of them goes to the background: if the
    // limit held 10.5 pictures, 9 fills would fit and the tenth would not.
    const std::int64_t most = kMaxDrawnPixels / pixels - 1; // the background is drawn too
    EXPECT_TRUE(DrawingFits(most, QSize(2000, 2000)));
    EXPECT_FALSE(DrawingFits(most + 1, QSize(2000, 2000)));
    // With no fills, the background alone costs 2^28 pixels, and that must fit.
    EXPECT_TRUE(DrawingFits(0, QSize(16384, 16384)));
    // QSize() is the invalid size, -1 x -1. It gives no area to multiply by, so even 1000 fills
    // must pass.
    EXPECT_TRUE(DrawingFits(1000, QSize()));
}

} // namespace
} // namespace zarvex
