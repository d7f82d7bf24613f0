/*
 * Builds the launcher's dialog base on QWidget by emulating window messages and life cycle. Create
 * marks the window as existing and runs OnInitDialog, DoModal runs a nested QEventLoop that
 * EndDialog quits, and DestroyWindow kills timers and sends WM_DESTROY through WindowProc.
 * PostMessage queues a private QEvent that event() hands to WindowProc, and closeEvent turns Qt's
 * close into WM_CLOSE. A dialog given an owner registers in the owner's owned list, which drives
 * raising, hiding while minimized and transient parents; if the owner's top-level window accepts
 * layers, the dialog is reparented into it and OnLayersChanged refits that window. Group requests
 * such as closing, ending, minimizing and message boxes go to m_pBackgroundDialog when one is set.
 */
#include "QVLauncher/ui/DialogBase.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPolygon>
#include <QRegion>
#include <QScreen>
#include <QWindow>

#include <cstdlib>
#include <ctime>

#include "QVLauncher/ui/GdiplusH.h"
#include "QVLauncher/ui/Translucency.h"
#include "QVLauncher/ui/WindowPosBatch.h"
#include "QVLauncher/util/Utility.h"
#include "QVLauncher/ui/ResourceIds.h"

namespace {

// A message posted to a dialog; it carries the three words and nothing else
// (a record named by lParam belongs to the handler).
class WindowMessageEvent : public QEvent {
public:
    WindowMessageEvent(unsigned msg, WPARAM wParam, LPARAM lParam)
        : QEvent(Type()), m_msg(msg), m_wParam(wParam), m_lParam(lParam) {}

    static QEvent::Type Type() {
        // The static local registers the type once; event() compares against this same value to
        // recognise posted messages.
        static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }

    unsigned m_msg;
    WPARAM m_wParam;
    LPARAM m_lParam;
};

// Size in pixels of a dialog template: its dialog units with the base units
// of the launcher's 8-point dialog font (6 x 13 pixels at 96 dpi).
QSize TemplateSize(unsigned templateId) {
    int cx = 0, cy = 0;
    switch (templateId) {
    case kTemplateBackground: cx = 320; cy = 200; break;
    case kTemplateMessageBox: cx = 183; cy = 92; break;
    case kTemplateFlash: cx = 309; cy = 176; break;
    // An unknown template gives an invalid QSize, which Create takes as keeping the current size.
    default: return QSize();
    }
    const double s = GetUiScale();
    // Each axis is its dialog units times the base unit over 4 (x) or 8 (y), then times the UI
    // scale: the background's 320 x 200 at scale 1 gives 480 x 325 before Trunc.
    return QSize(Trunc(cx * 6 / 4.0 * s), Trunc(cy * 13 / 8.0 * s));
}

}  // namespace

// The parent is only stored here; Create, DoModal or CreateAndShow later turn it into the owner
// through SetOwner. Filtering its own events lets eventFilter swallow keys before keyPressEvent.
CDialogBase::CDialogBase(unsigned templateId, QWidget* parent)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), m_pCreateParent(parent), m_nTemplateId(templateId) {
    // The parent becomes the owner when the window is created. A dialog is
    // made a Qt child only as a layer of its group's window (JoinWindowOf).
    installEventFilter(this);
}

CDialogBase::~CDialogBase() {
    // Layers are owned by pointer, not by the window they are drawn in: let
    // them go before QWidget would delete them with this window.
    const QObjectList kids = children();  // setParent changes the list
    for (QObject* child : kids)
        if (auto* layer = dynamic_cast<CDialogBase*>(child)) layer->setParent(nullptr);
    for (auto& timer : m_timers) killTimer(timer.second);
    m_timers.clear();
    // Removes this dialog, and any entries already destroyed, from the owner's owned and
    // hidden-with-owner lists.
    if (auto* ownerDialog = dynamic_cast<CDialogBase*>(m_pOwner.data())) ownerDialog->ForgetOwned(this);
    // exchange clears the flag and reports whether the window still existed, so a window already
    // ended by DestroyWindow does not reach TerminateSelf again.
    if (m_bWindowCreated.exchange(false) && m_bEndsProcessOnDestroy) TerminateSelf();
}

// ---- Window life -------------------------------------------------------------------

