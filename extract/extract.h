// Item extraction: the decoder's entry points for the launcher and, through the record, the
// engine. Both need InflateInit to have run.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// Unpacks one payload item of storedSize bytes from input into the current output sink
// (memory while the record's memorySink is set, else output through the record's fileWrite)
// and checks its CRC-32. Returns 0 when the block loop ended without a failed block, else the
// failed block's negative code; failures are also recorded in the record's errorCode.
extern "C" int32_t STUBCALL ExtractItem(FileHandle input, FileHandle output, int32_t storedSize,
                                        uint32_t* crcOut);
