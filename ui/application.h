#pragma once

#include <QApplication>

namespace zarvex::ui {

// The program's arguments as the application object sees them: the program's own path only.
// The tool takes no command line, so nothing after it may reach the framework either.
struct ProgramArguments {
    explicit ProgramArguments(char* program);
    int argc = 1;
    char* argv[2];
};

// Start-up: one modal run of the main editor dialog, and the program ends when it closes.
// The application's name is the executable's base name, the caption of every message box.
class CTavo2_ResourceEditorApp : private ProgramArguments, public QApplication {
public:
    CTavo2_ResourceEditorApp(int argc, char** argv);
    ~CTavo2_ResourceEditorApp() override;

    // Runs the main dialog modally and returns false: there is no message loop after it.
    bool InitInstance();
};

} // namespace zarvex::ui