bool CDialogBase::Create(unsigned templateId, QWidget* parent) {
    // A second Create changes nothing, not even the template id or owner.
    if (IsWindowCreated()) return true;
    m_nTemplateId = templateId;
    QSize initial = TemplateSize(templateId);
    if (initial.isValid()) resize(initial);
    // A null parent leaves any earlier owner in place.
    if (parent != nullptr) SetOwner(parent);
    // Only widgets that are children now get the key filter; AddControl installs it on controls
    // added later.
    for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
    // Cleared before OnInitDialog, so an EndDialog called from OnInitDialog stays recorded and
    // DoModal then skips its loop.
    m_bEndRequested = false;
    // Set before OnInitDialog, so SetTimer and PostMessage already work inside it.
    m_bWindowCreated.store(true, std::memory_order_release);
    OnInitDialog();
    return true;
}

int CDialogBase::DoModal() {
    m_bEndRequested = false;
    // Stays the answer only when Create fails; otherwise EndDialog supplies the result.
    m_nModalResult = -1;
    if (!IsWindowCreated() && !Create(m_nTemplateId, m_pCreateParent)) return -1;
    if (!m_bEndRequested) {
        ShowWindow(SW_SHOW);
        QEventLoop loop;
        // EndDialog quits the loop through this pointer; the loop lives on the stack, so the
        // pointer is reset as soon as exec returns.
        m_pModalLoop = &loop;
        loop.exec(QEventLoop::DialogExec);
        m_pModalLoop = nullptr;
    }
    int result = m_nModalResult;
    // WM_DESTROY reaches TerminateSelf here, before the result is returned, unless
    // m_bEndsProcessOnDestroy was cleared.
    DestroyWindow();
    return result;
}

// Outside a modal loop it only records the result and hides; a later DoModal resets both before
// running.
void CDialogBase::EndDialog(int result) {
    m_nModalResult = result;
    m_bEndRequested = true;
    hide();
    if (m_pModalLoop != nullptr) m_pModalLoop->quit();
}

// False when the window does not exist, so a second call does nothing. Timers go first so no
// OnTimer runs during teardown, and the flag is cleared only after WindowProc, so WM_DESTROY
// handling still sees the window as created.
bool CDialogBase::DestroyWindow() {
    if (!IsWindowCreated()) return false;
    for (auto& timer : m_timers) killTimer(timer.second);
    m_timers.clear();
    hide();
    WindowProc(WM_DESTROY, 0, 0);
    m_bWindowCreated.store(false, std::memory_order_release);
    return true;
}

void CDialogBase::SetOwner(QWidget* owner) {
    // Returning on the same owner also keeps the owner's list free of duplicates.
    if (m_pOwner == owner) return;
    if (auto* old = dynamic_cast<CDialogBase*>(m_pOwner.data())) old->ForgetOwned(this);
    m_pOwner = owner;
    if (auto* ownerDialog = dynamic_cast<CDialogBase*>(owner)) ownerDialog->m_ownedDialogs.emplace_back(this);
    // JoinWindowOf may reparent this dialog, after which ApplyStyleEx takes its layer branch and
    // AttachTransientParents returns early.
    JoinWindowOf(owner);
    ApplyStyleEx();
    AttachTransientParents();
}

// ---- One window per group ------------------------------------------------------------

CDialogBase* CDialogBase::GetGroupWindow() const { return dynamic_cast<CDialogBase*>(window()); }

// The base refuses every dialog, so owned dialogs stay separate windows unless a subclass
// overrides this.
bool CDialogBase::AcceptsLayer(const CDialogBase* /*dialog*/) const { return false; }

bool CDialogBase::IsGroupMovable() const {
    // Walks the background chain until a dialog with no background, or itself as background,
    // answers with its own m_bMovable.
    if (m_pBackgroundDialog != nullptr && m_pBackgroundDialog != this) return m_pBackgroundDialog->IsGroupMovable();
    return m_bMovable;
}

void CDialogBase::JoinWindowOf(QWidget* owner) {
    auto* ownerDialog = dynamic_cast<CDialogBase*>(owner);
    CDialogBase* host = ownerDialog == nullptr ? nullptr : ownerDialog->GetGroupWindow();
    // Stops when the owner is not a dialog, the group window is this dialog, it is already the
    // parent, or the host refuses.
    if (host == nullptr || host == this || parentWidget() == host || !host->AcceptsLayer(this)) return;
    // setParent hides the widget, so its explicit shown state is read first and restored after.
    const bool visible = !isHidden();
    // A child widget in the group's window, above what is there already.
    setParent(host, Qt::Widget);
    if (visible) show();
    host->OnLayersChanged();
}

