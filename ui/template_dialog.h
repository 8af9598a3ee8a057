#pragma once

// The common ground of the tool's dialogs: built from a template, with a data exchange, an
// initialisation that runs before the dialog first shows, and a modal run through the
// DialogServices seam.

#include "data_exchange.h"
#include "dialog_builder.h"

#include <QDialog>

namespace zarvex::ui {

class DialogServices;

class TemplateDialog : public QDialog {
    Q_OBJECT
public:
    TemplateDialog(const DialogTemplate& t, DialogServices& services, QWidget* parent = nullptr);

    // Initialises the dialog, then runs it modally; the dialog is seen only after
    // OnInitDialog has returned.
    int DoModal();
    // The initialisation: the first exchange (it binds the controls) and what the dialog adds.
    virtual bool OnInitDialog();
    // Runs the exchange in one direction; false when a read stopped at a failing step.
    bool UpdateData(bool saveAndValidate = true);

    QWidget* Control(int id) const { return controls_.Control(id); }
    const ControlSet& Controls() const { return controls_; }
    DialogServices& Services() const { return services_; }

protected:
    virtual void DoDataExchange(DataExchange& dx);

private:
    DialogServices& services_;
    ControlSet controls_;
};

} // namespace zarvex::ui
