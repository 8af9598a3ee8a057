#include "drawing_check.h"

#include <QHash>
#include <QIODevice>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <libdeflate.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace zarvex {

namespace {

// What the gzip form starts with.
constexpr char kGzipMagic[] = "\x1f\x8b";

DecodeResult TooComplex()
{
    return DecodeStatus::DrawingTooComplex;
}

// The document's text: the file itself, or its gzip stream inflated, within kMaxDrawingBytes.
DecodeResult DocumentOf(QIODevice& device, QByteArray& document)
{
    if (!device.seek(0))
        return DecodeStatus::ReadError;
    const QByteArray file = device.read(kMaxDrawingBytes + 1);
    if (file.size() > kMaxDrawingBytes)
        return TooComplex();
    if (!file.startsWith(QByteArray(kGzipMagic, 2))) {
        document = file;
        return DecodeStatus::Ok;
    }
    const std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> inflater(
        libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
    if (!inflater)
        return DecodeStatus::OutOfMemory;
    // The whole cap at once: libdeflate inflates into one buffer and says when it is too small.
    QByteArray out(kMaxDrawingBytes, Qt::Uninitialized);
    std::size_t inflated = 0;
    std::size_t consumed = 0;
    switch (libdeflate_gzip_decompress_ex(inflater.get(), file.constData(), static_cast<std::size_t>(file.size()),
                                          out.data(), static_cast<std::size_t>(out.size()), &consumed, &inflated)) {
    case LIBDEFLATE_SUCCESS:
        out.truncate(static_cast<qsizetype>(inflated));
        document = std::move(out);
        return DecodeStatus::Ok;
    case LIBDEFLATE_INSUFFICIENT_SPACE:
        return TooComplex();
    default:
        return DecodeStatus::Damaged;
    }
}

// An element's name without its namespace prefix: the drawing is read without namespace
// processing, so that a prefix it forgot to declare does not stop the count early.
QStringView LocalName(QStringView name)
{
    const qsizetype colon = name.lastIndexOf(QLatin1Char(':'));
    return colon < 0 ? name : name.mid(colon + 1);
}

// What the outline of a path's data or a list of points costs, in fills: one for each number it
// holds ("1.5e-3-2.25.5" holds three; an exponent's sign belongs to its number, and a second '.'
// starts the next one), and for a number that reaches past the drawing's extent, one more for
// each extent it reaches: Qt's rasterizer walks an edge across all of its length, inside the
// picture or not (a path whose two numbers were a million at 2000 x 2000 took 11.7 s, against
// 0.5 s with them inside).
std::int64_t OutlineCost(QStringView text, double extent)
{
    std::int64_t cost = 0;
    qsizetype start = -1; // where the number being read began
    bool seenDot = false, inExponent = false;
    const auto endNumber = [&](qsizetype end) {
        if (start < 0)
            return;
        const double reach = std::fabs(text.mid(start, end - start).toDouble()) / extent;
        cost = std::min(cost + 1 + static_cast<std::int64_t>(std::min(reach, 1e12)), std::int64_t{1} << 40);
        start = -1;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isDigit()) {
            if (start < 0)
                start = i, seenDot = false, inExponent = false;
        } else if (c == QLatin1Char('.')) {
            if (start < 0 || seenDot || inExponent) {
                endNumber(i);
                start = i, inExponent = false;
            }
            seenDot = true;
        } else if ((c == QLatin1Char('e') || c == QLatin1Char('E')) && start >= 0 && !inExponent) {
            inExponent = true;
            if (i + 1 < text.size() && (text[i + 1] == QLatin1Char('-') || text[i + 1] == QLatin1Char('+')))
                ++i;
        } else {
            endNumber(i);
        }
    }
    endNumber(text.size());
    return cost;
}

// The longest side of the drawing's own coordinates, from the root element: its viewBox, else its
// width and height; 100 (Qt's reader's default) when it gives neither.
double Extent(const QXmlStreamAttributes& root)
{
    const QStringView viewBox = root.value(QLatin1String("viewBox"));
    if (!viewBox.isEmpty()) {
        const QList<QStringView> parts = viewBox.split(QRegularExpression(QStringLiteral("[\\s,]+")), Qt::SkipEmptyParts);
        if (parts.size() == 4) {
            const double side = std::max(parts[2].toDouble(), parts[3].toDouble());
            if (side >= 1)
                return side;
        }
    }
    double side = 0;
    for (const char* name : {"width", "height"}) {
        static const QRegularExpression leadingNumber(QStringLiteral("^\\s*([0-9]*\\.?[0-9]+)"));
        const QRegularExpressionMatch m = leadingNumber.match(root.value(QLatin1String(name)));
        if (m.hasMatch())
            side = std::max(side, m.captured(1).toDouble());
    }
    return side >= 1 ? side : 100;
}

// What drawing the element costs, in fills of the whole picture. A plain shape is one. A path or
// polygon costs its outline (OutlineCost): Qt's rasterizer spends time on the edges that cross
// each row of the picture, and a few thousand edges across the picture take as long as as many
// fills (3,000 random edges at 2000 x 2000 took 25 s).
std::int64_t Weight(QStringView name, const QXmlStreamAttributes& attributes, double extent)
{
    for (const char* shape : {"rect", "circle", "ellipse", "line"})
        if (name == QLatin1String(shape))
            return 1;
    if (name == QLatin1String("path"))
        return std::max<std::int64_t>(1, OutlineCost(attributes.value(QLatin1String("d")), extent));
    if (name == QLatin1String("polyline") || name == QLatin1String("polygon"))
        return std::max<std::int64_t>(1, OutlineCost(attributes.value(QLatin1String("points")), extent));
    return 0;
}

bool IsUnsupported(QStringView name)
{
    for (const char* kind : {"text", "tspan", "textPath", "textArea", "tbreak", "image"})
        if (name == QLatin1String(kind))
            return true;
    return false;
}

// Dashed lines: Qt's stroker makes each dash a shape of its own, and a wide dashed line costs
// its dashes times its width, which no count of elements bounds (one dashed rectangle took 8 s).
// A dash pattern may be an attribute, part of a style attribute or a rule of a style sheet.
bool HasDashes(const QXmlStreamAttributes& attributes)
{
    const QStringView dashes = attributes.value(QLatin1String("stroke-dasharray")).trimmed();
    if (!dashes.isEmpty() && dashes != QLatin1String("none"))
        return true;
    return attributes.value(QLatin1String("style")).contains(QLatin1String("dasharray"), Qt::CaseInsensitive);
}

// The element tree, as far as drawing cost goes.
struct Element {
    int parent = -1;
    std::int64_t weight = 0; // fills of the whole picture
    QString uses; // the id a <use> draws, without its '#'
    std::vector<int> children;
};

class ShapeCounter {
public:
    explicit ShapeCounter(const std::vector<Element>& elements, const QHash<QString, int>& ids)
        : elements_(elements), ids_(ids), counted_(elements.size(), -1), visiting_(elements.size(), false)
    {
    }

