#include "application.h"

#include "dialog_services.h"
#include "main_dialog.h"
#include "resources.h"

namespace zarvex::ui {

namespace {
char kFallbackName[] = "Tavo2_ResourceEditor";
}

ProgramArguments::ProgramArguments(char* program) : argv{program != nullptr ? program : kFallbackName, nullptr} {}

CTavo2_ResourceEditorApp::CTavo2_ResourceEditorApp(int argc, char** argv)
    : ProgramArguments(argc > 0 ? argv[0] : nullptr), QApplication(ProgramArguments::argc, ProgramArguments::argv)
{
    // No application name is given, so Qt takes the executable's base name. The organisation
    // stands where the settings would live; the tool stores nothing there, nor anywhere else.
    setOrganizationName(QStringLiteral("Local AppWizard-Generated Applications"));
    StoreNoSettings();
    setWindowIcon(ApplicationIcon());
    // Lets the desktop match the window to the installed desktop entry (and its icon).
    setDesktopFileName(QStringLiteral("zarvex-bitmap-editor"));
}

CTavo2_ResourceEditorApp::~CTavo2_ResourceEditorApp() = default;

bool CTavo2_ResourceEditorApp::InitInstance()
{
    QtDialogServices services;
    CTavo2_ResourceEditorDlg dialog(services);
    dialog.DoModal(); // OK or Cancel: either ends the program
    return false;
}

} // namespace zarvex::ui
