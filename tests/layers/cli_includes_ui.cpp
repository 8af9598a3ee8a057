// Must not compile: the command line and the editor are separate programs over the same layers.
#include "ui/main_dialog.h"
