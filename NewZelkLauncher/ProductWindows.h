// The product's window step: the outer CFlashDialog run modally, which creates
// the skinned background CNewZelkMainBackgroundDialog, which at the outer
// window's first background erase creates the main window
// CNewZelkMainForegroundDialog. Its modal loop is the life of the user
// interface; the flow in the main window ends the process.
//
// Main (UI) thread. The QApplication is created here, from main()'s
// arguments, once the start-up checks have let the windows start: a launcher
// that leaves silently (another instance, the game running) needs no display.
#pragma once

#include <string>

#include "NewZelkLauncher/NewZelkMainBackgroundDialog.h"

class CFlashDialog;

// Makes `flash` create the product's background and main window; the main
// window's flow gets the services from `services` (unset: the product's).
void SetUpProductWindows(CFlashDialog& flash,
                         CNewZelkMainBackgroundDialog::ServicesFactory services = nullptr);

// Names the application after the desktop entries, gives every window the
// game's name and icon, and starts watching for a compositor. Needs the
// QApplication.
void SetUpProductApplication();

void RunProductWindows(int& argc, char** argv);

// One line for the log: the Qt platform, the screen and its scale, the UI
// scale, the scale of the pictures, whether the desktop composites, and the
// visible top-level windows with their size.
std::string DescribeWindows();