// A layer's screen position is its window's position plus its offset in it: window at (100, 50),
// layer at (20, 30) in it gives (120, 80).
QPoint CDialogBase::GetWindowOrigin() const {
    if (isWindow()) return pos();
    const QWidget* top = window();
    return top->pos() + mapTo(top, QPoint(0, 0));
}

void CDialogBase::OnLayersChanged() {
    // Moving the layers below reports back here.
    if (IsLayer() || m_bFittingLayers) return;
    m_bFittingLayers = true;
    // Fit what is drawn: its own picture and every layer (a layer left of or
    // above the window moves the window and every layer, so nothing is cut
    // off and nothing moves on the screen).
    QRect all = ContentRect();
    for (QObject* child : children()) {
        auto* layer = dynamic_cast<CDialogBase*>(child);
        if (layer != nullptr && !layer->isHidden()) all = all.united(layer->geometry());
    }
    // Content at (0, 0, 300, 200) and a layer at (-20, -10, 50, 50) unite to (-20, -10, 320, 210):
    // the window moves by (-20, -10), each layer by (+20, +10), and the union becomes (0, 0, 320,
    // 210).
    if (all.topLeft() != QPoint(0, 0)) {
        const QPoint shift = all.topLeft();
        move(pos() + shift);
        for (QObject* child : children())
            if (auto* layer = dynamic_cast<CDialogBase*>(child)) layer->move(layer->pos() - shift);
        all.translate(-shift);
    }
    // The window grows or shrinks to the union; an empty union leaves its size as it is.
    if (!all.isEmpty() && all.size() != size()) resize(all.size());
    m_bFittingLayers = false;
    // Without a compositor the window's mask includes its layers' shapes, so it is rebuilt after
    // every change.
    if (!IsTranslucencyAvailable()) UpdateShape();
}

void CDialogBase::NotifyWindowOfLayerChange() {
    if (!IsLayer()) return;
    if (CDialogBase* top = GetGroupWindow()) top->OnLayersChanged();
}

void CDialogBase::ForgetOwned(CDialogBase* owned) {
    auto drop = [owned](std::vector<QPointer<CDialogBase>>& list) {
        for (auto it = list.begin(); it != list.end();) {
            // Null entries are dropped along with `owned`.
            if (it->isNull() || it->data() == owned)
                it = list.erase(it);
            else
                ++it;
        }
    };
    drop(m_ownedDialogs);
    drop(m_hiddenWithOwner);
}

void CDialogBase::ShowWindow(int nCmdShow) {
    if (IsLayer()) {
        // Minimized and normal are states of the window the layer is drawn in.
        CDialogBase* top = GetGroupWindow();
        switch (nCmdShow) {
        case SW_HIDE: hide(); return;
        // Minimizing a layer shows it and minimizes the window it is drawn in.
        case SW_MINIMIZE:
        case SW_SHOWMINIMIZED:
            show();
            if (top != nullptr) top->ShowWindow(nCmdShow);
            return;
        case SW_SHOWNORMAL:
        case SW_RESTORE:
            show();
            // Restoring touches the window only when it is minimized.
            if (top != nullptr && top->isMinimized()) top->ShowWindow(nCmdShow);
            return;
        default: show(); return;
        }
    }
    switch (nCmdShow) {
    case SW_HIDE: hide(); break;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED: showMinimized(); break;
    case SW_SHOWNORMAL:
    case SW_RESTORE: showNormal(); break;
    default: show(); break;
    }
}

void CDialogBase::SetForegroundWindow() {
    RaiseWithOwned();
    // The flag is read from the top-level window, so a layer follows its host's focus setting.
    if (!window()->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus)) activateWindow();
}

void CDialogBase::RaiseWithOwned() {
    // Owned dialogs stay above their owner, as the group expects.
    raise();
    // Each visible owned dialog raises its own owned ones after itself, so the deepest end on top;
    // hidden ones are skipped.
    for (auto& owned : m_ownedDialogs)
        if (!owned.isNull() && owned->isVisible()) owned->RaiseWithOwned();
}

