// CNewZelkMainForegroundDialog: the product's main window – the generic main
// window with the group-chat button over the tab of its pointed frame, and the
// login parameters handed to the game.
//
// UI thread only. Created and owned by CNewZelkMainBackgroundDialog.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "QVLauncher/flow/MainForegroundDialog.h"

class CNewZelkMainForegroundDialog : public CMainForegroundDialog {
public:
    explicit CNewZelkMainForegroundDialog(std::unique_ptr<ILaunchFlowServices> services = nullptr,
                                          QWidget* parent = nullptr);

    bool OnInitDialog() override;
    void OnCommand(int id) override;
    void LayoutWindow() override;
    // The game command line with LOGIN_DATA (also put on the clipboard).
    void StartGame() override;

    // Login parameters for the game ("auth_key", "uid", "extraInfo"). Nothing
    // in the launcher fills them; a source of login data stores them before
    // the game starts.
    std::map<std::string, std::string> m_loginData;
};
