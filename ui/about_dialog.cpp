/*
 * Builds the About box from its dialog template and gives it the application icon.
 */
#include "about_dialog.h"

#include "resources.h"

namespace zarvex::ui {

CAboutDlg::CAboutDlg(DialogServices& services, QWidget* parent) : TemplateDialog(AboutTemplate(), services, parent)
{
    setWindowIcon(ApplicationIcon());
}

CAboutDlg::~CAboutDlg() = default;

} // namespace zarvex::ui
