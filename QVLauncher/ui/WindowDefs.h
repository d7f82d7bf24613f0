// The small window-message vocabulary shared by the launcher's dialogs.
//
// The dialog family keeps the message and result numbers the launcher has
// always used (close, destroy, user messages, dialog answers, show commands,
// extended styles) so that callers read the same on every platform. The Qt
// layer maps each of them onto the Qt event or window flag that carries it
// (see docs/platform.md, section "Windows").
#pragma once

#include <cstdint>

using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

// Messages handled by CDialogBase::WindowProc; everything from WM_USER up is
// free for the product (posted with CDialogBase::PostMessage).
inline constexpr unsigned WM_DESTROY = 0x0002;
inline constexpr unsigned WM_CLOSE = 0x0010;
inline constexpr unsigned WM_USER = 0x0400;

// Dialog answers.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDNO = 7;

// Show commands of ShowWindow / ShowGroup.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr int SW_SHOWNOACTIVATE = 4;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_RESTORE = 9;

// Message-box modes (the type argument of ShowMessageBox).
inline constexpr unsigned MB_OK = 0x0;
inline constexpr unsigned MB_OKCANCEL = 0x1;
inline constexpr unsigned MB_YESNO = 0x4;
inline constexpr unsigned MB_ICONHAND = 0x10;
inline constexpr unsigned MB_ICONQUESTION = 0x20;
inline constexpr unsigned MB_ICONEXCLAMATION = 0x30;
inline constexpr unsigned MB_ICONASTERISK = 0x40;
inline constexpr unsigned MB_TASKMODAL = 0x4000;

// Extended window styles recorded by CDialogBase::ModifyStyleEx. Those with a
// Qt meaning change the window (see CDialogBase::ApplyStyleEx); the others are
// kept as plain bits.
inline constexpr std::uint32_t WS_EX_TRANSPARENT = 0x00000020;
inline constexpr std::uint32_t WS_EX_TOOLWINDOW = 0x00000080;
inline constexpr std::uint32_t WS_EX_APPWINDOW = 0x00040000;
inline constexpr std::uint32_t WS_EX_LAYERED = 0x00080000;
inline constexpr std::uint32_t WS_EX_COMPOSITED = 0x02000000;
inline constexpr std::uint32_t WS_EX_UNNAMED_04000000 = 0x04000000;
inline constexpr std::uint32_t WS_EX_NOACTIVATE = 0x08000000;
