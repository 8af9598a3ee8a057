#include "preview_dialog.h"

#include "conversion/mode_names.h"
#include "dialog_services.h"
#include "imaging/encode.h"
#include "imaging/firmware_formats.h"
#include "resources.h"

#include <QDir>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

namespace zarvex::ui {

QString ConversionProblemMessage(ConversionStatus status, int width, int height)
{
    switch (status) {
    case ConversionStatus::Ok:
        return {};
    case ConversionStatus::DitherMemoryFailed:
        return QStringLiteral("There was not enough memory to dither the picture. The preview shows it mapped "
                              "to the palette without dithering, and that is what will be saved.");
    case ConversionStatus::NoSource:
    case ConversionStatus::ScaledCopyFailed:
    case ConversionStatus::IndexedImageFailed:
    case ConversionStatus::OutOfMemory:
        break;
    }
    return QStringLiteral("The picture could not be converted at %1 x %2 pixels. Choose a smaller size.")
        .arg(width)
        .arg(height);
}

QString SaveFailureMessage(const QString& path, const QString& reason)
{
    return QStringLiteral("Could not save %1.\n%2").arg(QDir::toNativeSeparators(path), reason);
}

CSaveTavo2BitmapDlg::CSaveTavo2BitmapDlg(DialogServices& services, QWidget* parent)
    : TemplateDialog(PreviewTemplate(), services, parent)
{
    setWindowIcon(ApplicationIcon());
    connect(Controls().Get<QPushButton>(id::kSaveAsBmp), &QPushButton::clicked, this,
            &CSaveTavo2BitmapDlg::OnBnClickedSaveAsBmp);
}

CSaveTavo2BitmapDlg::~CSaveTavo2BitmapDlg() = default;

void CSaveTavo2BitmapDlg::DoDataExchange(DataExchange& dx)
{
    dx.Bind(id::kPreview, m_preview);
}

bool CSaveTavo2BitmapDlg::OnInitDialog()
{
    TemplateDialog::OnInitDialog();
    m_conversionStatus = RunConversion(m_job);
    // The preview is a copy of its own, upright, at the result's own size; the control holds
    // it until the dialog is destroyed. A conversion that made nothing leaves the control empty.
    if (m_preview != nullptr && !m_job.indexedImage.IsNull())
        SetPicture(*m_preview, QPixmap::fromImage(m_job.indexedImage.ToQImage()));
    const QString problem =
        ConversionProblemMessage(m_conversionStatus, m_job.settings.width, m_job.settings.height);
    if (!problem.isEmpty())
        Services().ShowMessage(parentWidget(), problem, MessageIcon::Warning);
    return true;
}

void CSaveTavo2BitmapDlg::OnBnClickedSaveAsBmp()
{
    const auto path =
        Services().AskSaveFileName(this, QString::fromUtf8(kSaveDefaultSuffix), ParseFilterString(QString::fromUtf8(kSaveFilter)));
    if (!path)
        return;
    // The names are the command line's, so a header saved here and one written by zarvex-bitmap
    // with the same settings are the same file.
    const EncodeDetails details{QString::fromLatin1(PaletteModeName(m_job.settings.paletteMode)),
                                QString::fromLatin1(DitherModeName(m_job.settings.ditherMode))};
    const SaveResult result = Encode(m_job.indexedImage, *path, details);
    if (result.ok())
        Services().ShowMessage(this, QString::fromUtf8(kMsgSaveComplete), MessageIcon::None);
    else
        Services().ShowMessage(this, SaveFailureMessage(*path, result.reason), MessageIcon::Warning);
}

} // namespace zarvex::ui
