// Must not compile: the image layer sits below the conversion and cannot see its headers.
#include "conversion/palette.h"
