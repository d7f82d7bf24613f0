// ILaunchFlowHost: what the launch flow (CLaunchFlow) needs from the window
// that shows it – timers, the status, tip and bar controls, the skinned
// message box, the close confirmation, the process end, and the posted
// progress message that carries worker reports to the UI thread. The flow
// hands over facts (FlowFacts.h): its status lines and questions by text id
// with their arguments, the reason and cause of the end, and the download's
// progress as numbers; each host renders the texts for its audience
// (FlowTexts.h: the window in the system's Chinese).
//
// The main window implements it (CMainForegroundDialog); a console front end
// or a test fake can implement it as well. Every operation is called on the
// UI thread, except CanPostProgress and PostProgressMessage, which worker
// threads call (one at a time: the flow serialises them).
#pragma once

#include <string>

#include "QVLauncher/flow/FlowFacts.h"
#include "QVLauncher/flow/FlowTexts.h"

struct ResourceManagerProgressInfoBase;

class ILaunchFlowHost {
public:
    virtual ~ILaunchFlowHost() = default;

    // Periodic timer: OnTimer(id) of the flow every periodMs until killed.
    // Arming an armed id restarts it with the new period.
    virtual void SetTimer(int id, int periodMs) = 0;
    virtual void KillTimer(int id) = 0;

    virtual void SetStatusText(const std::string& text) = 0;
    // The flow's status line; by default its Chinese text becomes the status text.
    virtual void ShowStatus(const FlowMessage& status) { SetStatusText(FlowTextOf(status)); }
    virtual void SetTipText(const std::string& text) = 0;
    virtual void SetProgressValue(float value) = 0;
    // The download's progress, once a second while it runs; by default its
    // status line becomes the status text.
    virtual void ShowProgress(const FlowProgress& progress) { SetStatusText(progress.statusLine); }

    // The question as a modal message box (the window: the skinned one), with
    // the prompt's buttons; FlowText::None captions read "确定" and "取消".
    // After a failure the box also names what failed (FlowPromptText). The
    // flow logs the question and its answer.
    virtual FlowAnswer ShowMessageBox(const FlowPrompt& prompt) = 0;

    // Whether closing the window group asks the user first.
    virtual void SetConfirmClose(bool confirm) = 0;

    // Ends the process (the window: exit code 0, TerminateSelf; after a
    // signal 128 + its number). The flow has logged how the run ended. In the
    // product the window never returns; the flow returns at once after
    // calling it either way and asks nothing more.
    virtual void Terminate(const FlowEnd& end) = 0;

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