void CDialogBase::ModifyStyleEx(std::uint32_t remove, std::uint32_t add) {
    // add is applied after remove, so a bit named in both ends set: removing and adding
    // WS_EX_LAYERED keeps it.
    std::uint32_t style = (m_dwExStyle & ~remove) | add;
    if (style == m_dwExStyle) return;
    m_dwExStyle = style;
    ApplyStyleEx();
}

void CDialogBase::ApplyStyleEx() {
    // Applied to layers and windows alike; only this attribute reaches a layer.
    setAttribute(Qt::WA_TranslucentBackground, (m_dwExStyle & WS_EX_LAYERED) != 0);
    if (IsLayer()) {
        // A layer's taskbar and focus styles are its window's business.
        UpdateShape();
        return;
    }
    Qt::WindowFlags flags = Qt::FramelessWindowHint;
    // Only WS_EX_APPWINDOW, or an unowned window without WS_EX_TOOLWINDOW, gets Qt::Window and a
    // taskbar entry; any other window becomes Qt::Tool.
    const bool ownTaskbarEntry =
        (m_dwExStyle & WS_EX_APPWINDOW) != 0 || ((m_dwExStyle & WS_EX_TOOLWINDOW) == 0 && m_pOwner.isNull());
    flags |= ownTaskbarEntry ? Qt::Window : Qt::Tool;
    // A window that carries layers takes the focus for them (the main window
    // is one), whatever its own style says.
    if ((m_dwExStyle & WS_EX_NOACTIVATE) != 0 && !AcceptsLayer(nullptr)) flags |= Qt::WindowDoesNotAcceptFocus;
    // Comparing first avoids needless setWindowFlags calls, each of which hides the window.
    if (flags != windowFlags()) {
        // Changing the flags of a shown window hides it; show it again.
        const bool visible = isVisible();
        setWindowFlags(flags);
        if (visible) show();
    }
    UpdateShape();
}

void CDialogBase::SetWindowRegion(const QPolygon& polygon) {
    m_regionPolygon = polygon;
    m_bHasRegion = true;
    UpdateShape();
}

QRegion CDialogBase::OpaqueRegion() const { return QRegion(rect()); }

QRegion CDialogBase::LayerShape() const {
    // The odd-even polygon cuts the result further, so only points inside both are kept.
    QRegion shape = (m_dwExStyle & WS_EX_LAYERED) != 0 ? OpaqueRegion() : QRegion(rect());
    if (m_bHasRegion) shape &= QRegion(m_regionPolygon, Qt::OddEvenFill);
    return shape;
}

void CDialogBase::UpdateShape() {
    // A layer is cut to its window region only (it is what it hits); the
    // window it is drawn in takes care of the desktop.
    const bool cut = !IsLayer() && (m_dwExStyle & WS_EX_LAYERED) != 0 && !IsTranslucencyAvailable();
    if (!cut) {
        if (m_bHasRegion)
            setMask(QRegion(m_regionPolygon, Qt::OddEvenFill));
        else
            clearMask();
        // A layer reports here, so its host rebuilds a combined mask that includes this change.
        NotifyWindowOfLayerChange();
        return;
    }
    // Without a compositor the one window shows what its layers draw opaque.
    QRegion shape = OpaqueRegion();
    for (QObject* child : children()) {
        auto* layer = dynamic_cast<CDialogBase*>(child);
        // Each visible layer's shape is moved by its position into window coordinates before
        // joining.
        if (layer != nullptr && !layer->isHidden()) shape |= layer->LayerShape().translated(layer->pos());
    }
    if (m_bHasRegion) shape &= QRegion(m_regionPolygon, Qt::OddEvenFill);
    // An empty mask would mean no mask at all: keep one pixel in the middle,
    // where the group covers it.
    if (shape.isEmpty()) shape = QRegion(width() / 2, height() / 2, 1, 1);
    setMask(shape);
}

bool CDialogBase::SetTimer(unsigned id, unsigned elapseMs) {
    if (!IsWindowCreated()) return false;
    // Rearming drops the old Qt timer first, so one id never runs two timers; if startTimer then
    // fails, the id ends unarmed.
    KillTimer(id);
    int qtId = startTimer(static_cast<int>(elapseMs), Qt::PreciseTimer);
    if (qtId == 0) return false;
    m_timers[id] = qtId;
    return true;
}

