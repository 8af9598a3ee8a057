#include "main_dialog.h"

#include "about_dialog.h"
#include "dialog_services.h"
#include "imaging/qt/qt_bridge.h"
#include "preview_dialog.h"
#include "resources.h"

#include "imaging/encode.h"

#include <QAbstractButton>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QUrl>
#include <QPixmap>
#include <QPushButton>

#include <array>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace zarvex::ui {

namespace {

// Each radio group's buttons in template order, and what each one stands for. A member holds the
// index of the checked button, or -1 when a read found none checked.
constexpr std::array kResizeOptionOfButton = {ResizeOption::Size320x240, ResizeOption::Size160x120,
                                              ResizeOption::NoResize, ResizeOption::Custom};
constexpr std::array kDitherModeOfButton = {DitherMode::None, DitherMode::FloydSteinberg, DitherMode::Sierra24A};
constexpr std::array kPaletteModeOfButton = {PaletteMode::Tavo2, PaletteMode::Vga, PaletteMode::Tv};

// The entry of a group's table for the button index held in a member; nothing for an index
// outside the group.
template <typename Mode, std::size_t N>
std::optional<Mode> ModeOfButton(const std::array<Mode, N>& table, std::int32_t button)
{
    if (button < 0 || static_cast<std::size_t>(button) >= N)
        return std::nullopt;
    return table[static_cast<std::size_t>(button)];
}

// The button index of a resize option, for the member that the radio group is exchanged with.
std::int32_t ButtonOf(ResizeOption option)
{
    for (std::size_t i = 0; i < kResizeOptionOfButton.size(); ++i)
        if (kResizeOptionOfButton[i] == option)
            return static_cast<std::int32_t>(i);
    return -1;
}

} // namespace

std::optional<QString> DroppedLocalFile(const QMimeData* data)
{
    if (data == nullptr || !data->hasUrls())
        return std::nullopt;
    const QList<QUrl> urls = data->urls();
    if (urls.size() != 1 || !urls.front().isLocalFile())
        return std::nullopt;
    const QString path = urls.front().toLocalFile();
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

CTavo2_ResourceEditorDlg::CTavo2_ResourceEditorDlg(DialogServices& services, QWidget* parent)
    : TemplateDialog(MainTemplate(), services, parent), m_hIcon(ApplicationIcon())
{
    // Resource 132 fills the picture control until the first scaled copy replaces it.
    if (auto* picture = Controls().Get<QLabel>(id::kPicture)) {
        picture->setAccessibleName(QStringLiteral("Source picture"));
        SetPicture(*picture, QPixmap::fromImage(PlaceholderPicture()));
    }
    // The status line is empty at first; a screen reader reads it by this name, with the text
    // on show as its description (the exchange keeps that up to date).
    if (auto* status = Controls().Get<QLabel>(id::kStatus))
        status->setAccessibleName(QStringLiteral("Status"));

    const auto onClick = [this](int controlId, void (CTavo2_ResourceEditorDlg::*handler)()) {
        connect(Controls().Get<QAbstractButton>(controlId), &QAbstractButton::clicked, this, handler);
    };
    onClick(id::kLoadSourceImage, &CTavo2_ResourceEditorDlg::OnBnClickedLoadSourceImage);
    onClick(id::k320x240, &CTavo2_ResourceEditorDlg::OnBnClicked320x240);
    onClick(id::k160x120, &CTavo2_ResourceEditorDlg::OnBnClicked160x120);
    onClick(id::kNoResize, &CTavo2_ResourceEditorDlg::OnBnClickedNoResize);
    onClick(id::kCustom, &CTavo2_ResourceEditorDlg::OnBnClickedCustom);
    onClick(id::kCreateBitmap, &CTavo2_ResourceEditorDlg::OnBnClickedCreateBitmap);
    onClick(id::kSet, &CTavo2_ResourceEditorDlg::OnBnClickedSet);

    // The whole dialog takes a dropped picture file, the size boxes too: they hold numbers
    // only, and a file dropped on them should load rather than paste its name.
    setAcceptDrops(true);
    for (int box : {id::kCustomX, id::kCustomY})
        if (auto* edit = Controls().Get<QLineEdit>(box))
            edit->setAcceptDrops(false);

#ifndef Q_OS_WIN
    // The window menu's own last entry, which the About item follows.
    m_windowMenu = new QMenu(this);
    QAction* close = m_windowMenu->addAction(QStringLiteral("&Close"));
    close->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F4));
    connect(close, &QAction::triggered, this, &QDialog::reject);
