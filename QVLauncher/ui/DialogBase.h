// CDialogBase: the root of the launcher's dialog family.
//
// Every dialog of the launcher is a frameless QWidget derived from this
// class. It keeps the life cycle the launcher's windows have always had:
// an object is constructed, then Create (or CreateAndShow, or DoModal) makes
// the window exist and runs OnInitDialog; DoModal runs a nested event loop
// until EndDialog; DestroyWindow ends the window. Window messages become
// virtual operations: WM_CLOSE and WM_DESTROY go through WindowProc, timers
// through OnTimer, control clicks through OnCommand, messages posted from
// other threads through WindowProc.
//
// Windows form groups: a dialog whose background dialog is set forwards close
// requests, confirmations, message boxes, showing and activation to it, and
// the background applies them to the whole group.
//
// One window per group: a group is drawn in one frameless, translucent
// top-level window, the window of its outermost dialog (one that hosts
// layers, AcceptsLayer). A dialog created with an owner inside such a window
// becomes a layer of it: a child widget, stacked above its owner. Positions
// (GetWindowOrigin, GetWindowRect, MoveWindowTo, WindowPosBatch) stay screen
// positions for layers and windows alike, so the group's arithmetic does not
// change; minimizing, restoring and activating a layer act on its window.
// Layers are Qt children of the window but are still owned by pointer: a
// window that ends first lets its layers go (see ~CDialogBase).
//
// The destruction of a window of the family ends the process (TerminateSelf),
// except for windows that clear SetEndsProcessOnDestroy (the two windows of a
// skinned message box).
//
// Threads: everything runs on the UI thread, except PostMessage and
// IsWindowCreated, which any thread may call while the object is alive (the
// launcher's windows live until the process ends).
// Ownership: the background dialog, the owner and the parent given to Create
// are not owned.
#pragma once

#include <QMargins>
#include <QPoint>
#include <QPolygon>
#include <QPointer>
#include <QRect>
#include <QRegion>
#include <QSize>
#include <QWidget>

#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "QVLauncher/ui/WindowDefs.h"

class QEventLoop;
class QImage;
class QKeyEvent;
class WindowPosBatch;

class CDialogBase : public QWidget {
public:
    explicit CDialogBase(unsigned templateId = 0, QWidget* parent = nullptr);
    ~CDialogBase() override;

    CDialogBase(const CDialogBase&) = delete;
    CDialogBase& operator=(const CDialogBase&) = delete;

    // ---- Window life ---------------------------------------------------------

    // Makes the window exist: sizes it after its template, remembers `parent`
    // as its owner and runs OnInitDialog. True at once if it exists already.
    bool Create(unsigned templateId, QWidget* parent = nullptr);
    // Runs the dialog modally: Create, show, a nested event loop until
    // EndDialog, then DestroyWindow. Answers EndDialog's result.
    int DoModal();
    // Ends the modal loop (if any) with `result` and hides the window.
    void EndDialog(int result);
    // WM_DESTROY: the window stops existing. Ends the process unless exempt.
    bool DestroyWindow();
    // True while the window exists. Any thread.
    bool IsWindowCreated() const { return m_bWindowCreated.load(std::memory_order_acquire); }
    bool IsInModalLoop() const { return m_pModalLoop != nullptr; }
    unsigned GetTemplateId() const { return m_nTemplateId; }

    // Whether destroying this window ends the process (default true).
    void SetEndsProcessOnDestroy(bool endsProcess) { m_bEndsProcessOnDestroy = endsProcess; }
    bool EndsProcessOnDestroy() const { return m_bEndsProcessOnDestroy; }

    // The window this one belongs to: an owned dialog is stacked above its
    // owner and hidden while the owner is minimized.
    void SetOwner(QWidget* owner);
    QWidget* GetOwner() const { return m_pOwner.data(); }

    // SW_HIDE, SW_SHOW, SW_SHOWNORMAL, SW_RESTORE, SW_MINIMIZE, ... A layer
    // is shown or hidden itself; minimizing and restoring act on its window.
    void ShowWindow(int nCmdShow);
    void EnableWindow(bool enable) { setEnabled(enable); }
    bool IsWindowEnabled() const { return isEnabled(); }
    // Raises and activates the window.
    void SetForegroundWindow();
    // Screen rectangle of the window (of a layer: where it is drawn).
    QRect GetWindowRect() const { return QRect(GetWindowOrigin(), size()); }