bool CDialogBase::KillTimer(unsigned id) {
    auto it = m_timers.find(id);
    if (it == m_timers.end()) return false;
    killTimer(it->second);
    m_timers.erase(it);
    return true;
}

bool CDialogBase::PostMessage(unsigned msg, WPARAM wParam, LPARAM lParam) {
    if (!IsWindowCreated()) return false;
    // Qt takes the event and delivers it to event() on this object's thread, after events posted
    // earlier.
    QCoreApplication::postEvent(this, new WindowMessageEvent(msg, wParam, lParam));
    return true;
}

LRESULT CDialogBase::SendMessage(unsigned msg, WPARAM wParam, LPARAM lParam) {
    // No created check, unlike PostMessage: it runs even after DestroyWindow.
    return WindowProc(msg, wParam, lParam);
}

void CDialogBase::AddControl(QWidget& control, int id) {
    control.setParent(this);
    control.installEventFilter(this);
    // A repeated id replaces the map entry, but the earlier control stays a child and its clicks
    // still report the same id.
    m_controls[id] = &control;
    if (auto* button = qobject_cast<QAbstractButton*>(&control))
        QObject::connect(button, &QAbstractButton::clicked, this, [this, id] { OnCommand(id); });
    control.show();
}

QWidget* CDialogBase::GetDlgItem(int id) const {
    auto it = m_controls.find(id);
    // QPointer answers null for a control already deleted.
    return it == m_controls.end() ? nullptr : it->second.data();
}

// ---- Group and window operations -------------------------------------------------------

void CDialogBase::CreateAndShow(unsigned templateId, QWidget* parent) {
    m_pCreateParent = parent;
    // Create returns at once if the window exists, so SetOwner still applies `parent` here in that
    // case.
    Create(templateId, parent);
    SetOwner(parent);
    ShowWindow(SW_SHOW);
}

void CDialogBase::SetConfirmClose(bool confirm) {
    m_bConfirmClose = confirm;
    // Recurses down the chain; a background naming itself stops it.
    if (m_pBackgroundDialog != nullptr && m_pBackgroundDialog != this) m_pBackgroundDialog->SetConfirmClose(confirm);
}

std::string CDialogBase::GetRandomCloseTip() {
    // The tips are added once, on the first call.
    if (m_closeTips.empty()) {
        m_closeTips.push_back("玩命下载，很快的，您可以喝杯茶再等等~");
        m_closeTips.push_back("说什么好呢……还是再等等吧！");
    }
    // Reseeding with the current second means calls within the same second pick the same tip.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    auto it = m_closeTips.begin();
    // The index is rand() modulo the count: with two tips, 0 or 1.
    std::advance(it, std::rand() % static_cast<int>(m_closeTips.size()));
    return *it;
}

void CDialogBase::EndDialogOk() {
    // Only one step: the background's own EndDialog ends its modal loop, if it runs one.
    if (m_pBackgroundDialog != nullptr)
        m_pBackgroundDialog->EndDialog(IDOK);
    else
        EndDialog(IDOK);
}

void CDialogBase::EndDialogNo() {
    if (m_pBackgroundDialog != nullptr)
        m_pBackgroundDialog->EndDialog(IDNO);
    else
        EndDialog(IDNO);
}

void CDialogBase::MinimizeGroup() {
    if (m_pBackgroundDialog != nullptr)
        m_pBackgroundDialog->ShowWindow(SW_MINIMIZE);
    else
        ShowWindow(SW_MINIMIZE);
}

void CDialogBase::MoveWindowTo(int x, int y) {
    if (!IsWindowCreated()) return;
    WindowPosBatch batch;
    batch.DeferMove(this, QPoint(x, y));
    batch.Apply();
}

void CDialogBase::ResizeWindowTo(int cx, int cy) {
    // For a layer, the Resize event makes event() refit its host window.
    if (!IsWindowCreated()) return;
    resize(cx, cy);
}

WindowPosBatch* CDialogBase::DeferMoveTo(WindowPosBatch* batch, int x, int y) {
    // A null batch passes through, so chained calls stay null.
    if (batch == nullptr) return nullptr;
    batch->DeferMove(this, QPoint(x, y));
    return batch;
}

void CDialogBase::DeferGroupMoveTo(WindowPosBatch& batch, QPoint origin) {
    // The window moves by origin minus the layer's current screen origin, read now: a layer at
    // (120, 80) sent to (200, 100) moves its window by (80, 20).
    if (IsLayer()) batch.DeferMove(window(), window()->pos() + origin - GetWindowOrigin());
    batch.DeferMove(this, origin);
}

