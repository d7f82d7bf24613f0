/*
 * Runs skinned message boxes modally and keeps g_openSkinDialogs, the stack of host dialogs
 * currently inside DoModal, oldest first. ShowSkinMessageBox either hands the request to a test
 * hook or builds the box data and calls RunSkinMessageBox. RunSkinMessageBox hides every open
 * host, pushes its own stack-allocated host, runs it, then removes it and shows the rest again.
 * ShowLastSkinDialog and ActivateLastSkinDialog act on the newest entry. The list and the hook are
 * shared globals with no locking.
 */
#include "QVLauncher/ui/DialogHelper.h"

#include <algorithm>

#include "QVLauncher/ui/SkinDialog.h"
#include "QVLauncher/ui/SkinMessageBox.h"
#include "QVLauncher/ui/WindowDefs.h"
#include "QVLauncher/ui/ResourceIds.h"

// Raw pointers to hosts that live on RunSkinMessageBox stack frames; an entry is valid only while
// its DoModal runs, so nested boxes push in order and the back is the newest.
std::list<CSkinDialog*> g_openSkinDialogs;

namespace {
// A function-local static, so the hook is constructed on first use whatever order globals are
// initialised in.
std::function<int(const SkinMessageBoxRequest&)>& MessageBoxHook() {
    static std::function<int(const SkinMessageBoxRequest&)> hook;
    return hook;
}
}  // namespace

void SetSkinMessageBoxHook(std::function<int(const SkinMessageBoxRequest&)> hook) {
    MessageBoxHook() = std::move(hook);
}

int ShowSkinMessageBox(QWidget* owner, const std::string& text, unsigned type, const QRect* centerRect,
                       const std::string& button1, const std::string& button2, bool swapButtonSkins) {
    // An empty std::function tests false, so a hook reset with nullptr falls through to the real
    // box; with a hook set, owner and centerRect are not passed on.
    if (MessageBoxHook()) {
        SkinMessageBoxRequest request;
        request.text = text;
        request.type = type;
        request.button1 = button1;
        request.button2 = button2;
        request.swapButtonSkins = swapButtonSkins;
        return MessageBoxHook()(request);
    }
    auto data = std::make_unique<SkinMessageBoxData>();
    data->m_strText = text;
    data->m_nType = type;
    data->m_strButton1 = button1;
    data->m_strButton2 = button2;
    data->m_bSwapButtonSkins = swapButtonSkins;
    // Copied so the caller's rectangle need not outlive the call; a null pointer stays null.
    std::unique_ptr<QRect> centre = centerRect != nullptr ? std::make_unique<QRect>(*centerRect) : nullptr;
    return RunSkinMessageBox(kTemplateBackground, kTemplateMessageBox, kPictureMessageBoxBackground, std::move(data), std::move(centre), true, owner);
}

int RunSkinMessageBox(unsigned hostTemplateId, unsigned boxTemplateId, unsigned pictureId,
                      std::unique_ptr<SkinMessageBoxData> data, std::unique_ptr<QRect> centerRect, bool movable,
                      QWidget* parent) {
    // Every older host is hidden, so only the new box shows.
    for (CSkinDialog* open : g_openSkinDialogs) open->ShowSkin(false);

    auto box = std::make_unique<CSkinMessageBox>();
    box->SetEndsProcessOnDestroy(false);
    box->SetUIData(std::move(data));

    int answer;
    {
        // The host lives only in this block and its address is pushed below, so the entry must be
        // erased before the block ends.
        CSkinDialog host(hostTemplateId, std::move(box), boxTemplateId, pictureId, parent);
        host.SetEndsProcessOnDestroy(false);
        host.SetCenterRect(std::move(centerRect));
        host.SetMovable(movable);
        g_openSkinDialogs.push_back(&host);
        answer = host.DoModal();
        // Found by address rather than popped from the back, so the entry removed is this host's
        // own.
        auto it = std::find(g_openSkinDialogs.begin(), g_openSkinDialogs.end(), &host);
        if (it != g_openSkinDialogs.end()) g_openSkinDialogs.erase(it);
        // Every remaining host is shown again, not just the newest.
        if (!g_openSkinDialogs.empty())
            for (CSkinDialog* open : g_openSkinDialogs) open->ShowSkin(true);
    }
    return answer;
}

void ShowLastSkinDialog(int nCmdShow) {
    if (g_openSkinDialogs.empty()) return;
    // Any value other than SW_HIDE shows it.
    g_openSkinDialogs.back()->ShowSkin(nCmdShow != SW_HIDE);
}

bool ActivateLastSkinDialog() {
    if (g_openSkinDialogs.empty()) return false;
    g_openSkinDialogs.back()->ActivateGroup();
    return true;
}
