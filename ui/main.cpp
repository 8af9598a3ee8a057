#include "application.h"

int main(int argc, char** argv)
{
    zarvex::ui::CTavo2_ResourceEditorApp app(argc, argv);
    app.InitInstance();
    return 0;
}