void CDialogBase::CenterOnDesktop() {
    ShowWindow(SW_SHOWNORMAL);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    QRect desktop = screen->geometry();
    QSize own = GetWindowSize();
    // A 1920 x 1080 screen at (0, 0) and a 480 x 325 window give (720, 378), with integer halves.
    const QPoint centred(desktop.x() + desktop.width() / 2 - own.width() / 2,
                         desktop.y() + desktop.height() / 2 - own.height() / 2);
    if (IsLayer()) {
        // The window moves, the layer keeps its place in it.
        if (!IsWindowCreated()) return;
        // The window moves by the same distance the layer needs, so the layer's offset in it is
        // kept.
        window()->move(window()->pos() + centred - GetWindowOrigin());
        return;
    }
    MoveWindowTo(centred.x(), centred.y());
}

// ---- Virtual operations ----------------------------------------------------------------

bool CDialogBase::OnInitDialog() { return true; }

void CDialogBase::OnShowWindowEvent(bool bShow, unsigned /*nStatus*/) {
    // showEvent calls this only for shows the program makes, not for spontaneous ones.
    if (bShow) SetForegroundWindow();
}

void CDialogBase::OnCloseAccepted() {}

void CDialogBase::SetBackgroundDialog(CDialogBase* background) { m_pBackgroundDialog = background; }

void CDialogBase::MoveGroupBy(int /*dx*/, int /*dy*/) {}

int CDialogBase::ShowMessageBox(QWidget* owner, const std::string& text, unsigned type, const std::string& button1,
                                const std::string& button2, bool swapButtonSkins) {
    // Without a background the base answers IDOK, so its close confirmation always lets the close
    // go on.
    if (m_pBackgroundDialog != nullptr)
        return m_pBackgroundDialog->ShowMessageBox(owner, text, type, button1, button2, swapButtonSkins);
    return IDOK;
}

void CDialogBase::ShowGroup(int nCmdShow) {
    if (m_pBackgroundDialog != nullptr)
        m_pBackgroundDialog->ShowGroup(nCmdShow);
    else
        ShowWindow(nCmdShow);
}

void CDialogBase::ActivateGroup() {
    if (m_pBackgroundDialog != nullptr)
        m_pBackgroundDialog->ActivateGroup();
    else
        SetForegroundWindow();
}

void CDialogBase::SetBackgroundImage(std::unique_ptr<QImage> /*image*/) {}

LRESULT CDialogBase::WindowProc(unsigned msg, WPARAM wParam, LPARAM lParam) {
    // WM_DESTROY is handled here and never reaches DefWindowProc.
    if (msg == WM_DESTROY) {
        if (m_bEndsProcessOnDestroy) TerminateSelf();
        return 0;
    }
    if (msg == WM_CLOSE) {
        if (m_pBackgroundDialog != nullptr) {
            // The background's confirm flag, and through it the rest of the chain, is overwritten
            // with this dialog's before it handles the close; an answer of 1 refuses and stops
            // here.
            m_pBackgroundDialog->SetConfirmClose(m_bConfirmClose);
            if (m_pBackgroundDialog->WindowProc(WM_CLOSE, wParam, lParam) == 1) return 1;
        } else if (m_bConfirmClose) {
            // Any answer but IDOK refuses the close.
            if (ShowMessageBox(this, GetRandomCloseTip(), MB_YESNO, "退出", "取消", true) != IDOK) return 1;
        }
        OnCloseAccepted();
        // Accepted: OnCloseAccepted runs first, then DefWindowProc ends the dialog through
        // OnCancel.
        return DefWindowProc(msg, wParam, lParam);
    }
    return DefWindowProc(msg, wParam, lParam);
}

LRESULT CDialogBase::DefWindowProc(unsigned msg, WPARAM /*wParam*/, LPARAM /*lParam*/) {
    // WM_CLOSE is the only message with a default action; every message answers 0.
    if (msg == WM_CLOSE) OnCancel();
    return 0;
}

bool CDialogBase::PreTranslateMessage(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Cancel:
    case Qt::Key_Return:
    case Qt::Key_Enter: return true;
    default: return false;
    }
}

void CDialogBase::OnTimer(unsigned /*id*/) {}

