#pragma once
// The diagnostics: check that every facility the program needs is present and starts,
// draw a QR code into the toolkit, hold each installed catalog to its rule, probe the
// input facility, then write the report. Touches nothing the receiver owns: no state
// directory, no listener, no desktop copy, no input posted. Main thread only; creates
// the application's toolkit object, so none may exist yet.
#include "desktop_entry/input_probe.hpp"

#include <filesystem>

namespace vantorel::desktop_entry {

struct DiagnosticsSetup {
    std::filesystem::path data_directory;  // holds "locales"
    InputProbe probe_input;
};

// Returns when every check passed and the report is at `output` (relative to the
// working directory); otherwise throws the first check's failure and writes nothing.
void diagnostics(const std::filesystem::path& output);
void diagnostics(const std::filesystem::path& output, const DiagnosticsSetup& setup);

}  // namespace vantorel::desktop_entry
