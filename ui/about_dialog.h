#pragma once

#include "template_dialog.h"

namespace zarvex::ui {

// The About box, template 100: the icon, the name and version, and OK. It changes nothing;
// OK, Esc and the close box end it.
class CAboutDlg : public TemplateDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(DialogServices& services, QWidget* parent = nullptr);
    ~CAboutDlg() override;
};

} // namespace zarvex::ui