void CDialogBase::OnCommand(int /*id*/) {}

void CDialogBase::OnCancel() { EndDialog(IDCANCEL); }

// ---- Qt events ------------------------------------------------------------------------

bool CDialogBase::event(QEvent* event) {
    const QEvent::Type type = event->type();
    // The base handling runs first so the layer's new geometry or visibility is in place when its
    // host refits.
    if (IsLayer() && (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show || type == QEvent::Hide)) {
        const bool handled = QWidget::event(event);
        NotifyWindowOfLayerChange();
        return handled;
    }
    // Windows without a compositor rebuild their mask after each resize; layers take the branch
    // above instead.
    if (type == QEvent::Resize && !IsTranslucencyAvailable()) {
        const bool handled = QWidget::event(event);
        UpdateShape();
        return handled;
    }
    if (event->type() == WindowMessageEvent::Type()) {
        auto* message = static_cast<WindowMessageEvent*>(event);
        // A message arriving after DestroyWindow is dropped but still counts as handled.
        if (IsWindowCreated()) WindowProc(message->m_msg, message->m_wParam, message->m_lParam);
        return true;
    }
    return QWidget::event(event);
}

bool CDialogBase::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Installed on the dialog and its controls, so true here stops the key before the watched
        // widget sees it.
        if (event->type() == QEvent::KeyPress && PreTranslateMessage(key)) return true;
        // Keeps shortcuts (a default button's Enter) from seeing swallowed keys.
        if (event->type() == QEvent::ShortcutOverride && PreTranslateMessage(key)) {
            // Accepting ShortcutOverride makes Qt deliver the key as a KeyPress, which the branch
            // above then swallows.
            event->accept();
            return false;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CDialogBase::keyPressEvent(QKeyEvent* event) {
    // Covers keys that reach the dialog without passing its filter.
    if (PreTranslateMessage(event)) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CDialogBase::closeEvent(QCloseEvent* event) {
    // The window never closes by Qt's default: an accepted close ends it
    // through OnCancel or OnCloseAccepted.
    event->ignore();
    // The ignored close only becomes WM_CLOSE while the window exists.
    if (IsWindowCreated()) SendMessage(WM_CLOSE);
}

void CDialogBase::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Native window handles may only exist once shown, so transient parents are attached again on
    // every show.
    AttachTransientParents();
    if (!event->spontaneous()) OnShowWindowEvent(true, 0);
}

void CDialogBase::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!event->spontaneous()) OnShowWindowEvent(false, 0);
}

void CDialogBase::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Layers are minimized with their window, so only windows track their owned dialogs.
    if (event->type() != QEvent::WindowStateChange || IsLayer()) return;
    if (isMinimized()) {
        for (auto& owned : m_ownedDialogs) {
            // Only dialogs visible at minimize are remembered and hidden, so restoring brings back
            // just those.
            if (!owned.isNull() && owned->isVisible()) {
                m_hiddenWithOwner.push_back(owned);
                owned->hide();
            }
        }
    } else {
        std::vector<QPointer<CDialogBase>> hidden;
        // Swapping empties the member list before any show(), so a nested state change sees no
        // stale entries; destroyed or ended windows are skipped.
        hidden.swap(m_hiddenWithOwner);
        for (auto& owned : hidden)
            if (!owned.isNull() && owned->IsWindowCreated()) owned->show();
    }
}

void CDialogBase::timerEvent(QTimerEvent* event) {
    // Looks up the Qt timer id to find the window timer id; unknown ids go to QWidget.
    for (const auto& timer : m_timers) {
        if (timer.second == event->timerId()) {
            OnTimer(timer.first);
            return;
        }
    }
    QWidget::timerEvent(event);
}

void CDialogBase::AttachTransientParents() {
    // A layer has no native window of its own.
    if (IsLayer()) return;
    QWindow* own = windowHandle();
    QWidget* owner = m_pOwner.data();
    if (own != nullptr && owner != nullptr && owner->windowHandle() != nullptr)
        own->setTransientParent(owner->windowHandle());
    if (own == nullptr) return;
    for (auto& owned : m_ownedDialogs) {
        // Every owned dialog with a native window gets this window as its transient parent, even
        // when the owner's link above could not be set.
        if (!owned.isNull() && owned->windowHandle() != nullptr) owned->windowHandle()->setTransientParent(own);
    }
}
