/*
 * Defines the one shared record and the two launcher globals beside it.
 */
#include "extract/context.h"

StubContext stubContext;
WindowHandle backgroundWindow;
DiskPromptFn diskPrompt;
