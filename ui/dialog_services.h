#pragma once

// The one seam between the dialogs and the modal services of the platform: file dialogs,
// message boxes and modal runs. The program uses QtDialogServices; the tests answer through a
// scripted fake, so that every modal step of a handler can be driven without a display.

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class QDialog;
class QFileDialog;
class QMessageBox;
class QWidget;

namespace zarvex::ui {

// One entry of a file dialog's filter: the text offered and the patterns it selects.
struct FileFilter {
    QString label;
    QStringList patterns;
};

// Splits a filter string in the resource form "Label|*.a;*.b|Label|*.*||" into its entries.
std::vector<FileFilter> ParseFilterString(const QString& filter);

// The filters of the two file dialogs of the tool.
inline constexpr const char* kLoadFilter = "Pictures (*.bmp;*.jpg;*.png)|*.bmp;*.jpg;*.png|All Files (*.*)|*.*||";
// The save dialog offers the BMP and all files; any extension typed (.png, .bin, .h, ...) chooses
// its encoder.
inline constexpr const char* kSaveFilter = "Bitmap File (*.bmp)|*.bmp|All Files (*.*)|*.*||";
inline constexpr const char* kSaveDefaultSuffix = "bmp";

enum class MessageIcon {
    None,
    Warning,
};

class DialogServices {
public:
    virtual ~DialogServices() = default;

    // An open-file dialog starting at initialPath; the chosen file's full path, or nothing when
    // the user cancels.
    virtual std::optional<QString> AskOpenFileName(QWidget* parent, const QString& initialPath,
                                                   const std::vector<FileFilter>& filters) = 0;
    // A save-file dialog that adds defaultSuffix to a name typed without one and asks before
    // replacing an existing file; the full path, or nothing when the user cancels. While the
    // user has chosen a filter of one extension ("C header (*.h)"), that extension is added
    // instead.
    virtual std::optional<QString> AskSaveFileName(QWidget* parent, const QString& defaultSuffix,
                                                   const std::vector<FileFilter>& filters) = 0;
    // A modal message box with one OK button; the caption is the application's name.
    virtual void ShowMessage(QWidget* parent, const QString& text, MessageIcon icon) = 0;
    // Runs an initialised dialog modally and returns its result code.
    virtual int RunModal(QDialog& dialog) = 0;
};

// Makes every QSettings of the process read and write nowhere. The tool stores nothing, but Qt's
// own file dialog keeps its history, last folder and view in the user's configuration
// (QtProject.conf) when it closes, and reads them back when it opens. Start-up calls this, and
// so does every file dialog made here, so that no path to a dialog can miss it.
void StoreNoSettings();

// The real dialogs of the platform.
class QtDialogServices final : public DialogServices {
public:
    std::optional<QString> AskOpenFileName(QWidget* parent, const QString& initialPath,
                                           const std::vector<FileFilter>& filters) override;
    std::optional<QString> AskSaveFileName(QWidget* parent, const QString& defaultSuffix,
                                           const std::vector<FileFilter>& filters) override;
    void ShowMessage(QWidget* parent, const QString& text, MessageIcon icon) override;
    int RunModal(QDialog& dialog) override;

    // The dialogs as they are shown, made separately so that tests can look at them unshown.
    static std::unique_ptr<QFileDialog> MakeOpenDialog(QWidget* parent, const QString& initialPath,
                                                       const std::vector<FileFilter>& filters);
    static std::unique_ptr<QFileDialog> MakeSaveDialog(QWidget* parent, const QString& defaultSuffix,
                                                       const std::vector<FileFilter>& filters);
    static std::unique_ptr<QMessageBox> MakeMessageBox(QWidget* parent, const QString& text, MessageIcon icon);
};

} // namespace zarvex::ui
