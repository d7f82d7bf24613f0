// The window layer: the product's windows, the skinned window toolkit, the
// pictures and the display check, in a library of their own
// ("zelk-launcher-window.so") that the launcher loads only when it shows its
// window. The console front end, --help, --version and --uninstall never map
// Qt: the executable links none.
//
// The library takes everything else (the flow, the engine, the log, the
// platform seams) from the executable that loads it, which exports its
// symbols for that; so a library fits exactly the build it was made with.
// The executable carries the digest of its own library (generated at build
// time into "WindowLayerDigest.h") and loads a library only when its digest
// matches: a library that is cut short, damaged or of another build is
// refused with one line, before any of it is mapped.
//
// Where the launcher looks for it, first match wins: beside the running
// executable (a build tree, the launcher copy in the data root, a launcher
// folder the launcher's own update wrote), then in
// "../lib/<triplet>/zelk-launcher/" beside it (the package: /usr/bin/ and
// /usr/lib/x86_64-linux-gnu/zelk-launcher/).
//
// Main thread, after the start-up checks (CNewZelkLauncherApp's window step).
#pragma once

#include <string>
#include <vector>

// The library's entry point, as the launcher looks it up.
inline constexpr char kWindowLayerRunSymbol[] = "ZelkWindowLayerRun";

extern "C" {
// Runs the windows to their end: the display check (which ends the process
// with `noDisplayExitCode` when no display answers), the QApplication from
// main()'s arguments and the modal outer window. The flow normally ends the
// process itself; returning means the windows closed.
using WindowLayerRunFunction = void (*)(int* argc, char** argv, int noDisplayExitCode);
}

// The window layer could not be used: missing, damaged, of another build, or
// it does not load. Exit code of the windowed launcher (the console's codes
// run to 8, no display is 9).
inline constexpr int kNoWindowLayerExitCode = 10;

// Where this launcher looks for the library, in order.
std::vector<std::string> WindowLayerCandidates();
// The first candidate that exists; "" when none does.
std::string FindWindowLayer();

// The digest of a window library: the SHA-256 (64 hex digits) of every
// loadable part of the file, as the system's loader maps them, with the ELF
// header's pointer to the section table counted as zero (stripping a library
// moves that table and changes nothing else the loader reads). False with the
// reason in `problem` when the file cannot be read or is not a 64-bit ELF
// file whose loadable parts all lie inside it (a copy cut short).
bool WindowLayerDigest(const std::string& path, std::string& digest, std::string& problem);

// Loads the window layer and runs it (see WindowLayerRunFunction). `digest`
// is the executable's own (QV_WINDOW_LAYER_DIGEST). When the library is
// missing, damaged, of another digest or does not load, prints one line
// naming the library and the cause to standard error, logs it as an ERROR and
// ends the process with kNoWindowLayerExitCode.
void RunWindowLayer(int& argc, char** argv, const char* digest, int noDisplayExitCode);
