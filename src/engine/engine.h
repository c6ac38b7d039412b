// The audio engine's public API: the shared record, the main thread's engine handle, the
// device layer seam and the recorded-chunk channel.
#pragma once
#include "engine/audio_engine.h"
#include "engine/audio_host.h"
#include "engine/chunk_channel.h"
#include "engine/engine_shared.h"