    // What drawing element i costs, in fills; -1 for a cycle of references or one too deep.
    std::int64_t Count(int i, int depth = 0)
    {
        if (counted_[i] >= 0)
            return counted_[i];
        if (visiting_[i] || depth > kMaxReferenceDepth)
            return -1;
        visiting_[i] = true;
        const Element& e = elements_[i];
        std::int64_t total = e.weight;
        auto add = [&total](std::int64_t n) {
            if (n < 0)
                return false;
            total = std::min(total + n, kSaturated);
            return true;
        };
        for (const int child : e.children)
            if (!add(Count(child, depth + 1)))
                return -1;
        if (!e.uses.isEmpty())
            if (const auto target = ids_.constFind(e.uses); target != ids_.cend())
                if (!add(Count(*target, depth + 1)))
                    return -1;
        visiting_[i] = false;
        counted_[i] = total;
        return total;
    }

private:
    // Beyond any real drawing, and well within the stack.
    static constexpr int kMaxReferenceDepth = 2048;
    static constexpr std::int64_t kSaturated = std::int64_t{1} << 40;
    const std::vector<Element>& elements_;
    const QHash<QString, int>& ids_;
    std::vector<std::int64_t> counted_;
    std::vector<bool> visiting_;
};

// The reference of a <use>: its href (SVG 2) or xlink:href, when it names an element of the
// same document.
QString UseTarget(const QXmlStreamAttributes& attributes)
{
    for (const QXmlStreamAttribute& a : attributes) {
        if (LocalName(a.qualifiedName()) != QLatin1String("href"))
            continue;
        const QStringView value = a.value().trimmed();
        if (value.startsWith(QLatin1Char('#')))
            return value.mid(1).toString();
    }
    return {};
}

// The drawing's elements, as far as cost goes, and the ids that a <use> may name.
struct ElementTree {
    std::vector<Element> elements;
    QHash<QString, int> ids;
};

// Whether the element that begins here is refused before it is counted: drawn in a way that no
// count bounds (DrawingUnsupported), or past the bounds of elements and depth (DrawingTooComplex).
DecodeResult RefusalOf(QStringView name, const QXmlStreamAttributes& attributes, const ElementTree& tree,
                       const std::vector<int>& open)
{
    if (IsUnsupported(name) || HasDashes(attributes))
        return DecodeStatus::DrawingUnsupported;
    if (tree.elements.size() >= static_cast<std::size_t>(kMaxDrawingElements) || open.size() >= kMaxDrawingDepth)
        return TooComplex();
    return DecodeStatus::Ok;
}

// Adds the element that begins here as the last child of the innermost open one, and opens it.
// The first element is the root, whose size gives extent for the outlines of all that follow.
void AddElement(QStringView name, const QXmlStreamAttributes& attributes, ElementTree& tree, std::vector<int>& open,
                double& extent)
{
    Element e;
    e.parent = open.empty() ? -1 : open.back();
    if (tree.elements.empty())
        extent = Extent(attributes);
    e.weight = Weight(name, attributes, extent);
    if (name == QLatin1String("use"))
        e.uses = UseTarget(attributes);
    const int index = static_cast<int>(tree.elements.size());
    if (const QStringView id = attributes.value(QLatin1String("id")); !id.isEmpty())
        tree.ids.insert(id.toString(), index);
    if (e.parent >= 0)
        tree.elements[e.parent].children.push_back(index);
    tree.elements.push_back(std::move(e));
    open.push_back(index);
}

// Reads the document's elements into tree, or says why the drawing is refused.
DecodeResult ReadElements(const QByteArray& document, ElementTree& tree)
{
    std::vector<int> open;
    bool inStyleSheet = false; // within a <style> element
    double extent = 100;       // the drawing's own coordinates' longest side, from the root
    QXmlStreamReader xml(document);
    xml.setNamespaceProcessing(false);
    // A document that stops being well-formed is drawn by the reader up to that point at most,
    // so what was counted until then is what it may cost.
    while (!xml.atEnd() && !xml.hasError()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::EndElement) {
            open.pop_back();
            inStyleSheet = false;
            continue;
        }
        if (token == QXmlStreamReader::Characters && inStyleSheet &&
            xml.text().contains(QLatin1String("dasharray"), Qt::CaseInsensitive))
            return DecodeStatus::DrawingUnsupported;
        if (token != QXmlStreamReader::StartElement)
            continue;
        const QStringView name = LocalName(xml.qualifiedName());
        inStyleSheet = name == QLatin1String("style");
        const QXmlStreamAttributes attributes = xml.attributes();
        if (const DecodeResult refused = RefusalOf(name, attributes, tree, open); !refused.ok())
            return refused;
        AddElement(name, attributes, tree, open, extent);
    }
    return DecodeStatus::Ok;
}