#endif
}

CTavo2_ResourceEditorDlg::~CTavo2_ResourceEditorDlg() = default;

void CTavo2_ResourceEditorDlg::DoDataExchange(DataExchange& dx)
{
    dx.Bind(id::kPicture, m_picture);
    dx.Radio(id::k320x240, m_nResizeOption);
    dx.Radio(id::kDitherNone, m_nDitherMode);
    dx.Text(id::kCustomX, m_nCustomX);
    dx.Text(id::kCustomY, m_nCustomY);
    dx.MinMax(m_nCustomX, 1, 1000);
    dx.MinMax(m_nCustomY, 1, 1000);
    dx.Text(id::kStatus, m_strStatus);
    dx.Radio(id::kTavo2, m_nPaletteMode);
}

bool CTavo2_ResourceEditorDlg::OnInitDialog()
{
    TemplateDialog::OnInitDialog();

    const QString aboutText = LoadResourceString(kIdsAboutBox);
    if (!aboutText.isEmpty()) {
#ifdef Q_OS_WIN
        if (HMENU menu = GetSystemMenu(reinterpret_cast<HWND>(winId()), FALSE)) {
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            AppendMenuW(menu, MF_STRING, kIdmAboutBox, reinterpret_cast<LPCWSTR>(aboutText.utf16()));
        }
#else
        if (m_windowMenu != nullptr) {
            m_windowMenu->addSeparator();
            QAction* about = m_windowMenu->addAction(aboutText);
            connect(about, &QAction::triggered, this, [this] { OnSysCommand(kIdmAboutBox); });
        }
#endif
    }

    setWindowIcon(m_hIcon);

    m_nCustomX = 160;
    m_nCustomY = 120;
    m_nResizeOption = ButtonOf(ResizeOption::Size160x120);
    m_nDitherMode = 0;
    m_nPaletteMode = 0;
    UpdateData(false);
    return true;
}

void CTavo2_ResourceEditorDlg::OnSysCommand(unsigned id, qintptr)
{
    if ((id & 0xFFF0) == kIdmAboutBox) {
        CAboutDlg about(Services(), this);
        about.DoModal();
    }
    // Any other command belongs to the window system, which handles it without us.
}

void CTavo2_ResourceEditorDlg::contextMenuEvent(QContextMenuEvent* event)
{
    if (m_windowMenu == nullptr) {
        event->ignore();
        return;
    }
    // Opened from the keyboard, the menu appears at the control that has the focus rather than
    // at the mouse pointer, which may be anywhere on the screen.
    QPoint at = event->globalPos();
    if (event->reason() == QContextMenuEvent::Keyboard) {
        const QWidget* focus = focusWidget() != nullptr ? focusWidget() : this;
        at = focus->mapToGlobal(QPoint(0, focus->height()));
    }
    m_windowMenu->exec(at);
}

void CTavo2_ResourceEditorDlg::keyPressEvent(QKeyEvent* event)
{
    // Shift+F10 opens the context menu as the Menu key does (the window system turns that key
    // into a context-menu event itself): the event goes to the control with the focus, so a
    // size box offers its own editing menu and every other control leaves it to the dialog.
    if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier) {
        QWidget* target = focusWidget() != nullptr ? focusWidget() : this;
        const QPoint local(0, target->height());
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, local, target->mapToGlobal(local), event->modifiers());
        QCoreApplication::sendEvent(target, &menu);
        event->accept();
        return;
    }
    TemplateDialog::keyPressEvent(event);
}

