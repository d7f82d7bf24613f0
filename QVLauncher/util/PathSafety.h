// Checks on relative paths that arrive from outside (manifest keys, launcher
// package entry names) before they are joined to a root folder.
//
// Stateless; any thread.
#pragma once

#include <string>
#include <string_view>

// True when `key` names a file strictly below the folder it is joined to: not
// empty; not absolute and without a drive or root prefix ("/x", "\x",
// "\\server\x", "C:x", "C:\x"); every component, between '/' or '\'
// separators, non-empty and neither "." nor ".."; no NUL or other control
// character (bytes below 0x20 and 0x7F); no leading byte-order mark (U+FEFF).
bool IsSafeRelativePath(std::string_view key);

// Orders keys as the files they name, '\\' and '/' alike separating folders:
// negative, zero or positive as `a` comes before, names the same file as, or
// comes after `b` (bytes compared unsigned).
int CompareAsSameFile(std::string_view a, std::string_view b);
