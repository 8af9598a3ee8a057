#include "dialog_services.h"

#include <QCoreApplication>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QMessageBox>
#include <QSettings>

namespace zarvex::ui {

std::vector<FileFilter> ParseFilterString(const QString& filter)
{
    std::vector<FileFilter> result;
    const QStringList parts = filter.split(QLatin1Char('|'));
    // Pairs of label and patterns; the empty pair "||" at the end closes the list.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].isEmpty())
            break;
        result.push_back({parts[i], parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)});
    }
    return result;
}

namespace {

// Qt reads the patterns of a filter from the parenthesised end of its label, separated by spaces,
// while our labels list them with ";" as the resource does. So the labels are offered as they
// are and the file list gets the real patterns of the chosen entry. "*.*" means every file, as
// it does on the platform these filters come from.
QStringList ModelPatterns(const FileFilter& f)
{
    QStringList patterns;
    for (const QString& p : f.patterns)
        patterns << (p == QLatin1String("*.*") ? QStringLiteral("*") : p);
    return patterns;
}

void SetFilters(QFileDialog& dialog, const std::vector<FileFilter>& filters)
{
    QStringList labels;
    for (const FileFilter& f : filters)
        labels << f.label;
    dialog.setNameFilters(labels);
    if (labels.isEmpty())
        return;
    auto apply = [&dialog, filters](const QString& label) {
        QFileSystemModel* model = dialog.findChild<QFileSystemModel*>();
        if (model == nullptr)
            return;
        for (const FileFilter& f : filters)
            if (f.label == label)
                model->setNameFilters(ModelPatterns(f));
    };
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, apply);
    dialog.selectNameFilter(labels.front());
    apply(labels.front());
}

// The one extension a filter selects, as "h" for "*.h"; empty for several or a wildcard.
QString SingleExtension(const FileFilter& f)
{
    if (f.patterns.size() != 1 || !f.patterns.front().startsWith(QLatin1String("*.")))
        return {};
    const QString ext = f.patterns.front().mid(2);
    if (ext.isEmpty() || ext.contains(QLatin1Char('*')) || ext.contains(QLatin1Char('?')))
        return {};
    return ext;
}

std::optional<QString> RunFileDialog(QFileDialog& dialog)
{
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().front();
}

} // namespace

void StoreNoSettings()
{
    // Every QSettings the process makes without a file name of its own (the file dialog's
    // among them) takes the default format and the folder set for it here: a folder in the
    // program's read-only resources, which holds nothing and where nothing can be created.
    // Reads find no value and writes fail quietly, on every platform, and nothing is written
    // under HOME, XDG_CONFIG_HOME or into the registry. The system-wide scope is pointed there
    // too, so that no other program's defaults reach the dialogs either.
    const QString nowhere = QStringLiteral(":/no-settings");
    QSettings::setDefaultFormat(QSettings::IniFormat);
    for (QSettings::Format format : {QSettings::IniFormat, QSettings::NativeFormat})
        for (QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope})
            QSettings::setPath(format, scope, nowhere);
}

namespace {

std::unique_ptr<QFileDialog> MakeFileDialog(QWidget* parent, QFileDialog::AcceptMode acceptMode,
                                            QFileDialog::FileMode fileMode, const std::vector<FileFilter>& filters)
{
    StoreNoSettings(); // before the dialog reads its history
    auto dialog = std::make_unique<QFileDialog>(parent);
    dialog->setAcceptMode(acceptMode);
    dialog->setFileMode(fileMode);
#ifndef Q_OS_WIN
    // The patterns of our filters reach the file list only in Qt's own dialog (see SetFilters).
    dialog->setOption(QFileDialog::DontUseNativeDialog);
#endif
    SetFilters(*dialog, filters);
    return dialog;
}

} // namespace

std::unique_ptr<QFileDialog> QtDialogServices::MakeOpenDialog(QWidget* parent, const QString& initialPath,
                                                              const std::vector<FileFilter>& filters)
{
    auto dialog = MakeFileDialog(parent, QFileDialog::AcceptOpen, QFileDialog::ExistingFile, filters);
    if (!initialPath.isEmpty()) {
        const QFileInfo info(initialPath);
        dialog->setDirectory(info.absolutePath());
        dialog->selectFile(info.fileName());
    }
    return dialog;
}

std::unique_ptr<QFileDialog> QtDialogServices::MakeSaveDialog(QWidget* parent, const QString& defaultSuffix,
                                                              const std::vector<FileFilter>& filters)
{
    auto dialog = MakeFileDialog(parent, QFileDialog::AcceptSave, QFileDialog::AnyFile, filters);
    dialog->setDefaultSuffix(defaultSuffix);
    // A name typed without an extension gets the chosen format's; "All Files" gives it the
    // default one.
    QFileDialog* d = dialog.get();
    QObject::connect(d, &QFileDialog::filterSelected, d, [d, defaultSuffix, filters](const QString& label) {
        for (const FileFilter& f : filters) {
            if (f.label == label) {
                const QString ext = SingleExtension(f);
                d->setDefaultSuffix(ext.isEmpty() ? defaultSuffix : ext);
            }
        }
    });
    // Asking before replacing a file is QFileDialog's default; said here because it matters.
    dialog->setOption(QFileDialog::DontConfirmOverwrite, false);
    return dialog;
}

std::unique_ptr<QMessageBox> QtDialogServices::MakeMessageBox(QWidget* parent, const QString& text, MessageIcon icon)
{
    auto box = std::make_unique<QMessageBox>(icon == MessageIcon::Warning ? QMessageBox::Warning : QMessageBox::NoIcon,
                                             QCoreApplication::applicationName(), text, QMessageBox::Ok, parent);
    box->setTextFormat(Qt::PlainText);
    return box;
}

std::optional<QString> QtDialogServices::AskOpenFileName(QWidget* parent, const QString& initialPath,
                                                         const std::vector<FileFilter>& filters)
{
    return RunFileDialog(*MakeOpenDialog(parent, initialPath, filters));
}

std::optional<QString> QtDialogServices::AskSaveFileName(QWidget* parent, const QString& defaultSuffix,
                                                         const std::vector<FileFilter>& filters)
{
    return RunFileDialog(*MakeSaveDialog(parent, defaultSuffix, filters));
}

void QtDialogServices::ShowMessage(QWidget* parent, const QString& text, MessageIcon icon)
{
    MakeMessageBox(parent, text, icon)->exec();
}

int QtDialogServices::RunModal(QDialog& dialog)
{
    return dialog.exec();
}

} // namespace zarvex::ui
