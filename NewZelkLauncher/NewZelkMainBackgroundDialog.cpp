#include "NewZelkLauncher/NewZelkMainBackgroundDialog.h"

#include "NewZelkLauncher/NewZelkMainForegroundDialog.h"
#include "QVLauncher/ui/FlashDialog.h"
#include "QVLauncher/ui/GdiplusH.h"
#include "QVLauncher/ui/WindowPosBatch.h"

CNewZelkMainBackgroundDialog::CNewZelkMainBackgroundDialog() : CMainBackgroundDialog(102, 137, nullptr) {
    SetAlpha(0);
}

void CNewZelkMainBackgroundDialog::CreateMainWindowHook() {}

void CNewZelkMainBackgroundDialog::CreateMainWindow() {
    if (m_pMainWindow == nullptr) {
        auto* main = new CNewZelkMainForegroundDialog(m_servicesFactory ? m_servicesFactory() : nullptr);
        m_pMainWindow = main;
        main->SetBackgroundDialog(this);
        main->CreateAndShow(131, this);
        LayoutGroup();
    }
    SetAlpha(255);
}

CNewZelkMainForegroundDialog* CNewZelkMainBackgroundDialog::GetProductMainWindow() const {
    return static_cast<CNewZelkMainForegroundDialog*>(m_pMainWindow);
}

void CNewZelkMainBackgroundDialog::LayoutGroup() {
    CMainBackgroundDialog::LayoutGroup();
    if (Exists(m_pFlashDialog)) {
        const double s = GetUiScale();
        const QPoint o = GetWindowOrigin();
        const QSize& b = m_pFlashDialog->GetBorder();
        m_pFlashDialog->MoveWindowTo(Trunc(o.x() + b.width() * s), Trunc(o.y() + b.height() * s));
    }
}

void CNewZelkMainBackgroundDialog::MoveGroupBy(int dx, int dy) {
    if (!m_bMovable) return;
    const double s = GetUiScale();
    const QPoint p = GetWindowOrigin() + QPoint(dx, dy);
    WindowPosBatch batch;
    DeferMoveTo(&batch, p.x(), p.y());
    if (Exists(m_pMainWindow)) {
        const QSize& b = m_pMainWindow->GetBorder();
        const QMargins& m = m_pMainWindow->GetMargins();
        m_pMainWindow->DeferMoveTo(&batch, Trunc(p.x() + (b.width() + m.left()) * s),
                                   Trunc(p.y() + (b.height() + m.top()) * s));
    }
    if (Exists(m_pFlashDialog)) {
        const QSize& b = m_pFlashDialog->GetBorder();
        m_pFlashDialog->DeferMoveTo(&batch, Trunc(p.x() + b.width() * s), Trunc(p.y() + b.height() * s));
    }
    batch.Apply();
}
