#include "dialog_builder.h"

#include "resources.h"

#include <QButtonGroup>
#include <QDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>

namespace zarvex::ui {
namespace {

// A radio button whose focus policy stays the one its template gives it. When a button of a group
// takes the focus (a click, an arrow key), Qt makes it a Tab stop and takes Tab focus from the
// other buttons of the group, so that Tab would reach the group through the button used last;
// here the template alone decides the Tab chain, whatever has been clicked.
class TemplateRadioButton final : public QRadioButton {
public:
    TemplateRadioButton(const QString& text, QWidget* parent) : QRadioButton(text, parent) {}

    void SetTemplateFocusPolicy(Qt::FocusPolicy policy)
    {
        templatePolicy_ = policy;
        setFocusPolicy(policy);
    }

protected:
    void focusInEvent(QFocusEvent* event) override
    {
        QRadioButton::focusInEvent(event); // Qt changes the policies of the group's buttons here
        const QList<QAbstractButton*> siblings = group() != nullptr ? group()->buttons() : QList<QAbstractButton*>{this};
        for (QAbstractButton* b : siblings)
            if (auto* button = dynamic_cast<TemplateRadioButton*>(b))
                button->setFocusPolicy(button->templatePolicy_);
    }

private:
    Qt::FocusPolicy templatePolicy_ = Qt::ClickFocus;
};

// Rounds a * b / c to the nearest integer, halves away from zero, as dialog-unit mapping does.
int MulDiv(int a, int b, int c)
{
    const long long p = static_cast<long long>(a) * b;
    return static_cast<int>(p >= 0 ? (p + c / 2) / c : (p - c / 2) / c);
}

QWidget* MakeControl(QDialog& dialog, const ControlTemplate& c)
{
    const QString text = QString::fromUtf8(c.text);
    switch (c.kind) {
    case ControlKind::DefPushButton:
    case ControlKind::PushButton: {
        auto* b = new QPushButton(text, &dialog);
        b->setAutoDefault(true); // Enter clicks the push button that has the focus
        b->setDefault(c.kind == ControlKind::DefPushButton);
        return b;
    }
    case ControlKind::RadioButton:
        return new TemplateRadioButton(text, &dialog);
    case ControlKind::Edit: {
        auto* e = new QLineEdit(text, &dialog);
        e->setFrame((c.flags & kBorder) != 0);
        return e;
    }
    case ControlKind::Label: {
        auto* l = new QLabel(text, &dialog);
        l->setTextFormat(Qt::PlainText); // texts and file names are shown as written
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        return l;
    }
    case ControlKind::GroupBox:
        return new QGroupBox(text, &dialog);
    case ControlKind::Picture: {
        auto* l = new PictureControl(&dialog);
        if (c.flags & kBorder)
            l->setFrameStyle(QFrame::Box | QFrame::Plain);
        return l;
    }
    case ControlKind::Icon: {
        auto* l = new QLabel(&dialog);
        l->setAccessibleName(QStringLiteral("Application icon"));
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        l->setPixmap(ApplicationIcon().pixmap(32, 32));
        return l;
    }
    }
    return nullptr;
}

Qt::FocusPolicy FocusPolicyOf(const ControlTemplate& c)
{
    switch (c.kind) {
    case ControlKind::DefPushButton:
    case ControlKind::PushButton:
    case ControlKind::RadioButton:
    case ControlKind::Edit:
        return (c.flags & kTabStop) ? Qt::StrongFocus : Qt::ClickFocus;
    default:
        return Qt::NoFocus;
    }
}

// Makes the label of that text the buddy of control, and names the control by it for screen
// readers: "X:" names its box "X".
void NameByLabel(QDialog& dialog, const QString& text, QWidget* control)
{
    if (control == nullptr)
        return;
    for (QLabel* label : dialog.findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
        if (label->text() != text)
            continue;
        label->setBuddy(control);
        QString name = text;
        if (name.endsWith(QLatin1Char(':')))
            name.chop(1);
        control->setAccessibleName(name);
        return;
    }
}

// Puts a made control where its template says, at the size, focus and state it gives.
void PlaceControl(QWidget& w, const ControlTemplate& c, const DialogUnits& du)
{
    w.setGeometry(du.ToPixels(c.x, c.y, c.cx, c.cy));
    // The platform's dialog font may need more room for a text than the template's font did; a
    // label or radio button too narrow for its text grows to the right rather than cut the text.
    if ((c.kind == ControlKind::Label || c.kind == ControlKind::RadioButton) && w.sizeHint().width() > w.width())
        w.resize(w.sizeHint().width(), w.height());
    if (auto* radio = dynamic_cast<TemplateRadioButton*>(&w))
        radio->SetTemplateFocusPolicy(FocusPolicyOf(c));
    else
        w.setFocusPolicy(FocusPolicyOf(c));
    w.setEnabled((c.flags & kDisabled) == 0);
    w.setVisible((c.flags & kHidden) == 0);
}

} // namespace

DialogUnits DialogUnits::ForFont(const QFont& font)
{
    const QFontMetrics m(font);
    // The average width of the 52 letters, rounded, as the platform that dialog units come
    // from measures it.
    const int letters = m.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return {(letters / 26 + 1) / 2, m.height()};
}

int DialogUnits::ToPixelsX(int units) const { return MulDiv(units, baseX, 4); }
int DialogUnits::ToPixelsY(int units) const { return MulDiv(units, baseY, 8); }

QRect DialogUnits::ToPixels(int x, int y, int cx, int cy) const
{
    return {ToPixelsX(x), ToPixelsY(y), ToPixelsX(cx), ToPixelsY(cy)};
}

QWidget* ControlSet::Control(int id) const
{
    const auto it = byId_.find(id);
    return it == byId_.end() ? nullptr : it->second;
}

const std::vector<QAbstractButton*>& ControlSet::RadioGroup(int firstId) const
{
    static const std::vector<QAbstractButton*> kEmpty;
    const auto it = groups_.find(firstId);
    return it == groups_.end() ? kEmpty : it->second;
}

ControlSet BuildDialog(QDialog& dialog, const DialogTemplate& t)
{
    ControlSet set;
    dialog.setWindowTitle(QString::fromUtf8(t.caption));
    const DialogUnits du = DialogUnits::ForFont(dialog.font());

    // A radio group runs from a radio button that starts a group to the next control of any
    // kind that starts one; controls in between that are no radio buttons do not end it.
    int groupFirstId = kNoId;
    QButtonGroup* group = nullptr;
    for (const ControlTemplate& c : t.controls) {
        QWidget* w = MakeControl(dialog, c);
        PlaceControl(*w, c, du);
        if (c.id != kNoId)
            set.byId_[c.id] = w;

        if (c.flags & kGroup) {
            group = nullptr;
            groupFirstId = kNoId;
        }
        if (c.kind == ControlKind::RadioButton) {
            if (group == nullptr) {
                group = new QButtonGroup(&dialog);
                group->setExclusive(true);
                groupFirstId = c.id;
            }
            auto* button = static_cast<QAbstractButton*>(w);
            group->addButton(button);
            set.groups_[groupFirstId].push_back(button);
        }
        if (c.id == id::kOk)
            QObject::connect(static_cast<QPushButton*>(w), &QPushButton::clicked, &dialog, &QDialog::accept);
        if (c.id == id::kCancel)
            QObject::connect(static_cast<QPushButton*>(w), &QPushButton::clicked, &dialog, &QDialog::reject);
    }

    for (const LabelFor& named : t.labels)
        NameByLabel(dialog, QString::fromUtf8(named.label), set.Control(named.control));

    const QSize client(du.ToPixelsX(t.cx), du.ToPixelsY(t.cy));
    if (t.sizable)
        dialog.resize(client);
    else
        dialog.setFixedSize(client);
    return set;
}

PictureControl::PictureControl(QWidget* parent) : QLabel(parent)
{
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void PictureControl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    drawFrame(&painter);
    const QPixmap picture = pixmap();
    if (picture.isNull())
        return;
    // Nearest neighbour whatever the style or the screen: each device pixel takes the colour of
    // the picture pixel it lies in.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    const QRect contents = contentsRect();
    painter.setClipRect(contents);
    painter.drawPixmap(QRect(contents.topLeft(), picture.deviceIndependentSize().toSize()), picture);
}

void SetPicture(QLabel& control, const QPixmap& picture)
{
    const int frame = 2 * control.frameWidth();
    // A screen reader cannot see the picture; it reads what is shown: its size, or nothing.
    if (picture.isNull()) {
        control.clear();
        control.setAccessibleDescription(QStringLiteral("no picture"));
        return;
    }
    const QSize shown = picture.deviceIndependentSize().toSize();
    control.setPixmap(picture);
    control.resize(shown + QSize(frame, frame));
    control.setAccessibleDescription(QStringLiteral("%1 x %2 pixels").arg(shown.width()).arg(shown.height()));
}

} // namespace zarvex::ui
