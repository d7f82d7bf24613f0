// ILaunchFlowHost: what the launch flow (CLaunchFlow) needs from the window
// that shows it – timers, the status, tip and bar controls, the skinned
// message box, the close confirmation, the process end, and the posted
// progress message that carries worker reports to the UI thread. Besides
// texts the flow hands over facts (FlowFacts.h): the reason of the end, the id
// of each question and the download's progress as numbers.
//
// The main window implements it (CMainForegroundDialog); a console front end
// or a test fake can implement it as well. Every operation is called on the
// UI thread, except CanPostProgress and PostProgressMessage, which worker
// threads call (one at a time: the flow serialises them).
#pragma once

#include <string>

#include "QVLauncher/flow/FlowFacts.h"

struct ResourceManagerProgressInfoBase;

class ILaunchFlowHost {
public:
    virtual ~ILaunchFlowHost() = default;

    // Periodic timer: OnTimer(id) of the flow every periodMs until killed.
    // Arming an armed id restarts it with the new period.
    virtual void SetTimer(int id, int periodMs) = 0;
    virtual void KillTimer(int id) = 0;

    virtual void SetStatusText(const std::string& text) = 0;
    virtual void SetTipText(const std::string& text) = 0;
    virtual void SetProgressValue(float value) = 0;
    // The download's progress, once a second while it runs; by default its
    // status line becomes the status text.
    virtual void ShowProgress(const FlowProgress& progress) { SetStatusText(progress.statusLine); }

    // The skinned message box, modal: 1 for the first button, 7 for the
    // second, 2 when it was closed otherwise. Type 0 shows one button, 1 two.
    // Empty captions read "确定" and "取消". `question` tells which one it is.
    virtual int ShowMessageBox(FlowQuestion question, const std::string& text, unsigned type,
                               const std::string& button1, const std::string& button2, bool swapButtonSkins) = 0;

    // Whether closing the window group asks the user first.
    virtual void SetConfirmClose(bool confirm) = 0;

    // Ends the process (the window: exit code 0, TerminateSelf) for `reason`.
    // In the product it never returns; the flow returns at once after calling
    // it either way.
    virtual void Terminate(FlowEndReason reason) = 0;

    // Other facts of the run (FlowEvent); hosts that need none ignore them.
    virtual void OnFlowEvent(const FlowEvent& /*event*/) {}

    // Called from any thread: whether a report can still reach the window.
    // When it answers false the report is dropped before anything is copied.
    virtual bool CanPostProgress() const { return true; }

    // Called from any thread: queue WM_RESOURCE_PROGRESS for the UI thread,
    // which then calls CLaunchFlow::OnResourceProgressMessage(state, record).
    // The host owns `record` (may be null) from here on and must hand it to
    // the flow or delete it.
    virtual void PostProgressMessage(int state, ResourceManagerProgressInfoBase* record) = 0;

    // One step of the busy wait before a download starts (16 ms).
    virtual void WaitStep() = 0;

    // The game's login text on the clipboard; hosts without one ignore it.
    virtual void SetClipboardText(const std::string& /*text*/) {}

    // TIMER_START_GAME expired: start the game the way this window does it
    // (CLaunchFlow::StartGame or StartGameWithLogin).
    virtual void StartGame() = 0;
};
