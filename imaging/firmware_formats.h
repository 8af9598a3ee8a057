#pragma once

// The formats that go into firmware: an indexed PNG, the raw index bytes, a C header, and a C
// source with the header that declares it. Each holds the pixel indices exactly as converted;
// the hardware palette is the image's colour table.

#include "c_header.h"
#include "png_writer.h"
#include "raw_indices.h"
