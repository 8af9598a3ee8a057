#pragma once

#include "imaging/image.h"
#include "template_dialog.h"

#include <QIcon>
#include <QString>

#include <cstdint>
#include <optional>

class QLabel;
class QMenu;
class QMimeData;

namespace zarvex::ui {

// The choices of the resize radio group, in template order.
enum class ResizeOption { Size320x240, Size160x120, NoResize, Custom };

// The main editor dialog, template 102: load a picture, choose size, palette and dithering,
// see the scaled copy, and open the preview-and-save dialog. It ends only by Cancel (Esc, the
// close box); its OK button is hidden and disabled, so Enter never ends it.
class CTavo2_ResourceEditorDlg : public TemplateDialog {
    Q_OBJECT
public:
    explicit CTavo2_ResourceEditorDlg(DialogServices& services, QWidget* parent = nullptr);
    ~CTavo2_ResourceEditorDlg() override;

    bool OnInitDialog() override;
    // A window-menu command: the ids 16 to 31 open the About box (the system owns the low four
    // bits of an id); any other is left to the window system.
    void OnSysCommand(unsigned id, qintptr parameter = 0);
    const QIcon& OnQueryDragIcon() const { return m_hIcon; }

    void OnBnClickedLoadSourceImage();
    // What "Load Source Image" does once its file dialog has returned path: the boxes are read
    // first, then the picture is decoded and shown. A file dropped on the dialog comes here.
    void LoadSourceImage(const QString& path);
    void OnBnClicked320x240();
    void OnBnClicked160x120();
    void OnBnClickedNoResize();
    void OnBnClickedCustom();
    void OnBnClickedCreateBitmap();
    void OnBnClickedSet();

    // The window menu where the platform has none of its own: offered as the dialog's context
    // menu, ending with a separator and the About item. It opens as context menus do: with
    // the right mouse button, the Menu key or Shift+F10.
    QMenu* WindowMenu() const { return m_windowMenu; }
    // The scaled copy on show; empty while the placeholder is shown or when a copy failed.
    const Image& ShownCopy() const { return m_shownCopy; }

    QIcon m_hIcon;
    QLabel* m_picture = nullptr; // picture control 1001
    SourceImage m_image;
    QString m_strLastPath;
    std::int32_t m_nResizeOption = 0;
    std::int32_t m_nDitherMode = 0;
    std::int32_t m_nCustomX = 0;
    std::int32_t m_nCustomY = 0;
    std::int32_t m_nTargetWidth = 0;
    std::int32_t m_nTargetHeight = 0;
    QString m_strStatus;
    std::int32_t m_nPaletteMode = 0;

protected:
    void DoDataExchange(DataExchange& dx) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // One local file dragged onto the dialog is offered to the load; anything else is refused.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
#ifdef Q_OS_WIN
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;
#endif

private:
    void LoadChosenFile(const QString& path);
    // What a resize action does: with a picture loaded, shows a copy at the option's size;
    // sets the target size to it (No Resize, which has no size without a picture, sets none).
    void ApplyResizeOption(ResizeOption option);
    void ShowScaledCopy(int width, int height);
    void SetTarget(std::int32_t width, std::int32_t height);
    void RaiseCustomSize();

    Image m_shownCopy;
    QMenu* m_windowMenu = nullptr;
};

// The file a drag carries when it is one local file; nothing for several files, a remote URL
// or no URL at all.
std::optional<QString> DroppedLocalFile(const QMimeData* data);

inline constexpr const char* kStatusFormat = "x= %d, y= %d, file= ";
inline constexpr const char* kMsgFileNotFound = "File not found or invalid format";
inline constexpr const char* kMsgOutOfMemory = "There is not enough memory to load this picture.";
inline constexpr const char* kMsgLoadImageFirst = "You must load an image first.";

} // namespace zarvex::ui