// Adds what the drawing's top-level elements cost to fills; false for a cycle of references or
// one too deep, which leaves fills at what was added before it.
bool AddTopLevelFills(const ElementTree& tree, std::int64_t& fills)
{
    ShapeCounter counter(tree.elements, tree.ids);
    for (std::size_t i = 0; i < tree.elements.size(); ++i) {
        if (tree.elements[i].parent >= 0)
            continue;
        const std::int64_t n = counter.Count(static_cast<int>(i));
        if (n < 0)
            return false;
        fills = std::min(fills + n, std::int64_t{1} << 40);
    }
    return true;
}

} // namespace

DrawingCheck CheckDrawing(QIODevice& device)
{
    DrawingCheck check;
    if (check.result = DocumentOf(device, check.document); !check.result.ok())
        return check;
    ElementTree tree;
    if (check.result = ReadElements(check.document, tree); !check.result.ok())
        return check;
    if (!AddTopLevelFills(tree, check.fills))
        check.result = TooComplex();
    return check;
}

bool DrawingFits(std::int64_t fills, QSize size)
{
    const std::int64_t pixels = std::int64_t{size.width()} * size.height();
    // The background fill is drawn over every pixel before the first shape.
    return pixels <= 0 || fills + 1 <= kMaxDrawnPixels / pixels;
}

} // namespace zarvex
