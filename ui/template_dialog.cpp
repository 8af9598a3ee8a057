#include "template_dialog.h"

#include "dialog_services.h"

namespace zarvex::ui {

TemplateDialog::TemplateDialog(const DialogTemplate& t, DialogServices& services, QWidget* parent)
    : QDialog(parent), services_(services)
{
    // A title bar with a window menu and a close box; no minimise or maximise box.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    controls_ = BuildDialog(*this, t);
}

int TemplateDialog::DoModal()
{
    OnInitDialog();
    return services_.RunModal(*this);
}

bool TemplateDialog::OnInitDialog()
{
    UpdateData(false);
    return true;
}

bool TemplateDialog::UpdateData(bool saveAndValidate)
{
    DataExchange dx(*this, controls_, services_,
                    saveAndValidate ? DataExchange::Direction::Read : DataExchange::Direction::Write);
    DoDataExchange(dx);
    return !dx.Failed();
}

void TemplateDialog::DoDataExchange(DataExchange&) {}

} // namespace zarvex::ui
