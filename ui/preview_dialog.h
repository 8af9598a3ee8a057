#pragma once

#include "conversion/conversion_job.h"
#include "imaging/save_result.h"
#include "template_dialog.h"

class QLabel;

namespace zarvex::ui {

// The preview-and-save dialog, template 130. The caller fills m_job.settings and runs it; its
// initialisation converts once, before the dialog is seen, and shows the result at its own
// size. "Save as .BMP" writes the result as often as the user likes; closing discards it.
class CSaveTavo2BitmapDlg : public TemplateDialog {
    Q_OBJECT
public:
    explicit CSaveTavo2BitmapDlg(DialogServices& services, QWidget* parent = nullptr);
    ~CSaveTavo2BitmapDlg() override;

    bool OnInitDialog() override;
    void OnBnClickedSaveAsBmp();

    // What the conversion of this opening reported.
    ConversionStatus ConversionResult() const { return m_conversionStatus; }

    ConversionJob m_job;
    QLabel* m_preview = nullptr; // picture control 1010

protected:
    void DoDataExchange(DataExchange& dx) override;

private:
    ConversionStatus m_conversionStatus = ConversionStatus::NoSource;
};

inline constexpr const char* kMsgSaveComplete = "Save to file complete.";

// What the user is told when a conversion did not end as asked; empty for a clean one.
QString ConversionProblemMessage(ConversionStatus status, int width, int height);
// What the user is told when a save failed.
QString SaveFailureMessage(const QString& path, const SaveResult& result);

} // namespace zarvex::ui