    // ---- One window per group ------------------------------------------------

    // A layer is drawn inside the window of another dialog of its group.
    bool IsLayer() const { return !isWindow(); }
    // The dialog whose top-level window this one is drawn in (itself when it
    // is a window); null when that window is not a dialog.
    CDialogBase* GetGroupWindow() const;
    // Whether `dialog`, owned by a dialog drawn in this window, becomes a
    // layer of it. The base: no (the owned dialog is a window of its own,
    // kept above its owner). The group's outermost dialogs say yes.
    virtual bool AcceptsLayer(const CDialogBase* dialog) const;
    // Whether a drag on this dialog's window may move the group (the
    // background's m_bMovable; the base: its own flag when it has no
    // background).
    virtual bool IsGroupMovable() const;
    // A window: grows to hold its layers and takes their shapes. Called by a
    // layer when it is shown, hidden, moved or resized.
    void OnLayersChanged();

    // Extended style bits (WS_EX_*). WS_EX_LAYERED gives a translucent
    // background, WS_EX_TOOLWINDOW no taskbar entry, WS_EX_NOACTIVATE no
    // focus; the rest are only recorded. A window with an owner has no
    // taskbar entry either, unless WS_EX_APPWINDOW: the group shows one
    // entry, its unowned outer window.
    void ModifyStyleEx(std::uint32_t remove, std::uint32_t add);
    std::uint32_t GetStyleEx() const { return m_dwExStyle; }
    // The window region: only the polygon (odd-even fill) is shown and hit.
    void SetWindowRegion(const QPolygon& polygon);
    // Applies the window's shape: the window region, cut further to
    // OpaqueRegion for a translucent (WS_EX_LAYERED) window when the desktop
    // shows no per-pixel alpha (Translucency.h).
    void UpdateShape();
    // The part of a translucent window that is drawn opaque enough to be
    // shown without a compositor. The base: the whole window.
    virtual QRegion OpaqueRegion() const;
    // What the dialog draws itself, which its window must hold besides its
    // layers. The base: the whole dialog.
    virtual QRect ContentRect() const { return rect(); }

    // Window timers by id: arming an armed id restarts it with the new period.
    bool SetTimer(unsigned id, unsigned elapseMs);
    bool KillTimer(unsigned id);
    bool IsTimerArmed(unsigned id) const { return m_timers.count(id) != 0; }

    // Queues `msg` for WindowProc on the UI thread, after the messages posted
    // before it. False (nothing queued) when the window does not exist. Any
    // thread. A message still queued when the window is destroyed is dropped.
    bool PostMessage(unsigned msg, WPARAM wParam = 0, LPARAM lParam = 0);
    // Calls WindowProc now (UI thread).
    LRESULT SendMessage(unsigned msg, WPARAM wParam = 0, LPARAM lParam = 0);

    // Makes `control` a child control with command id `id` (the dialog
    // template's control): a click of a button reaches OnCommand (id), and
    // Enter and Escape pressed in it are swallowed like in the dialog.
    void AddControl(QWidget& control, int id);
    QWidget* GetDlgItem(int id) const;

    // ---- Group and window operations ------------------------------------------

    void CreateAndShow(unsigned templateId, QWidget* parent);
    // Sets the flag here and on the background, and so down the whole chain.
    void SetConfirmClose(bool confirm);
    bool GetConfirmClose() const { return m_bConfirmClose; }
    void SetMovable(bool movable) { m_bMovable = movable; }
    bool IsMovable() const { return m_bMovable; }
    // One of the two close-confirmation texts, chosen by rand() after seeding
    // the C generator with the current second.
    std::string GetRandomCloseTip();
    // EndDialog (IDOK) / EndDialog (IDNO) on the background if set, else here.
    void EndDialogOk();
    void EndDialogNo();
    // Minimizes the background if set, else this window.
    void MinimizeGroup();
    QPoint GetWindowOrigin() const;
    QSize GetWindowSize() const { return size(); }
    void MoveWindowTo(int x, int y);
    void ResizeWindowTo(int cx, int cy);
    // Adds this window's move to `batch`; null batch: answers null.
    WindowPosBatch* DeferMoveTo(WindowPosBatch* batch, int x, int y);
    // Adds the move of the group's bottom dialog (this one) to `origin`: a
    // layer takes its window along by the same distance, since the group is
    // drawn in that one window.
    void DeferGroupMoveTo(WindowPosBatch& batch, QPoint origin);
    // Shows the window normally, centred on the primary screen (a layer:
    // moves its window so that the layer is centred).
    void CenterOnDesktop();

