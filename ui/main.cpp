#include "application.h"

#include <csignal>

int main(int argc, char** argv)
{
    std::signal(SIGXFSZ, SIG_IGN); // past a file-size limit a save fails ("File too large") instead of ending the editor
    zarvex::ui::CTavo2_ResourceEditorApp app(argc, argv);
    app.InitInstance();
    return 0;
}
