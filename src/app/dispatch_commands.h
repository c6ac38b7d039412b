// The frame commands the dispatcher runs for transport, view, selection, loops, New, Close and
// Delete at cursor. They live in files named after their subject; this header gathers them for
// the dispatcher.
//
// Main thread only.
#pragma once
#include "app/close_new.h"
#include "app/transport.h"
#include "app/view_commands.h"