    CDialogBase* GetBackgroundDialog() const { return m_pBackgroundDialog; }
    const QSize& GetBorder() const { return m_border; }
    const QMargins& GetMargins() const { return m_margins; }

    // ---- Virtual operations ------------------------------------------------------

    virtual bool OnInitDialog();
    // Shown (bShow) or hidden by the program; the base activates a shown window.
    virtual void OnShowWindowEvent(bool bShow, unsigned nStatus);
    virtual void OnCloseAccepted();
    virtual void SetBackgroundDialog(CDialogBase* background);
    virtual void MoveGroupBy(int dx, int dy);
    // The skinned message box of the group; without a background: answers 1
    // and shows nothing. `owner` is not used by the group's boxes.
    virtual int ShowMessageBox(QWidget* owner, const std::string& text, unsigned type,
                               const std::string& button1, const std::string& button2,
                               bool swapButtonSkins);
    virtual void ShowGroup(int nCmdShow);
    virtual void ActivateGroup();

    // The part of the group's background picture that lies under this
    // window, handed over by the background (ownership passes). The base
    // does not draw a picture and drops it.
    virtual void SetBackgroundImage(std::unique_ptr<QImage> image);

    // WM_CLOSE: asks and closes the group (answers 1 when refused, 0 when
    // accepted); WM_DESTROY: ends the process unless exempt; other messages
    // (posted ones included) go to DefWindowProc.
    virtual LRESULT WindowProc(unsigned msg, WPARAM wParam, LPARAM lParam);
    // Key presses in the dialog or its controls; true swallows the key. The
    // base swallows Escape, Cancel, Enter and Return.
    virtual bool PreTranslateMessage(QKeyEvent* event);
    virtual void OnTimer(unsigned id);
    virtual void OnCommand(int id);
    // The default end of an accepted close: EndDialog (IDCANCEL).
    virtual void OnCancel();

protected:
    // The end of WindowProc: WM_CLOSE -> OnCancel; anything else answers 0.
    LRESULT DefWindowProc(unsigned msg, WPARAM wParam, LPARAM lParam);

    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

    QSize m_border{0, 0};           // cx, cy inside the background, unscaled
    QMargins m_margins;             // frame margins inside the background, unscaled
    QWidget* m_pCreateParent = nullptr;
    CDialogBase* m_pBackgroundDialog = nullptr;
    bool m_bConfirmClose = true;
    bool m_bMovable = false;
    std::list<std::string> m_closeTips;

private:
    void ApplyStyleEx();
    // Becomes a layer of the window `owner` is drawn in, when that window
    // accepts it.
    void JoinWindowOf(QWidget* owner);
    // The shape this layer gives its window, in its own coordinates.
    QRegion LayerShape() const;
    void NotifyWindowOfLayerChange();
    void RaiseWithOwned();
    void AttachTransientParents();
    void ForgetOwned(CDialogBase* owned);

    unsigned m_nTemplateId;
    std::atomic<bool> m_bWindowCreated{false};
    bool m_bEndsProcessOnDestroy = true;
    std::uint32_t m_dwExStyle = 0;
    bool m_bHasRegion = false;
    bool m_bFittingLayers = false;  // OnLayersChanged runs
    QPolygon m_regionPolygon;  // the window region when m_bHasRegion
    QPointer<QWidget> m_pOwner;
    std::vector<QPointer<CDialogBase>> m_ownedDialogs;
    std::vector<QPointer<CDialogBase>> m_hiddenWithOwner;
    std::map<unsigned, int> m_timers;  // window timer id -> Qt timer id
    std::map<int, QPointer<QWidget>> m_controls;
    QEventLoop* m_pModalLoop = nullptr;
    bool m_bEndRequested = false;
    int m_nModalResult = -1;
};
