// Must not compile: the command line sees the image layer's face, not its readers.
#include "imaging/read/jpeg_reader.h"