namespace {

// Accepts a drag or drop that carries one local file and may be copied; the file, or nothing
// when the event is refused.
std::optional<QString> AcceptFileDrop(QDropEvent& event)
{
    const auto path = DroppedLocalFile(event.mimeData());
    if (!path || !(event.possibleActions() & Qt::CopyAction)) {
        event.ignore();
        return std::nullopt;
    }
    event.setDropAction(Qt::CopyAction);
    event.accept();
    return path;
}

} // namespace

void CTavo2_ResourceEditorDlg::dragEnterEvent(QDragEnterEvent* event)
{
    AcceptFileDrop(*event);
}

void CTavo2_ResourceEditorDlg::dragMoveEvent(QDragMoveEvent* event)
{
    // The whole dialog is one target: what was accepted on entering is accepted everywhere.
    AcceptFileDrop(*event);
}

void CTavo2_ResourceEditorDlg::dropEvent(QDropEvent* event)
{
    const auto path = AcceptFileDrop(*event);
    if (!path)
        return;
    // The load may show a message box; it runs after the drop has ended, so that the program
    // the file came from is not held waiting while the box is open.
    QMetaObject::invokeMethod(
        this, [this, file = *path] { LoadSourceImage(file); }, Qt::QueuedConnection);
}

#ifdef Q_OS_WIN
bool CTavo2_ResourceEditorDlg::nativeEvent(const QByteArray& eventType, void* message, qintptr* result)
{
    const MSG* msg = static_cast<const MSG*>(message);
    if (eventType == "windows_generic_MSG" && msg->message == WM_SYSCOMMAND &&
        (static_cast<unsigned>(msg->wParam) & 0xFFF0) == kIdmAboutBox) {
        OnSysCommand(static_cast<unsigned>(msg->wParam), static_cast<qintptr>(msg->lParam));
        *result = 0;
        return true;
    }
    return TemplateDialog::nativeEvent(eventType, message, result);
}
#endif

void CTavo2_ResourceEditorDlg::ShowScaledCopy(int width, int height)
{
    // The new copy replaces the one on show, which is released here: one copy at a time,
    // however often the user clicks. A copy that cannot be made leaves the control empty.
    m_shownCopy = m_image.ScaledCopy(width, height);
    if (m_picture == nullptr)
        return;
    // The pixmap shares the copy's pixels (at "No Resize", the picture's own) instead of holding
    // them a second time in the screen's format.
    SetPicture(*m_picture, m_shownCopy.IsNull() ? QPixmap()
                                                : QPixmap::fromImage(ToQImage(m_shownCopy), Qt::NoFormatConversion));
}

void CTavo2_ResourceEditorDlg::SetTarget(std::int32_t width, std::int32_t height)
{
    m_nTargetWidth = width;
    m_nTargetHeight = height;
}

// A custom width or height below 1 becomes 1, and 1 stays 1: the test "less than 2" with the
// value 1 looks like an off-by-one, but it is the editor's rule. A 0 or a negative number that
// the range check refused (which does not stop the action) still gives a copy one pixel wide
// rather than none; a value above 1000 is left as it is.
void CTavo2_ResourceEditorDlg::RaiseCustomSize()
{
    if (m_nCustomX < 2)
        m_nCustomX = 1;
    if (m_nCustomY < 2)
        m_nCustomY = 1;
}

void CTavo2_ResourceEditorDlg::OnBnClickedLoadSourceImage()
{
    const std::vector<FileFilter> filters = ParseFilterString(QString::fromUtf8(kLoadFilter));
    UpdateData(true); // the values on screen are read before the file dialog shows
    const auto path = Services().AskOpenFileName(this, m_strLastPath, filters);
    if (path)
        LoadChosenFile(*path);
}

