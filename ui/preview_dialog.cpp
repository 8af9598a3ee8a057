#include "preview_dialog.h"

#include "conversion/mode_names.h"
#include "dialog_services.h"
#include "imaging/encode.h"
#include "imaging/firmware_formats.h"
#include "imaging/qt/qt_bridge.h"
#include "resources.h"

#include <QDir>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

#include <cerrno>
#include <cstring>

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
    case ConversionStatus::SourceIncomplete: // the editor converts decoded pictures only
        break;
    }
    return QStringLiteral("The picture could not be converted at %1 x %2 pixels. Choose a smaller size.")
        .arg(width)
        .arg(height);
}

QString SaveFailureReason(const QString& path, const SaveResult& result)
{
    switch (result.status) {
    case SaveStatus::Ok:
        return {};
    case SaveStatus::NoEncoder:
        return result.format.isEmpty()
                   ? QStringLiteral("the file name has no extension that names a format")
                   : QStringLiteral("no encoder writes .%1 files").arg(QString::fromLatin1(result.format));
    case SaveStatus::TooLarge:
        return QStringLiteral("the image is too large for a %1 file").arg(QString::fromLatin1(result.format.toUpper()));
    case SaveStatus::EmptyImage:
        return QStringLiteral("there is no image to save");
    case SaveStatus::OutOfMemory:
        return QStringLiteral("not enough memory to encode the image");
    case SaveStatus::WriteFailed:
        break;
    }
    switch (CauseToTell(result)) {
    case WriteFailureCause::SystemError:
        if (result.systemError == EISDIR)
            return QStringLiteral("%1 is a folder").arg(path);
        return QString::fromLocal8Bit(std::strerror(result.systemError));
    case WriteFailureCause::LibraryWords:
        return result.systemMessage;
    case WriteFailureCause::Incomplete:
        break;
    }
    return QStringLiteral("the file could not be written completely (the disk may be full)");
}

QString SaveFailureMessage(const QString& path, const SaveResult& result)
{
    return QStringLiteral("Could not save %1.\n%2").arg(QDir::toNativeSeparators(path), SaveFailureReason(path, result));
}

CSaveTavo2BitmapDlg::CSaveTavo2BitmapDlg(DialogServices& services, QWidget* parent)
    : TemplateDialog(PreviewTemplate(), services, parent)
{
    setWindowIcon(ApplicationIcon());
    if (auto* preview = Controls().Get<QLabel>(id::kPreview)) {
        preview->setAccessibleName(QStringLiteral("Converted picture"));
        preview->setAccessibleDescription(QStringLiteral("no picture"));
    }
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
    // It keeps the indices and their colour table, one byte a pixel, and is drawn from them: a
    // 32-bit copy of the largest result would cost 1 GiB beside the picture and the result.
    if (m_preview != nullptr && !m_job.indexedImage.IsNull())
        SetPicture(*m_preview, QPixmap::fromImage(ToQImage(m_job.indexedImage), Qt::NoFormatConversion));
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
        Services().ShowMessage(this, SaveFailureMessage(*path, result), MessageIcon::Warning);
}

} // namespace zarvex::ui
