#pragma once

#include <string>
#include <string_view>

#include "download/engine.h"
#include "download/progress_sink.h"

// The engine's percent text as a number: every "%" removed, blanks trimmed, then the whole rest read as a
// decimal number. Anything else (empty, "N/A", "1,5", "inf") counts as 0.
double parse_percent(std::string_view text);

// The number with exactly one decimal, correctly rounded, whatever the locale.
std::string format_percent(double value);

// Maps one engine event onto the window. Throws when the event has no status.
void hook(const ProgressEvent& event, ProgressSink& gui);
