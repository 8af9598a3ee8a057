#pragma once

// The formats that go into firmware: an indexed PNG, the raw index bytes and a C header. Each
// holds the pixel indices exactly as converted; the hardware palette is the image's colour table.

#include "c_header.h"
#include "png_writer.h"
#include "raw_indices.h"
