#include "drawing_check.h"

#include <QHash>
#include <QIODevice>
#include <QXmlStreamReader>

#include <libdeflate.h>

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

bool IsShape(QStringView name)
{
    for (const char* shape : {"rect", "circle", "ellipse", "line", "polyline", "polygon", "path"})
        if (name == QLatin1String(shape))
            return true;
    return false;
}

bool IsUnsupported(QStringView name)
{
    for (const char* kind : {"text", "tspan", "textPath", "textArea", "tbreak", "image"})
        if (name == QLatin1String(kind))
            return true;
    return false;
}

// The element tree, as far as drawing cost goes.
struct Element {
    int parent = -1;
    bool shape = false;
    QString uses; // the id a <use> draws, without its '#'
    std::vector<int> children;
};

class ShapeCounter {
public:
    explicit ShapeCounter(const std::vector<Element>& elements, const QHash<QString, int>& ids)
        : elements_(elements), ids_(ids), counted_(elements.size(), -1), visiting_(elements.size(), false)
    {
    }

    // The shapes that drawing element i draws; -1 for a cycle of references or one too deep.
    std::int64_t Count(int i, int depth = 0)
    {
        if (counted_[i] >= 0)
            return counted_[i];
        if (visiting_[i] || depth > kMaxReferenceDepth)
            return -1;
        visiting_[i] = true;
        const Element& e = elements_[i];
        std::int64_t total = e.shape ? 1 : 0;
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

} // namespace

DrawingCheck CheckDrawing(QIODevice& device)
{
    DrawingCheck check;
    if (check.result = DocumentOf(device, check.document); !check.result.ok())
        return check;
    std::vector<Element> elements;
    QHash<QString, int> ids;
    std::vector<int> open;
    QXmlStreamReader xml(check.document);
    xml.setNamespaceProcessing(false);
    // A document that stops being well-formed is drawn by the reader up to that point at most,
    // so what was counted until then is what it may cost.
    while (!xml.atEnd() && !xml.hasError()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::EndElement) {
            open.pop_back();
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        const QStringView name = LocalName(xml.qualifiedName());
        if (IsUnsupported(name)) {
            check.result = DecodeStatus::DrawingUnsupported;
            return check;
        }
        if (elements.size() >= static_cast<std::size_t>(kMaxDrawingElements) || open.size() >= kMaxDrawingDepth) {
            check.result = TooComplex();
            return check;
        }
        Element e;
        e.parent = open.empty() ? -1 : open.back();
        e.shape = IsShape(name);
        if (name == QLatin1String("use"))
            e.uses = UseTarget(xml.attributes());
        const int index = static_cast<int>(elements.size());
        if (const QStringView id = xml.attributes().value(QLatin1String("id")); !id.isEmpty())
            ids.insert(id.toString(), index);
        if (e.parent >= 0)
            elements[e.parent].children.push_back(index);
        elements.push_back(std::move(e));
        open.push_back(index);
    }
    ShapeCounter counter(elements, ids);
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (elements[i].parent >= 0)
            continue;
        const std::int64_t n = counter.Count(static_cast<int>(i));
        if (n < 0) {
            check.result = TooComplex();
            return check;
        }
        check.shapes += n;
    }
    return check;
}

bool DrawingFits(std::int64_t shapes, QSize size)
{
    const std::int64_t pixels = std::int64_t{size.width()} * size.height();
    // The background fill is drawn over every pixel before the first shape.
    return pixels <= 0 || shapes + 1 <= kMaxDrawnPixels / pixels;
}

} // namespace zarvex