void CTavo2_ResourceEditorDlg::LoadSourceImage(const QString& path)
{
    UpdateData(true);
    LoadChosenFile(path);
}

void CTavo2_ResourceEditorDlg::LoadChosenFile(const QString& path)
{
    if (!m_image.IsNull())
        m_image.Release();
    const DecodeResult decoded = m_image.Decode(path);
    if (!decoded.ok()) {
        // The picture control, the status and the last good path stay as they were. A picture
        // that could be read with more memory is not called invalid.
        const char* message = decoded == DecodeStatus::OutOfMemory ? kMsgOutOfMemory : kMsgFileNotFound;
        Services().ShowMessage(this, QString::fromUtf8(message), MessageIcon::Warning);
        return;
    }
    m_strLastPath = path;

    if (const auto option = ModeOfButton(kResizeOptionOfButton, m_nResizeOption))
        ApplyResizeOption(*option);

    m_strStatus = QString::asprintf(kStatusFormat, m_image.Width(), m_image.Height()) + FileNameOf(path);
    UpdateData(false);
    update();
}

void CTavo2_ResourceEditorDlg::ApplyResizeOption(ResizeOption option)
{
    // Without a picture the fixed sizes and Custom still set the target; No Resize has no size.
    const bool loaded = !m_image.IsNull();
    std::int32_t width = 0, height = 0;
    switch (option) {
    case ResizeOption::Size320x240:
        width = 320, height = 240;
        break;
    case ResizeOption::Size160x120:
        width = 160, height = 120;
        break;
    case ResizeOption::NoResize:
        if (!loaded)
            return;
        width = m_image.Width(), height = m_image.Height();
        break;
    case ResizeOption::Custom:
        // Raised only when there is a copy to show; the target takes the boxes' values as read.
        if (loaded)
            RaiseCustomSize();
        width = m_nCustomX, height = m_nCustomY;
        break;
    }
    if (loaded)
        ShowScaledCopy(width, height);
    SetTarget(width, height);
}

void CTavo2_ResourceEditorDlg::OnBnClicked320x240()
{
    ApplyResizeOption(ResizeOption::Size320x240);
}

void CTavo2_ResourceEditorDlg::OnBnClicked160x120()
{
    ApplyResizeOption(ResizeOption::Size160x120);
}

void CTavo2_ResourceEditorDlg::OnBnClickedNoResize()
{
    ApplyResizeOption(ResizeOption::NoResize);
}

void CTavo2_ResourceEditorDlg::OnBnClickedCustom()
{
    UpdateData(true);
    ApplyResizeOption(ResizeOption::Custom);
    UpdateData(false);
}

void CTavo2_ResourceEditorDlg::OnBnClickedSet()
{
    UpdateData(true);
    if (ModeOfButton(kResizeOptionOfButton, m_nResizeOption) == ResizeOption::Custom)
        OnBnClickedCustom();
}

void CTavo2_ResourceEditorDlg::OnBnClickedCreateBitmap()
{
    UpdateData(true);
    if (m_image.IsNull()) {
        Services().ShowMessage(this, QString::fromUtf8(kMsgLoadImageFirst), MessageIcon::Warning);
        return;
    }
    // The source is borrowed for the modal run only; the size is the one the last load or
    // resize action set, not worked out again from the controls. A group with no button
    // checked, which the dialog's own writes never leave, converts as its first button.
    CSaveTavo2BitmapDlg preview(Services(), this);
    preview.m_job.settings = {&m_image, m_nTargetWidth, m_nTargetHeight,
                              ModeOfButton(kDitherModeOfButton, m_nDitherMode).value_or(DitherMode::None),
                              ModeOfButton(kPaletteModeOfButton, m_nPaletteMode).value_or(PaletteMode::Tavo2)};
    preview.DoModal();
}

} // namespace zarvex::ui
