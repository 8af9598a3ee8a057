#pragma once

// Turns a dialog template into widgets on a QDialog: each control at its place, converted from
// dialog units with the metrics of the dialog's font, created in template order (so that order
// is the tab order), with the radio groups that the template order defines.

#include "templates.h"

#include <QLabel>
#include <QRect>

#include <map>
#include <vector>

class QAbstractButton;
class QDialog;
class QFont;
class QPixmap;
class QWidget;

namespace zarvex::ui {

// Dialog units of a font: a horizontal unit is a quarter of the font's average character width,
// a vertical unit an eighth of its height. Laying a template out in them keeps its proportions
// at any font size.
struct DialogUnits {
    int baseX = 0; // average character width in pixels
    int baseY = 0; // font height in pixels

    static DialogUnits ForFont(const QFont& font);
    int ToPixelsX(int units) const;
    int ToPixelsY(int units) const;
    QRect ToPixels(int x, int y, int cx, int cy) const;
};

// The controls of a built dialog, by id, and its radio groups.
class ControlSet {
public:
    QWidget* Control(int id) const;
    template <typename T>
    T* Get(int id) const
    {
        return qobject_cast<T*>(Control(id));
    }
    // The buttons of the radio group whose first button is firstId, in template order; empty
    // when firstId starts no group.
    const std::vector<QAbstractButton*>& RadioGroup(int firstId) const;

private:
    friend ControlSet BuildDialog(QDialog& dialog, const DialogTemplate& t);
    std::map<int, QWidget*> byId_;
    std::map<int, std::vector<QAbstractButton*>> groups_;
};

// Creates the controls of t on dialog (which owns them), sets its caption and client size.
// OK accepts and Cancel rejects the dialog; a hidden default button is never clicked by Enter.
ControlSet BuildDialog(QDialog& dialog, const DialogTemplate& t);

// A picture control: a label that draws its pixmap at the pixmap's own size from the top-left
// corner of its contents, never smoothed. On a screen with more device pixels than logical ones
// each picture pixel becomes a block of identical device pixels (2 x 2 at a ratio of 2), so a
// converted picture shows exactly the indices it holds, and the dialog keeps its proportions.
class PictureControl : public QLabel {
    Q_OBJECT
public:
    explicit PictureControl(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Shows a picture in a picture control at the picture's own size from the control's top-left
// corner; the control takes that size with its border. A null pixmap leaves it empty. Its
// accessible description says what is shown ("160 x 120 pixels", or "no picture").
void SetPicture(QLabel& control, const QPixmap& picture);

} // namespace zarvex::ui
